// The console's commands as a table, its history and scrolling, camera keyframes, and the
// bike setup files it writes and reads.
#include "frontend/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "frontend/net.h"
#include "frontend/setup.h"
#include "frontend/setup_file.h"
#include "race/demo.h"
#include "race/engine_sound.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/hud.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/render_world.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/bike_model.h"
#include "riders/timing_layout.h"
#include "settings_fixture.h"

namespace {

// Feeds command lines to console_execute and key codes to console_key, then checks three things:
// the globals a command changes, the newest message it posts, and the files it leaves in the
// settings home. Nearly all of that state is global, so SetUp puts it back to known values, and
// the table tests call SetUp again before a row to keep one row from leaking into the next. Tests
// that point a global at their own data, or queue network messages, undo that themselves at their
// end.
class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_fixture_reset();
        console_reset();
        // A fixed clock makes times exact: a chat line taken now is stamped 100, which the table
        // checks in console_last_chat.
        game_clock = 100;
        hud_draw_fps = hud_draw_time = hud_draw_ping = hud_draw_render_stats = 0;
        camera_keys_playback = 0;
        // Pointer and count are cleared along with the free. SetUp runs many times within one
        // test, so a pointer left behind would be freed twice, and a count left behind would
        // describe keys that are gone.
        free(camera_keys);
        camera_keys = nullptr;
        camera_key_count = 0;
        race_force_reload = 0;
        render_billboard_lookahead = 8;
        net_client.socket_open = 0;
        game_riders.watched = 0;
        game_riders.bike[0] = nullptr;
        game_track_folder = nullptr;
        // A marker for "nothing posted": a command that stays silent leaves this as the newest
        // message, so silence can be checked like any other text.
        msg_post("(start)");
    }
    void TearDown() override
    {
        free(camera_keys);
        camera_keys = nullptr;
        camera_key_count = 0;
    }
};

// msg_line takes an age, with 0 the newest. Returning a std::string makes the comparisons look at
// the characters, not at the pointers.
std::string newest() { return msg_line(0); }

TEST_F(Console, CommandsAsATable)
{
    // A result of 1 means the line was taken, not that it worked: "/fov x" returns 1, posts its
    // usage and leaves the value at 110. "/fov 500" is taken too, but stores 170. A result of 0
    // goes with lines that match no command, and with commands that cannot act, such as "/pipe"
    // with no bike watched.
    struct Case {
        const char* line;
        int result;
        const char* message;  // the newest message afterwards ("(start)": none posted)
        // A function rather than a value, because the table is built before any command runs; the
        // state has to be read after the row's line was executed.
        std::function<bool()> state;
    } cases[] = {
        {"/togglefps", 1, "FPS display ON", [] { return hud_draw_fps == 1; }},
        {"/togglefps ", 0, "(start)", [] { return hud_draw_fps == 0; }},  // exact: a trailing blank is no command
        {"/toggletime", 1, "Time display ON", [] { return hud_draw_time == 1; }},
        {"\\toggleping", 1, "Ping display ON", [] { return hud_draw_ping == 1; }},
        {"/togglespy", 1, "Spy mode ON", [] { return hud_draw_render_stats == 1; }},
        {"/renderstats", 1, "(start)", [] { return hud_draw_render_stats == 1; }},
        {"/togglekeycam", 1, "Keycam mode ON", [] { return camera_keys_playback == 1; }},
        {"/fov 90", 1, "fov set", [] { return widget_setting_value("Field Of View") == 90; }},
        {"/fov 500", 1, "fov set", [] { return widget_setting_value("Field Of View") == 170; }},
        {"/fov", 1, "Usage: fov <degrees>", [] { return widget_setting_value("Field Of View") == 110; }},
        {"/fov x", 1, "Usage: fov <degrees>", [] { return widget_setting_value("Field Of View") == 110; }},
        {"/bbopt 12", 1, "Billboard optimization window is now 12", [] { return render_billboard_lookahead == 12; }},
        {"/bbopt", 1, "Usage: bbopt <entries 0..1024>", [] { return render_billboard_lookahead == 8; }},
        {"/forcereload", 1, "Track will be reloaded on next restart", [] { return race_force_reload == 1; }},
        {"/fpshist", 1, "128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=0 ", [] { return true; }},
        {"/pipe 1 2 3 4 5", 0, "(start)", [] { return true; }},      // no bike watched
        {"/camangle 10 20", 0, "(start)", [] { return true; }},
        {"/namedemo fast", 1, "Not currently recording a demo", [] { return true; }},
        {"/savetrackinfo", 1, "(start)", [] { return true; }},      // no track: nothing
        {"/addkey", 1, "Keyframe added", [] { return camera_key_count == 1; }},
        {"/clearkeys", 1, "Keyframes cleared", [] { return camera_key_count == 0; }},
        {"/readsetup", 1, "Usage: readsetup <name>", [] { return true; }},
        {"/readsetup nosuchsetup", 1, "Error reading setup", [] { return true; }},
        {"/sendfile", 1, "Usage: sendfile <name>", [] { return true; }},
        {"/sendfiles x", 0, "(start)", [] { return true; }},        // the word must end there
        {"/nosuchcommand", 0, "(start)", [] { return true; }},
        {"/", 0, "(start)", [] { return true; }},
        {"", 0, "(start)", [] { return true; }},
        {"hello", 1, "Not connected to server", [] { return console_last_chat == 100; }},
    };
    for (const Case& c : cases) {
        // Rows assume the defaults: "/bbopt" without a number expects 8 although an earlier row
        // set 12, and "/renderstats" expects to switch on what "/togglespy" already switched on.
        SetUp();
        EXPECT_EQ(console_execute(c.line), c.result) << c.line;
        EXPECT_EQ(newest(), c.message) << c.line;
        EXPECT_TRUE(c.state()) << c.line;
    }
}

