/*
 * Checks the driver's volume arithmetic and its mixing without opening a device. The first tests
 * pin the law in two steps: volume and pan become two values in hundredths of a decibel, and these
 * become left and right gains, where 0x8000 is unity. The others run the driver's functions on a
 * hand-made record: sound() adds voices to it, mix() renders frames into out, and L and R read one
 * side of a frame. Nothing else mixes the record, so positions and samples can be predicted
 * exactly.
 */
#include "platform/quil_dsound.h"

#include "platform/quil_audio.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// The scale is relative to 0x8000: 0x4000 is half, 20 * log10(0.5) = -6.02 dB, hence -602. Low
// inputs are interpolated: 16 lies midway between 0 at -10000 and 32 at -6020 and gets -8010. Zero
// and below give the floor, 0x8000 and above give 0.
TEST(DsoundLaw, DecibelsByTable)
{
    struct Case {
        int x, db;
    } cases[] = {
        {INT_MIN, -10000}, {-5, -10000}, {0, -10000}, {16, -8010}, {32, -6020}, {0x2000, -1204},
        {0x3fff, -603},    {0x4000, -602}, {0x7fff, 0}, {0x8000, 0},  {INT_MAX, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil_dsound_db(c.x), c.db) << c.x;
}

// The volume value follows the louder side: pan 0x4000 gives that side three quarters of the
// amplitude, -2.50 dB, hence -250. The pan value is how far the other side is lowered, and its
// sign tells which side: 603 lowers the left.
TEST(DsoundLaw, VolumeAndPanValues)
{
    struct Case {
        int volume, pan, volume_value, pan_value;
    } cases[] = {
        {0x7fff, 0, -603, 0},          // half amplitude on each side at the centre
        {0, 0, -10000, 0},             // silence
        {0x7fff, -0x7fff, 0, -10000},  // fully left: full volume, right side off
        {0x7fff, 0x7fff, 0, 10000},    // fully right
        {0x4000, 0, -1204, 0},
        {0x7fff, 0x4000, -250, 603},
        {-5, 0, -10000, 0},
        {INT_MAX, 0, 0, 0}, // stored unclamped; the law saturates
    };
    for (const Case& c : cases) {
        int v, p;
        quil_dsound_pan_law(c.volume, c.pan, &v, &p);
        EXPECT_EQ(v, c.volume_value) << c.volume << " " << c.pan;
        EXPECT_EQ(p, c.pan_value) << c.volume << " " << c.pan;
    }
}

// The volume value applies to both sides, then a positive pan value lowers the left and a negative
// one the right. For -1000 and 1000 the right is 10 dB down, 32768 * 0.3162 = 10362, and the left
// 20 dB down, 3277.
TEST(DsoundLaw, GainsAttenuateOneSideByThePan)
{
    struct Case {
        int volume_value, pan_value, left, right;
    } cases[] = {
        {0, 0, 0x8000, 0x8000}, {0, -10000, 0x8000, 0}, {0, 10000, 0, 0x8000},
        {-10000, 0, 0, 0},      {-2000, 0, 3277, 3277}, {-1000, 1000, 3277, 10362},
    };
    for (const Case& c : cases) {
        int l, r;
        quil_dsound_gains(c.volume_value, c.pan_value, &l, &r);
        EXPECT_EQ(l, c.left) << c.volume_value << " " << c.pan_value;
        EXPECT_EQ(r, c.right) << c.volume_value << " " << c.pan_value;
    }
}

// A driver record without a device: the test mixes by hand.
class Dsound : public ::testing::Test {
protected:
    // Output runs at 44100 frames a second. Created sounds are linked into audio.voices, which
    // must be empty again once TearDown has freed them.
    QuilDsoundAudio audio = {0, 44100, nullptr};
    const QuilAudioDriver& d = quil_dsound_driver;
    // TearDown frees what is listed here, so a test that frees a sound itself must also remove it
    // from the list.
    std::vector<QuilSound*> sounds;
    std::vector<int16_t> out;

    void TearDown() override
    {
        for (QuilSound* s : sounds)
            d.free(s);
        EXPECT_EQ(audio.voices, nullptr);
    }
    QuilSound* sound(const std::vector<unsigned char>& samples, int rate = 0)
    {
        QuilSound* s = d.create_sound(reinterpret_cast<QuilAudio*>(&audio), (int)samples.size(), samples.data(), rate);
        EXPECT_NE(s, nullptr);
        if (s)
            sounds.push_back(s);
        return s;
    }
    void mix(int frames)
    {
        // The fill value is neither silence nor an expected sample, so a frame the mixer leaves
        // unwritten shows.
        out.assign(2 * frames, 0x5555);
        quil_dsound_mix(&audio, out.data(), frames);
    }
    int L(int k) const { return out[2 * k]; }
    int R(int k) const { return out[2 * k + 1]; }
};

// Every sample has its own value, so an output tells which one was read; beyond 156 samples the
// byte would wrap.
std::vector<unsigned char> ramp(int n)
{
    std::vector<unsigned char> s(n);
    for (int i = 0; i < n; i++)
        s[i] = (unsigned char)(100 + i);
    return s;
}

// The output expected at unity gain: 0xc0 becomes 64 * 256 = 16384, and 0 becomes -32768.
int sample16(unsigned char s) { return (s - 128) * 256; }

TEST_F(Dsound, NewSoundsPlayAtFullGainUntilTheirVolumeIsSet)
{
    QuilSound* s = sound(std::vector<unsigned char>(64, 0xc0), 44100);
    mix(4);
    EXPECT_EQ(L(0), 0); // not playing yet
    d.play(s);
    mix(4);
    EXPECT_EQ(L(3), 16384);
    EXPECT_EQ(R(3), 16384);
    d.set_volume(s, 0x7fff);
    mix(4);
    // At the centre each side is 6.03 dB down, about 8183, hence the tolerance around half of
    // 16384.
    EXPECT_NEAR(L(3), 8192, 20);
    EXPECT_EQ(L(3), R(3));
    d.set_pan(s, -0x8000);
    mix(4);
    EXPECT_EQ(L(3), 16384);
    EXPECT_EQ(R(3), 0);
    // The pan is stored clamped, so left and right have the same range.
    EXPECT_EQ(reinterpret_cast<QuilDsoundVoice*>(s)->pan, -0x7fff);
    d.set_volume(s, 0);
    mix(4);
    EXPECT_EQ(L(3), 0);
}

TEST_F(Dsound, RatesStepThroughTheSamples)
{
    struct Case {
        int rate;
        double step;
    } cases[] = {{22050, 0.5}, {11025, 0.25}, {33075, 0.75}, {44100, 1.0}, {88200, 2.0}};
    // The fastest case reads 128 samples in 64 frames, so 150 keep the sound from ending early.
    std::vector<unsigned char> samples = ramp(150);
    QuilSound* s = sound(samples); // rate 0: 22050 with rate control
    for (const Case& c : cases) {
        ASSERT_EQ(d.set_rate(s, c.rate), 1) << c.rate;
        // Play starts again from the first sample, although the previous case left the position
        // further on.
        d.play(s);
        mix(64);
        // The position is truncated, not interpolated: at 33075 frame 3 stands at 2.25 and reads
        // sample 2.
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(L(k), sample16(samples[(int)(k * c.step)])) << c.rate << " k " << k;
        EXPECT_EQ(d.position(s), (int)(64 * c.step)) << c.rate;
    }
}

TEST_F(Dsound, RateControlOnlyForDefaultRateSoundsWithinRange)
{
    // A rate given at creation fixes it; even a valid new rate is then refused.
    QuilSound* fixed = sound(ramp(10), 22050);
    QuilSound* free_rate = sound(ramp(10));
    EXPECT_EQ(d.set_rate(fixed, 30000), 0);
    EXPECT_EQ(d.set_rate(free_rate, 30000), 1);
    EXPECT_EQ(d.set_rate(free_rate, 99), 0);
    EXPECT_EQ(d.set_rate(free_rate, 100), 1);
    EXPECT_EQ(d.set_rate(free_rate, 200000), 1);
    EXPECT_EQ(d.set_rate(free_rate, 200001), 0);
    // The refused 200001 has left the last accepted rate in place.
    EXPECT_EQ(reinterpret_cast<QuilDsoundVoice*>(free_rate)->buffer.rate, 200000);
    EXPECT_EQ(d.create_sound(reinterpret_cast<QuilAudio*>(&audio), 10, ramp(10).data(), 99), nullptr);
}

TEST_F(Dsound, LoopsWrapAndOneShotsStopAtTheirEnd)
{
    std::vector<unsigned char> samples = ramp(10);
    QuilSound* once = sound(samples, 44100);
    d.play(once);
    mix(16);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(L(k), k < 10 ? sample16(samples[k]) : 0) << k;
    // At its end a one-shot goes back to position 0 and stops by itself; the frames after its last
    // sample are silent.
    EXPECT_EQ(d.position(once), 0);
    EXPECT_EQ(reinterpret_cast<QuilDsoundVoice*>(once)->buffer.playing, 0);

    // The loop flag takes effect at the next play.
    d.set_loop(once, 1);
    mix(4);
    EXPECT_EQ(L(0), 0);
    d.play(once);
    mix(25);
    for (int k = 0; k < 25; k++)
        EXPECT_EQ(L(k), sample16(samples[k % 10])) << k;
    EXPECT_EQ(d.position(once), 5);
    d.stop(once);
    mix(4);
    EXPECT_EQ(L(0), 0);
    // Unlike reaching the end, a stop keeps the position.
    EXPECT_EQ(d.position(once), 5);
}

// Three voices at 127 * 256 sum to 97536 on the left, and three at -32768 to -98304 on the right.
// Both must saturate, as wrapping would turn loud peaks into noise.
TEST_F(Dsound, SumsClipToSixteenBits)
{
    for (int i = 0; i < 3; i++) {
        QuilSound* high = sound(std::vector<unsigned char>(8, 0xff), 44100);
        d.set_pan(high, -0x7fff);
        d.set_volume(high, 0x7fff);
        d.play(high);
        QuilSound* low = sound(std::vector<unsigned char>(8, 0x00), 44100);
        d.set_pan(low, 0x7fff);
        d.set_volume(low, 0x7fff);
        d.play(low);
    }
    mix(8);
    EXPECT_EQ(L(7), 32767);
    EXPECT_EQ(R(7), -32768);
}

TEST_F(Dsound, WritesWrapAtTheEnd)
{
    struct Case {
        // skipped counts leading source samples that do not survive: of 0x9000 only the last
        // 0x8000 fit, so the first 0x1000 are lost and the next lands at 0x1010.
        int count, position, skipped, first_at;
    } cases[] = {
        {100, 0x7fc0, 0, 0x7fc0}, // 64 at the end, 36 at the start
        {0x9000, 0x10, 0x1000, 0x1010},
        {5, 0x8002, 0, 2},
    };
    for (const Case& c : cases) {
        QuilSound* s = sound(std::vector<unsigned char>(0x8000, 128));
        std::vector<unsigned char> src(c.count);
        for (int i = 0; i < c.count; i++)
            src[i] = (unsigned char)(i * 13 + 1);
        EXPECT_EQ(d.write(s, c.count, src.data(), c.position), 1);
        const unsigned char* block = reinterpret_cast<QuilDsoundVoice*>(s)->samples->samples;
        int landed = c.count - c.skipped, wrong = 0;
        for (int i = 0; i < landed; i++)
            wrong += block[(c.first_at + i) % 0x8000] != src[c.skipped + i];
        EXPECT_EQ(wrong, 0) << c.count << " at " << c.position;
        if (landed < 0x8000) {
            // The sample after the written stretch still holds its initial 128, so nothing was
            // written too far. A write that fills the whole block has no such sample.
            EXPECT_EQ(block[(c.first_at + landed) % 0x8000], 128);
        }
    }
}

TEST_F(Dsound, ClonesShareTheSamplesAndOutliveTheOriginal)
{
    std::vector<unsigned char> samples(16, 0xc0);
    QuilSound* original = sound(samples, 44100);
    QuilSound* clone = d.clone(original);
    ASSERT_NE(clone, nullptr);
    unsigned char low = 0x40;
    // Written through the original after cloning; the clone must play it, which proves the samples
    // are shared and not copied.
    d.write(original, 1, &low, 0);
    d.free(original);
    // Already freed, so it must leave the list or TearDown would free it twice.
    sounds.erase(sounds.begin());
    sounds.push_back(clone);
    d.play(clone);
    mix(2);
    EXPECT_EQ(L(0), sample16(0x40));
    EXPECT_EQ(L(1), sample16(0xc0));
}

} // namespace
