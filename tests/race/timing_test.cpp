/*
 * Feeds timing gates texts through gate_read, gate_write, gate_load and gate_save and checks what
 * is kept, changed or refused. gate_read fills a GateFile passed in by the caller, while gate_load
 * fills the globals gate_layout and gate_starts, posts a message about a bad file and creates a
 * statue for each start gate of a built track. Tests that load therefore end with gate_free. A
 * file can fail to be timed and still supply its start gates, which is the rule behind many of the
 * expected numbers.
 */
#include "race/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "engine/stream.h"
#include "race/game.h"
#include "race/statue.h"
#include "race_data.h"
#include "support/file_io.h"

namespace {

// A file beside the home folder, read and written as a plain path.
std::string plain_path(const char* name)
{
    // Relies on the home path ending in "Kestrel/" and cuts that off, which leaves the folder
    // above with its closing slash.
    const std::string& home = race_test_home();
    return home.substr(0, home.size() - strlen("Kestrel/")) + name;
}

// A failed ASSERT returns from this function alone, so the caller goes on and meets the problem
// when it opens the file.
void write_plain(const std::string& path, const std::string& text) { ASSERT_TRUE(support_write_file(path, text)); }

// Reads a text through the file reader; returns its result.
int read_text(const std::string& text, GateFile* out)
{
    // Returns 1 for a timed layout, 0 for an untimed one and -1 when the file cannot be opened.
    // The same file is overwritten by each call.
    std::string path = plain_path("case_timing_gates");
    write_plain(path, text);
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return -1;
    int timed = gate_read(s, out);
    stream_close(s);
    return timed;
}

// The text gate_write makes of a layout.
std::string written_text(const TimingLayout* layout, const StartGate* starts, int count)
{
    std::string path = plain_path("written_timing_gates");
    Stream* s = stream_open(path.c_str(), "wb");
    if (!s)
        return "(cannot open)";
    int ok = gate_write(s, layout, starts, count);
    // The close stands first in the condition so that the stream is closed even when gate_write
    // failed. It also reports errors that show up when buffered data is written out. On failure a
    // message takes the place of the text, so the comparison in the test shows the cause.
    if (!stream_close_checked(s) || !ok)
        return "(write failed)";
    return support_read_file(path);
}

void expect_same(const TimingLayout* a, const StartGate* sa, int na, const TimingLayout* b, const StartGate* sb,
                 int nb)
{
    // The counts are asserted, not just expected, because the loops below index both sides with
    // one of them. Floats are compared exactly: a value that has been through the text must come
    // back unchanged.
    ASSERT_EQ(na, nb);
    for (int i = 0; i < na; i++) {
        EXPECT_EQ(sa[i].x, sb[i].x) << i;
        EXPECT_EQ(sa[i].y, sb[i].y) << i;
        EXPECT_EQ(sa[i].z, sb[i].z) << i;
        EXPECT_EQ(sa[i].yaw, sb[i].yaw) << i;
    }
    ASSERT_EQ(a->checkpoint_count, b->checkpoint_count);
    for (int i = 0; i < a->checkpoint_count; i++) {
        const Checkpoint &p = a->checkpoints[i], &q = b->checkpoints[i];
        EXPECT_EQ(p.radius, q.radius) << i;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(p.centre[k], q.centre[k]) << i;
            EXPECT_EQ(p.direction[k], q.direction[k]) << i;
        }
    }
    ASSERT_EQ(a->first_lap_gates, b->first_lap_gates);
    ASSERT_EQ(a->lap_gates, b->lap_gates);
    EXPECT_EQ(a->first_lap_sections, b->first_lap_sections);
    EXPECT_EQ(a->lap_sections, b->lap_sections);
    // One array holds both lists, the first lap's entries followed directly by the normal lap's.
    // With 8 and 8, entry 8 is the start of the normal lap.
    for (int i = 0; i < a->first_lap_gates + a->lap_gates; i++)
        EXPECT_EQ(a->gates[i], b->gates[i]) << i;
}

