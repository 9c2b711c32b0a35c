#include "race/demo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stream.h"
#include "race/game.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/standings.h"
#include "race/timing.h"
#include "race/track.h"
#include "race_data.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "riders/pose.h"
#include "support/file_io.h"
#include "support/race_world.h"

namespace {

std::string write_file(const std::string& name, const std::string& bytes)
{
    std::string path = race_test_home() + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    support_write_file(path, bytes);
    return path;
}

// Reads the header of the given bytes; 1 when it was accepted.
int read_header(const std::string& bytes, DemoHeader* h, std::string* problem = nullptr)
{
    std::string path = write_file("header_case", bytes);
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return -1;
    char text[128] = "";
    int ok = demo_read_header(s, h, text, sizeof text);
    stream_close(s);
    if (problem)
        *problem = text;
    return ok;
}

TEST(DemoHeader, EdgeCases)
{
    const std::string rider = "kx250f|@gear.png|@bike.png|@wheels.png|@helmet.png\n12\n";
    const std::string long_line(1024, 'a');
    const std::string huge_line(1 << 20, 'b');
    struct Case {
        const char* what;
        std::string bytes;
        int ok, riders, length, laps, start;
    };
    const Case cases[] = {
        {"version 5, no start tick: 14 s", "KS05 2 0 3\nrabbithill\n" + rider + rider, 1, 2, 0, 3, 1792},
        {"all five numbers", "KS05 1 12800 0 1900\nrabbithill\n" + rider, 1, 1, 12800, 0, 1900},
        {"version 4", "KS04 1 0 5 100\nrabbithill\n" + rider, 1, 1, 0, 5, 100},
        {"three numbers: laps left open", "KS05 0 0\nrabbithill\n", 1, 0, 0, DEMO_DEFAULT_LAPS, 1792},
        {"version 6", "KS06 1 0 3 100\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"version 3", "KS03 1 0 3 100\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"two numbers", "KS05 1\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"not a demo", "PNG\n", 0, 0, 0, 0, 0},
        {"empty file", "", 0, 0, 0, 0, 0},
        {"rider count 2^31", "KS05 2147483648 0 3\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"rider count 2^31 - 1", "KS05 2147483647 0 3\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"rider count 161", "KS05 161 0 3\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"negative rider count", "KS05 -1 0 3\nrabbithill\n", 0, 0, 0, 0, 0},
        {"negative length", "KS05 0 -5 3\nrabbithill\n", 0, 0, 0, 0, 0},
        {"negative start", "KS05 0 0 3 -7\nrabbithill\n", 0, 0, 0, 0, 0},
        {"fewer riders than counted", "KS05 3 0 3\nrabbithill\n" + rider, 0, 0, 0, 0, 0},
        {"rider without number line", "KS05 1 0 3\nrabbithill\nkx250f||||\n", 0, 0, 0, 0, 0},
        {"track line of 1024 characters", "KS05 0 0 3\n" + long_line + "\n", 0, 0, 0, 0, 0},
        {"track line of 1 MB", "KS05 0 0 3\n" + huge_line + "\n", 0, 0, 0, 0, 0},
        {"rider line of 1 MB", "KS05 1 0 3\nrabbithill\n" + huge_line + "\n12\n", 0, 0, 0, 0, 0},
        {"version line of 1 MB", "KS05 0 0 3" + huge_line + "\nrabbithill\n", 0, 0, 0, 0, 0},
        {"track without newline", "KS05 0 0 3\nrabbithill", 0, 0, 0, 0, 0},
        {"track climbing out", "KS05 0 0 3\n../../etc\n", 0, 0, 0, 0, 0},
        {"track inside climbing out", "KS05 0 0 3\ntracks/../../x\n", 0, 0, 0, 0, 0},
        {"absolute track", "KS05 0 0 3\n/etc\n", 0, 0, 0, 0, 0},
        {"empty track", "KS05 0 0 3\n\n", 0, 0, 0, 0, 0},
        {"track with a drive", "KS05 0 0 3\nc:track\n", 0, 0, 0, 0, 0},
    };
    static DemoHeader h;
    for (const Case& c : cases) {
        std::string problem;
        int ok = read_header(c.bytes, &h, &problem);
        ASSERT_EQ(ok, c.ok) << c.what;
        if (!ok) {
            EXPECT_FALSE(problem.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(h.rider_count, c.riders) << c.what;
        EXPECT_EQ(h.length_ticks, c.length) << c.what;
        EXPECT_EQ(h.laps, c.laps) << c.what;
        EXPECT_EQ(h.start_tick, c.start) << c.what;
        EXPECT_STREQ(h.track, "rabbithill") << c.what;
    }
}

TEST(DemoHeader, NamesAndFrameOffset)
{
    static DemoHeader h;
    std::string text = "KS05 3 0 3 100\r\nrabbithill\n"
                       "yz250f|@ok/gear.png|@../../etc/passwd|/etc/passwd|@helmet.png|extra\n"
                       "123456\n"
                       "rm125|gear.png|@a:b|@a\\b|\n"
                       "7\n"
                       "crf250\n"
                       "\n";
    std::string frames(2 * 39, '\x55');
    ASSERT_EQ(read_header(text + frames, &h), 1);
    EXPECT_EQ(h.frame_offset, (long)text.size());
    EXPECT_EQ(h.version, 5);
    // The first rider: the fifth name ends at the further '|'; unsafe names are dropped.
    EXPECT_STREQ(h.riders[0].bike_name, "yz250f");
    EXPECT_STREQ(h.riders[0].body_texture, "@ok/gear.png");
    EXPECT_STREQ(h.riders[0].bike_texture, "");
    EXPECT_STREQ(h.riders[0].wheels_texture, "");
    EXPECT_STREQ(h.riders[0].head_texture, "@helmet.png");
    EXPECT_STREQ(h.riders[0].number, "123");
    // Names that are not '@' names, or hold a drive or a backslash, are dropped too.
    EXPECT_STREQ(h.riders[1].bike_name, "rm125");
    EXPECT_STREQ(h.riders[1].body_texture, "");
    EXPECT_STREQ(h.riders[1].bike_texture, "");
    EXPECT_STREQ(h.riders[1].wheels_texture, "");
    EXPECT_STREQ(h.riders[1].number, "7");
    // A line with the bike alone, and an empty number.
    EXPECT_STREQ(h.riders[2].bike_name, "crf250");
    EXPECT_STREQ(h.riders[2].head_texture, "");
    EXPECT_STREQ(h.riders[2].number, "");

    // What is written reads back the same.
    std::string path = race_test_home() + "written.ksdemo";
    Stream* w = stream_open(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    static DemoHeader again;
    ASSERT_EQ(demo_write_header(w, &h), 1);
    ASSERT_EQ(stream_close_checked(w), 1);
    ASSERT_EQ(read_header(support_read_file(path), &again), 1);
    EXPECT_EQ(again.rider_count, 3);
    EXPECT_EQ(again.start_tick, 100);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(again.riders[i].bike_name, h.riders[i].bike_name);
        EXPECT_STREQ(again.riders[i].body_texture, h.riders[i].body_texture);
        EXPECT_STREQ(again.riders[i].head_texture, h.riders[i].head_texture);
        EXPECT_STREQ(again.riders[i].number, h.riders[i].number);
    }
}

// Found by fuzzing: a cut number or a name ending in '\r' did not read back as written.
TEST(DemoHeader, CarriageReturnsDoNotReachTheNames)
{
    static DemoHeader h, again;
    ASSERT_EQ(read_header("KS05 1 0 3 1\r\r\nrabbithill\r\nkx250f|@gear.png\r|||@helm.png\r|x\r\n12\r345\r\n", &h), 1);
    EXPECT_STREQ(h.track, "rabbithill");
    EXPECT_STREQ(h.riders[0].body_texture, "");
    EXPECT_STREQ(h.riders[0].head_texture, "");
    EXPECT_STREQ(h.riders[0].number, "12");
    std::string path = race_test_home() + "cr.ksdemo";
    Stream* w = stream_open(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(demo_write_header(w, &h), 1);
    ASSERT_EQ(stream_close_checked(w), 1);
    ASSERT_EQ(read_header(support_read_file(path), &again), 1);
    EXPECT_STREQ(again.riders[0].number, "12");
    EXPECT_STREQ(again.track, "rabbithill");
}

// Found by fuzzing: a long rider line with fewer than four bars grew past the line size
// when written with all four, and the written demo could not be read.
TEST(DemoHeader, LongRiderLinesReadBackAsWritten)
{
    const std::string texture = "@" + std::string(1000, 't');
    const std::string bike(1020, 'k');
    struct Case {
        const char* what;
        std::string line;
        size_t bike_length;
        bool body_texture_kept;
    };
    const Case cases[] = {
        {"a bike name alone, 1020 characters", bike, 1018, false},
        {"a bike name of 20 and a texture of 1001 characters", bike.substr(0, 20) + "|" + texture, 17, true},
        {"two long textures", "|" + texture.substr(0, 600) + "|" + texture.substr(0, 420), 0, true},
    };
    for (const Case& c : cases) {
        static DemoHeader h, again;
        std::string text = "KS05 1 0 3 100\nrabbithill\n" + c.line + "\n7\n";
        ASSERT_EQ(read_header(text, &h), 1) << c.what;
        EXPECT_EQ(strlen(h.riders[0].bike_name), c.bike_length) << c.what;
        EXPECT_EQ(h.riders[0].body_texture[0] != 0, c.body_texture_kept) << c.what;
        std::string path = race_test_home() + "long.ksdemo";
        Stream* w = stream_open(path.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(demo_write_header(w, &h), 1);
        ASSERT_EQ(stream_close_checked(w), 1);
        std::string written = support_read_file(path);
        ASSERT_EQ(read_header(written, &again), 1) << c.what;
        EXPECT_EQ(again.frame_offset, (long)written.size()) << c.what;
        EXPECT_STREQ(again.riders[0].bike_name, h.riders[0].bike_name) << c.what;
        EXPECT_STREQ(again.riders[0].body_texture, h.riders[0].body_texture) << c.what;
        EXPECT_STREQ(again.riders[0].bike_texture, h.riders[0].bike_texture) << c.what;
        EXPECT_STREQ(again.riders[0].number, "7") << c.what;
    }
}

TEST(DemoCopy, KilledMidCopyKeepsTheOldFileWhole)
{
    std::string dir = race_test_home() + "copy_kill/";
    std::filesystem::create_directories(dir);
    std::string from = dir + "lastlap.ksdemo", to = dir + "fastlap.ksdemo";
    std::string old_best = "KS05 1 0 3 100\ntestflat\nkx250f||||\n1\n" + std::string(39 * 50, 'o');
    write_file("copy_kill/fastlap.ksdemo", old_best);
    // The child may write at most 8 KiB to any file: copying a 16 KiB lap kills it with
    // SIGXFSZ while its temporary file is half written, as a crash mid-copy would.
    write_file("copy_kill/lastlap.ksdemo", std::string(16384, 'n'));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(demo_copy_file(from.c_str(), to.c_str()) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended without being killed";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(support_read_file(to), old_best);

    // A copy that runs to its end replaces the file.
    unlink(from.c_str());
    write_file("copy_kill/lastlap.ksdemo", "new lap");
    EXPECT_EQ(demo_copy_file(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(support_read_file(to), "new lap");
    // No source: nothing changes.
    EXPECT_EQ(demo_copy_file((dir + "missing").c_str(), to.c_str()), 0);
    EXPECT_EQ(support_read_file(to), "new lap");
}

// The ODE world and a track list holding only testflat.
struct DemoFixture : ::testing::Test {
    RaceWorld world;
    int codes[RIDER_SLOT_COUNT] = {};
    void SetUp() override
    {
        world.open();
        race_link_riders();
        results_link_riders();
        demo_chosen_file = nullptr;
        demo_accurate_skip = 0;
    }
    void TearDown() override
    {
        demo_close_read();
        demo_close_write();
        demo_chosen_file = nullptr;
        demo_accurate_skip = 0;
        world.close();
    }
    // The local rider riding off in first gear, with two robots; ticks recorded.
    std::string record(int ticks)
    {
        codes[0] = LINEUP_PLAYER;
        codes[1] = codes[2] = LINEUP_ROBOT;
        EXPECT_EQ(race_reset(codes, 0, 1, 0, 3, 0), 1);
        EXPECT_NE(demo_record_stream, nullptr);
        for (int i = 0; i < ticks; i++) {
            push(i);
            race_tick();
        }
        demo_close_write();
        return race_test_home() + "demos/default.ksdemo";
    }
    // A shove on the own rider's frame, changing with the tick, so the recording moves.
    static void push(int tick)
    {
        dBodyID frame = game_riders.bike[0]->bodies[BIKE_FRAME];
        dBodyAddForce(frame, 60 * std::sin(tick / 50.0), 0, -120);
    }
    // Positions and velocities of every body of every slot with a bike.
    static std::vector<double> poses()
    {
        std::vector<double> out;
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (Bike* b = game_riders.bike[i])
                for (int k = 0; k < BIKE_BODIES; k++) {
                    const dReal* p = dBodyGetPosition(b->bodies[k]);
                    const dReal* v = dBodyGetLinearVel(b->bodies[k]);
                    out.insert(out.end(), {p[0], p[1], p[2], v[0], v[1], v[2]});
                }
        return out;
    }
    int play(const std::string& path)
    {
        demo_chosen_file = path.c_str();
        int ok = race_reset(codes, 1, 0, 0, 1000, 0);
        demo_chosen_file = nullptr;
        return ok;
    }
};

TEST_F(DemoFixture, RecordedRaceReplaysItsPoses)
{
    std::string path = record(0);
    // Tick 0 was recorded by the reset: keep the riders' places, then record on.
    std::vector<std::vector<double>> recorded;
    demo_close_read();
    codes[0] = LINEUP_PLAYER;
    codes[1] = codes[2] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 1, 0, 3, 0), 1);
    int start = game_race.start_tick;
    recorded.push_back(poses());
    for (int i = 0; i < 400; i++) {
        push(i);
        race_tick();
        recorded.push_back(poses());
    }
    demo_close_write();
    // The player rode off.
    ASSERT_GT(std::fabs(recorded.back()[2] - recorded.front()[2]) + std::fabs(recorded.back()[0] - recorded.front()[0]),
              1.0);
    std::string bytes = support_read_file(path);
    ASSERT_GT(bytes.size(), 401u * 3 * 39);

    memset(codes, 0, sizeof codes);
    ASSERT_EQ(play(path), 1);
    EXPECT_EQ(demo_rider_count, 3);
    EXPECT_EQ(game_race.start_tick, start);
    EXPECT_STREQ(demo_track_folder, "testflat");
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(game_riders.bike[i], nullptr);
        EXPECT_EQ(game_riders.control_kind[i], CONTROL_FRAMES);
    }
    EXPECT_EQ(game_riders.bike[3], nullptr);
    for (int t = 0; t <= 400; t++) {
        if (t > 0)
            race_tick();
        std::vector<double> now = poses();
        ASSERT_EQ(now.size(), recorded[t].size());
        // Positions agree to the frame encoding (a few thousandths of a foot on testflat).
        for (size_t k = 0; k < now.size(); k += 6)
            for (int a = 0; a < 3; a++)
                ASSERT_NEAR(now[k + a], recorded[t][k + a], 0.02) << "tick " << t << " value " << k + a;
        EXPECT_EQ(game_riders.frame_present[0], 1.0f);
    }
    // Past the recorded end the riders stay and their sound goes silent.
    for (int i = 0; i < 3; i++)
        race_tick();
    EXPECT_EQ(game_riders.frame_present[0], 0.0f);
}

TEST_F(DemoFixture, SeekingBackAndForward)
{
    std::string path = record(1700);
    memset(codes, 0, sizeof codes);

    // Playing 10 s from tick 200, and the poses there.
    ASSERT_EQ(play(path), 1);
    for (int i = 0; i < 200; i++)
        race_tick();
    std::vector<double> at_200 = poses();
    for (int i = 0; i < 1280; i++)
        race_tick();
    ASSERT_EQ(game_race.tick, 1480);
    std::vector<double> played = poses();

    // Skipping 10 s lands on the same tick and poses (positions exactly: they are the
    // frame's; velocities from the two frames before, as playing gives them).
    ASSERT_EQ(play(path), 1);
    for (int i = 0; i < 200; i++)
        race_tick();
    EXPECT_EQ(poses(), at_200);
    demo_seek(10);
    EXPECT_EQ(game_race.tick, 1480);
    std::vector<double> skipped = poses();
    ASSERT_EQ(skipped.size(), played.size());
    for (size_t k = 0; k < played.size(); k += 6)
        for (int a = 0; a < 6; a++)
            EXPECT_NEAR(skipped[k + a], played[k + a], 1e-9) << k + a;

    // Back past the start: tick 2.
    demo_seek(-100);
    EXPECT_EQ(game_race.tick, 2);
    // Past the recorded end nothing moves.
    demo_seek(1000);
    EXPECT_EQ(game_race.tick, 2);
    // Back from 200 ticks in by one second.
    for (int i = 0; i < 198; i++)
        race_tick();
    demo_seek(-1);
    EXPECT_EQ(game_race.tick, 200 - 128);

    // With "--accurate-skip" the race runs there: the same state to the last bit.
    demo_accurate_skip = 1;
    ASSERT_EQ(play(path), 1);
    for (int i = 0; i < 200; i++)
        race_tick();
    demo_seek(10);
    EXPECT_EQ(game_race.tick, 1480);
    EXPECT_EQ(poses(), played);
}

TEST_F(DemoFixture, SeekOnlyInPlaybackOfEveryRider)
{
    std::string path = record(300);
    // Racing against the demo: the own rider is not driven by frames.
    memset(codes, 0, sizeof codes);
    codes[5] = LINEUP_PLAYER;
    ASSERT_EQ(play(path), 1);
    EXPECT_EQ(game_riders.control_kind[5], CONTROL_LOCAL);
    ASSERT_NE(demo_play_stream, nullptr);
    for (int i = 0; i < 10; i++)
        race_tick();
    demo_seek(-5);
    EXPECT_EQ(game_race.tick, 10);
    // While recording no seek either.
    ASSERT_EQ(demo_start_playback(path.c_str(), 1, 5, 0, 0), 1);
    EXPECT_EQ(demo_record_stream, nullptr);
    // Playing the file being recorded with recording asked: recording is refused.
    std::string copy = race_test_home() + "demos/other.ksdemo";
    ASSERT_EQ(demo_copy_file(path.c_str(), copy.c_str()), 1);
    ASSERT_EQ(demo_start_playback("@demos/default.ksdemo", 1, 5, 1, 0), 1);
    EXPECT_EQ(demo_record_stream, nullptr);
    EXPECT_NE(demo_play_stream, nullptr);
    ASSERT_EQ(demo_start_playback("@demos/other.ksdemo", 1, 5, 1, 0), 1);
    ASSERT_NE(demo_record_stream, nullptr);
    race_tick();
    demo_seek(-5);
    EXPECT_EQ(game_race.tick, 1);
}

TEST_F(DemoFixture, UnplayableDemosPlayNothing)
{
    std::string path = record(10);
    std::string frames = support_read_file(path);
    frames = frames.substr(frames.find("testflat\n"));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"track not installed", "KS05 0 0 3\nno_such_track\n"},
        {"rider count 2^31", "KS05 2147483648 0 3\n" + frames},
        {"version 6", "KS06 3 0 3\n" + frames},
        {"name climbing out", "KS05 0 0 3\n../testflat\n"},
    };
    for (const Case& c : cases) {
        std::string bad = write_file("bad.ksdemo", c.bytes);
        demo_chosen_file = bad.c_str();
        EXPECT_EQ(demo_open_read(), 0) << c.what;
        EXPECT_EQ(demo_play_stream, nullptr) << c.what;
        EXPECT_EQ(demo_rider_count, 0) << c.what;
        // The race falls back to the chosen track with a robot.
        memset(codes, 0, sizeof codes);
        ASSERT_EQ(play(bad), 1) << c.what;
        EXPECT_EQ(demo_play_stream, nullptr) << c.what;
        EXPECT_STREQ(game_track_folder, "testflat") << c.what;
        EXPECT_EQ(game_riders.control_kind[0], CONTROL_AUTOPILOT) << c.what;
        EXPECT_EQ(game_riders.bike[1], nullptr) << c.what;
    }
    demo_chosen_file = "/no/such/file.ksdemo";
    EXPECT_EQ(demo_open_read(), 0);
    demo_chosen_file = nullptr;
}

TEST_F(DemoFixture, SaveAsRenamesTheRecording)
{
    ASSERT_EQ(demo_set_save_name("../evil"), 0);
    ASSERT_EQ(demo_set_save_name("a/b"), 0);
    ASSERT_EQ(demo_set_save_name(""), 0);
    ASSERT_EQ(demo_set_save_name(std::string(1017, 'x').c_str()), 0);
    ASSERT_EQ(demo_set_save_name("best run"), 1);
    std::string path = record(20);
    std::string saved = race_test_home() + "demos/best run.ksdemo";
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(saved));
    static DemoHeader h;
    ASSERT_EQ(read_header(support_read_file(saved), &h), 1);
    EXPECT_EQ(h.rider_count, 3);
    EXPECT_EQ(support_read_file(saved).size(), (size_t)h.frame_offset + 21 * 3 * 39);
    // The name is used once.
    record(5);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Moves the player's front wheel just past the next gate.
void ride_to_next_gate(Bike* bike)
{
    int j = gates_count(bike);
    int entry = gates_entry(j);
    if (entry >= GATE_NO_SWITCH)
        entry -= GATE_NO_SWITCH;
    const Checkpoint* c = &gate_layout.checkpoints[entry];
    float dx = c->direction[0], dz = c->direction[2], len = std::hypot(dx, dz);
    float step = std::fmin(1.0f, c->radius / 2);
    // Moved, not placed again: a placement would reset the gate list too. Gates are
    // crossed by the front wheel.
    const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    bike_translate(bike, c->centre[0] + dx / len * step - (float)f[0], 0,
                   c->centre[2] + dz / len * step - (float)f[2]);
}

TEST_F(DemoFixture, TimeTrialKeepsTheFasterLapAsTheGhost)
{
    std::string track = race_test_home() + "testflat/";
    std::filesystem::remove(track + "fastlap.ksdemo");
    std::filesystem::remove(track + "lastlap.ksdemo");
    ASSERT_EQ(race_reset(nullptr, 0, 0, 0, 1000, 0), 1);
    ASSERT_EQ(game_race.time_trial, 1);
    Bike* player = game_riders.bike[0];
    ASSERT_NE(player, nullptr);
    int first = gate_layout.first_lap_gates, per_lap = gate_layout.lap_gates;
    ASSERT_GT(per_lap, 0);
    // The run-up to the first lap, then laps with this many ticks between gates.
    const int pace[] = {20, 30, 15, 40};
    std::string lap_demo[4];
    int lap_ticks[4] = {};
    for (int lap = 0; lap < 4; lap++) {
        // The run-up passes the first lap's last two gates; a lap passes every gate of a lap.
        int moves = lap == 0 ? first - gates_count(player) : per_lap;
        ASSERT_GT(moves, 0);
        for (int m = 0; m < moves; m++) {
            for (int t = 1; t < pace[lap]; t++)
                race_tick();
            ride_to_next_gate(player);
            race_tick();
        }
        // The lap's end puts the player back at the first lap's end for the next lap.
        EXPECT_EQ(gates_count(player), first) << lap;
        lap_ticks[lap] = race_last_lap;
        // The finished lap is "lastlap.ksdemo" until the next one is saved.
        lap_demo[lap] = support_read_file(track + "lastlap.ksdemo");
        if (lap == 0) {
            // Nothing was recorded before the first lap ended: no ghost yet.
            EXPECT_TRUE(lap_demo[0].empty());
            EXPECT_FALSE(std::filesystem::exists(track + "fastlap.ksdemo"));
            EXPECT_EQ(game_riders.bike[1], nullptr);
            continue;
        }
        ASSERT_FALSE(lap_demo[lap].empty()) << lap;
        EXPECT_NEAR(lap_ticks[lap], per_lap * pace[lap], pace[lap] + 2) << lap;
        // The ghost plays the fastest lap so far.
        ASSERT_NE(demo_play_stream, nullptr) << lap;
        EXPECT_EQ(demo_rider_count, 1) << lap;
        ASSERT_NE(game_riders.bike[1], nullptr) << lap;
        EXPECT_EQ(game_riders.control_kind[1], CONTROL_FRAMES) << lap;
        EXPECT_EQ(gates_count(game_riders.bike[1]), first - 1) << lap;
        EXPECT_NE(demo_record_stream, nullptr) << lap;
    }
    (void)first;
    std::string fast = support_read_file(track + "fastlap.ksdemo");
    // Lap 1 (30 ticks a gate) was beaten by lap 2 (15); lap 3 (40) did not beat it.
    EXPECT_NE(fast, lap_demo[1]);
    EXPECT_EQ(fast, lap_demo[2]);
    EXPECT_EQ(race_best_lap, lap_ticks[2]);
    EXPECT_LT(lap_demo[2].size(), lap_demo[3].size());
}

} // namespace

namespace {

TEST_F(DemoFixture, OnlineFramesOfASilentRiderHaveNoPositionOrEngineSpeed)
{
    codes[0] = codes[1] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 1, 0, 3, 0), 1);
    std::string path = race_test_home() + "demos/default.ksdemo";
    NetClient saved = net_client;
    net_client.socket_open = 1;
    net_client.own_slot = RIDER_SLOT_COUNT;
    pose_history_clear_all();
    // Nothing before tick 127; then the frames of tick - 127.
    game_race.tick = 126;
    demo_write_net_frames();
    game_race.tick = 600;
    net_client.frame_tick[0] = 600 - 127; // heard from within the second
    net_client.frame_tick[1] = 600 - 128; // silent for a second
    demo_write_net_frames();
    net_client = saved;
    demo_close_write();

    std::string bytes = support_read_file(path);
    static DemoHeader h;
    ASSERT_EQ(read_header(bytes, &h), 1);
    ASSERT_EQ(h.rider_count, 2);
    // The reset's frames of tick 0, then one online frame set.
    ASSERT_EQ(bytes.size(), (size_t)h.frame_offset + 2 * 2 * 39);
    const unsigned char* heard = (const unsigned char*)bytes.data() + h.frame_offset + 2 * 39;
    const unsigned char* silent = heard + 39;
    uint8_t live[POSE_FRAME_BYTES];
    pose_pack(game_riders.bike[1], live);
    int heard_position = 0, silent_position = 0;
    for (int i = 0; i < 9; i++) {
        heard_position |= heard[i];
        silent_position |= silent[i];
    }
    EXPECT_NE(heard_position, 0);
    EXPECT_EQ(silent_position, 0);
    EXPECT_EQ(silent[37] | silent[38], 0);
    // The rest of the silent rider's frame is its pose (the history is empty: the live bike),
    // bit 0 of byte 18 cleared as for every history frame.
    EXPECT_EQ(memcmp(silent + 9, live + 9, 9), 0);
    EXPECT_EQ(silent[18], live[18] & 0xfe);
}

TEST_F(DemoFixture, VersionFourDemoPlays)
{
    std::string path = record(3);
    static DemoHeader h;
    std::string v5 = support_read_file(path);
    ASSERT_EQ(read_header(v5, &h), 1);
    // The same riders as version 4 frames: bytes 0-19 kept, the rider's place in the middle
    // of its travel, then the wheels, controls and engine speed.
    std::string v4 = "KS04" + v5.substr(4, h.frame_offset - 4);
    for (size_t at = h.frame_offset; at + 39 <= v5.size(); at += 39) {
        std::string f = v5.substr(at, 39);
        v4 += f.substr(0, 20) + std::string(1, '\x80') + f.substr(34, 5);
    }
    std::string old = write_file("old.ksdemo", v4);
    memset(codes, 0, sizeof codes);
    ASSERT_EQ(play(old), 1);
    EXPECT_EQ(demo_frame_size, 26);
    EXPECT_EQ(demo_rider_count, 3);
    std::vector<double> first = poses();
    for (int i = 0; i < 3; i++) {
        race_tick();
        EXPECT_EQ(game_riders.frame_present[0], 1.0f) << i;
    }
    race_tick();
    EXPECT_EQ(game_riders.frame_present[0], 0.0f);
    // The frame bodies stand where the version 5 frames put them.
    memset(codes, 0, sizeof codes);
    ASSERT_EQ(play(path), 1);
    std::vector<double> again = poses();
    for (int a = 0; a < 3; a++)
        EXPECT_EQ(first[a], again[a]);
}

} // namespace
