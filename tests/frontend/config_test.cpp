// The settings file: what its lines set, how it survives damage, the writer's order and a
// round trip, a failed write, and kills during writing.
#include "frontend/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/mem.h"
#include "engine/stream.h"
#include "frontend/net.h"
#include "frontend/setup_file.h"
#include "race/controls.h"
#include "race/game.h"
#include "race/game_options.h"
#include "race/hud.h"
#include "race/race_front.h"
#include "race/render_world.h"
#include "settings_fixture.h"

namespace {

// Runs the settings reader and writer against the program's real globals and a real file in the
// test home folder. Text goes in either directly through config_read_text or through the file and
// config_read, and the results are read back from the widget table, game_options, the key bindings
// and the server fields. Since these are shared by all the tests, SetUp puts them back to known
// values and removes the file before each one.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_fixture_reset();
        game_options_defaults(&game_options);
        config_track_name = nullptr;
        config_video_mode_name = nullptr;
        // The refused lookahead lines below expect to find this 8 again.
        render_billboard_lookahead = 8;
        config_clear_server_history();
        // The server field is put back by hand, because a test below leaves "race.example" in it.
        widget_text_set(&net_server_field, "localhost");
        // The result is ignored, since there is often no file to remove. The missing-file test
        // relies on this.
        remove((settings_home() + "config").c_str());
    }
};

double value_of(const char* label) { return widget_setting_value(label); }

TEST_F(Config, LinesSetTheirSettings)
{
    // Each case starts from the defaults; `check` reads back what the lines must have set.
    struct Case {
        // Slot keys count from 0 with two digits and the labels from 1, so "slot05" is "Gate 6".
        // Texts such as "Robot" are checked by their index in the choice.
        const char* text;
        const char* label;  // the setting checked, or none for `number`
        double expected;
        const int* number;  // an integer checked instead
    } cases[] = {
        {"minutes=500\n", "Minutes", 60, nullptr},                 // clamped to the range
        {"minutes=-3\n", "Minutes", 0, nullptr},
        {"minutes=nan\n", "Minutes", 0, nullptr},                  // not a number: unchanged
        {"laps=abc\n", "Laps", 5, nullptr},
        {"laps=7\r\n", "Laps", 7, nullptr},                        // CR LF ends
        {"laps=7\nlaps=9\n", "Laps", 9, nullptr},                  // later lines override
        {"slot05=Robot\n", "Gate 6", 2, nullptr},
        {"slot40=Robot\n", "Gate 1", 0, nullptr},                  // no such row: ignored
        {"slot5=Human\n", "Gate 6", 0, nullptr},                   // "%02d" only
        {"skill=Expert\n", "Robot Skill", 2, nullptr},
        {"skill=expert\n", "Robot Skill", 0, nullptr},             // items compare exactly
        {"use_fbo=Yes\n", "Terrain Rendering Method", 2, nullptr}, // Hardware/Direct
        {"use_fbo=No\n", "Terrain Rendering Method", 1, nullptr},  // Hardware/Copy
        {"use_fbo=Yes\nrender_texture=Shaders/Direct\n", "Terrain Rendering Method", 4, nullptr},
        {"use_fbo=Yes\n", "Use Framebuffer Objects", 1, nullptr},
        {"fov=90\n", "Field Of View", 90, nullptr},
        {"fov=1e400\n", "Field Of View", 170, nullptr},
        {"fov=inf\n", "Field Of View", 170, nullptr},
        {"fov 90\n", "Field Of View", 110, nullptr},               // no '=': ignored
        {"Fov=90\n", "Field Of View", 110, nullptr},               // keys compare exactly
        {"ground_texture_distance=5\nunknown=1\n", "Field Of View", 110, nullptr},
        {"auto_shift=No\n", "Automatic Shifting", 0, nullptr},     // the setup block
        {"stop_wheelies=Front Only\n", "Stop Wheelies", 2, nullptr},
        {"xres=800\n", nullptr, 800, &game_options.width},
        {"xres=-5\nyres=0\n", nullptr, 640, &game_options.width},  // no usable size: kept
        {"xres=99999999999\n", nullptr, 640, &game_options.width},
        {"yres=600\n", nullptr, 600, &game_options.height},
        {"draw_fps=1\n", nullptr, 1, &game_options.draw_fps},
        {"spy=1\n", nullptr, 1, &game_options.draw_render_stats},
        {"billboard_optimize_lookahead=12\n", nullptr, 12, &render_billboard_lookahead},
        {"billboard_optimize_lookahead=-1\n", nullptr, 8, &render_billboard_lookahead},
        {"billboard_optimize_lookahead=x\n", nullptr, 8, &render_billboard_lookahead},
    };
    // Numbers out of range behave in two ways. Slider values are clamped, so minutes=500 gives 60
    // and fov=1e400, infinite as a double, gives 170. Window sizes that are zero, negative or too
    // large for an int are dropped, and 640 stays.
    for (const Case& c : cases) {
        // SetUp runs once per test, not per case, so it is called again here; otherwise a case
        // expecting an unchanged value would see what the one before it set.
        SetUp();
        config_read_text(c.text, strlen(c.text));
        if (c.label)
            EXPECT_DOUBLE_EQ(value_of(c.label), c.expected) << c.text;
        else
            EXPECT_EQ(*c.number, (int)c.expected) << c.text;
    }
}

