// Flaggers: reading and writing "flaggers", checkpoint clamps, and the per-frame state of
// the start, lap and checkpoint flaggers.
#include "race/standings.h"
#include "race/flagger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "race/billboard.h"
#include "race/race_data.h"
#include "support/file_io.h"
#include "support/flat_terrain.h"
#include "support/temp_dir.h"
#include "terrain/terrain.h"

namespace {

// The function-local static makes the folder on the first call and hands the same path to later
// calls. Files written under one name therefore replace each other, which suits tests that write a
// file and load it at once.
std::string scratch_dir()
{
    static const std::string dir = support_process_temp_dir("kestrel_flagger_");
    return dir;
}

// Writes text under the scratch folder and returns the path, ready to pass to flagger_load. A
// failed write aborts the whole run: gtest's ASSERT macros need a void function, and going on
// could load a file left by an earlier case.
std::string write_file(const std::string& name, const std::string& text)
{
    std::string path = scratch_dir() + "/" + name;
    if (!support_write_file(path, text))
        abort();
    return path;
}

// Both lists hand out untyped pointers, so the casts here must match what the arrays hold. The
// index is a position in the list, the same number that a flagger keeps in its billboard field.
const Billboard& board(int i) { return *(const Billboard*)dynarray_at(&billboards, i); }
Flagger& flagger(int i) { return *(Flagger*)dynarray_at(&flaggers, i); }

// The layout is one block after another. The start flagger has its first position, second
// position, height, width factor and move time, then five names. The lap flagger has position,
// height and width factor, then four names. Each later line is one flagger: position, height,
// width factor, four checkpoint indices with -1 for an unused place, then the idle and the alert
// name. The middle number of a first position is a height above the ground.
const char* const full_file = "[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\n"
                              "s1.png s2.png s3.png s4.png s5.png\n"
                              "[ 3 0.5 3 ] 4 0.25\n"
                              "l1.png l2.png l3.png l4.png\n"
                              "[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle_a.png alert_a.png\n"
                              "[ 2 0.75 2 ] 3 0.5 1 2 -1 -1 idle_b.png alert_b.png\n"
                              "[ 4 0 4 ] 2 1 -1 -1 -1 -1 idle_c.png alert_c.png\n";

// The flagger list, the billboard list and the terrain are globals, so each test starts from
// emptied lists over a flat field and leaves them empty again for the next one.
class Flaggers : public ::testing::Test {
protected:
    // Not zero, so that a billboard placed without adding the terrain height is noticed: offset 1
    // must give y = 3.5, not 1.
    static constexpr float ground = 2.5f;
    FlatTerrain field;
    void SetUp() override
    {
        flat_terrain_lay(&field, terrain, 0, 10, ground);
        billboard_free_all();
        flagger_free_all();
    }
    void TearDown() override
    {
        flagger_free_all();
        billboard_free_all();
        flat_terrain_lift(&field);
    }
};

TEST_F(Flaggers, FullFileCreatesEveryFlaggerOnItsBillboard)
{
    billboard_create(0, 0, 0, 1, 1, nullptr); // a particle's billboard comes first
    ASSERT_EQ(flagger_load(write_file("flaggers", full_file).c_str(), 3), 3);
    // One billboard made beforehand, then start and lap, then three flaggers: six in all.
    // Billboards are appended in file order, so start is index 1, lap is 2 and flagger i is 3 + i.
    // The extra one in front catches code that takes a flagger's own index for its billboard's
    // index.
    EXPECT_EQ(billboards.count, 1 + 2 + 3);

    ASSERT_EQ(flagger_start.billboard, 1);
    const Billboard& s = board(1);
    EXPECT_FLOAT_EQ(s.x, 0);
    EXPECT_FLOAT_EQ(s.y, ground + 1);
    EXPECT_FLOAT_EQ(s.height, 5);
    EXPECT_FLOAT_EQ(s.width_factor, 0.5f);
    EXPECT_STREQ(s.texture_name, "s1.png");
    EXPECT_FLOAT_EQ(flagger_start.second[0], 10);
    EXPECT_FLOAT_EQ(flagger_start.move_time, 2);
    EXPECT_STREQ(flagger_start.names[4], "s5.png");

    ASSERT_EQ(flagger_lap.billboard, 2);
    EXPECT_FLOAT_EQ(board(2).y, ground + 0.5f);
    EXPECT_FLOAT_EQ(board(2).width_factor, 0.25f);
    EXPECT_STREQ(flagger_lap.names[3], "l4.png");

    EXPECT_EQ(flagger(0).billboard, 3);
    EXPECT_EQ(flagger(1).billboard, 4);
    EXPECT_FLOAT_EQ(board(4).y, ground + 0.75f);
    EXPECT_STREQ(board(4).texture_name, "idle_b.png");
    EXPECT_STREQ(flagger(1).alert_name, "alert_b.png");
    int expected[4] = {1, 2, -1, -1};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(flagger(1).checkpoints[k], expected[k]);
}

TEST_F(Flaggers, CheckpointIndicesAreClampedToTheLayout)
{
    // An index at or above the number of checkpoints becomes the last one, and a negative index
    // becomes -1. With 3 checkpoints, 300 and 3 both give 2. With none, the last index is itself
    // -1, so 5 and 0 give -1 too. The row with the two integer limits shows that the extremes
    // clamp like other values.
    struct Case {
        int checkpoints;
        int indices[4];
        int expected[4];
    } cases[] = {
        {40, {300, -5, 2, 39}, {39, -1, 2, 39}},
        {40, {40, -1, 0, -2}, {39, -1, 0, -1}},
        {3, {300, 3, 2, 1}, {2, 2, 2, 1}},
        {1, {5, 0, -1, -100}, {0, 0, -1, -1}},
        {0, {5, 0, -1, -100}, {-1, -1, -1, -1}},
        {40, {2147483647, -2147483647 - 1, 7, 8}, {39, -1, 7, 8}},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that flagger(0) below is the one this row has just loaded.
        flagger_free_all();
        billboard_free_all();
        char line[200];
        snprintf(line, sizeof line, "[ 1 0 1 ] 4 0.5 %d %d %d %d idle.png alert.png\n", c.indices[0], c.indices[1],
                 c.indices[2], c.indices[3]);
        // The start and lap blocks must be complete even though this test ignores them, because
        // the file is read in order and a flagger line is reached only after both.
        std::string text = std::string("[ 0 0 0 ] [ 0 0 0 ] 1 1 1\na b c d e\n[ 0 0 0 ] 1 1\nf g h i\n") + line;
        ASSERT_EQ(flagger_load(write_file("flaggers", text).c_str(), c.checkpoints), 1) << line;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(flagger(0).checkpoints[k], c.expected[k]) << line << " with " << c.checkpoints;
    }
}

// At the first read that does not give all its fields, reading stops: what was created
// before stays, nothing after it is read.
TEST_F(Flaggers, IncompleteFilesKeepWhatCameBefore)
{
    // The billboard count includes those of start and lap. In the row with a missing alert name,
    // start, lap, the whole flagger and the broken one give 4 billboards but 1 flagger. In the
    // last row the fourth index is missing, so the read fails at "idle" before a billboard is
    // made: 2 billboards, and the good line after it is not reached. The value 1e999 is too large
    // for a float and fails like a missing one.
    struct Case {
        const char* text;
        int billboards, flaggers, start_names, lap_names;
    } cases[] = {
        {"", 0, 0, 0, 0},
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2 l3 l4\n", 0, 0, 0, 0}, // eight values
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 1e999\ns1 s2 s3 s4 s5\n", 0, 0, 0, 0},
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3", 1, 0, 3, 0},
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4\nl1 l2 l3 l4\n", 1, 0, 5, 0},
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2\n", 2, 0, 5, 2},
        // The flagger whose alert texture is missing keeps its billboard but is not added.
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2 l3 l4\n"
         "[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle alert\n[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle\n",
         4, 1, 5, 4},
        {"[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2 l3 l4\n"
         "[ 1 0 1 ] 4 0.5 0 -1 -1 idle alert\n[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle alert\n",
         2, 0, 5, 4},
    };
    for (const Case& c : cases) {
        flagger_free_all();
        billboard_free_all();
        flagger_load(write_file("flaggers", c.text).c_str(), 3);
        EXPECT_EQ(billboards.count, c.billboards) << c.text;
        EXPECT_EQ(flaggers.count, c.flaggers) << c.text;
        int start_names = 0, lap_names = 0;
        // Names are filled from the front, so the first null marks how many were read. The bound
        // is tested first, which keeps a full array from being read past its end.
        while (start_names < 5 && flagger_start.names[start_names])
            start_names++;
        while (lap_names < 4 && flagger_lap.names[lap_names])
            lap_names++;
        EXPECT_EQ(start_names, c.start_names) << c.text;
        EXPECT_EQ(lap_names, c.lap_names) << c.text;
        // A billboard index of -1 means that none was created. In these rows a block whose numbers
        // were read also has at least one name, so having names and having a billboard must agree.
        EXPECT_EQ(flagger_start.billboard >= 0, c.start_names > 0) << c.text;
        EXPECT_EQ(flagger_lap.billboard >= 0, c.lap_names > 0) << c.text;
    }
}