TEST_F(Console, TogglesSwitchBothWays)
{
    // The first call takes the flag from the fixture's 0 to 1; the checked second call must bring
    // it back to 0.
    console_execute("/togglefps");
    EXPECT_EQ(console_execute("/togglefps"), 1);
    EXPECT_EQ(newest(), "FPS display OFF");
    EXPECT_EQ(hud_draw_fps, 0);
}

TEST_F(Console, FileNamesMustBePlain)
{
    const char* refused[] = {"/writesetup ../config", "/writesetup a/b", "/writesetup a\\b", "/writesetup .hidden",
                             "/readsetup ..",        "/readsetup /etc/passwd", "/sendfile ../config",
                             "/sendfile .profile"};
    // Setups are written below setups/, so "../config" would land here. Removing an older file
    // first lets the check after the loop show that none of the refused lines wrote one.
    remove((settings_home() + "config").c_str());
    for (const char* line : refused) {
        SetUp();
        EXPECT_EQ(console_execute(line), 0) << line;
        // The message is searched for a phrase, not compared whole, since only the reason for the
        // refusal matters here.
        EXPECT_NE(newest().find("plain file name"), std::string::npos) << line << ": " << newest();
    }
    EXPECT_EQ(home_file("config"), "");
    // Longer than a file system's file name: refused before anything is opened.
    std::string long_line = "/writesetup " + std::string(SETUP_NAME_MAX + 1, 'n');
    EXPECT_EQ(console_execute(long_line.c_str()), 0);
    EXPECT_EQ(newest(), "Name too long");
    // Blanks and single dots inside a name are allowed. Two dots in a row are refused even in the
    // middle, as in "x..y", where they could not climb out of a folder.
    const char* names[] = {"ok", "my setup", "a.b", "x..y"};
    int plain[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(setup_name_is_plain(names[i]), plain[i]) << names[i];
}

TEST_F(Console, ChatWithinTwoSecondsIsRefused)
{
    EXPECT_EQ(console_execute("hello"), 1);
    game_clock = 102;  // not more than 2 s later
    EXPECT_EQ(console_execute("again"), 0);
    EXPECT_EQ(newest(), "No one likes a spammer");
    // 2.01 s after the first line. This also shows that the refused attempt at 102 did not restart
    // the wait; if it had, only 0.01 s would have passed and this line would be refused too.
    game_clock = 102.01;
    EXPECT_EQ(console_execute("again"), 1);
}

TEST_F(Console, OnlineChatIsQueuedForTheServer)
{
    net_client.socket_open = 1;  // online without a socket: queued, never sent
    // An overlong line is not refused: it returns 1 and is queued cut to CONSOLE_CHAT_MAX
    // characters.
    std::string line(600, 'c');
    EXPECT_EQ(console_execute(line.c_str()), 1);
    int chats = 0;
    // Other kinds of message may share the queue, so they are filtered by the kind in byte 13. The
    // text starts at byte 14 and runs to the message's length with no terminator, which is why its
    // size is length - 14.
    for (const ReliableMessage* m = net_session.send_queue; m; m = m->next)
        if (m->bytes[13] == NET_KIND_CHAT) {
            chats++;
            EXPECT_EQ(std::string((const char*)m->bytes + 14, (size_t)m->length - 14),
                      std::string(CONSOLE_CHAT_MAX, 'c'));
        }
    EXPECT_EQ(chats, 1);
    // The session outlives the test and SetUp only clears socket_open, so the queued chat has to
    // be dropped here.
    net_reset();
}

TEST_F(Console, HistoryAndScrolling)
{
    // Codes above 255 cannot collide with a typed character. In order they are older line, newer
    // line, scroll back and scroll forward.
    console_keys = {1001, 1002, 1003, 1004};
    widget_keys.enter = 1000;
    // Types the text one key at a time and presses enter. The cast keeps characters above 127 from
    // reaching console_key as negative codes.
    auto type = [](const char* text) {
        for (const char* c = text; *c; c++)
            console_key((unsigned char)*c);
        console_key(1000);
    };
    type("/togglefps");
    type("/toggletime");
    type("/nosuchcommand");  // refused: stays in the input, not in the history
    EXPECT_STREQ(console_input.text, "/nosuchcommand");
    // Taken lines start at index 1, newest first. Index 0 is kept for the line being edited, so
    // the count of 2 refers to entries 1 and 2.
    EXPECT_EQ(console_history_count, 2);
    EXPECT_STREQ(console_history[1], "/toggletime");
    EXPECT_STREQ(console_history[2], "/togglefps");
    console_key(1001);  // up: the newest taken line, the edited one kept in line 0
    EXPECT_STREQ(console_input.text, "/toggletime");
    // The cursor goes to the end of a recalled line, so further typing appends to it.
    EXPECT_EQ(console_input.cursor, (int)strlen("/toggletime"));
    console_key(1001);
    EXPECT_STREQ(console_input.text, "/togglefps");
    console_key(1001);  // no older line
    EXPECT_STREQ(console_input.text, "/togglefps");
    // From "/togglefps" the first step down shows "/toggletime" and the second brings back the
    // unfinished line saved in entry 0. One more step, below, stays there.
    console_key(1002);
    console_key(1002);
    EXPECT_STREQ(console_input.text, "/nosuchcommand");
    console_key(1002);
    EXPECT_STREQ(console_input.text, "/nosuchcommand");
    EXPECT_EQ(console_history_cursor, 0);

    // The 100 lines drop the oldest.
    for (int i = 0; i < 120; i++) {
        char line[32];
        snprintf(line, sizeof line, "/bbopt %d", i);
        // Replaces the refused text still standing in the input; typing would have appended to it.
        widget_text_set(&console_input, line);
        console_key(1000);
    }
    EXPECT_EQ(console_history_count, CONSOLE_HISTORY);
    EXPECT_STREQ(console_history[1], "/bbopt 119");
    // Entry n holds number 120 - n: entry 1 is 119 and entry 99 is 21. Numbers 0 to 20 and the two
    // toggles have dropped off the end.
    EXPECT_STREQ(console_history[99], "/bbopt 21");
    // More presses than there are entries, to show that the cursor stops at the oldest line
    // instead of running past the array.
    for (int i = 0; i < 200; i++)
        console_key(1001);
    EXPECT_STREQ(console_input.text, "/bbopt 21");

    // Scrolling: the bottom row is the newest message; 950 back shows the oldest 50.
    for (int i = 0; i < 1000; i++) {
        char line[32];
        snprintf(line, sizeof line, "message %d", i);
        msg_post(line);
    }
    // console_row_age turns a screen row and a scroll distance into a message age. Unscrolled, the
    // bottom row has age 0 (message 999) and the top of the 50 rows has age 49 (message 950).
    // Scrolled back by 950, the same rows have ages 950 and 999, so they show messages 49 and 0.
    EXPECT_EQ(std::string(msg_line(console_row_age(CONSOLE_ROWS - 1, 0))), "message 999");
    EXPECT_EQ(std::string(msg_line(console_row_age(0, 0))), "message 950");
    // Far more presses than the range needs, here and in the loop back down: the scroll must stop
    // at both ends, or msg_line would be asked for ages that do not exist.
    for (int i = 0; i < 2000; i++)
        console_key(1003);
    EXPECT_EQ(console_scroll, CONSOLE_SCROLL_MAX);
    EXPECT_EQ(std::string(msg_line(console_row_age(0, console_scroll))), "message 0");
    EXPECT_EQ(std::string(msg_line(console_row_age(CONSOLE_ROWS - 1, console_scroll))), "message 49");
    for (int i = 0; i < 2000; i++)
        console_key(1004);
    EXPECT_EQ(console_scroll, 0);
    // Unbinds the keys again, as the codes are global; -1 matches no character.
    console_keys = {-1, -1, -1, -1};
}

TEST_F(Console, KeyframesSortedAndDeletedNearest)
{
    // Keyframes are added at ticks, one "/deletekey" is run at now, and left is what must remain.
    // At 150 the key at 100 is 50 away and the one at 300 is 150 away, so 100 goes and 300 stays.
    struct Case {
        std::vector<int> ticks;
        int now;
        std::vector<int> left;
    } cases[] = {
        {{100, 300}, 150, {300}},
        {{100, 300}, 250, {100}},
        {{100, 300}, 200, {300}},  // a tie removes the earlier
        {{100, 300}, 50, {300}},   // before the first
        {{100, 300}, 400, {100}},  // after the last
        {{100}, 100, {}},
        {{100, 200, 300}, 200, {100, 300}},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int t : c.ticks) {
            // console_add_keyframe stamps a key with the current race tick, so moving the tick
            // places the key in time.
            game_race.tick = t;
            console_add_keyframe();
        }
        game_race.tick = c.now;
        EXPECT_EQ(console_execute("/deletekey"), 1);
        // Collected in array order, so the comparison checks the sorting as well as which key was
        // removed.
        std::vector<int> left;
        for (int i = 0; i < camera_key_count; i++)
            left.push_back(camera_keys[i].tick);
        EXPECT_EQ(left, c.left) << "now " << c.now;
    }
    // Added out of order, kept sorted; an equal tick goes after its peers.
    SetUp();
    camera_free.position[0] = 1;
    // The position tells equal ticks apart. It is raised before each add, so 300 gets 2, the first
    // 100 gets 3, 200 gets 4 and the second 100 gets 5. Sorted, the positions read 3, 5, 4, 2,
    // which puts the later 100 behind the earlier one.
    int ticks[] = {300, 100, 200, 100};
    for (int t : ticks) {
        game_race.tick = t;
        camera_free.position[0] += 1;
        console_add_keyframe();
    }
    ASSERT_EQ(camera_key_count, 4);
    EXPECT_EQ(camera_keys[0].tick, 100);
    EXPECT_FLOAT_EQ(camera_keys[0].position[0], 3);
    EXPECT_FLOAT_EQ(camera_keys[1].position[0], 5);
    EXPECT_EQ(camera_keys[3].tick, 300);
    // With no yaw or pitch the key's rotation must be the identity quaternion, whose scalar part
    // is stored last, in quat[3].
    camera_free.yaw = 0;
    camera_free.pitch = 0;
    game_race.tick = 256;
    console_execute("/clearkeys");
    console_execute("/addkey");
    EXPECT_FLOAT_EQ(camera_keys[0].quat[3], 1);
    EXPECT_FLOAT_EQ(camera_keys[0].fov, 110);
    console_execute("/listkeys");
    // The x position of 5 is left from the loop above. Tick 256 is listed as 2.00, so times are
    // shown in seconds at 128 ticks each. The text is compared exactly, including the sign of the
    // negative zero.
    EXPECT_EQ(newest(), "pos = { 5.00, 0.00, 0.00 }, rot = { 0.00, 0.00, -0.00, 1.00 }, time = 2.00");
}