TEST_F(Config, TextsTrackHistoryAndBindings)
{
    // Both texts are longer than their fields: of 100 characters the name keeps 63, and of 300 the
    // history entry keeps 127.
    std::string name(100, 'n');
    std::string history(300, 'h');
    // Three spellings of a binding follow: "(k)" and a key name, two numbers in brackets and an
    // axis name, and a bare word, which is also taken as a key.
    std::string text = "track=testflat\nname=" + name + "\nserver_name=race.example\nserver_name_hist03=" +
                       history + "\nserver_name_hist16=lost\nvideo_mode=1024x768\n"
                       "throttle_key=(k)space\nleft_key=(-0.0625,-0.9375)Pad axis 0\nright_key=q\n";
    config_read_text(text.data(), text.size());
    EXPECT_STREQ(config_track_name, "testflat");
    EXPECT_EQ(std::string(fixture_field("Name")->text), std::string(63, 'n'));
    EXPECT_STREQ(net_server_field.text, "race.example");
    EXPECT_EQ(std::string(net_server_history[3]), std::string(127, 'h'));
    EXPECT_STREQ(config_video_mode_name, "1024x768");
    // The line does two things: it stores the mode's name, and it selects the matching item in the
    // "Video Mode" choice.
    EXPECT_EQ(fixture_choice("Video Mode")->index, 2);
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_THROTTLE].key_name, "space");
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_LEFT].axis_name, "Pad axis 0");
    // The second number in the brackets, -0.9375, is the high end, though it is the smaller of the
    // two: high means far along the axis, not greater.
    EXPECT_FLOAT_EQ(controls_key_bindings[KEY_BINDING_LEFT].axis_high, -0.9375f);
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_RIGHT].key_name, "q");
}

TEST_F(Config, LongLinesComeInPieces)
{
    // 1023 characters without '=' are a piece of their own; the rest is the next line.
    std::string text = std::string(1023, 'x') + "fov=90\n" + std::string(1022, 'y') + "=laps=7\n";
    // The reader takes at most 1023 characters at a time. The x's fill one piece exactly, so
    // "fov=90" starts the next and is read as a line of its own.
    config_read_text(text.data(), text.size());
    EXPECT_DOUBLE_EQ(value_of("Field Of View"), 90);
    // 1022 y's and '=' are a piece with an unknown key; "laps=7" after it a line again.
    EXPECT_DOUBLE_EQ(value_of("Laps"), 7);
}

TEST_F(Config, DamagedFileLoadsWhatItCan)
{
    // A fixed seed gives the same garbage bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string file;
    for (int i = 0; i < 20000; i++)
        file.push_back((char)(random() & 0xff));
    // The leading line break ends whatever line the garbage left open, so that this key begins a
    // line.
    file += "\nfov=95\n";
    file += std::string(1 << 20, 'z') + "\n";          // a 1 MB line
    for (int i = 0; i < 100000; i++)
        file += "laps=3\n";                             // a key repeated 100000 times
    // The length is given because the text contains a NUL, at which the constructor would
    // otherwise stop: 9 characters, the NUL and 8 more make 18.
    file += std::string("minutes=1\0garbage\n", 18);    // a NUL ends the value
    // The last lines check that bad values don't undo good ones: laps stays at 3 after "nan",
    // while the huge negative fov replaces 95 with the minimum, 10. The number field holds three
    // characters, so 12345 becomes "123".
    file += "laps=nan\nfov=-1e308\nauto_clutch_rpms=123456\nnumber=12345\n";
    ASSERT_TRUE(write_home_file("config", file));
    auto start = std::chrono::steady_clock::now();
    config_read();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A generous limit, meant to catch reading time that grows much faster than the file, as with
    // the 1 MB line or the 100000 repeats.
    EXPECT_LT(seconds, 5.0);
    EXPECT_DOUBLE_EQ(value_of("Laps"), 3);
    EXPECT_DOUBLE_EQ(value_of("Minutes"), 1);
    EXPECT_DOUBLE_EQ(value_of("Field Of View"), 10);
    EXPECT_DOUBLE_EQ(value_of("Auto Clutch RPMs"), 5000);
    EXPECT_STREQ(fixture_field("Number")->text, "123");
}