// A NUL byte opening a name reads as an empty name: the reading stops there, so that the
// saved file reads back the same.
TEST_F(Flaggers, NameOpeningWithANulByteEndsTheReading)
{
    // Built from pieces because a C string literal converted to std::string would end at the NUL.
    // The first flagger is whole, the second has the NUL where its alert name starts, and the
    // third is whole but comes after the stop, hence a count of 1.
    std::string text = std::string("[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2 l3 l4\n"
                                    "[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle alert\n[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle ") +
                       '\0' + "lert\n[ 1 0 1 ] 4 0.5 0 -1 -1 -1 idle alert\n";
    EXPECT_EQ(flagger_load(write_file("flaggers", text).c_str(), 3), 1);
    std::string saved = scratch_dir() + "/saved_nul";
    ASSERT_EQ(flagger_save_to(saved.c_str()), 1);
    flagger_free_all();
    billboard_free_all();
    EXPECT_EQ(flagger_load(saved.c_str(), 3), 1);
}

TEST_F(Flaggers, MissingFileGivesNoFlaggers)
{
    // Loads a full file first so that the checks below prove a reset: the move time must be back
    // at 1 instead of the file's 2, and both billboard indices back at -1.
    flagger_load(write_file("flaggers", full_file).c_str(), 3);
    ASSERT_EQ(flaggers.count, 3);
    billboard_free_all();
    flagger_free_all();
    EXPECT_EQ(flagger_load("@no_such_track/flaggers", 3), 0);
    EXPECT_EQ(flagger_start.billboard, -1);
    EXPECT_EQ(flagger_lap.billboard, -1);
    EXPECT_FLOAT_EQ(flagger_start.move_time, 1.0f);
    EXPECT_EQ(flaggers.count, 0);
    EXPECT_EQ(billboards.count, 0);
}