TEST(TimingGatesFile, BuiltTestflatLoads)
{
    // Statues are appended to one global list. Emptying it first makes the start gates' statues
    // begin at 0, so gate i has statue i.
    statue_free_all();
    gate_load("@testflat/timing_gates");
    const TimingLayout* l = &gate_layout;
    ASSERT_EQ(gate_start_count, 4);
    EXPECT_EQ(gate_starts[0].x, 256.0f);
    EXPECT_EQ(gate_starts[0].z, 130.75f);
    EXPECT_EQ(gate_starts[3].z, 141.25f);
    EXPECT_NEAR(gate_starts[0].yaw, -1.570796f, 1e-6f);
    EXPECT_EQ(gate_starts[0].drop, 1.0f);
    // Each start gate has its statue, in gate order.
    for (int i = 0; i < gate_start_count; i++) {
        ASSERT_EQ(gate_starts[i].statue, i);
        EXPECT_STREQ(statues[i].shape_name, "@startgate.shp");
    }
    ASSERT_EQ(l->checkpoint_count, 8);
    EXPECT_EQ(l->checkpoints[1].radius, 16.0f);
    EXPECT_EQ(l->checkpoints[1].centre[0], 376.0f);
    EXPECT_EQ(l->checkpoints[1].centre[2], 256.0f);
    EXPECT_EQ(l->checkpoints[1].direction[2], 1.0f);
    EXPECT_EQ(l->checkpoints[7].direction[0], 1.0f);
    EXPECT_EQ(l->first_lap_gates, 8);
    EXPECT_EQ(l->lap_gates, 8);
    EXPECT_EQ(l->first_lap_sections, 4);
    EXPECT_EQ(l->lap_sections, 4);
    // An entry of 100000 or more names checkpoint entry - 100000 and does not end a section. Here
    // 1, 3, 5 and 7 end one, which gives 4 sections a lap and 8 for both lists.
    const int expected[8] = {100000, 1, 100002, 3, 100004, 5, 100006, 7};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(l->gates[i], expected[i]) << i;
        EXPECT_EQ(l->gates[8 + i], expected[i]) << i;
    }
    EXPECT_EQ(gate_section_total(l), 8);
    EXPECT_NE(l->route_tables, nullptr);
    EXPECT_EQ(l->line_id_counter, 0);
    gate_free();
    statue_free_all();
}

// Each built track read, written and read again gives the same layout; the writer's text is
// then stable, and gate_save puts exactly that text in the home folder.
TEST(TimingGatesFile, BuiltTracksSaveBackIdentically)
{
    for (const char* track : {"testflat", "rabbithill"}) {
        SCOPED_TRACE(track);
        std::string path = std::string("@") + track + "/timing_gates";
        gate_load(path.c_str());
        ASSERT_GT(gate_layout.checkpoint_count, 0);
        ASSERT_GT(gate_start_count, 0);

        // The first text is the reference. Reading it back must give the layout that was loaded,
        // and writing that result must give the same text again, so repeated saving does not
        // drift.
        std::string first = written_text(&gate_layout, gate_starts, gate_start_count);
        static GateFile again;
        ASSERT_EQ(read_text(first, &again), 1);
        EXPECT_EQ(again.problem, nullptr);
        expect_same(&gate_layout, gate_starts, gate_start_count, &again.layout, again.starts, again.start_count);
        EXPECT_EQ(written_text(&again.layout, again.starts, again.start_count), first);

        std::string folder = std::string("saved_") + track;
        // The global borrows the local string's characters, so it is set back to null before the
        // string is gone.
        game_track_folder = folder.c_str();
        ASSERT_EQ(gate_save(), 1);
        game_track_folder = nullptr;
        EXPECT_EQ(support_read_file(race_test_home() + folder + "/timing_gates"), first);

        static TimingLayout before;
        static StartGate starts_before[GATE_MAX_START_GATES];
        // A plain copy that shares the route_tables pointer with gate_layout. The next gate_load
        // may replace those tables, so the copy is good for its counts and lists; expect_same does
        // not follow the pointer.
        before = gate_layout;
        int count_before = gate_start_count;
        memcpy(starts_before, gate_starts, sizeof starts_before);
        std::string saved = "@" + folder + "/timing_gates";
        gate_load(saved.c_str());
        expect_same(&before, starts_before, count_before, &gate_layout, gate_starts, gate_start_count);
        gate_free();
    }
}