// The commands that need a watched bike read nothing of it but its class.
TEST_F(Console, PipeAndCameraOfTheWatchedBike)
{
    static Bike bike;  // never simulated
    game_riders.watched = 7;
    game_riders.bike[7] = &bike;
    // The class supplies a default for all five numbers, and those typed replace them from the
    // left. For the 125, "/pipe 2 0.5" changes l1 and l2 but keeps the gain of -0.75 and the range
    // 0 to 15.
    struct Case {
        const char* bike_class;
        const char* line;
        float l1, l2, gain;
        int first, last;
    } cases[] = {
        {"450f", "/pipe", 5.0f, 0.9182072f, -0.85f, 0, 15},
        {"250f", "/pipe ", 5.0f, 0.9182072f, -0.85f, 0, 15},
        {"125", "/pipe", 1.75f, 0.3f, -0.75f, 0, 15},
        {"125", "/pipe 2 0.5", 2, 0.5f, -0.75f, 0, 15},  // the numbers given override
        {"450f", "/pipe 3 1 -0.5 2 40", 3, 1, -0.5f, 2, 40},
    };
    for (const Case& c : cases) {
        bike.model.bike_class = c.bike_class;
        SoundDescription expected = {}, got = {};
        // The expected taps come from the same function the command ends up in, so a row checks
        // which five numbers are passed on, not the sound arithmetic.
        engine_sound_set_pipe(&expected, c.l1, c.l2, c.gain, c.first, c.last);
        // The first two rows expect identical taps. Without clearing, the second could pass on
        // what the first had left even if its command did nothing.
        memset(&engine_sounds[7].description, 0, sizeof engine_sounds[7].description);
        EXPECT_EQ(console_execute(c.line), 1) << c.line;
        EXPECT_EQ(newest(), "Pipe updated");
        got = engine_sounds[7].description;
        EXPECT_EQ(memcmp(got.tap_delay, expected.tap_delay, sizeof got.tap_delay), 0) << c.line;
        EXPECT_EQ(memcmp(got.tap_gain, expected.tap_gain, sizeof got.tap_gain), 0) << c.line;
    }
    // "nan" is not accepted as a number, so it gets the usage text and never reaches the taps.
    EXPECT_EQ(console_execute("/pipe nan"), 1);
    EXPECT_EQ(newest(), "Usage: pipe <L1> <L2> <gain> <first> <last>");

    // Set to non-zero first, so that the zero yaw rate checked below shows that aiming also stops
    // a turn in progress. Angles are given in degrees and stored in radians: 90 becomes pi/2 and
    // -45 becomes -pi/4.
    camera_free.yaw_rate = camera_free.pitch_rate = 1;
    EXPECT_EQ(console_execute("/camangle 90 -45"), 1);
    EXPECT_EQ(newest(), "Camera aimed");
    EXPECT_FLOAT_EQ(camera_free.yaw, 1.5707964f);
    EXPECT_FLOAT_EQ(camera_free.pitch, -0.78539819f);
    EXPECT_EQ(camera_free.yaw_rate, 0);
    EXPECT_EQ(console_execute("/camangle 90"), 1);
    EXPECT_EQ(newest(), "Usage: camangle <yaw> <pitch>");
    // SetUp only clears slot 0, so slot 7 has to be emptied here or it would keep pointing at this
    // bike.
    game_riders.bike[7] = nullptr;
    game_riders.watched = 0;
}