// Reads the file at path from scratch and describes the flaggers in one text.
std::string describe(const std::string& path)
{
    // Starts from empty lists, so the text shows this file alone. The load uses 10 checkpoints,
    // which leaves the indices in these tests unclamped. Missing names print as "-", and the
    // height offset is printed rather than y because the offset is what the file holds. Two files
    // that describe the same hold the same flaggers.
    flagger_free_all();
    billboard_free_all();
    flagger_load(path.c_str(), 10);
    std::string d;
    char text[300];
    const StartFlagger& s = flagger_start;
    snprintf(text, sizeof text, "start %g %g %g %g %g %g %g %g %g\n", s.first[0], s.first[1], s.first[2],
             s.second[0], s.second[1], s.second[2], s.height, s.width_factor, s.move_time);
    d += text;
    for (const char* n : s.names)
        d += std::string(n ? n : "-") + " ";
    if (flagger_lap.billboard >= 0) {
        const Billboard& b = board(flagger_lap.billboard);
        snprintf(text, sizeof text, "\nlap %g %g %g %g %g\n", b.x, b.height_offset, b.z, b.height, b.width_factor);
        d += text;
    }
    for (const char* n : flagger_lap.names)
        d += std::string(n ? n : "-") + " ";
    for (int i = 0; i < flaggers.count; i++) {
        const Flagger& f = flagger(i);
        const Billboard& b = board(f.billboard);
        snprintf(text, sizeof text, "\nflagger %g %g %g %g %g %d %d %d %d %s %s", b.x, b.height_offset, b.z,
                 b.height, b.width_factor, f.checkpoints[0], f.checkpoints[1], f.checkpoints[2], f.checkpoints[3],
                 f.idle_name, f.alert_name);
        d += text;
    }
    return d;
}