TEST(TimingGatesFile, WriterFormat)
{
    // The input is packed several items to a line and written with whole numbers. The writer puts
    // one start gate or checkpoint on a line with six decimals, and the lap entries on one line
    // with a space after each.
    static GateFile in;
    ASSERT_EQ(read_text("startinggate: [1 2 3] 0.5\n"
                        "checkpoints: 10 [1 2 3] [0 0 1]\n 12 [4 5 6] [1 0 0]\n"
                        "firstlap: 0 100001\nnormallap: 1 0\n",
                        &in),
              1);
    EXPECT_EQ(written_text(&in.layout, in.starts, in.start_count),
              "startinggate:\n[1.000000 2.000000 3.000000] 0.500000\n"
              "checkpoints:\n10.000000 [1.000000 2.000000 3.000000] [0.000000 0.000000 1.000000]\n"
              "12.000000 [4.000000 5.000000 6.000000] [1.000000 0.000000 0.000000]\n"
              "firstlap:\n0 100001 \nnormallap:\n1 0 \n");

    // Without checkpoints only the start gates are written, and they read back untimed.
    static TimingLayout empty;
    std::string starts_only = written_text(&empty, in.starts, 1);
    EXPECT_EQ(starts_only, "startinggate:\n[1.000000 2.000000 3.000000] 0.500000\n");
    EXPECT_EQ(written_text(&empty, in.starts, 0), "");
    ASSERT_EQ(read_text(starts_only, &in), 0);
    EXPECT_EQ(in.start_count, 1);
}

// One text and what must be left after reading it: the return value, the counts in the GateFile
// and how the message begins. The lap columns are the numbers of entries, the section columns how
// many of those end a section.
struct ReadCase {
    const char* name;
    std::string text;
    int timed, starts, checkpoints, first, lap, first_sections, lap_sections;
    const char* problem; // the start of the message, or none
};

std::string repeated(const char* item, int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += item;
    return text;
}

// Two good checkpoints, numbered 0 and 1. The lap lists below name both as section ends, so
// together they make the smallest pieces from which a valid file is put together, with 2 entries
// and 2 sections in each list.
const char* const cps2 = "checkpoints: 5 [0 0 0] [1 0 0] 5 [9 0 9] [0 0 1]\n";
const char* const laps2 = "firstlap: 0 1 normallap: 0 1\n";