TEST_F(Console, TrackInfoFile)
{
    static const char* folders[] = {"testflat"};
    static const char* names[] = {"Test Flat"};
    // The track lists are global pointers and SetUp does not restore them, so the old values are
    // saved here and put back at the end.
    const char** old_folders = game_track_folders;
    const char** old_names = game_track_names;
    int old_count = game_track_count;
    game_track_folders = folders;
    game_track_names = names;
    game_track_count = 1;
    // Names entry 0 of the folder list; the long name in the file comes from the same entry of the
    // name list.
    game_track_folder = "testflat";
    gate_layout.first_lap_gates = 7;
    gate_layout.lap_gates = 5;
    gate_start_count = 3;
    // Twenty different bytes, from 0x00 and 0x0d up to 19 * 13 = 247 = 0xf7. A swapped byte or a
    // lost leading zero would change the hash line.
    for (int i = 0; i < 20; i++)
        track_digest[i] = (unsigned char)(i * 13);
    EXPECT_EQ(console_execute("/savetrackinfo"), 1);
    EXPECT_EQ(newest(), "Track info saved to testflat.trackinfo");
    EXPECT_EQ(home_file("testflat.trackinfo"),
              "dir=testflat\nlongname=Test Flat\nfirstlap=7\nnormallap=5\ngatecount=3\n"
              "hash=000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7\n");
    game_track_folders = old_folders;
    game_track_names = old_names;
    game_track_count = old_count;
    game_track_folder = nullptr;
}