TEST_F(Flaggers, SaveThenLoadRoundTrips)
{
    const char* texts[] = {
        full_file,
        "[ 0.5 1 -2 ] [ 10 2 0 ] 5 0.5 2\n#ff0000#s1.png s2 s3\n", // incomplete: written as far as read
        "[ 0 1 0 ] [ 10 2 0 ] 5 0.5 2\ns1 s2 s3 s4 s5\n[ 3 0 3 ] 4 0.5\nl1 l2 l3 l4\n",
        "",
    };
    for (const char* text : texts) {
        // The order matters: describe leaves the loaded flaggers in the globals, flagger_save_to
        // writes those globals, and the second describe empties them and reads the saved file
        // back.
        std::string original = describe(write_file("flaggers", text));
        std::string saved = scratch_dir() + "/saved_flaggers";
        ASSERT_EQ(flagger_save_to(saved.c_str()), 1) << text;
        EXPECT_EQ(describe(saved), original) << text;
    }
}

TEST_F(Flaggers, SaveThatCannotOpenFails)
{
    // A path that goes through a plain file as if it were a folder cannot be opened by any user,
    // whatever the permissions. The message names only the last part of the path.
    std::string blocked = write_file("blocked", "a plain file");
    EXPECT_EQ(flagger_save_to((blocked + "/flaggers").c_str()), 0);
    EXPECT_EQ(std::string(msg_line(0)), "Can't open 'flaggers'\n");
    EXPECT_EQ(flagger_save(), 0); // no track
}

TEST(FlaggerRiderAlerts, Table)
{
    // A rider who is not down never alerts. A rider who is down alerts unless the slot is online,
    // remote, not the own one and its age has reached 128: age 127 still counts, 128 does not.
    struct Case {
        int down, online, remote, own, age, expected;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},     {1, 0, 0, 0, 0, 1},       {1, 0, 1, 0, 5000, 1}, // offline age plays no part
        {1, 1, 1, 0, 127, 1},   {1, 1, 1, 0, 128, 0},     {1, 1, 1, 1, 5000, 1}, // the own slot always counts
        {1, 1, 0, 0, 5000, 1},  {0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flagger_rider_alerts(c.down, c.online, c.remote, c.own, c.age), c.expected)
            << c.down << c.online << c.remote << c.own << " " << c.age;
}

// The per-frame state over the full file with distinct texture ids (nothing loads in the
// tests): a first lap of three gates and laps of three, over three checkpoints.
class FlaggerFrame : public Flaggers {
protected:
    // The first three entries are the gates of the first lap and the next three repeat for each
    // later lap. Entries 100000 and 100001 lead to checkpoints 0 and 1, just as the plain 0 and 1
    // do. After 10 gates the next entry is 3 + (10 - 3) % 3 = 4, which holds checkpoint 1.
    int gate_list[6] = {2, 100000, 1, 0, 100001, 2};
    StandingEntry standings[4] = {};
    FlaggerRace race = {};
    int flagged[3] = {};
    void SetUp() override
    {
        // The base set-up has to come first: it empties the lists and lays the ground that the
        // load below places its billboards on.
        Flaggers::SetUp();
        ASSERT_EQ(flagger_load(write_file("flaggers", full_file).c_str(), 3), 3);
        // Each picture gets an id of its own, 11 to 15 for start, 21 to 24 for lap, 100 and up for
        // idle, 200 and up for alert, so one number on a billboard tells which picture was chosen.
        for (int i = 0; i < 5; i++)
            flagger_start.textures[i] = 11 + i;
        for (int i = 0; i < 4; i++)
            flagger_lap.textures[i] = 21 + i;
        for (int i = 0; i < 3; i++) {
            flagger(i).idle_texture = 100 + i;
            flagger(i).alert_texture = 200 + i;
        }
        race.five_seconds = 640;
        race.final_lap = 1000000;
        race.half_race_lap = 2;
        race.first_lap_gates = 3;
        race.lap_gates = 3;
        race.gate_list = gate_list;
        race.checkpoint_count = 3;
        race.standings = standings;
    }
    uint32_t texture_of(int billboard) { return board(billboard).texture; }
};

