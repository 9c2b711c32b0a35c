// Engine sound: the pipe, the ".braap" and SOUNDTABLE readers, the grain choice and the
// firing frequency heard through the readback driver.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mem.h"
#include "platform/quil_audio.h"
#include "race/engine_sound.h"
#include "race/game.h"
#include "race/game_local.h"
#include "race/race_data.h"
#include "riders/bike.h"
#include "support/file_io.h"

namespace {

// The return by value copies the built-in description, so a test can change its taps or table
// pointer without altering the one other tests read.
SoundDescription four_stroke() { return *engine_sound_builtin(0); }

// Tap positions count back from 32768, by twice the length over 1140.63 in samples at 44100 Hz. A
// length of 5 gives 386.63, rounded to 387, so the tap is at 32381; a longer pipe gives a lower
// number.
int expected_delay(float length) { return 32768 - (int)std::lround(2.0 * length * 44100 / 1140.63); }

// Recomputes each tap from the lengths on its own, so a change to the spacing, the gain split or
// the clamping of the tap range shows up here.
TEST(EngineSoundPipe, TapsFollowTheLengthsAndClampTheirRange)
{
    struct Case {
        float l1, l2, gain;
        int first, last;
        int lo, hi;  // the taps set
    } cases[] = {
        {5.0f, 0.9182072f, -0.85f, 0, 15, 0, 15},
        {2.0f, 3.0f, 0.5f, 4, 2, 4, 4},     // last below first: the single tap first
        {2.0f, 1.0f, 0.5f, -7, 40, 0, 15},  // both ends clamped
        {1.5f, 1.5f, 0.3f, 15, 15, 15, 15},
    };
    // Each tap is first set to 1234 and 7. A tap outside lo..hi must still hold these values
    // afterwards, which shows that set_pipe writes only the range it was given.
    for (const Case& c : cases) {
        SoundDescription d = four_stroke();
        for (int i = 0; i < 16; i++) {
            d.tap_delay[i] = 1234;
            d.tap_gain[i] = 7;
        }
        engine_sound_set_pipe(&d, c.l1, c.l2, c.gain, c.first, c.last);
        int n = c.hi - c.lo + 1;
        // The shorter of the two lengths is the span the taps cover, whichever argument it came
        // in.
        float m = std::min(c.l1, c.l2);
        for (int i = 0; i < 16; i++) {
            if (i < c.lo || i > c.hi) {
                EXPECT_EQ(d.tap_delay[i], 1234) << i;
                EXPECT_EQ(d.tap_gain[i], 7) << i;
                continue;
            }
            float x = (float)(i - c.lo);
            // The taps run from l1 down to l1 - m, with a squared term that widens the steps
            // towards the end. In the first case tap 0 is at 5 and tap 15 at 5 - (15 + 1) * 0.9182
            // / 16 = 4.0818. A single tap sits at l1, and the test on n keeps n - 1 from dividing
            // by zero.
            float length = n > 1 ? c.l1 - (x + (x / (n - 1)) * (x / (n - 1))) * m / n : c.l1;
            EXPECT_EQ(d.tap_delay[i], expected_delay(length)) << c.first << ".." << c.last << " tap " << i;
            // The gain is shared equally, so the taps together add up to the gain asked for: 16
            // taps of -0.85 / 16 each in the first case.
            EXPECT_FLOAT_EQ(d.tap_gain[i], c.gain / n) << i;
        }
    }
}

// A NaN length must not reach the delay as an arbitrary integer, nor an infinite gain reach the
// mix. The delays still have to lie in 1..32768 even though the gains are zero.
TEST(EngineSoundPipe, NonFiniteValuesGiveASilentTapWithinTheHistory)
{
    SoundDescription d = four_stroke();
    engine_sound_set_pipe(&d, NAN, 1e30f, INFINITY, 0, 15);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(d.tap_gain[i], 0) << i;
        EXPECT_GE(d.tap_delay[i], 1) << i;
        EXPECT_LE(d.tap_delay[i], 32768) << i;
    }
}