TEST_F(Console, NameDemoWhileRecording)
{
    Stream* old = demo_record_stream;
    demo_record_stream = (Stream*)&old;  // only tested for being set
    // Unlike "/writesetup", which returns 0 for a bad name, "/namedemo" returns 1 in all of these
    // rows; only the message tells success from refusal.
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"/namedemo  fast lap", "Demo name updated"},  // the first word
        {"/namedemo ../escape", "Give a plain file name: no '/', '\\' or '..', not beginning with '.'"},
        {"/namedemo .hidden", "Give a plain file name: no '/', '\\' or '..', not beginning with '.'"},
        {"/namedemo", "Give a plain file name: no '/', '\\' or '..', not beginning with '.'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console_execute(c.line), 1) << c.line;
        EXPECT_EQ(newest(), c.message) << c.line;
    }
    std::string long_name = "/namedemo " + std::string(1017, 'n');
    console_execute(long_name.c_str());
    EXPECT_EQ(newest(), "Name too long");
    // Must be undone before the test returns, since the global holds the address of a local
    // variable.
    demo_record_stream = old;
}

// ---- the setup files

TEST_F(Console, SetupRoundTripRecordByRecord)
{
    // Every setup record away from its default, then written, reset and read back.
    widget_setting_set("Bike", bike_model_get(5)->name);
    widget_setting_set("Name", "Round Trip");
    widget_setting_set("Number", "42");
    widget_setting_set("Helmet", "alt1");
    widget_setting_set("Stop Wheelies", "Front Only");
    // Counts sliders only. Each is set to between 1/9 and 7/9 of its range, the first to 1/9 and
    // the next to 2/9, so values stay inside the limits and a mix-up between neighbouring sliders
    // shows.
    int k = 0;
    for (int i = 0; i < SETUP_KEY_COUNT; i++) {
        WidgetSetting s = widget_setting_find(setup_labels[i]);
        if (s.kind == WIDGET_SLIDER) {
            // The record is untyped, so its kind has to be checked before this cast and the one to
            // Choice below.
            Slider* slider = (Slider*)s.record;
            // Slider values are kept in single precision, as their setters store them.
            slider->value = (float)(slider->minimum + (slider->maximum - slider->minimum) * ((k++ % 7) + 1) / 9.0);
        } else if (s.kind == WIDGET_CHOICE && i >= 23) {
            Choice* choice = (Choice*)s.record;
            // The next item, wrapping to the first after the last. Choices with a lower index are
            // skipped, which keeps the bike and the other items picked by name above.
            choice->index = (choice->index + 1) % choice->count;
        }
    }
    std::vector<std::string> before;
    char text[1024];
    for (int i = 0; i < SETUP_KEY_COUNT; i++) {
        ASSERT_TRUE(setup_setting_text(setup_labels[i], text, sizeof text)) << setup_labels[i];
        before.push_back(text);
    }
    // Blanks around the name are dropped and the one inside is kept, so the file is "setups/my
    // setup".
    EXPECT_EQ(console_execute("/writesetup  my setup  "), 1);
    EXPECT_EQ(newest(), "Setup written");
    std::string file = home_file("setups/my setup");
    // The bike has to come first: reading it sends the graphics back to their first item, which
    // would undo a graphics line read earlier.
    EXPECT_EQ(file.compare(0, 5, "bike="), 0);
    // Back to the defaults, so the comparison fails if the read changes nothing.
    settings_fixture_reset();
    EXPECT_EQ(console_execute("/readsetup my setup"), 1);
    EXPECT_EQ(newest(), "Setup updated");
    for (int i = 0; i < SETUP_KEY_COUNT; i++) {
        setup_setting_text(setup_labels[i], text, sizeof text);
        // The sliders are written with "%f": equal to six places.
        EXPECT_EQ(before[i], text) << setup_labels[i];
    }
}