TEST_F(FlaggerFrame, FallenRiderFlagsTheCheckpointOfItsNextGate)
{
    struct Case {
        int gates_passed;
        int checkpoint;
    } cases[] = {{0, 2}, {1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 2}, {6, 0}, {10, 1}, {14, 2}};
    for (const Case& c : cases) {
        standings[0] = {7, c.gates_passed, 0};
        race.standings_count = 1;
        // The alerts are indexed by rider slot, the first field of a standings entry, so slot 7
        // here must match the entry above. The array is wiped first so that this slot is the sole
        // one raised.
        memset(race.alerts, 0, sizeof race.alerts);
        race.alerts[7] = 1;
        flagger_update(&race, flagged);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(flagged[k], k == c.checkpoint) << "gates passed " << c.gates_passed << " checkpoint " << k;
        // Flagger a watches checkpoint 0, b watches 1 and 2, c watches none.
        EXPECT_EQ(texture_of(flagger(0).billboard), c.checkpoint == 0 ? 200u : 100u) << c.gates_passed;
        EXPECT_EQ(texture_of(flagger(1).billboard), c.checkpoint != 0 ? 201u : 101u) << c.gates_passed;
        EXPECT_EQ(texture_of(flagger(2).billboard), 102u) << c.gates_passed;
    }
}

TEST_F(FlaggerFrame, OnlyRidersThatCountRaiseAlertsAndFlagsClearEachFrame)
{
    standings[0] = {3, 1, 0};  // heading for checkpoint 0, riding
    standings[1] = {4, 2, 0};  // heading for checkpoint 1, down
    standings[2] = {200, 0, 0}; // not a slot: ignored
    race.standings_count = 3;
    race.alerts[4] = 1;
    flagger_update(&race, flagged);
    EXPECT_EQ(flagged[0], 0);
    EXPECT_EQ(flagged[1], 1);
    EXPECT_EQ(flagged[2], 0);
    EXPECT_EQ(texture_of(flagger(0).billboard), 100u);
    EXPECT_EQ(texture_of(flagger(1).billboard), 201u);

    // The standings are left as they were, so the cleared flag and the idle picture can only come
    // from the alert having ended.
    race.alerts[4] = 0; // the rider is up again
    flagger_update(&race, flagged);
    EXPECT_EQ(flagged[1], 0);
    EXPECT_EQ(texture_of(flagger(1).billboard), 101u);
}

TEST_F(FlaggerFrame, LapFlaggerShowsTheLeadersLap)
{
    // The leader's lap is compared with final_lap: one below it shows 23, at or past it shows 24.
    // Equality with half_race_lap shows 22, and the opening picture is 21.
    struct Case {
        int leader_gates, final_lap, half_race_lap;
        uint32_t texture;
    } cases[] = {
        {0, 1000000, 2, 21}, // first lap, final lap unknown
        {2, 1000000, 1, 22}, // lap 1 is the half-race lap
        {2, 1000000, 2, 21},
        {5, 3, 1, 23},       // lap 2 of 3: last lap
        {8, 3, 1, 24},       // lap 3 reached: finished
        {1, 1, 5, 23},       // a one-lap race shows the last lap at once
        {30, 3, 1, 24},
    };
    for (const Case& c : cases) {
        standings[0] = {0, c.leader_gates, 0};
        race.standings_count = 1;
        race.final_lap = c.final_lap;
        race.half_race_lap = c.half_race_lap;
        flagger_update(&race, flagged);
        EXPECT_EQ(texture_of(flagger_lap.billboard), c.texture) << c.leader_gates << " " << c.final_lap;
    }
    // The entry still holds 30 gates from the last row, so picture 21 proves that it is not read
    // when the count is zero.
    race.standings_count = 0; // no standings yet: as no gate passed
    race.final_lap = 1000000;
    flagger_update(&race, flagged);
    EXPECT_EQ(texture_of(flagger_lap.billboard), 21u);
}