// Kinds 0, 1 and 2 are told apart by table name, firings per revolution and torque limit. Kind 2
// shares the table of kind 1, which is checked by pointer and not by name.
TEST(EngineSoundBuiltin, DescriptionsByEngineKind)
{
    const SoundDescription* f = engine_sound_builtin(0);
    const SoundDescription* t = engine_sound_builtin(1);
    const SoundDescription* c50 = engine_sound_builtin(2);
    EXPECT_STREQ(f->table->name, "default_four_stroke");
    EXPECT_STREQ(t->table->name, "default_two_stroke");
    EXPECT_EQ(c50->table, t->table);
    EXPECT_EQ(f->firings_per_rev, 0.5f);
    EXPECT_EQ(t->firings_per_rev, 1.0f);
    EXPECT_EQ(c50->high_torque, 1.5f);
    // Tap 0 sits at the full first length, so its delay alone shows which length the built-in pipe
    // was made with: 5 for kind 0 and 1.75 for kind 1.
    EXPECT_EQ(f->tap_delay[0], expected_delay(5.0f));
    EXPECT_EQ(t->tap_delay[0], expected_delay(1.75f));
    EXPECT_FLOAT_EQ(f->tap_gain[3], -0.85f / 16);
    // Column 0 is the waveform at a quarter.
    const SoundEntry* e = f->table->entries;
    ASSERT_EQ(e[0].sample_count, 1024);
    EXPECT_FLOAT_EQ(e[0].samples[100], e[1].samples[100] * 0.25f);
    EXPECT_EQ(t->table->entries[1].samples[1000], 0.0f);  // two-stroke silent after x = 0.25
}

// ---------------------------------------------------------------------------
// ".braap"

struct FakeTables {
    SoundTable table;
    int asked = 0;
    std::string last;
};

// Stands in for the table loader. Only the exact name "good" yields a table, so the case ending in
// a carriage return passes only if the parser strips it from the name. A null result is a refusal,
// and the description then keeps its table.
const SoundTable* fake_fetch(void* context, const char* name)
{
    FakeTables* f = (FakeTables*)context;
    f->asked++;
    f->last = name;
    return strcmp(name, "good") == 0 ? &f->table : nullptr;
}

// Each text is parsed into a fresh four-stroke description. The expected values 0, 1 and 1000 are
// what bias, scale and minrpm hold when no valid line sets them.
TEST(EngineSoundBraap, KeywordRules)
{
    // A list of 1000 values, to show that the parser stops storing at 100 and does not write past
    // the array.
    std::string thousand = "bias";
    for (int i = 0; i < 1000; i++)
        thousand += " " + std::to_string(i);
    // A list ends at the first word that is not a finite number: "scale 0.5 nan 9" keeps 0.5
    // alone, and the 9 after the nan is dropped.
    struct Case {
        std::string text;
        int bias_count;
        float bias0;
        int scale_count;
        float scale0;
        float min_rpm;
        bool good_table;
    } cases[] = {
        {"", 1, 0, 1, 1, 1000, false},
        {"bias 1 2 3\nscale 2", 3, 1, 1, 2, 1000, false},
        {"biasx 5\nscalex 3", 1, 0, 1, 1, 1000, false},  // keyword must end at white space
        {"bias\t7\n  scale 0.5 nan 9", 1, 7, 1, 0.5f, 1000, false},
        {"bias\nscale", 1, 0, 1, 1, 1000, false},  // empty lists become [0] and [1]
        {thousand, 100, 0, 1, 1, 1000, false},
        {"minrpm 1500 # idle\n# minrpm 3000", 1, 0, 1, 1, 1500, false},
        {"minrpm nan\nminrpm", 1, 0, 1, 1, 1000, false},
        {"soundtable good", 1, 0, 1, 1, 1000, true},
        {"soundtable bad", 1, 0, 1, 1, 1000, false},      // refused: keeps the table
        {"soundtables good", 1, 0, 1, 1, 1000, false},
        {"soundtable\tgood\r", 1, 0, 1, 1, 1000, true},
    };
    for (const Case& c : cases) {
        FakeTables tables;
        SoundDescription d = four_stroke();
        engine_sound_parse_braap(&d, c.text.data(), c.text.size(), fake_fetch, &tables);
        // The message shows the first 40 characters, which keeps the thousand-value case readable.
        std::string what = c.text.substr(0, 40);
        EXPECT_EQ(d.bias_count, c.bias_count) << what;
        EXPECT_EQ(d.bias[0], c.bias0) << what;
        EXPECT_EQ(d.scale_count, c.scale_count) << what;
        EXPECT_EQ(d.scale[0], c.scale0) << what;
        EXPECT_EQ(d.min_rpm, c.min_rpm) << what;
        // Compared by address: either the fake's own table was taken over, or the built-in one was
        // left in place.
        EXPECT_EQ(d.table, c.good_table ? &tables.table : engine_sound_builtin(0)->table) << what;
    }
}

