#include "platform/quil_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A mixer over vectors; every voice made through it is freed after the test, so the
// process-wide lists start empty for the next one.
class Mixer : public ::testing::Test {
protected:
    QuilMixer mixer = {};
    std::vector<int32_t> left, right;
    std::vector<unsigned char> out;
    std::vector<QuilMixerVoice*> voices;

    void open(int rate, int block_length, int stereo = 1, int channels = 16)
    {
        left.assign(block_length, 0);
        right.assign(block_length, 0);
        out.assign(2 * block_length, 0);
        mixer.left_sums = left.data();
        mixer.right_sums = stereo ? right.data() : nullptr;
        mixer.output = out.data();
        mixer.channels = channels;
        mixer.stereo = stereo;
        mixer.rate = rate;
        mixer.block_length = block_length;
    }
    void SetUp() override { open(8192, 16); }
    void TearDown() override
    {
        for (QuilMixerVoice* v : voices)
            quil_mixer_free(v);
    }
    QuilMixerVoice* voice(const std::vector<unsigned char>& samples, int rate = 0)
    {
        QuilMixerVoice* v = quil_mixer_create(&mixer, (int)samples.size(), samples.data(), rate);
        EXPECT_NE(v, nullptr);
        if (v)
            voices.push_back(v);
        return v;
    }
    // A playing voice at full volume with a pan.
    QuilMixerVoice* playing(const std::vector<unsigned char>& samples, int pan, int loop = 1)
    {
        QuilMixerVoice* v = voice(samples);
        quil_mixer_set_loop(v, loop);
        quil_mixer_set_pan(v, pan);
        quil_mixer_play(v);
        return v;
    }
    // Signed output of channel c at sample k (mono: c = 0 only).
    int at(int k, int c = 0) const { return mixer.stereo ? out[2 * k + c] - 128 : out[k] - 128; }
};

std::vector<unsigned char> constant(int n, unsigned char s) { return std::vector<unsigned char>(n, s); }

// A square wave: half periods of the given length, high first.
std::vector<unsigned char> square(int n, int half, unsigned char high = 200, unsigned char low = 56)
{
    std::vector<unsigned char> s(n);
    for (int i = 0; i < n; i++)
        s[i] = (i / half) % 2 ? low : high;
    return s;
}

// Distinct samples at level 31: entries 2 apart stay apart after the table's floor.
std::vector<unsigned char> ramp(int n)
{
    std::vector<unsigned char> s(n);
    for (int i = 0; i < n; i++)
        s[i] = (unsigned char)(129 + 2 * (i % 60));
    return s;
}

TEST(MixerTables, EntriesUseTheMagnitudeLessOne)
{
    struct Case {
        int level;
        int sample;
        int expected;
    } cases[] = {
        {31, 0x80, 0}, {1, 0x80, 0},     {31, 0x81, 0},   {31, 0x7f, 0},   {31, 0xff, 122},
        {31, 0x00, -123}, {15, 0xff, 59}, {15, 0x00, -59}, {1, 0xff, 3},    {1, 0x00, -3},
        {16, 0xa1, 16},  {16, 0x5f, -16}, {31, 0x82, 0},   {31, 0x83, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil_mixer_table_entry(c.level, (unsigned char)c.sample), c.expected)
            << "level " << c.level << " sample " << c.sample;
}

TEST(MixerTables, LevelsFollowVolumeAndPan)
{
    struct Case {
        int volume, pan, left, right;
    } cases[] = {
        {0x7fff, 0, 15, 15},       {0x7fff, -0x8000, 31, 0}, {0x7fff, 0x7fff, 0, 31},
        {0, 0, 0, 0},              {0x4000, 0, 7, 8},        {0x7fff, -0x4000, 23, 7},
        {0x7fff, 0x4000, 7, 23},
    };
    for (const Case& c : cases) {
        int l, r;
        quil_mixer_levels(c.volume, c.pan, &l, &r);
        EXPECT_EQ(l, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(r, c.right) << c.volume << " " << c.pan;
    }
}

TEST_F(Mixer, SumsClipAtTheByteRange)
{
    playing(constant(64, 0xff), -0x8000);
    playing(constant(64, 0xff), -0x8000);
    playing(constant(64, 0x00), 0x7fff);
    playing(constant(64, 0x00), 0x7fff);
    quil_mixer_mix(&mixer);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(out[2 * k], 255) << k; // 122 + 122 clipped to 127
        EXPECT_EQ(out[2 * k + 1], 0) << k; // -123 - 123 clipped to -128
    }
}

TEST_F(Mixer, OnlyTheLoudestPartsAreHeard)
{
    open(8192, 16, 1, 16);
    // Six voices at level 15 and fourteen at level 7, made interleaved so that the
    // order of making does not decide. Sample 161 gives 15 at level 15 and 7 at level 7.
    std::vector<QuilMixerVoice*> all;
    for (int i = 0; i < 20; i++) {
        QuilMixerVoice* v = voice(constant(100, 161));
        quil_mixer_set_volume(v, i % 3 == 0 && i < 18 ? 0x7fff : 0x4000);
        quil_mixer_play(v);
        all.push_back(v);
    }
    quil_mixer_mix(&mixer);
    // The quiet voices are at level 7 on the left and 8 on the right: after the 12 loud
    // parts the budget takes 4 quiet right parts, no quiet left part.
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(at(k, 0), 6 * 15) << k;
        EXPECT_EQ(at(k, 1), 6 * 15 + 4 * 8) << k;
    }
    // The unheard ones kept their place in their sounds.
    for (QuilMixerVoice* v : all)
        EXPECT_EQ(quil_mixer_position(v), 16);
}