TEST_F(FlaggerFrame, StartFlaggerWalksAfterTheStart)
{
    // Five-second span 640 ticks: S = 5 s; move time 2 s from (0, +1, 0) to (10, +2, 0).
    struct Case {
        // The walk starts one second after S, at tick 640 + 128 = 768, and lasts 2 s or 256 ticks.
        // At 896 half is done: x = 5 and height 1.5. At 1023 the share is 255/256, giving x =
        // 9.9609375. From 1024 on the flagger stands at the second position with the fifth
        // picture.
        int tick;
        uint32_t texture;
        float x, height;
    } cases[] = {
        {0, 11, 0, 1},      {646, 11, 0, 1},  {653, 12, 0, 1},    {691, 12, 0, 1},   {692, 13, 0, 1},
        {767, 13, 0, 1},    {768, 14, 0, 1},  {896, 14, 5, 1.5f}, {1023, 14, 9.9609375f, 1.99609375f},
        {1024, 15, 10, 2},  {50000, 15, 10, 2},
    };
    for (const Case& c : cases) {
        race.tick = c.tick;
        flagger_update(&race, flagged);
        const Billboard& b = board(flagger_start.billboard);
        EXPECT_EQ(b.texture, c.texture) << c.tick;
        EXPECT_FLOAT_EQ(b.x, c.x) << c.tick;
        EXPECT_FLOAT_EQ(b.z, 0) << c.tick;
        EXPECT_FLOAT_EQ(b.y, ground + c.height) << c.tick;
    }
}

TEST_F(FlaggerFrame, StartFlaggerWithoutMoveTimeJumps)
{
    // With no move time there is nothing to divide by. At tick 768, where the walk would begin,
    // the flagger is still at the first position, and one tick later it is at the second.
    flagger_start.move_time = 0;
    int ticks[] = {767, 768, 769};
    float xs[] = {0, 0, 10};
    for (int i = 0; i < 3; i++) {
        race.tick = ticks[i];
        flagger_update(&race, flagged);
        EXPECT_FLOAT_EQ(board(flagger_start.billboard).x, xs[i]) << ticks[i];
    }
}

TEST_F(FlaggerFrame, LayoutWithoutGatesLeavesEveryFlaggerAlone)
{
    race.first_lap_gates = race.lap_gates = 0;
    race.tick = 5000;
    standings[0] = {1, 0, 0};
    race.standings_count = 1;
    race.alerts[1] = 1;
    // Marks that a normal update would overwrite with 0 or 1. Finding a 7 afterwards shows that
    // the update left the flags alone.
    flagged[0] = flagged[1] = flagged[2] = 7;
    // Copies, not references: a reference into the list would show the state after the update and
    // compare it with itself.
    std::vector<Billboard> before;
    for (int i = 0; i < billboards.count; i++)
        before.push_back(board(i));
    flagger_update(&race, flagged);
    for (int i = 0; i < billboards.count; i++) {
        EXPECT_EQ(board(i).texture, before[(size_t)i].texture) << i;
        EXPECT_FLOAT_EQ(board(i).x, before[(size_t)i].x) << i;
    }
    EXPECT_EQ(flagged[0], 7);
}

// A layout of first-lap gates only must not divide by its zero lap length.
TEST_F(FlaggerFrame, LayoutWithoutLapGatesDoesNotDivideByZero)
{
    race.lap_gates = 0;
    // Five gates are more than the three of the first lap, so finding the next gate would need the
    // remainder by the lap length, which is zero here. No checkpoint is flagged even though the
    // rider is down.
    standings[0] = {2, 5, 0};
    race.standings_count = 1;
    race.alerts[2] = 1;
    flagger_update(&race, flagged);
    EXPECT_EQ(flagged[0] + flagged[1] + flagged[2], 0);
    EXPECT_EQ(texture_of(flagger_lap.billboard), 21u);
}

}  // namespace