TEST_F(Console, FailedSetupWriteSaysSo)
{
    // Creating a file inside makes "taken" a folder, so it cannot be opened as a setup file. The
    // command still counts as taken and returns 1; the failure shows only in the message.
    ASSERT_TRUE(write_home_file("setups/taken/inside", "x"));
    EXPECT_EQ(console_execute("/writesetup taken"), 1);
    EXPECT_EQ(newest(), "Error writing setup");
    EXPECT_EQ(home_file("setups/taken/inside"), "x");
}

TEST_F(Console, SetupKeys)
{
    // A legacy bike name selects its current name; the graphics go back to the first.
    widget_setting_set("Bike Graphics", "alt2");
    const char* legacy = "bike=crf250\n";
    setup_read_text(legacy, strlen(legacy));
    EXPECT_STREQ(widget_choice_text(fixture_choice("Bike")), bike_model_legacy_name("crf250"));
    // Makes sure the old and current names differ; otherwise the check above would pass without
    // any translation.
    EXPECT_STRNE(bike_model_legacy_name("crf250"), "crf250");
    EXPECT_EQ(fixture_choice("Bike Graphics")->index, 0);
    // No such bike: the choice keeps its item, the graphics still restart.
    const char* unknown = "bike=no such bike\n";
    setup_read_text(unknown, strlen(unknown));
    EXPECT_STREQ(widget_choice_text(fixture_choice("Bike")), bike_model_legacy_name("crf250"));

    // A name longer than 63 characters is cut; a number to 3.
    std::string name = "name=" + std::string(80, 'a') + "\nnumber=1234\n";
    setup_read_text(name.data(), name.size());
    EXPECT_EQ(std::string(fixture_field("Name")->text), std::string(63, 'a'));
    EXPECT_STREQ(fixture_field("Number")->text, "123");
    EXPECT_EQ(setup_read_key("fov", "90"), 0);  // not a setup key
    // The result says whether the key belongs to a setup, not whether its value could be read, so
    // garbage still gives 1.
    EXPECT_EQ(setup_read_key("stability", "garbage"), 1);
}