TEST(EngineSoundBraap, PipeStartsSilentAndMissingValuesTakeTheDefaults)
{
    SoundDescription d = four_stroke();
    const char* text = "lowtorque -1\nhightorque 4";
    engine_sound_parse_braap(&d, text, strlen(text), nullptr, nullptr);
    // The description came in with the built-in gains of -0.85 / 16. With no pipe line they must
    // all be zero, so the parser clears the pipe before it reads the text.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(d.tap_gain[i], 0) << i;
    EXPECT_EQ(d.low_torque, -1);
    EXPECT_EQ(d.high_torque, 4);

    // A pipe line without values is not the same as no pipe line: it brings back the built-in
    // taps, byte for byte.
    text = "pipe\n";
    d = four_stroke();
    engine_sound_parse_braap(&d, text, strlen(text), nullptr, nullptr);
    SoundDescription builtin = four_stroke();
    EXPECT_EQ(0, memcmp(d.tap_delay, builtin.tap_delay, sizeof d.tap_delay));
    EXPECT_EQ(0, memcmp(d.tap_gain, builtin.tap_gain, sizeof d.tap_gain));

    text = "pipe 2 1 0.4 3\n";  // the last tap defaults to 15
    // The description is not reset here, so taps 0 to 2 still hold gains from the parse before.
    // Tap 2 must read 0, which shows the clearing again; taps 3 to 15 are 13 taps that share 0.4.
    engine_sound_parse_braap(&d, text, strlen(text), nullptr, nullptr);
    EXPECT_EQ(d.tap_gain[2], 0);
    EXPECT_FLOAT_EQ(d.tap_gain[3], 0.4f / 13);
    EXPECT_FLOAT_EQ(d.tap_gain[15], 0.4f / 13);
}

// ---------------------------------------------------------------------------
// SOUNDTABLE

struct FakeSamples {
    // The parentheses matter: braces would make a vector of the two values 400 and 0.5 instead of
    // 400 samples.
    std::vector<float> data = std::vector<float>(400, 0.5f);
};

// Returns 1 with the samples, or 0 for the name "empty". The pointer leads into the fake's own
// vector, so the fake must outlive anything that reads through it.
int fake_samples(void* context, const char* name, const float** samples, int* count)
{
    FakeSamples* f = (FakeSamples*)context;
    if (strcmp(name, "empty") == 0)
        return 0;
    *samples = f->data.data();
    *count = (int)f->data.size();
    return 1;
}

SoundTable* parse(const std::string& text, FakeSamples* samples)
{
    return engine_sound_parse_table("t", text.data(), text.size(), fake_samples, samples);
}