TEST_F(Mixer, AmongEqualsTheLastLinkedIsHeard)
{
    open(8192, 8, 0, 1);
    QuilMixerVoice* a = playing(constant(32, 161), 0);
    playing(constant(32, 193), 0);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(7), quil_mixer_table_entry(31, 193));
    // Setting the volume relinks a at the head of its list. b, no longer heard, is handed
    // over at its old level until its waveform changes sign, which this one never does.
    quil_mixer_set_volume(a, 0x7fff);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(7), quil_mixer_table_entry(31, 161) + quil_mixer_table_entry(31, 193));
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(7), quil_mixer_table_entry(31, 161));
}

TEST_F(Mixer, LoopsPlayEverySampleOfEveryPass)
{
    std::vector<unsigned char> s = {160, 96, 170, 80, 230};
    playing(s, -0x8000);
    quil_mixer_mix(&mixer);
    quil_mixer_mix(&mixer); // the second block starts mid-pass
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(at(k), quil_mixer_table_entry(31, s[(16 + k) % 5])) << k;
}

TEST_F(Mixer, FractionalRatesStepInFixedPoint)
{
    // 8192 Hz out: 2^31 / rate is exact, so the steps are exact.
    struct Case {
        int sound_rate;
        int loop_length;
    } cases[] = {{6144, 60}, {6144, 5}, {12288, 7}, {2048, 60}, {8192 * 3, 11}};
    for (const Case& c : cases) {
        open(8192, 40);
        std::vector<unsigned char> s = ramp(c.loop_length);
        QuilMixerVoice* v = playing(s, -0x8000);
        quil_mixer_set_rate(v, c.sound_rate);
        quil_mixer_mix(&mixer);
        quil_mixer_mix(&mixer);
        for (int k = 0; k < 40; k++) {
            long long index = ((long long)(40 + k) * c.sound_rate / 8192) % c.loop_length;
            ASSERT_EQ(at(k), quil_mixer_table_entry(31, s[index])) << c.sound_rate << " k " << k;
        }
        quil_mixer_free(v);
        voices.clear();
    }
}

TEST_F(Mixer, VoicesOutsideTheBudgetAdvanceAtTheirRate)
{
    open(8192, 16, 1, 0);
    QuilMixerVoice* v = playing(ramp(50), 0);
    quil_mixer_set_rate(v, 8192 * 3 / 2);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(quil_mixer_position(v), 24);
    quil_mixer_mix(&mixer);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(quil_mixer_position(v), 72 % 50);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(at(k), 0);
}

TEST_F(Mixer, ASoundEndingMidBlockEndsInBothChannels)
{
    open(8192, 64);
    std::vector<unsigned char> s = square(100, 5);
    QuilMixerVoice* v = playing(s, 0, 0);
    quil_mixer_mix(&mixer);
    quil_mixer_mix(&mixer);
    for (int k = 0; k < 64; k++) {
        int expected = k < 36 ? quil_mixer_table_entry(15, s[64 + k]) : 0;
        EXPECT_EQ(at(k, 0), expected) << k;
        EXPECT_EQ(at(k, 1), expected) << k;
    }
    // Unlinked at the end of that mix.
    EXPECT_EQ(quil_mixer_position(v), 0);
    EXPECT_FALSE(v->flags & QUIL_MIXER_PLAYING);
    quil_mixer_mix(&mixer);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(at(k, 0), 0);
    // It plays again from the start.
    quil_mixer_play(v);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(0, 0), quil_mixer_table_entry(15, s[0]));
}

TEST_F(Mixer, VolumeChangesWaitForASignChange)
{
    open(8192, 64);
    std::vector<unsigned char> s = square(20, 10);
    QuilMixerVoice* v = playing(s, 0);
    quil_mixer_mix(&mixer);
    // Next block starts at sample 4 of a high half: 6 more high samples at the old level.
    quil_mixer_set_volume(v, 0);
    quil_mixer_mix(&mixer);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(at(k, 0), k < 6 ? quil_mixer_table_entry(15, 200) : 0) << k;
    EXPECT_EQ(quil_mixer_position(v), (128) % 20);
    // Louder again: the new level starts at once, since nothing was heard before.
    quil_mixer_set_volume(v, 0x7fff);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(0, 0), quil_mixer_table_entry(15, s[128 % 20]));
}