TEST_F(Config, MissingFileKeepsDefaults)
{
    config_read();
    EXPECT_DOUBLE_EQ(value_of("Laps"), 5);
    EXPECT_EQ(game_options.width, 640);
    EXPECT_EQ(config_track_name, nullptr);
}

std::vector<std::string> keys_of(const std::string& file)
{
    std::vector<std::string> keys;
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find('\n', at);
        // For a last line without a line break, end is npos and substr takes the rest; at is then
        // set to the file's size, which ends the loop.
        std::string line = file.substr(at, end - at);
        // A line without '=' is returned whole, because find gives npos.
        keys.push_back(line.substr(0, line.find('=')));
        at = end == std::string::npos ? file.size() : end + 1;
    }
    return keys;
}

TEST_F(Config, WriterOrderAndRoundTrip)
{
    // Change one setting of each kind, write, return to the defaults, read back.
    const char* changes =
        "xres=1024\nyres=768\ntrack=testflat\nskill=Amateur\nlaps=12\nslot00=Human\nslot39=Robot (4 stroke)\n"
        "bike_texture=alt2\nname=Ann Example\nstability=40\nleveling=33\nrider_mass_distribution=0.45\n"
        "server_name=race.example\nserver_name_hist00=race.example\nfov=75\nplayback_mode=Race Against\n"
        "billboard_optimize_lookahead=3\nvideo_mode=Default Fullscreen\nclutch_key=(0.0625,0.9375)Pad axis 2\n";
    config_read_text(changes, strlen(changes));
    // The writer takes these flags from the hud globals, while the reader puts them in
    // game_options, which is where draw_fps is checked after reading back.
    hud_draw_fps = 1;
    hud_draw_time = hud_draw_ping = hud_draw_render_stats = 0;
    // A null name is what makes a binding unbound.
    controls_key_bindings[KEY_BINDING_SCREENSHOT].key_name = nullptr;  // unbound: no line
    ASSERT_TRUE(config_write_checked());
    std::string file = home_file("config");
    std::vector<std::string> keys = keys_of(file);
    // An assertion rather than an expectation, because the fixed positions below would index past
    // the end of a shorter list.
    ASSERT_GE(keys.size(), 150u);
    EXPECT_EQ(keys[0], "xres");
    EXPECT_EQ(keys[6], "track");
    // Forty slot lines follow one another: slot00 at 11 puts slot39 at 11 + 39 = 50.
    EXPECT_EQ(keys[11], "slot00");
    EXPECT_EQ(keys[50], "slot39");
    EXPECT_EQ(keys[53], "bike");
    // The setup block starts at 53 with "bike" and has SETUP_KEY_COUNT lines, so the key after it
    // moves along when a setup setting is added.
    EXPECT_EQ(keys[53 + SETUP_KEY_COUNT], "video_mode");
    EXPECT_EQ(keys.back(), "console_key");
    EXPECT_NE(file.find("draw_fps=1\n"), std::string::npos);
    EXPECT_NE(file.find("fov=75.000000\n"), std::string::npos);
    EXPECT_NE(file.find("clutch_key=(0.062500,0.937500)Pad axis 2\n"), std::string::npos);
    EXPECT_NE(file.find("throttle_key=(k)x\n"), std::string::npos);
    EXPECT_EQ(file.find("screenshot_key"), std::string::npos);
    // The track written is the "Track" choice's folder when the list is known.
    EXPECT_NE(file.find("track=testflat\n"), std::string::npos);

    std::vector<std::pair<std::string, std::string>> before;
    char text[1024];
    // Every setup setting is kept as text, so choices, sliders and text fields can be compared in
    // the same way after the file is read.
    for (int k = 0; k < SETUP_KEY_COUNT; k++) {
        setup_setting_text(setup_labels[k], text, sizeof text);
        before.push_back({setup_labels[k], text});
    }
    // Back to the defaults before reading. Otherwise the values still in memory would match even
    // if the file held nothing.
    settings_fixture_reset();
    game_options_defaults(&game_options);
    config_track_name = nullptr;
    config_clear_server_history();
    config_read();
    for (auto& [label, value] : before) {
        setup_setting_text(label.c_str(), text, sizeof text);
        EXPECT_EQ(value, text) << label;
    }
    EXPECT_EQ(game_options.width, 1024);
    EXPECT_EQ(game_options.draw_fps, 1);
    EXPECT_STREQ(config_track_name, "testflat");
    EXPECT_DOUBLE_EQ(value_of("Laps"), 12);
    // slot39 was set to "Robot (4 stroke)", the item at index 4, and its label is one higher,
    // "Gate 40".
    EXPECT_DOUBLE_EQ(value_of("Gate 40"), 4);
    EXPECT_DOUBLE_EQ(value_of("Playback Mode"), 1);
    EXPECT_STREQ(net_server_history[0], "race.example");
    EXPECT_EQ(render_billboard_lookahead, 3);
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_CLUTCH].axis_name, "Pad axis 2");
    // The binding unbound at shutdown has no line: the next start keeps its default.
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_SCREENSHOT].key_name, "s");
}