// A table gives its row and column counts, the row keys, the column keys, then one entry per cell:
// remap numbers ended by -1, a cycle count and a sample name. Each text breaks one part of that
// order or its limits.
TEST(EngineSoundTable, RefusedTables)
{
    // A remap list of 5000 numbers that never reaches its -1, to show that a long list is refused
    // and not stored past its end.
    std::string endless = "SOUNDTABLE 1 1 0 0";
    for (int i = 0; i < 5000; i++)
        endless += " 1";
    // Two cases aim at integer overflow: 4294967297 is 2^32 + 1 and would pass as one row if cut
    // to 32 bits, and 100000 by 100000 cells do not fit a 32-bit int.
    const char* cases[] = {
        "",
        "SOUNDTABLE",
        "SOUNDTABLE 0 1 0 0 -1 1 s",
        "SOUNDTABLE -3 1 0 0 -1 1 s",
        "SOUNDTABLE 100000 100000 0",
        "SOUNDTABLE 4294967297 1 0 0 -1 1 s",
        "soundtable 1 1 0 0 -1 1 s",
        "SOUNDTABLE 2 1 nan 3 0 -1 1 s -1 1 s",
        "SOUNDTABLE 2 1 3000 1000 0 -1 1 s -1 1 s",  // keys descending
        "SOUNDTABLE 1 2 0 0 inf -1 1 s -1 1 s",
        "SOUNDTABLE 1 1 0 0 1 2 3",                   // remap list without end
        "SOUNDTABLE 1 1 0 0 1 x -1 1 s",              // remap entry that is no number
        "SOUNDTABLE 1 1 0 0 -1 1 empty",              // sample file unreadable or empty
        "SOUNDTABLE 1 1 0 0 -1 0 s",                  // cycle count below 1
        "SOUNDTABLE 1 1 0 0 -1 nan s",
        "SOUNDTABLE 1 1 0 0 -1 401 s",                // more cycles than samples
        "SOUNDTABLE 1 2 0 0 1 -1 1 s",                // ends early
    };
    FakeSamples samples;
    for (const char* text : cases)
        EXPECT_EQ(parse(text, &samples), nullptr) << text;
    EXPECT_EQ(parse(endless, &samples), nullptr);
    // The remap message names the entry.
    EXPECT_EQ(parse("SOUNDTABLE 1 2 0 0 1 -1 4 s 2 q -1 4 s", &samples), nullptr);
    // The first entry is valid; the second has 2 and then q in its remap list. The pair in the
    // message is row and column, so it reads (0, 1).
    EXPECT_STREQ(msg_line(0), "(0, 1) Bad remap entry");
}

// The cycle count follows the remap list in the text, so the entries can be reduced only once it
// is read. With 4 cycles, 5 becomes 1, -3 becomes 1 and 7 becomes 3. C's % would leave -3
// negative, an index before the first cycle. The count 2.9 is cut to 2.
TEST(EngineSoundTable, RemapIsKeptModuloTheCycleCount)
{
    FakeSamples samples;
    SoundTable* t = parse("SOUNDTABLE 2 1\n1000 5000\n0\n5 -3 7 -1 4 a\n-1 2.9 b\n", &samples);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->entries[0].remap_count, 3);
    EXPECT_EQ(t->entries[0].remap[0], 1);
    EXPECT_EQ(t->entries[0].remap[1], 1);
    EXPECT_EQ(t->entries[0].remap[2], 3);
    EXPECT_EQ(t->entries[0].cycle_count, 4);
    EXPECT_EQ(t->entries[1].remap_count, 0);
    EXPECT_EQ(t->entries[1].cycle_count, 2);
    EXPECT_EQ(t->entries[1].row_key, 5000);
    engine_sound_table_free(t);
}