// Reading stops at the first thing that does not fit. If both lap lists were complete by then, the
// file stays timed, as with trailing text; otherwise checkpoints and laps drop to 0 and the start
// gates read so far remain. Sections must come in the fixed order, and each lap list needs an
// entry below 100000. An item at the limit is accepted and one beyond it is unexpected: 160 start
// gates, 256 checkpoints, 256 entries in a list.
TEST(TimingGatesFile, MalformedFilesKeepWhatTheRulesKeep)
{
    const char* unexpected = "timing_gates warning: unexpected";
    const char* no_laps = "timing_gates warning: no usable lap lists";
    // A number such as 1e39 is well formed but larger than a float holds, about 3.4e38. It would
    // turn into an infinity, so it ends the reading. In the start gate case the gate before it is
    // kept and the good one after it is not reached.
    const char* range = "timing_gates warning: a number out of range";
    const ReadCase cases[] = {
        {"empty", "", 0, 0, 0, 0, 0, 0, 0, nullptr},
        {"blank", " \n\t\n", 0, 0, 0, 0, 0, 0, 0, nullptr},
        {"start gates only", "startinggate: [1 2 3] 0 [4 5 6] 1\n", 0, 2, 0, 0, 0, 0, 0, nullptr},
        {"full", std::string("startinggate: [1 2 3] 0\n") + cps2 + laps2, 1, 1, 2, 2, 2, 2, 2, nullptr},
        {"no start gates", std::string(cps2) + laps2, 1, 0, 2, 2, 2, 2, 2, nullptr},
        {"keyword misspelt", std::string("startinggate: [1 2 3] 0\ncheckpoint: 5 [0 0 0] [1 0 0]\n") + laps2, 0, 1,
         0, 0, 0, 0, 0, unexpected},
        {"keyword with a tail", std::string("checkpoints:x 5 [0 0 0] [1 0 0]\n") + laps2, 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"keyword without its colon", std::string("startinggate [1 2 3] 0\n") + cps2 + laps2, 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"no first lap", std::string(cps2) + "normallap: 0 1\n", 0, 0, 0, 0, 0, 0, 0, no_laps},
        {"no normal lap", std::string(cps2) + "firstlap: 0 1\n", 0, 0, 0, 0, 0, 0, 0, no_laps},
        {"empty lists", std::string(cps2) + "firstlap: normallap:\n", 0, 0, 0, 0, 0, 0, 0, no_laps},
        {"lap without a section", std::string(cps2) + "firstlap: 0 1 normallap: 100000 100001\n", 0, 0, 0, 0, 0, 0,
         0, no_laps},
        {"first lap without a section", std::string(cps2) + "firstlap: 100000 normallap: 1\n", 0, 0, 0, 0, 0, 0, 0,
         no_laps},
        {"lists before the checkpoints", std::string(laps2) + cps2, 0, 0, 0, 0, 0, 0, 0, unexpected},
        {"sections out of order", std::string(cps2) + "startinggate: [1 2 3] 0\n" + laps2, 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"normal lap before first lap", std::string(cps2) + "normallap: 0 1 firstlap: 0 1\n", 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"checkpoint cut short", "checkpoints: 5 [0 0 0] [1 0 0] 5 [9 0", 0, 0, 0, 0, 0, 0, 0, no_laps},
        {"start gate cut short", std::string("startinggate: [1 2 3] 0 [4 5\n") + cps2 + laps2, 1, 1, 2, 2, 2, 2, 2,
         nullptr},
        {"trailing text", std::string(cps2) + laps2 + "extra words\n", 1, 0, 2, 2, 2, 2, 2, unexpected},
        {"a word inside a list", std::string(cps2) + "firstlap: 0 x 1 normallap: 0 1\n", 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"161 start gates", "startinggate:\n" + repeated("[1 2 3] 0\n", 161) + cps2 + laps2, 0, 160, 0, 0, 0, 0, 0,
         unexpected},
        {"160 start gates", "startinggate:\n" + repeated("[1 2 3] 0\n", 160) + cps2 + laps2, 1, 160, 2, 2, 2, 2, 2,
         nullptr},
        {"257 checkpoints", "checkpoints:\n" + repeated("5 [0 0 0] [1 0 0]\n", 257) + laps2, 0, 0, 0, 0, 0, 0, 0,
         unexpected},
        {"256 checkpoints", "checkpoints:\n" + repeated("5 [0 0 0] [1 0 0]\n", 256) + laps2, 1, 0, 256, 2, 2, 2, 2,
         nullptr},
        {"257 first-lap entries", std::string(cps2) + "firstlap: " + repeated("1 ", 257) + "normallap: 0\n", 0, 0, 0,
         0, 0, 0, 0, unexpected},
        {"256 lap entries", std::string(cps2) + "firstlap: 0 normallap: " + repeated("100001 ", 255) + "0\n", 1, 0, 2,
         1, 256, 1, 1, nullptr},
        {"start gate overflowing a float",
         std::string("startinggate: [1 2 3] 0 [1e39 0 0] 0 [4 5 6] 0\n") + cps2 + laps2, 0, 1, 0, 0, 0, 0, 0, range},
        {"yaw overflowing a float", std::string("startinggate: [1 2 3] -1e39\n") + cps2 + laps2, 0, 0, 0, 0, 0, 0, 0,
         range},
        {"radius overflowing a float", "checkpoints: 1e40 [0 0 0] [1 0 0]\n" + std::string(laps2), 0, 0, 0, 0, 0, 0,
         0, range},
        {"direction overflowing a float",
         std::string("checkpoints: 5 [0 0 0] [1 0 0] 5 [9 0 9] [0 0 -1e300]\n") + laps2, 0, 0, 0, 0, 0, 0, 0, range},
        {"largest float is fine", std::string("checkpoints: 3.4e38 [0 0 0] [1 0 0]\n") + laps2, 1, 0, 1, 2, 2, 2, 2,
         nullptr},
        {"binary", std::string("\x01\xff\x00\x7f checkpoints:", 17), 0, 0, 0, 0, 0, 0, 0, unexpected},
    };
    // The same GateFile serves all cases, so this also shows that gate_read clears what the
    // previous text left behind.
    static GateFile out;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        int timed = read_text(c.text, &out);
        EXPECT_EQ(timed, c.timed);
        EXPECT_EQ(out.start_count, c.starts);
        const TimingLayout* l = &out.layout;
        EXPECT_EQ(l->checkpoint_count, c.checkpoints);
        EXPECT_EQ(l->first_lap_gates, c.first);
        EXPECT_EQ(l->lap_gates, c.lap);
        EXPECT_EQ(l->first_lap_sections, c.first_sections);
        EXPECT_EQ(l->lap_sections, c.lap_sections);
        if (c.problem) {
            ASSERT_NE(out.problem, nullptr);
            // Compares as many characters as the expected text has, since the message may go on
            // with details of the file.
            EXPECT_EQ(strncmp(out.problem, c.problem, strlen(c.problem)), 0) << out.problem;
        } else {
            EXPECT_EQ(out.problem, nullptr) << out.problem;
        }
        // The start gates outlive a rejected file, so they must be usable even when the rest was
        // thrown away.
        for (int i = 0; i < out.start_count; i++)
            EXPECT_TRUE(std::isfinite(out.starts[i].x) && std::isfinite(out.starts[i].yaw));
    }
}

