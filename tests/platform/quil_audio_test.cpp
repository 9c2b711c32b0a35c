// Driver choice, the readback driver end to end, and the two device drivers on SDL's
// dummy output (SDL_AUDIODRIVER=dummy, as the test script sets it).
#include "platform/quil_audio.h"

#include "platform/quil_log.h"
#include "platform/quil_mixer.h"
#include "platform/quil_time.h"
#include "platform/quil_waveout.h"
#include "support/file_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds one cycle of an unsigned 8-bit sine around 128, the silent level. With period 64 and
// amplitude 100, sample 16 is 228 and sample 48 is 28; an amplitude above 127 could leave the byte
// range and wrap in the cast.
std::vector<unsigned char> sine(int period, int amplitude)
{
    std::vector<unsigned char> s(period);
    for (int i = 0; i < period; i++)
        s[i] = (unsigned char)(128 + std::lround(amplitude * std::sin(6.283185307179586 * i / period)));
    return s;
}

// Seconds as a double; used as the difference of two calls, to bound the waits of the device
// tests.
double now()
{
    long s, us;
    quil_time_now(&s, &us);
    return s + us * 1e-6;
}

// Options and the log are fresh for every test, and no driver outlives one.
class Audio : public ::testing::Test {
protected:
    std::string log_path;

    void SetUp() override
    {
        // Never a real device, even when run outside the test script.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // Options from the environment would change the driver choice. The reset follows the
        // change of the variable, here, in options() and in TearDown, so the next lookup sees the
        // new text.
        unsetenv("QUIL_OPTIONS");
        quil_options_reset_for_tests();
        char pattern[] = "/tmp/quil_audio_test.XXXXXX";
        // mkstemp fills in the pattern and leaves the file open; only the name is wanted, so the
        // descriptor is closed at once.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        log_path = pattern;
        // Overwrites, unlike the SDL_AUDIODRIVER line above, so a log path set outside the test is
        // not written to.
        setenv("QUIL_LOGFILE", log_path.c_str(), 1);
        quil_log_reset_for_tests();
    }
    void TearDown() override
    {
        // A test that leaves early on a failed ASSERT still has its driver open, and the next test
        // could then open none. The fixture does not hold the handle, hence nullptr.
        if (quil_audio_driver())
            quil_audio_close(nullptr);
        unsetenv("QUIL_OPTIONS");
        quil_options_reset_for_tests();
        quil_log_reset_for_tests();
        unsetenv("QUIL_LOGFILE");
        unlink(log_path.c_str());
    }
    // Replaces the whole option text, so it must come before the open it is meant to influence.
    void options(const char* text)
    {
        setenv("QUIL_OPTIONS", text, 1);
        quil_options_reset_for_tests();
    }
    std::string log_text()
    {
        // Closed before reading so that lines still buffered are in the file; tests call this
        // after their last audio call.
        quil_log_close();
        return support_read_file(log_path);
    }
};

// Each case opens and closes, so the next starts without a driver. With both drivers allowed
// dsound wins, with dsnd off waveout is taken, and with both off the open returns null.
TEST_F(Audio, OptionsChooseTheDriver)
{
    struct Case {
        const char* options;
        const QuilAudioDriver* expected;
    } cases[] = {
        {"", &quil_dsound_driver},
        {"[waveout:off]", &quil_dsound_driver},
        {"[dsnd:off]", &quil_waveout_driver},
        {"[dsnd:no][waveout:yes]", &quil_waveout_driver},
        {"[dsnd:off][waveout:off]", nullptr},
    };
    for (const Case& c : cases) {
        options(c.options);
        QuilAudio* audio = quil_audio_open(nullptr);
        EXPECT_EQ(audio != nullptr, c.expected != nullptr) << c.options;
        EXPECT_EQ(quil_audio_driver(), c.expected) << c.options;
        // The hook is set exactly while a driver is open, so a failed open must not leave one
        // behind.
        EXPECT_EQ(quil_close_audio_hook != nullptr, c.expected != nullptr) << c.options;
        if (audio)
            quil_audio_close(audio);
        EXPECT_EQ(quil_audio_driver(), nullptr);
        EXPECT_EQ(quil_close_audio_hook, nullptr);
    }
}