// "stability" blends the advanced values as the setup screens' blend does; explicit keys
// after it keep their values.
TEST_F(Console, StabilityBlendsThenExplicitKeysWin)
{
    // The order matters: the test below changes expected[1], Roll Damping, and expected[14],
    // Restricted Lock Angle, by position.
    const char* advanced[] = {"Leveling", "Roll Damping", "Roll Limit Angle", "Roll Limit Factor",
                              "Steering Damping", "Steering Strength", "Max Steering Force", "Direct Steering",
                              "Slow Damping Speed", "Slow Damping Factor", "Landing Damping Falloff",
                              "Landing Damping Factor", "Full Lock Speed", "Restricted Lock Speed",
                              "Restricted Lock Angle"};
    auto values = [&] {
        std::vector<double> v;
        for (const char* label : advanced)
            v.push_back(fixture_slider(label)->value);
        return v;
    };
    // Gives both runs the same start, so a slider the blend leaves alone cannot differ because of
    // an earlier step.
    auto sentinel = [&] {
        for (const char* label : advanced)
            fixture_slider(label)->value = 0.5;
    };
    sentinel();
    // Blending by 50 directly is the reference. Reading 50.7 must give the same values, so the
    // fraction is dropped for the blend, while the Stability slider itself keeps 50.7.
    setup_blend_stability(50);
    std::vector<double> blended = values();
    sentinel();
    const char* only = "stability=50.7\n";
    setup_read_text(only, strlen(only));
    EXPECT_EQ(values(), blended);
    // The slider holds a single-precision value, so the expected number is rounded the same way; a
    // plain 50.7 would differ.
    EXPECT_DOUBLE_EQ(fixture_slider("Stability")->value, (double)50.7f);

    sentinel();
    // The blend overwrites all the advanced sliders, so an explicit value survives only if its
    // line comes after "stability".
    const char* explicit_after = "stability=50\nroll_damping=12\nrestricted_lock=3\n";
    setup_read_text(explicit_after, strlen(explicit_after));
    std::vector<double> expected = blended;
    expected[1] = 12;
    expected[14] = 3;
    EXPECT_EQ(values(), expected);
}

} // namespace