TEST(TimingGatesFile, EntriesNameExistingCheckpoints)
{
    // Ten checkpoints, so valid numbers run from 0 to 9. A number outside is moved to the nearest
    // end and stays on its side of 100000: 12 becomes 9, 100015 becomes 100009, -3 becomes 0. The
    // largest int lies above 100000 and so becomes 100009.
    std::string text = "checkpoints:\n" + repeated("5 [0 0 0] [1 0 0]\n", 10) +
                       "firstlap: 0 1 100002 3 12 100015 -3 100009\nnormallap: 2147483647 9 -2147483648\n";
    static GateFile out;
    ASSERT_EQ(read_text(text, &out), 1);
    const TimingLayout* l = &out.layout;
    EXPECT_EQ(l->first_lap_gates, 8);
    EXPECT_EQ(l->lap_gates, 3);
    // Sections count the entries below 100000 as written: 0 1 3 12 -3 and 9 -2147483648.
    EXPECT_EQ(l->first_lap_sections, 5);
    EXPECT_EQ(l->lap_sections, 2);
    const int expected[11] = {0, 1, 100002, 3, 9, 100009, 0, 100009, 100009, 9, 0};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(l->gates[i], expected[i]) << i;
}

TEST(TimingGatesFile, StartGateYawWraps)
{
    struct Case {
        float yaw, stored;
    };
    const Case cases[] = {
        {4.0f, -2.2831853f}, {-4.0f, 2.2831853f}, {3.0f, 3.0f}, {-3.0f, -3.0f}, {0, 0}, {10.0f, -2.5663706f},
    };
    static GateFile out;
    for (const Case& c : cases) {
        char text[128];
        snprintf(text, sizeof text, "startinggate: [1 2 3] %.7f\n", c.yaw);
        ASSERT_EQ(read_text(text, &out), 0);
        ASSERT_EQ(out.start_count, 1);
        // The tolerance allows for the seven decimals in the text and the rounding of a float.
        EXPECT_NEAR(out.starts[0].yaw, c.stored, 2e-6f) << c.yaw;
        EXPECT_EQ(out.starts[0].x, 1.0f);
        EXPECT_EQ(out.starts[0].y, 2.0f);
        EXPECT_EQ(out.starts[0].z, 3.0f);
    }
}

