/*
 * Times two mixers with 160 looping voices each, doing all setup before the timed loop so that
 * only mixing is measured. The first benchmark creates, tunes, starts and frees its voices through
 * the quil_mixer calls, while the second fills the voice structs directly and chains them into the
 * list that quil_dsound_mix receives.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/quil_dsound.h"
#include "platform/quil_mixer.h"

// 160 engine voices of 32768 samples, as a full grid has: the software mixer hears 16 and
// only advances the rest. One iteration is one fragment (1/64 s at 22050 Hz, stereo).
static void BM_MixerFragment(benchmark::State& state)
{
    // Integer division gives 344 frames, so out holds 688 bytes, one per channel per frame.
    const int block = 22050 / 64;
    std::vector<int32_t> left(block), right(block);
    std::vector<unsigned char> out(2 * block);
    QuilMixer mixer = {out.data(), left.data(), right.data(), 16, 1, 22050, block};
    std::vector<unsigned char> samples(32768);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (unsigned char)(128 + (int)((i * 37) % 101) - 50);
    std::vector<QuilMixerVoice*> voices;
    for (int i = 0; i < 160; i++) {
        QuilMixerVoice* v = quil_mixer_create(&mixer, (int)samples.size(), samples.data(), 0);
        // Without looping, the fastest voice, at 30423 Hz, would use up its 32768 samples in about
        // 1.1 s, some 69 iterations.
        quil_mixer_set_loop(v, 1);
        // Volumes fall from 32767 to 8917 without a tie.
        quil_mixer_set_volume(v, 0x7fff - i * 150);
        quil_mixer_set_pan(v, i * 400 - 0x8000);
        quil_mixer_set_rate(v, 15000 + i * 97);
        quil_mixer_play(v);
        voices.push_back(v);
    }
    for (auto _ : state) {
        quil_mixer_mix(&mixer);
        benchmark::DoNotOptimize(out.data());
    }
    for (QuilMixerVoice* v : voices)
        quil_mixer_free(v);
}
BENCHMARK(BM_MixerFragment);

// The callback driver's mix of 160 voices, all heard, for one 1024-frame callback.
static void BM_DsoundCallback(benchmark::State& state)
{
    QuilDsoundAudio audio = {0, 44100, nullptr};
    std::vector<unsigned char> samples(32768, 140);
    // Sized once and never grown: the list and v.samples hold addresses of elements, which a
    // reallocation would leave dangling.
    std::vector<QuilDsoundVoice> voices(160);
    std::vector<QuilDsoundBlock> blocks(160);
    for (int i = 0; i < 160; i++) {
        blocks[i] = {1, (int)samples.size(), samples.data()};
        QuilDsoundVoice& v = voices[i];
        v = QuilDsoundVoice{};
        v.driver = &audio;
        v.samples = &blocks[i];
        v.buffer.rate = 15000 + i * 97;
        v.buffer.playing = 1;
        v.buffer.looping = 1;
        v.buffer.gain_left = v.buffer.gain_right = 0x800;
        v.next = audio.voices;
        audio.voices = &v;
    }
    std::vector<int16_t> out(2 * 1024);
    for (auto _ : state) {
        quil_dsound_mix(&audio, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DsoundCallback);