// SDL does not know the output name, so neither driver can open. The waveOut line in the log
// proves that the second driver was tried after the first had failed.
TEST_F(Audio, AFailedPreferredDriverFallsThroughToTheFragmentDriver)
{
    const char* saved = getenv("SDL_AUDIODRIVER");
    // Copied because setenv may invalidate the text getenv returned.
    std::string previous = saved ? saved : "";
    setenv("SDL_AUDIODRIVER", "no-such-output", 1);
    QuilAudio* audio = quil_audio_open(nullptr);
    // Restored at once: SetUp sets the variable only when it is absent, so the bad name would stay
    // for the tests that follow.
    if (saved)
        setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(quil_audio_driver(), nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("Opening waveOut audio...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("No audio device\n"), std::string::npos) << log;
}

TEST_F(Audio, OneDriverAtATime)
{
    QuilAudio* audio = quil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    const QuilAudioDriver* driver = quil_audio_driver();
    // A second open of either kind returns null and must leave the first driver in place.
    EXPECT_EQ(quil_audio_open(nullptr), nullptr);
    EXPECT_EQ(quil_audio_open_readback(nullptr, 88320, 690), nullptr);
    EXPECT_EQ(quil_audio_driver(), driver);
    // Slot 4 is the readback driver's only.
    EXPECT_EQ(quil_audio_render(audio), nullptr);
    EXPECT_EQ(quil_audio_commit(audio), 1);
    // The fatal exit path closes it.
    ASSERT_NE(quil_close_audio_hook, nullptr);
    // Called instead of quil_audio_close; it must leave the same state, with driver and hook both
    // null.
    quil_close_audio_hook();
    EXPECT_EQ(quil_audio_driver(), nullptr);
    EXPECT_EQ(quil_close_audio_hook, nullptr);
}

// The test pulls the blocks itself, without a device, so every output byte can be predicted. A
// block is 690 frames of one left and one right unsigned byte.
TEST_F(Audio, ReadbackRendersAKnownTone)
{
    options("[sound-channels:16]");
    QuilAudio* audio = quil_audio_open_readback(nullptr, 88320, 690);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(quil_audio_driver(), &quil_readback_driver);
    std::vector<unsigned char> tone = sine(64, 100);
    QuilSound* s = quil_sound_create(audio, 64, tone.data(), 0);
    ASSERT_NE(s, nullptr);
    quil_sound_set_loop(s, 1);
    quil_sound_set_volume(s, 0x7fff);
    quil_sound_play(s);
    EXPECT_EQ(quil_audio_commit(audio), 1);
    for (int block = 0; block < 2; block++) {
        const unsigned char* out = quil_audio_render(audio);
        ASSERT_NE(out, nullptr);
        int wrong = 0;
        for (int k = 0; k < 690; k++) {
            // At the centre each side uses table row 15. The tone advances one sample per frame
            // and continues across blocks: block 1 starts at 690 % 64, sample 50.
            int expected = 128 + quil_mixer_table_entry(15, tone[(block * 690 + k) % 64]);
            wrong += out[2 * k] != expected || out[2 * k + 1] != expected;
        }
        EXPECT_EQ(wrong, 0) << "block " << block;
    }
    // 1380 frames over a loop of 64 samples leave the position at 36.
    EXPECT_EQ(quil_sound_position(s), (2 * 690) % 64);

    // Fully right: after the hand-over block the left side is silent.
    quil_sound_set_pan(s, 0x7fff);
    // Block 2 still carries the change of pan and is not checked. The block checked is number 3,
    // which starts at 2070 % 64, sample 22.
    quil_audio_render(audio);
    const unsigned char* out = quil_audio_render(audio);
    int wrong = 0;
    for (int k = 0; k < 690; k++) {
        wrong += out[2 * k] != 128;
        // With the pan fully right this side uses row 31, where each side had row 15 at the
        // centre.
        wrong += out[2 * k + 1] != 128 + quil_mixer_table_entry(31, tone[(3 * 690 + k) % 64]);
    }
    EXPECT_EQ(wrong, 0);
    quil_sound_free(s);
    quil_audio_close(audio);
    std::string log = log_text();
    EXPECT_NE(log.find("Opening readback audio...\n"), std::string::npos);
    EXPECT_NE(log.find("Audio opened!\n"), std::string::npos);
}

// Voice operations from the main thread while the device's thread mixes.
void exercise(QuilSound* s, int round)
{
    std::vector<unsigned char> block(500, (unsigned char)(100 + round % 50));
    // The mask keeps the volume within 0 to 0x7fff: round 33 gives 32901, which becomes 133. The
    // pan below covers -0x8000 to 0x7fff, and the rate 11025 to 41024.
    quil_sound_set_volume(s, (round * 997) & 0x7fff);
    quil_sound_set_pan(s, ((round * 1231) & 0xffff) - 0x8000);
    quil_sound_set_rate(s, 11025 + (round * 37) % 30000);
    // Writes 2000 samples ahead of the play position, which can pass the end of the 32768-sample
    // loop, so the write has to wrap.
    quil_sound_write(s, (int)block.size(), block.data(), quil_sound_position(s) + 2000);
}

TEST_F(Audio, CallbackDriverPlaysOnTheDummyDevice)
{
    QuilAudio* audio = quil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(quil_audio_driver(), &quil_dsound_driver);
    std::vector<unsigned char> silence(32768, 128);
    QuilSound* s = quil_sound_create(audio, 32768, silence.data(), 0);
    ASSERT_NE(s, nullptr);
    quil_sound_set_loop(s, 1);
    quil_sound_set_volume(s, 0);
    quil_sound_play(s);
    int moved = 0;
    double start = now();
    // Ends at the first movement or after three seconds, so a callback that never runs fails the
    // test instead of hanging it.
    for (int round = 0; now() - start < 3 && !moved; round++) {
        exercise(s, round);
        moved = quil_sound_position(s) > 0;
        quil_wait(0, 2000);
    }
    EXPECT_TRUE(moved) << "the callback never ran";
    quil_sound_free(s);
    quil_audio_close(audio);
    EXPECT_EQ(quil_close_audio_hook, nullptr);
}

TEST_F(Audio, FragmentDriverStreamsAndStops)
{
    // 10 ms is less than one fragment and is raised to one; the log below reports it as 15, a 64th
    // of a second in whole milliseconds.
    options("[dsnd:off][sound-mixahead:10][sound-channels:4]");
    QuilAudio* audio = quil_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(quil_audio_driver(), &quil_waveout_driver);
    EXPECT_EQ(quil_waveout_driver.open(nullptr), nullptr); // already open
    std::vector<unsigned char> silence(32768, 128);
    QuilSound* s = quil_sound_create(audio, 32768, silence.data(), 0);
    ASSERT_NE(s, nullptr);
    quil_sound_set_loop(s, 1);
    quil_sound_play(s);
    double start = now();
    for (int round = 0; now() - start < 3 && quil_waveout_fragments_written() < 8; round++) {
        exercise(s, round);
        quil_wait(0, 1000);
    }
    EXPECT_GE(quil_waveout_fragments_written(), 8);
    EXPECT_GT(quil_sound_position(s), 0);
    // The thread waits for the device: within 3 s it is far from a second's fragments ahead.
    double elapsed = now() - start;
    // Allows 64 fragments a second plus 40 to spare: after half a second the limit is 72. A thread
    // that did not wait for the device would run far past it.
    EXPECT_LT(quil_waveout_fragments_written(), 64 * elapsed + 40);
    quil_sound_free(s);
    quil_audio_close(audio);
    EXPECT_EQ(quil_waveout_fragments_written(), 0);

    std::string log = log_text();
    const char* lines[] = {"Opening waveOut audio...\n", "Found a ",         "Waveout rate: 22050\n",
                           "Waveout channels: 4\n",      "Waveout mixahead: 15\n", "Audio opened!\n",
                           "Audio already open\n",        "Closing audio\n",  "Audio thread end\n"};
    // Each search resumes at the previous match, so the lines must appear in this order.
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order, in:\n" << log;
        if (found != std::string::npos)
            at = found;
    }
    // Looked for on its own, since its place among the lines of the opening is not fixed.
    EXPECT_NE(log.find("Audio thread begin\n"), std::string::npos);
}

// The cases fit milliseconds * 64 / 1000, rounded down and held within 1 to 32: 47 gives 3, and
// 1000 would give 64 but is cut to 32. For the last case that product exceeds a 32-bit int.
TEST(Waveout, MixaheadInFragments)
{
    struct Case {
        int milliseconds, fragments;
    } cases[] = {{10, 1}, {0, 1}, {-50, 1}, {16, 1}, {47, 3}, {125, 8}, {500, 32}, {1000, 32}, {100000000, 32}};
    for (const Case& c : cases)
        EXPECT_EQ(quil_waveout_mixahead(c.milliseconds), c.fragments) << c.milliseconds;
}

} // namespace