TEST(TimingGatesLoad, MissingOrUntimedFileClearsTheOldLayout)
{
    gate_load("@testflat/timing_gates");
    ASSERT_GT(gate_layout.checkpoint_count, 0);
    // Loading a missing file is not a no-op. It must leave nothing of the track before, or riders
    // would be timed by gates that belong to another track.
    gate_load("@no_such_track/timing_gates");
    EXPECT_EQ(gate_layout.checkpoint_count, 0);
    EXPECT_EQ(gate_layout.first_lap_gates, 0);
    EXPECT_EQ(gate_layout.lap_gates, 0);
    EXPECT_EQ(gate_layout.first_lap_sections + gate_layout.lap_sections, 0);
    EXPECT_EQ(gate_layout.route_tables, nullptr);
    EXPECT_EQ(gate_start_count, 0);

    gate_load("@testflat/timing_gates");
    std::string path = plain_path("untimed_timing_gates");
    // The normal lap list is absent, so the checkpoints are dropped and the track is untimed. The
    // start gate survives, and its yaw of 4.0 is wrapped just as in a timed file.
    write_plain(path, std::string("startinggate: [1 2 3] 4.0\n") + cps2 + "firstlap: 0\n");
    gate_load(path.c_str());
    EXPECT_EQ(gate_layout.checkpoint_count, 0);
    EXPECT_EQ(gate_layout.first_lap_gates, 0);
    EXPECT_EQ(gate_layout.route_tables, nullptr);
    ASSERT_EQ(gate_start_count, 1);
    EXPECT_NEAR(gate_starts[0].yaw, -2.2831853f, 2e-6f);
    // gate_load passes the reader's message on to the message list, where age 0 is the latest
    // line.
    EXPECT_STREQ(msg_line(0), "timing_gates warning: no usable lap lists; the track is not timed\n");
    gate_free();
}

TEST(TimingGatesLoad, SectionsSizeTheRouteTables)
{
    std::string path = plain_path("one_section_timing_gates");
    // Each list holds one entry below 100000 and one above, so each has one section whichever of
    // the two comes first.
    write_plain(path, std::string(cps2) + "firstlap: 100001 0 normallap: 1 100000\n");
    gate_load(path.c_str());
    ASSERT_EQ(gate_layout.checkpoint_count, 2);
    EXPECT_EQ(gate_layout.first_lap_sections, 1);
    EXPECT_EQ(gate_layout.lap_sections, 1);
    EXPECT_EQ(gate_section_total(&gate_layout), 2);
    ASSERT_NE(gate_layout.route_tables, nullptr);
    // One number per route type and section, over both lists: 2 sections give GATE_ROUTE_TYPES x 2
    // entries. They must start at 0.
    for (int i = 0; i < GATE_ROUTE_TYPES * 2; i++)
        EXPECT_EQ(gate_layout.route_tables[i], 0);
    gate_free();
    // Freeing also resets the section counts, so the total cannot describe tables that are gone.
    EXPECT_EQ(gate_section_total(&gate_layout), 0);
}

TEST(TimingGatesSave, RefusedWithoutAFolderItCanOpen)
{
    // A valid layout is loaded first, so a refusal can only come from the folder. A null folder
    // and one that leads out of the home folder both give 0 and the same message as a file that
    // cannot be opened.
    gate_load("@testflat/timing_gates");
    for (const char* folder : {(const char*)nullptr, "../outside", ""}) {
        game_track_folder = folder;
        EXPECT_EQ(gate_save(), 0) << (folder ? folder : "(none)");
        EXPECT_STREQ(msg_line(0), "Can't open 'timing_gates'\n");
    }
    game_track_folder = nullptr;
    gate_free();
}

} // namespace