TEST_F(Mixer, StopEndsAtASignChangeAndPositionReadsZero)
{
    open(8192, 32);
    std::vector<unsigned char> s = square(40, 8);
    QuilMixerVoice* v = playing(s, -0x8000);
    quil_mixer_mix(&mixer);
    quil_mixer_stop(v);
    quil_mixer_mix(&mixer); // starts at 32, a high half: 8 samples to go
    for (int k = 0; k < 32; k++)
        EXPECT_EQ(at(k, 0), k < 8 ? quil_mixer_table_entry(31, 200) : 0) << k;
    EXPECT_EQ(quil_mixer_position(v), 0);
    EXPECT_FALSE(v->flags & QUIL_MIXER_PLAYING);
}

TEST_F(Mixer, PlayWhilePlayingRestartsAtASignChange)
{
    open(8192, 32);
    std::vector<unsigned char> s = ramp(30);
    for (int i = 20; i < 30; i++)
        s[i] = 50;
    QuilMixerVoice* v = playing(s, -0x8000);
    quil_mixer_mix(&mixer);
    quil_mixer_mix(&mixer); // at 4 now
    quil_mixer_play(v);
    EXPECT_EQ(quil_mixer_position(v), 0); // restart pending
    quil_mixer_mix(&mixer);
    // Samples 4..19 are positive: handed over, then the sound starts again.
    for (int k = 0; k < 32; k++) {
        int expected = k < 16 ? quil_mixer_table_entry(31, s[4 + k]) : quil_mixer_table_entry(31, s[k - 16]);
        EXPECT_EQ(at(k, 0), expected) << k;
    }
    EXPECT_EQ(quil_mixer_position(v), 16);
}

TEST_F(Mixer, MonoMixesEveryVoiceIntoOneChannel)
{
    open(8192, 8, 0);
    QuilMixerVoice* v = playing(constant(20, 0xff), 0x7fff);
    EXPECT_EQ(v->pan, -0x8000);
    quil_mixer_mix(&mixer);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(out[k], 128 + 122);
}

TEST_F(Mixer, CreateResamplesToTheOutputRate)
{
    struct Case {
        std::vector<unsigned char> samples;
        int rate;
        std::vector<unsigned char> expected;
    } cases[] = {
        {{1, 2, 3, 4}, 4096, {1, 1, 2, 2, 3, 3, 4, 4}},
        {{1, 2, 3, 4, 5}, 16384, {1, 3}},
        {{1, 2, 3}, 8192, {1, 2, 3}},
        {{1, 2, 3}, 0, {1, 2, 3}},
        {{1, 2, 3}, 6144, {1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        QuilMixerVoice* v = voice(c.samples, c.rate);
        ASSERT_EQ(v->samples->length, (int)c.expected.size()) << c.rate;
        EXPECT_EQ(std::vector<unsigned char>(v->samples->samples, v->samples->samples + v->samples->length),
                  c.expected)
            << c.rate;
    }
}

TEST_F(Mixer, ClonesShareSamplesAndStartStopped)
{
    QuilMixerVoice* v = playing(constant(32, 0xff), -0x8000);
    QuilMixerVoice* c = quil_mixer_clone(v);
    ASSERT_NE(c, nullptr);
    voices.push_back(c);
    EXPECT_EQ(c->samples, v->samples);
    EXPECT_EQ(v->samples->references, 2);
    EXPECT_FALSE(c->flags & QUIL_MIXER_PLAYING);
    quil_mixer_mix(&mixer);
    EXPECT_EQ(at(0, 0), 122); // only the original is heard
    unsigned char zero = 0;
    quil_mixer_write(v, 1, &zero, 0);
    EXPECT_EQ(c->samples->samples[0], 0);
}

TEST_F(Mixer, WritesWrapAtTheEnd)
{
    struct Case {
        int count, position, skipped, first_at;
    } cases[] = {
        {100, 0x7fc0, 0, 0x7fc0}, // 64 at the end, 36 at the start
        {0x9000, 0, 0x1000, 0x1000},
        {0x9000, 0x7800, 0x1000, 0x0800},
        {10, 0x8005, 0, 5},
        {0x8000, 3, 0, 3},
    };
    for (const Case& c : cases) {
        QuilMixerVoice* v = voice(constant(0x8000, 128));
        std::vector<unsigned char> src(c.count);
        for (int i = 0; i < c.count; i++)
            src[i] = (unsigned char)(i * 7 + 3);
        EXPECT_EQ(quil_mixer_write(v, c.count, src.data(), c.position), 1);
        int landed = c.count - c.skipped;
        const unsigned char* block = v->samples->samples;
        int wrong = 0;
        for (int i = 0; i < landed; i++)
            wrong += block[(c.first_at + i) % 0x8000] != src[c.skipped + i];
        EXPECT_EQ(wrong, 0) << c.count << " at " << c.position;
        if (landed < 0x8000) {
            EXPECT_EQ(block[(c.first_at + landed) % 0x8000], 128) << c.count << " at " << c.position;
        }
    }
}

} // namespace