TEST(EngineSoundTable, SampleFilesOfZeroOrOneByteAreRefused)
{
    std::string dir = race_test_home() + "soundtable_files/";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    auto write = [](const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(support_write_file(path, bytes));
    };
    write(dir + "zero.raw", "");
    write(dir + "one.raw", "\x7f");
    // The length is passed because the bytes contain zeros, which would end a plain string. Read
    // as little-endian 16-bit values they are 0x4000 and 0xc000, that is 16384 and -16384, or 0.5
    // and -0.5 after division by 32768.
    write(dir + "three.raw", std::string("\x00\x40\x00\xc0\x55", 5));  // 2 samples and an odd byte
    for (const char* sample : {"zero.raw", "one.raw", "missing.raw"}) {
        std::string table = dir + sample + ".table";
        write(table, "SOUNDTABLE 1 1 0 0 -1 1 " + dir + sample);
        EXPECT_EQ(engine_sound_load_table(table.c_str()), nullptr) << sample;
        // A bad sample is reported with its row and column in the table; a table file that cannot
        // be read, as at the end of this test, has no such pair.
        std::string expected = "(0, 0) Error reading '" + dir + sample + "'";
        EXPECT_EQ(std::string(msg_line(0)), expected);
    }
    std::string table = dir + "three.table";
    write(table, "SOUNDTABLE 1 1 0 0 -1 1 " + dir + "three.raw");
    // Not freed here, unlike the tables from parse: the loader keeps it and hands out the same
    // pointer on the next call.
    const SoundTable* t = engine_sound_load_table(table.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(engine_sound_load_table(table.c_str()), t);  // kept by name
    ASSERT_EQ(t->entries[0].sample_count, 2);
    EXPECT_EQ(t->entries[0].samples[0], 0.5f);
    EXPECT_EQ(t->entries[0].samples[1], -0.5f);
    EXPECT_EQ(engine_sound_load_table((dir + "nothing.table").c_str()), nullptr);
    EXPECT_EQ(std::string(msg_line(0)), "Error reading '" + dir + "nothing.table'");
}

// Only a.braap is written, so "a-b-c" has to lose two dashes and "a-b" one before a file is found.
// That file names no table, so the table still comes from the kind of engine.
TEST(EngineSoundFile, NameFromTheTextureThenShorterAtEachDashThenTheClassDefault)
{
    (void)race_test_folders_set;
    std::string dir = race_test_home() + "braap_files/";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    FILE* f = fopen((dir + "a.braap").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("minrpm 1234\n", f);
    fclose(f);
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    // The two bikes take different slots, since each description is stored in engine_sounds under
    // its bike's slot.
    Bike* crf = bike_create(world, "crf450(2011)", 7, "1", nullptr, nullptr, nullptr, nullptr);
    Bike* kx = bike_create(world, "kx250(2006)", 8, "2", nullptr, nullptr, nullptr, nullptr);
    QuilSound* voice = nullptr;  // audio closed: no voice, the description all the same
    struct Case {
        Bike* bike;
        std::string name;
        float min_rpm;
        const char* table;
    } cases[] = {
        {crf, dir + "a-b-c.png", 1234, "default_four_stroke"},
        {kx, dir + "a-b.png", 1234, "default_two_stroke"},
        {kx, dir + "b-c.png", 1000, "default_two_stroke"},  // no file: the class default, none shipped
        {crf, "", 1100, "@crf450.soundtable"},             // the bike texture's own, shipped
    };
    for (const Case& c : cases) {
        engine_sound_create(&voice, c.bike, c.name.empty() ? nullptr : c.name.c_str());
        EXPECT_EQ(voice, nullptr);
        const SoundDescription& d = engine_sounds[c.bike->slot].description;
        EXPECT_EQ(d.min_rpm, c.min_rpm) << c.name;
        EXPECT_STREQ(d.table->name, c.table) << c.name;
    }
    EXPECT_STREQ(engine_sound_default_file(kx), "@default250.braap");
    EXPECT_EQ(engine_sound_default_file(nullptr), nullptr);
    // The bikes go before the world that holds their bodies, and the world before ODE is closed.
    bike_destroy(crf);
    bike_destroy(kx);
    dWorldDestroy(world);
    dCloseODE();
}

// ---------------------------------------------------------------------------
// Synthesis

void reset_state(EngineSound* s, const SoundDescription& d)
{
    // Puts the state at a known start without a voice. The grains point at the table's first
    // entry, so none has a null sample pointer before the first firing, and their gains start at
    // zero. Callers set previous_rpm again to the speed they test.
    memset(s, 0, sizeof *s);
    s->description = d;
    s->frequency = 10;
    s->audible_gain = 1;
    s->previous_rpm = 1000;
    s->write_position = 11025;
    const SoundEntry* e = d.table->entries;
    for (SoundGrain& g : s->grains)
        g = {e->samples, e->sample_count, 0, 0, 0};
}

// Counts firings over one second. The rate is the larger of the engine speed and min_rpm, times
// the firings per revolution, and never below 5 per second.
TEST(EngineSoundSynthesis, FiringRateHasItsFloors)
{
    struct Case {
        int kind;
        float min_rpm;
        float rpm;
        double per_second;
    } cases[] = {
        {0, 1000, 0, 1000 * 0.5 / 60},   // standstill four-stroke: 8.33 per second
        {0, 1000, 500, 1000 * 0.5 / 60},
        {1, 1000, 3000, 3000 * 1.0 / 60},
        {0, 0, 0, 5},                     // nothing fires slower than 5 per second
        {0, 1000, 6000, 6000 * 0.5 / 60},
    };
    static EngineSound s;
    std::vector<float> out(44100);
    for (const Case& c : cases) {
        SoundDescription d = *engine_sound_builtin(c.kind);
        d.min_rpm = c.min_rpm;
        reset_state(&s, d);
        s.previous_rpm = c.rpm;
        // This first second is not counted: the frequency starts at 10 and needs time to reach the
        // rate of the case.
        engine_sound_synthesise(&s, c.rpm, 0.5f, 44100, out.data());  // settle the frequency
        uint32_t before = s.events;
        // Four calls of 11025 samples make one second at 44100 Hz, so the difference in events is
        // already a rate. It also shows that the phase carries over from call to call.
        for (int i = 0; i < 4; i++)
            engine_sound_synthesise(&s, c.rpm, 0.5f, 11025, out.data());
        // Only whole firings are counted, so a rate of 8.33 gives 8 or 9 in a given second; the
        // tolerance allows for one either way.
        EXPECT_NEAR(s.events - before, c.per_second, 1.01) << c.kind << " " << c.rpm;
    }
}

TEST(EngineSoundSynthesis, GrainsBlendTheFourNearestEntries)
{
    FakeSamples samples;
    SoundTable* one_row = parse("SOUNDTABLE 1 2 0 0 1 -1 1 a -1 1 b", &samples);
    SoundTable* grid = parse("SOUNDTABLE 2 2 2000 4000 0 1 -1 1 a -1 1 b -1 1 c -1 1 d", &samples);
    ASSERT_NE(one_row, nullptr);
    ASSERT_NE(grid, nullptr);
    struct Case {
        const SoundTable* table;
        float rpm, load;
        float gains[4];
    } cases[] = {
        // One row: engine speed plays no part (fr = 1).
        {one_row, 9000, 0.25f, {0, 0.75f, 0, 0.25f}},
        {one_row, 1000, 0.25f, {0, 0.75f, 0, 0.25f}},
        {grid, 2500, 0.5f, {0.375f, 0.125f, 0.375f, 0.125f}},
        {grid, 9000, 1.0f, {0, 0, 0, 1}},  // above the last key: the last row and column
    };
    static EngineSound s;
    std::vector<float> out(8192);
    for (const Case& c : cases) {
        SoundDescription d = four_stroke();
        d.table = c.table;
        reset_state(&s, d);
        // With the previous speed equal to the new one, the speed does not ramp during the call
        // and the weights belong to exactly this rpm.
        s.previous_rpm = c.rpm;
        engine_sound_synthesise(&s, c.rpm, c.load, 8192, out.data());
        // The gains are zero after reset_state, so they mean something only once a firing has set
        // the grains.
        ASSERT_GT(s.events, 0u);
        for (int g = 0; g < 4; g++)
            EXPECT_NEAR(s.grains[g].gain, c.gains[g], 1e-6) << c.rpm << " grain " << g;
    }
    engine_sound_table_free(one_row);
    engine_sound_table_free(grid);
}

// ---------------------------------------------------------------------------
// Through the readback driver

// The firing rate of the sound: its loudness envelope (mean magnitude over blocks of
// 22 samples) correlated with itself over lags of 0.6 to 1.6 expected periods, which
// leaves out half and twice the expected rate. The strongest lag, refined by a parabola,
// gives the frequency; *strength is its normalised correlation (1 for a perfect repeat).
double firing_frequency(const std::vector<float>& x, double rate, double expected, double* strength)
{
    const int block = 22;
    std::vector<double> e(x.size() / block);
    double mean = 0;
    for (size_t i = 0; i < e.size(); i++) {
        for (int j = 0; j < block; j++)
            e[i] += std::fabs(x[i * block + j]);
        mean += e[i];
    }
    // The magnitudes are all positive, so without taking off the mean every lag would correlate
    // strongly and no peak would stand out.
    mean /= e.size();
    for (double& v : e)
        v -= mean;
    double env_rate = rate / block;
    // For 33.3 firings a second the envelope runs at 4014.5 Hz, so lags 75 to 201 are searched and
    // the true period is near 120.
    int lo = (int)(env_rate / (expected * 1.6)), hi = (int)(env_rate / (expected * 0.6)) + 1;
    // One lag beyond each end of the range is computed as well, because the parabola needs both
    // neighbours of the best lag.
    std::vector<double> r(hi + 2, 0);
    // Every lag uses the same number of products, so they compare fairly. The highest index, n - 1
    // + hi + 1, is the last element of e. The recording must be longer than the longest lag.
    int n = (int)e.size() - hi - 1;
    int best = lo;
    for (int lag = lo - 1; lag <= hi + 1; lag++) {
        double s = 0, a = 0, b = 0;
        for (int i = 0; i < n; i++) {
            s += e[i] * e[i + lag];
            a += e[i] * e[i];
            b += e[i + lag] * e[i + lag];
        }
        // The tiny term keeps a silent recording from dividing zero by zero; it then correlates at
        // 0.
        r[lag] = s / std::sqrt(a * b + 1e-30);
        if (lag >= lo && lag <= hi && r[lag] > r[best])
            best = lag;
    }
    *strength = r[best];
    // The top of the parabola through three points lies off the middle one by d. With 0.8, 0.9 and
    // 0.86 the curve is -0.14 and d is -0.06 / -0.28 = 0.21 lags. If the curve is not negative
    // there is no peak, and the whole lag is kept.
    double curve = r[best - 1] - 2 * r[best] + r[best + 1];
    double d = curve < 0 ? (r[best - 1] - r[best + 1]) / (2 * curve) : 0;
    return env_rate / (best + d);
}

// Runs a real bike and voice against an audio device that is rendered by hand, so the sound
// depends on the calls made and not on a sound card or the clock.
struct ReadbackFixture : ::testing::Test {
    dWorldID world = nullptr;
    Bike* bike = nullptr;
    QuilSound* voice = nullptr;
    void SetUp() override
    {
        (void)race_test_folders_set;
        dInitODE2(0);
        world = dWorldCreate();
        // 690 frames at 88320 Hz are 1/128 s, the length of one step in rev.
        game_devices.audio = quil_audio_open_readback(nullptr, 88320, 690);
        ASSERT_NE(game_devices.audio, nullptr);
    }
    void TearDown() override
    {
        // The voice is freed while its device is still open, and the slot's pointer to it is then
        // cleared so that engine_sounds does not keep a freed voice for the next test.
        if (voice)
            quil_sound_free(voice);
        engine_sounds[bike ? bike->slot : 0].voice = nullptr;
        if (game_devices.audio)
            quil_audio_close(game_devices.audio);
        game_devices.audio = nullptr;
        bike_destroy(bike);
        dWorldDestroy(world);
        dCloseODE();
    }
    // Holds the engine at rpm for the given seconds: one sound update per four steps, one
    // rendered block per step; returns the left channel.
    std::vector<float> rev(float rpm, double seconds)
    {
        std::vector<float> left;
        // Half a second gives 16 updates of four blocks each, 44160 samples of the left channel.
        int frames = (int)(seconds * 128 / 4);
        for (int f = 0; f < frames; f++) {
            // Engine speed is kept in radians per second: 2000 rpm becomes 209.4. It is set again
            // before every update, so the sound always sees the speed asked for.
            bike->engine_speed = rpm * 2 * (float)M_PI / 60;
            bike->controls.throttle = 1;
            engine_sound_update(bike, voice, 1.0f);
            quil_audio_commit(game_devices.audio);
            for (int step = 0; step < 4; step++) {
                const unsigned char* block = quil_audio_render(game_devices.audio);
                // The block holds unsigned bytes in stereo pairs with silence at 128, so the even
                // bytes less 128 are the left channel around zero.
                for (int i = 0; i < 690; i++)
                    left.push_back(block[2 * i] - 128.0f);
            }
        }
        return left;
    }
};

// Both engine kinds are revved at three speeds, each double the last. A two-stroke fires at twice
// the rate of a four-stroke, so at 2000 rpm 33.3 and 16.7 a second are expected.
TEST_F(ReadbackFixture, FiringFrequencyFollowsTheEngineSpeed)
{
    struct Case {
        const char* model;
        float firings;  // per revolution
    } models[] = {{"crf450(2011)", 0.5f}, {"kx250(2006)", 1.0f}};
    for (const Case& m : models) {
        bike_destroy(bike);
        bike = bike_create(world, m.model, 3, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        if (voice)
            quil_sound_free(voice);
        voice = nullptr;
        engine_sound_create(&voice, bike, nullptr);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(engine_sounds[3].description.firings_per_rev, m.firings) << m.model;
        double previous = 0;
        for (float rpm : {2000.0f, 4000.0f, 8000.0f}) {
            rev(rpm, 0.5);  // the writer settles 0.1 s ahead of the player
            std::vector<float> heard = rev(rpm, 0.75);
            // The peak is checked first, since a correlation measured on silence would say nothing
            // about the pitch.
            double peak = 0;
            for (float v : heard)
                peak = std::max(peak, (double)std::fabs(v));
            EXPECT_GT(peak, 4) << m.model << " is silent at " << rpm;
            double expected = rpm * m.firings / 60;
            double strength = 0;
            double got = firing_frequency(heard, 88320, expected, &strength);
            EXPECT_GT(strength, 0.4) << m.model << " at " << rpm << " rpm";
            printf("%s at %.0f rpm: firing %.2f Hz, expected %.2f Hz (correlation %.2f)\n", m.model, rpm, got,
                   expected, strength);
            EXPECT_NEAR(got, expected, expected * 0.03) << m.model << " at " << rpm << " rpm";
            EXPECT_GT(got, previous);
            previous = got;
        }
    }
}

TEST_F(ReadbackFixture, SilencedOrDistantEnginesAreQuieter)
{
    bike = bike_create(world, "crf450(2011)", 5, "7", nullptr, nullptr, nullptr, nullptr);
    engine_sound_create(&voice, bike, nullptr);
    ASSERT_NE(voice, nullptr);
    // Only the second half of each run is summed, because the first half can still hold sound
    // written ahead under the previous setting.
    auto loudness = [&] {
        std::vector<float> x = rev(3000, 0.5);
        double e = 0;
        for (size_t i = x.size() / 2; i < x.size(); i++)
            e += x[i] * x[i];
        return e;
    };
    // This first result is thrown away: it only gets the sound going, so that near is measured on
    // a settled engine.
    loudness();
    double near = loudness();
    dBodySetPosition(bike->bodies[BIKE_FRAME], 300, 0, 0);
    double far = loudness();
    engine_sound_set_audible(5, 0);
    // The bike is moved back to where it was loud, so the silence that follows comes from the
    // audible setting and not from distance.
    dBodySetPosition(bike->bodies[BIKE_FRAME], 0, 0, 0);
    double silent = loudness();
    EXPECT_GT(near, 0);
    EXPECT_LT(far, near * 0.5);
    // Exact zero is meant: every left sample in the measured half must be 128, not merely quiet.
    EXPECT_EQ(silent, 0);
}

} // namespace