TEST_F(Config, FailedWriteKeepsTheOldFileAndSaysSo)
{
    ASSERT_TRUE(write_home_file("config", "laps=9\n"));
    // A folder where the file goes makes the rename fail: what is there stays.
    remove((settings_home() + "config").c_str());
    ASSERT_EQ(mkdir((settings_home() + "config").c_str(), 0755), 0);
    // A file inside lets the test see that the failed write did not clear away what stood in its
    // place.
    ASSERT_TRUE(write_home_file("config/keep", "x"));
    EXPECT_EQ(config_write_checked(), 0);
    // The message must name the file, so that the player learns which one was not saved.
    EXPECT_NE(std::string(msg_line(0)).find("\"@config\""), std::string::npos) << msg_line(0);
    EXPECT_EQ(home_file("config/keep"), "x");
    // The inner file goes first, because rmdir takes only an empty folder. If the folder stayed
    // with its file, remove() in SetUp could not clear it for the next test.
    remove((settings_home() + "config/keep").c_str());
    rmdir((settings_home() + "config").c_str());
}

// A writer killed at any moment leaves "@config" as the old file or the new one, whole.
TEST_F(Config, KilledWhileWritingNeverTearsTheFile)
{
    ASSERT_TRUE(config_write_checked());
    const std::string first = home_file("config");
    // The longer name makes the second file differ from the first in size as well, so a mixture or
    // a cut-off file equals neither.
    widget_setting_set("Name", "Second Writer With A Longer Name");
    ASSERT_TRUE(config_write_checked());
    const std::string second = home_file("config");
    ASSERT_NE(first, second);
    // Seeded for a repeatable series of delays, though where in a write each kill falls still
    // depends on the machine.
    std::mt19937 random(23);
    auto start = std::chrono::steady_clock::now();
    int kills = 0;
    for (; kills < 300; kills++) {
        // Stops after 15 seconds on a slow machine. The check after the loop still asks for 100
        // kills, so that enough moments are tried.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > 15)
            break;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it can't go on to run the rest of the tests;
            // the kill ends it. Its two names must give exactly the two files saved above, so
            // "Nameless Rider" has to be the name that was set when first was written.
            for (int n = 0;; n++) {
                widget_setting_set("Name", n % 2 ? "Second Writer With A Longer Name" : "Nameless Rider");
                config_write_checked();
            }
        }
        // Waits 200 to 20199 microseconds, so the kill may come before the first write, during one
        // or between two.
        usleep(200 + random() % 20000);
        // SIGKILL can't be caught, so the child gets no chance to finish or tidy up.
        kill(child, SIGKILL);
        int status;
        // Waits until the child is really gone, so that nothing writes while the file is read, and
        // no dead processes pile up over the rounds.
        waitpid(child, &status, 0);
        std::string now = home_file("config");
        ASSERT_TRUE(now == first || now == second) << "torn after kill " << kills << ": " << now.size() << " bytes";
    }
    EXPECT_GE(kills, 100);
    // What a kill left behind are temporaries beside the file, never the file itself.
    std::string folder = settings_home();
    (void)system(("rm -f '" + folder + "'config.tmp-*").c_str());
}

} // namespace
