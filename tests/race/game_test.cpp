/*
 * Checks the game's start-up and frame logic in two ways: by calling its functions directly, and
 * by running the built program and reading its exit status, standard error and log. The command
 * line, detail settings and lists are tested with tables of inputs and expected values. The timing
 * tests share one idea: a frame advance moves a target time, steps of 1/128 s catch up with it,
 * and queued key events are dealt out to those steps by their time stamps. A fake event queue
 * stands in for the display there, so no window is needed. Tests that write global settings save
 * them first and put them back.
 */
#include "platform/quil_display.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/game_loop.h"
#include "race/game_options.h"
#include "race/render_detail.h"
#include "engine/widget.h"
#include "engine/file.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "terrain/terrain.h"
#include "race_data.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>


namespace {

// ---------------------------------------------------------------------------
// Command line

struct Parsed {
    // -1 when the whole line was parsed and the game may go on, otherwise the value parsing
    // stopped with: 1 after an error, 0 after --open-home.
    int status;
    std::string err;
    GameOptions options;
    RenderDetail detail;
};

// Parses args as if given to the program and returns everything the parser wrote. Defaults are
// filled in first because the parser only writes what the options name. Error text goes to a
// memory stream, so a test can compare it whole.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "kestrel");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so the program name has to be inserted before
    // this loop: an insert afterwards would move the strings and leave the pointers dangling.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // A null after the last argument, as main receives it. It is not part of the count passed to
    // the parser.
    argv.push_back(nullptr);
    Parsed p;
    game_options_defaults(&p.options);
    game_render_detail_defaults(&p.detail);
    char* text = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&text, &size);
    p.status = game_parse_command_line((int)args.size(), argv.data(), &p.options, &p.detail, err);
    // text and size are only settled once the stream is flushed or closed, so the close comes
    // before the read. The buffer then belongs to this function and is freed below.
    fclose(err);
    p.err = text ? text : "";
    free(text);
    // Values point into args; copy what the checks read.
    static std::vector<std::string> keep;
    // Replaces a pointer into args, which dies on return, with one into the static list. Null
    // stays null, so a test can still tell that an option was absent.
    auto own = [](const char*& s) {
        if (s) {
            keep.push_back(s);
            s = keep.back().c_str();
        }
    };
    // Growing the vector would move its strings, and a short string carries its characters inside
    // itself, so earlier c_str() pointers would break. The pointers handed out hold as long as the
    // list stays within this room.
    keep.reserve(1000);
    own(p.options.track);
    own(p.options.connect);
    own(p.options.password);
    own(p.options.record_audio);
    own(p.options.demo_file);
    return p;
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(CommandLine, RecordingAndQuitting)
{
    Parsed p = parse({"--record-demo", "--quit-after", "60", "--track", "rabbithill"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.options.record_demo, 1);
    EXPECT_EQ(p.options.quit_after, 60.0f);
    Parsed none = parse({});
    EXPECT_EQ(none.options.record_demo, 0);
    EXPECT_EQ(none.options.quit_after, 0.0f);
}

TEST(CommandLine, ErrorsStopWithStatusOneAndTheirMessage)
{
    // The complete error text is compared, so each row also shows that parsing stops at its first
    // error with a single message. A value that is missing, empty, not a number or not finite gets
    // the same message. One file is accepted as the demo and the second is too many.
    const ErrorCase cases[] = {
        {{"--no-such-option"}, "bad option '--no-such-option'\n"},
        {{"-x"}, "bad option '-x'\n"},
        {{"a.ksdemo", "b.ksdemo"}, "Too many files!\n"},
        {{"--texture-detail", "x"}, "Bad arg for --texture-detail\n"},
        {{"--texture-detail"}, "Bad arg for --texture-detail\n"},
        {{"--ground-texture-detail=q"}, "Bad arg for --ground-texture-detail\n"},
        {{"--roostfrequency", ""}, "Bad arg for --roostfrequency\n"},
        {{"--erode", "deep"}, "Bad arg for --erode\n"},
        {{"--detail"}, "Bad arg for --detail\n"},
        {{"--max-detail-distance", "far"}, "Bad arg for --max-detail-distance\n"},
        {{"--lod-scale", "-"}, "Bad arg for --lod-scale\n"},
        {{"--lod-bias", "?"}, "Bad arg for --lod-bias\n"},
        {{"--lock-fps", "fast"}, "Bad arg for --lock-fps\n"},
        {{"--quit-after", "soon"}, "Bad arg for --quit-after\n"},
        {{"--quit-after", "-1"}, "Bad arg for --quit-after\n"},
        {{"--quit-after", "inf"}, "Bad arg for --quit-after\n"},
        {{"--fake-lag"}, "Bad arg for --fake-lag\n"},
        {{"--fake-loss", "all"}, "Bad arg for --fake-loss\n"},
        {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
        {{"--chase-center"}, "Bad arg for --chase-center\n"},
        {{"--", "a", "b"}, "Too many files!\n"},
        // Not finite: an infinite frame rate would spin the pacing loop forever.
        {{"--lock-fps", "inf"}, "Bad arg for --lock-fps\n"},
        {{"--lod-scale=nan"}, "Bad arg for --lod-scale\n"},
        {{"--erode", "-inf"}, "Bad arg for --erode\n"},
        {{"--chase-center", "0,nan,1"}, "Bad arg for --chase-center\n"},
        // An unknown option after a file is still an error; only "--" ends the options.
        {{"demo.ksdemo", "--nope"}, "bad option '--nope'\n"},
    };
    for (const ErrorCase& c : cases) {
        Parsed p = parse(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(CommandLine, BothValueFormsGiveTheSameResult)
{
    // Each row holds the name, its value, and the two joined with "=".
    const char* valued[][3] = {
        {"--width", "800", "--width=800"},
        {"--texture-detail", "2", "--texture-detail=2"},
        {"--erode", "1.5", "--erode=1.5"},
        {"--track", "hills", "--track=hills"},
        {"--chase-center", "1,2,3", "--chase-center=1,2,3"},
    };
    for (auto& v : valued) {
        Parsed two = parse({v[0], v[1]});
        Parsed one = parse({v[2]});
        SCOPED_TRACE(v[0]);
        EXPECT_EQ(two.status, -1);
        EXPECT_EQ(one.status, -1);
        EXPECT_EQ(two.options.width, one.options.width);
        EXPECT_EQ(two.detail.texture_detail, one.detail.texture_detail);
        EXPECT_EQ(two.detail.rut_depth, one.detail.rut_depth);
        // The two pointers lead to different copies, so the text is compared. Null is mapped to an
        // empty string first because std::string cannot be built from null.
        EXPECT_EQ(two.options.track ? std::string(two.options.track) : "", one.options.track ? std::string(one.options.track) : "");
        EXPECT_EQ(two.options.chase_center[2], one.options.chase_center[2]);
    }
    // The comparison above would also pass if both forms were ignored, so two results are checked
    // against fixed numbers.
    EXPECT_EQ(parse({"--width=800"}).options.width, 800);
    EXPECT_EQ(parse({"--chase-center=1,2,3"}).options.chase_center[1], 2.0f);
}

TEST(CommandLine, ValuedOptionLastWithoutValue)
{
    // Text and integer options without a message are ignored; the width stays.
    const char* ignored[] = {"--width", "--height", "--depth", "--track", "--connect", "--password",
                             "--record-audio", "--draw-fps", "--rotate-lineup", "--bikes"};
    // The option stands last, so no argument is left for its value. --nosound before it shows that
    // earlier options still take effect, and the null demo file further down shows that the lone
    // name is not taken for a file.
    for (const char* name : ignored) {
        Parsed p = parse({"--nosound", name});
        SCOPED_TRACE(name);
        EXPECT_EQ(p.status, -1);
        EXPECT_EQ(p.options.no_sound, 1);
        EXPECT_EQ(p.options.width, 640);
        EXPECT_EQ(p.options.height, 480);
        EXPECT_EQ(p.options.depth, 16);
        EXPECT_EQ(p.options.track, nullptr);
        EXPECT_EQ(p.options.connect, nullptr);
        EXPECT_EQ(p.options.password, nullptr);
        EXPECT_EQ(p.options.record_audio, nullptr);
        EXPECT_EQ(p.options.demo_file, nullptr);
    }
}

TEST(CommandLine, DoubleDashEndsTheOptions)
{
    // After "--" a leading dash has no meaning, so "-x" becomes the demo instead of a bad option.
    Parsed p = parse({"--", "-x"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.err, "");
    ASSERT_NE(p.options.demo_file, nullptr);
    EXPECT_STREQ(p.options.demo_file, "-x");

    // After "--" a known option is a file too.
    p = parse({"--", "--nosound"});
    EXPECT_EQ(p.options.no_sound, 0);
    ASSERT_NE(p.options.demo_file, nullptr);
    EXPECT_STREQ(p.options.demo_file, "--nosound");

    // A last "--" just ends the parsing.
    p = parse({"--fugly", "--"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.detail.flat_shading, 1);
    EXPECT_EQ(p.options.demo_file, nullptr);

    // "--" given as a valued option's value is that value, not the end of the options.
    p = parse({"--track", "--", "-x"});
    // The track took "--" as its value, so options are still being read and "-x" is refused.
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "bad option '-x'\n");
}

TEST(CommandLine, ValuesAndClamps)
{
    // The columns give the expected result next to the defaults of 0, 0, 1000, 0 and 1.
    // --texture-detail sets both details, and a later --ground-texture-detail changes the ground
    // alone. Out-of-range values are pulled to the nearest limit without an error: detail to 0 or
    // 4, roost to 0 or 1000, rut depth to 0 or 100, and the scale to 1e-6 or 1e6.
    struct Case {
        std::vector<std::string> args;
        int texture, ground, roost;
        float rut, scale;
    };
    const Case cases[] = {
        {{"--texture-detail", "9"}, 4, 4, 1000, 0, 1},
        {{"--texture-detail", "-3"}, 0, 0, 1000, 0, 1},
        {{"--texture-detail", "2", "--ground-texture-detail", "3"}, 2, 3, 1000, 0, 1},
        {{"--roostfrequency", "5000"}, 0, 0, 1000, 0, 1},
        {{"--roostfrequency", "-1"}, 0, 0, 0, 0, 1},
        {{"--erode", "500"}, 0, 0, 1000, 100, 1},
        {{"--erode", "-2"}, 0, 0, 1000, 0, 1},
        {{"--lod-scale", "0"}, 0, 0, 1000, 0, 1e-6f},
        {{"--lod-scale", "1e9"}, 0, 0, 1000, 0, 1e6f},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(p.status, -1);
        EXPECT_EQ(p.detail.texture_detail, c.texture);
        EXPECT_EQ(p.detail.ground_texture_detail, c.ground);
        EXPECT_EQ(p.detail.roost_frequency, c.roost);
        EXPECT_FLOAT_EQ(p.detail.rut_depth, c.rut);
        EXPECT_FLOAT_EQ(p.detail.model_lod_scale, c.scale);
    }

    Parsed p = parse({"--connect", "kestrel:race.example.org", "--fake-lag", "2500", "--fake-loss", "150",
                      "--max-detail-distance", "30", "--debug", "--super-debug", "--depth", "24bits",
                      "--draw-fps", "x", "--hidden-hud", "--hidden-pause", "demo.ksdemo"});
    // The "kestrel:" prefix is dropped from the server name, and the lag and loss stop at their
    // upper limits of 1 and 100. The fade distance follows the detail distance, 30 + 5 = 35. The
    // depth reads the leading digits of "24bits", and "x" for --draw-fps counts as 0 without an
    // error.
    EXPECT_EQ(p.status, -1);
    EXPECT_STREQ(p.options.connect, "race.example.org");
    EXPECT_FLOAT_EQ(p.options.fake_lag, 1.0f);
    EXPECT_EQ(p.options.fake_loss, 100);
    EXPECT_FLOAT_EQ(p.detail.max_detail_distance, 30);
    EXPECT_FLOAT_EQ(p.detail.detail_fade_distance, 35);
    EXPECT_EQ(p.detail.debug_level, 2);
    EXPECT_EQ(p.options.depth, 24);
    EXPECT_EQ(p.options.draw_fps, 0);
    EXPECT_EQ(p.options.show_hud, 0);
    EXPECT_EQ(p.options.show_paused, 0);
    EXPECT_STREQ(p.options.demo_file, "demo.ksdemo");

    p = parse({"--bikes", "3"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.err, "--bikes doesn't do anything anymore\n");

    // Parsing stops at --open-home with status 0, so the bad option after it is never reached.
    p = parse({"--open-home", "--no-such-option"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.options.open_home, 1);
}

TEST(CommandLine, MatchOptionCursor)
{
    char a0[] = "--width", a1[] = "--", a2[] = "7";
    char* args[] = {a0, a1, a2};
    // The cursor starts with three arguments left and options still allowed. A match moves it past
    // what it used; a failed match leaves it in place, apart from the "--" case below.
    OptionCursor c = {3, args, 0};
    const char* v = nullptr;
    // A switch test never ends the options.
    EXPECT_EQ(game_match_option(&c, "--width", nullptr), 1);
    EXPECT_EQ(c.left, 2);
    EXPECT_EQ(game_match_option(&c, "--fugly", nullptr), 0);
    EXPECT_EQ(c.options_ended, 0);
    // Asking for an option with a value is what consumes "--": it reports no match, but drops the
    // argument and ends the options. One argument is then left, the "7".
    EXPECT_EQ(game_match_option(&c, "--width", &v), 0);
    EXPECT_EQ(c.options_ended, 1);
    EXPECT_EQ(c.left, 1);
    EXPECT_EQ(c.argument[0], a2);
    // The text is identical, yet nothing matches as an option once the options have ended.
    EXPECT_EQ(game_match_option(&c, "7", nullptr), 0);
    OptionCursor empty = {0, args, 0};
    EXPECT_EQ(game_match_option(&empty, "--width", &v), 0);
    // A longer name that begins with the option is not the option.
    char b0[] = "--widthx=3";
    char* bargs[] = {b0};
    OptionCursor b = {1, bargs, 0};
    EXPECT_EQ(game_match_option(&b, "--width", &v), 0);
    EXPECT_EQ(b.left, 1);
}

// ---------------------------------------------------------------------------
// The program itself

struct ProgramRun {
    // The program's exit code, or -1 when it could not be run or did not exit normally.
    int status;
    std::string output;
};

// A home folder of the tests' own, so runs never touch the user's settings or log.
static const std::string& test_home()
{
    // Static, so the runs of one test process share a single folder.
    static const std::string home = support_process_temp_dir("kestrel_program_home_");
    return home;
}

// Runs the program with env (assignments) before it; its standard error is the output.
ProgramRun run_program(const std::string& args, const std::string& env = "")
{
    // The order of the redirections matters: standard error is first sent to the pipe, then
    // standard output alone is discarded. The other way round both would be lost. env comes after
    // the two fixed assignments, so it can override them. The shell splits the whole line, so
    // special characters in args or env need quotes.
    std::string command = "KESTREL_NO_MESSAGE_BOX=1 XDG_DATA_HOME=" + test_home() + " " + env + " " KESTREL_BUILD_DIR
                          "/kestrel " + args + " 2>&1 >/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ProgramRun r{-1, ""};
    if (!p)
        return r;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    // pclose waits for the end and returns a wait status rather than an exit code, hence the two
    // macros below.
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Program, CommandLineErrorsExitWithStatusOne)
{
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--no-such-option", "bad option '--no-such-option'\n"},
        {"a.ksdemo b.ksdemo", "Too many files!\n"},
        {"--texture-detail x", "Bad arg for --texture-detail\n"},
        {"--texture-detail", "Bad arg for --texture-detail\n"},
        {"-- -x -y", "Too many files!\n"},
    };
    for (const Case& c : cases) {
        ProgramRun r = run_program(c.args);
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r.status, 1);
        // The message is the run's last line; display libraries may print before it.
        std::string message = c.message;
        // Checked first because the sizes are unsigned: with a shorter output the subtraction
        // below would wrap around.
        ASSERT_GE(r.output.size(), message.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message);
        size_t before = r.output.size() - message.size();
        // The message must start a line of its own, not merely be the tail of a longer one.
        EXPECT_TRUE(before == 0 || r.output[before - 1] == '\n') << r.output;
    }
}

TEST(Program, DoubleDashLetsADashNameBeTheDemo)
{
    ProgramRun r = run_program("-- -x --nosound");
    // "-x" is the demo and "--nosound" a second file, never a bad option.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("bad option"), std::string::npos);
    EXPECT_NE(r.output.find("Too many files!"), std::string::npos);
}

// Returns the lines with their newlines kept. A file that cannot be opened gives an empty list, so
// a caller that counts lines sees zero.
static std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return lines;
    char line[2048];
    while (fgets(line, sizeof line, f))
        lines.push_back(line);
    fclose(f);
    return lines;
}

TEST(Program, LogFileLinesCarryTheClockAndAppendWithTwoAngles)
{
    std::string log = test_home() + "/named.log";
    // The first two runs append, so a log left from before would add to the count.
    remove(log.c_str());
    // A bad option ends the run after start-up has opened the log.
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(run_program("--no-such-option", "QUIL_LOGFILE='>>" + log + "'").status, 1);
    std::vector<std::string> lines = read_lines(log);
    int opened = 0;
    for (const std::string& line : lines) {
        int h, m, sec, hundredths, n = 0;
        // %n is not counted in the return value, so 4 means that the four clock numbers were read.
        // n stays 0 unless the closing bracket was matched too, which is why it is checked
        // separately.
        EXPECT_EQ(sscanf(line.c_str(), "[%d:%2d:%2d.%2d] %n", &h, &m, &sec, &hundredths, &n), 4) << line;
        EXPECT_GT(n, 0) << line;
        opened += line.find("Logfile \"" + log + "\" opened") != std::string::npos;
    }
    EXPECT_EQ(opened, 2) << "two runs appended to one file";

    // Without ">>" each run rewrites the file.
    for (int run = 0; run < 2; run++)
        run_program("--no-such-option", "QUIL_LOGFILE=" + log);
    // Two more runs went into the same file, which already held two openings. Finding a single one
    // shows that each run emptied it first.
    opened = 0;
    for (const std::string& line : read_lines(log))
        opened += line.find("opened") != std::string::npos;
    EXPECT_EQ(opened, 1);
}

TEST(Program, DamagedBaseArchiveStopsTheStart)
{
    std::string bytes;
    {
        FILE* f = fopen(KESTREL_BUILD_DIR "/zzzz.qpk", "rb");
        ASSERT_NE(f, nullptr);
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        fclose(f);
    }
    // Guards the damage below: with an empty or tiny archive the changed byte would say nothing
    // about the check. Flipping a bit by XOR is certain to change the byte, whatever its value.
    ASSERT_GT(bytes.size(), 1000u);
    TempDir dir("kestrel_bad_base_");
    ASSERT_FALSE(dir.path.empty());
    std::string copy = dir.path + "/zzzz.qpk";
    // One byte inside the checked first MiB.
    bytes[std::min(bytes.size(), (size_t)1 << 20) / 3] ^= 0x40;
    ASSERT_TRUE(support_write_file(copy, bytes));

    // KS_HOME points the run at the folder that holds only the damaged copy, so the archive in the
    // build folder stays intact for other tests.
    ProgramRun bad = run_program("", "KS_HOME=" + dir.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("Can't find game data"), std::string::npos) << bad.output;
}

// ---------------------------------------------------------------------------
// Detail values

TEST(RenderDetail, DerivedFromTheSettings)
{
    // The scale is ((100 - g) / 50) cubed: 50 gives 1, 0 gives 8, 100 gives 0, and 10 gives 1.8
    // cubed = 5.832. The bias is 50 in the rows for 0 and 10, and 0 from 30 up.
    struct Case {
        double model_geometric;
        float scale, bias;
    };
    const Case cases[] = {{50, 1, 0}, {0, 8, 50}, {100, 0, 0}, {10, 5.832f, 50}, {30, 2.744f, 0}};
    for (const Case& c : cases) {
        GraphicsSettings s = {1000, 9, 9, 2, 1, 0, 1, 70, c.model_geometric};
        RenderDetail d;
        game_render_detail_defaults(&d);
        game_render_detail_derive(&d, &s);
        SCOPED_TRACE(c.model_geometric);
        EXPECT_NEAR(d.model_lod_scale, c.scale, 1e-5);
        EXPECT_NEAR(d.model_lod_bias, c.bias, 1e-5);
    }

    // The fields are filled by position, so their order in GraphicsSettings matters here. 250.7 is
    // cut to 250. The two texture details are turned round as 10 minus the setting. The ground
    // texture size is 32 doubled once per resolution step: 2 gives 128, and 0 gives 32 further
    // down.
    GraphicsSettings s = {250.7, 9.5, 12, 2, 0, 1, 0, 50, 50};
    RenderDetail d;
    game_render_detail_defaults(&d);
    game_render_detail_derive(&d, &s);
    EXPECT_EQ(d.roost_frequency, 250);
    EXPECT_EQ(d.texture_detail, 0);        // 10 - 9.5 truncated
    EXPECT_EQ(d.ground_texture_detail, 0); // 10 - 12 clamped
    EXPECT_EQ(d.ground_texture_size, 128);
    EXPECT_EQ(d.ground_mipmaps, 0);
    EXPECT_EQ(d.texture_compression, 1);
    EXPECT_EQ(d.reflections, 0);
    EXPECT_FLOAT_EQ(d.terrain_detail, 0.125f / 50);
    // Deriving again into the same record replaces the earlier values: 10 - 3 = 7.
    s.model_texture_detail = 3;
    s.ground_texture_resolution = 0;
    game_render_detail_derive(&d, &s);
    EXPECT_EQ(d.texture_detail, 7);
    EXPECT_EQ(d.ground_texture_size, 32);
}

TEST(RenderDetail, ZeroGroundDetailStaysFinite)
{
    GraphicsSettings s = {1000, 9, 9, 1, 1, 0, 1, 0, 50};
    RenderDetail d;
    game_render_detail_defaults(&d);
    game_render_detail_derive(&d, &s);
    EXPECT_TRUE(std::isfinite(d.terrain_detail));
    // The detail is 0.125 divided by the setting, as with 50 above. A setting of zero gives 0.125
    // itself, as if divided by one, instead of infinity.
    EXPECT_FLOAT_EQ(d.terrain_detail, 0.125f);
}

TEST(RenderDetail, OptionsWinOverTheSettings)
{
    // The settings are derived first, the command line writes over them.
    GraphicsSettings s = {1000, 2, 2, 1, 1, 0, 1, 70, 50};
    GameOptions o;
    RenderDetail d;
    game_options_defaults(&o);
    game_render_detail_defaults(&d);
    game_render_detail_derive(&d, &s);
    // 10 - 2 = 8 from the settings, before the command line is read. Afterwards both details are
    // 1, since --texture-detail sets the ground as well.
    EXPECT_EQ(d.texture_detail, 8);
    char a0[] = "kestrel", a1[] = "--texture-detail=1", a2[] = "--detail", a3[] = "0.5";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(game_parse_command_line(4, argv, &o, &d, stderr), -1);
    EXPECT_EQ(d.texture_detail, 1);
    EXPECT_EQ(d.ground_texture_detail, 1);
    EXPECT_FLOAT_EQ(d.terrain_detail, 0.5f);
}

// Each moment publishes only its own fields: a frame must not hand the models a reflection
// switched on since the start, a track load must not touch the models at all.
TEST(RenderDetail, PublishFillsOnlyTheNamedRecords)
{
    // The three records are globals that other tests in this process may read, so they are kept
    // here and put back at the end.
    const TextureSettings saved_textures = texture_settings;
    const ModelSettings saved_models = model_settings;
    const TerrainSettings saved_terrain = terrain_settings;
    RenderDetail d;
    game_render_detail_defaults(&d);
    // Each value set from here on is nonzero. As the records are zeroed before each publish, a
    // zero found afterwards means that the field was not written.
    d.debug_level = 2;
    d.texture_detail = 3;
    d.texture_compression = 2;
    d.shader_use = 1;
    d.no_vertex_arrays = 1;
    d.reflections = 1;
    d.model_lod_bias = 12.5f;
    d.model_lod_scale = 0.25f;
    d.ground_texture_detail = 4;
    d.ground_mipmaps = 1;
    d.ground_texture_size = 256;
    d.terrain_detail = 0.0625f;
    d.terrain_normal_shading = 1;
    for (unsigned targets : {RENDER_DETAIL_TEXTURES, RENDER_DETAIL_MODELS, RENDER_DETAIL_TRACK_GROUND,
                             RENDER_DETAIL_FRAME_GROUND}) {
        SCOPED_TRACE(targets);
        texture_settings = TextureSettings{};
        model_settings = ModelSettings{};
        terrain_settings = TerrainSettings{};
        game_render_detail_publish(&d, targets);
        // One target is published at a time, so exactly one of these four is true in each round
        // and the checks below expect zero for the rest.
        const bool textures = targets == RENDER_DETAIL_TEXTURES, models = targets == RENDER_DETAIL_MODELS;
        const bool load = targets == RENDER_DETAIL_TRACK_GROUND, frame = targets == RENDER_DETAIL_FRAME_GROUND;
        EXPECT_EQ(texture_settings.debug_level, textures ? 2 : 0);
        EXPECT_EQ(texture_settings.texture_detail, textures ? 3 : 0);
        EXPECT_EQ(texture_settings.texture_compression, textures ? 2 : 0);
        EXPECT_EQ(model_settings.debug_level, models ? 2 : 0);
        EXPECT_EQ(model_settings.shader_use, models ? 1 : 0);
        EXPECT_EQ(model_settings.no_vertex_arrays, models ? 1 : 0);
        EXPECT_EQ(model_settings.reflections, models ? 1 : 0);
        EXPECT_EQ(model_settings.lod_bias, models ? 12.5f : 0);
        EXPECT_EQ(model_settings.lod_scale, models ? 0.25f : 0);
        // The one field written by both ground targets. The other ground fields belong to the
        // track load, except no_vertex_arrays, which comes with the frame.
        EXPECT_EQ(terrain_settings.ground_texture_detail, load || frame ? 4 : 0);
        EXPECT_EQ(terrain_settings.ground_mipmaps, load ? 1 : 0);
        EXPECT_EQ(terrain_settings.ground_texture_size, load ? 256 : 0);
        EXPECT_EQ(terrain_settings.lod_tolerance, load ? 0.0625f : 0);
        EXPECT_EQ(terrain_settings.normal_shading, load ? 1 : 0);
        EXPECT_EQ(terrain_settings.debug_level, load ? 2 : 0);
        EXPECT_EQ(terrain_settings.no_vertex_arrays, frame ? 1 : 0);
    }
    texture_settings = saved_textures;
    model_settings = saved_models;
    terrain_settings = saved_terrain;
}

// ---------------------------------------------------------------------------
// Control bindings

TEST(ControlBindings, TableRowsAndDefaults)
{
    struct Row {
        const char* label;
        int control;
        float scale;
        const char* key;
    };
    const Row rows[] = {
        {"Left", CONTROL_STEER, 1, "left"},          {"Right", CONTROL_STEER, -1, "right"},
        {"Throttle", CONTROL_THROTTLE, 1, "x"},      {"Front Brake", CONTROL_FRONT_BRAKE, 1, "c"},
        {"Rear Brake", CONTROL_REAR_BRAKE, 1, "v"},  {"Upshift", CONTROL_SHIFT, 1, "up"},
        {"Downshift", CONTROL_SHIFT, -1, "down"},    {"Clutch", CONTROL_CLUTCH, 1, "z"},
        {"Sit/Dab", CONTROL_SIT_DAB, 1, "right ctrl"}, {"Back up", CONTROL_BACK_UP, 1, "b"},
        {"Lean Forward", CONTROL_LEAN, -1, "n"},     {"Lean Backward", CONTROL_LEAN, 1, "m"},
    };
    // Rows are compared by position, so the order of the table is part of what is checked. Pairs
    // such as Left and Right share one control with opposite scales, and no binding has an axis by
    // default.
    for (int i = 0; i < CONTROL_BINDING_COUNT; i++) {
        const ControlBinding& b = game_control_binding_table[i];
        SCOPED_TRACE(rows[i].label);
        ASSERT_NE(b.setting, nullptr);
        EXPECT_STREQ(b.setting->label, rows[i].label);
        EXPECT_STREQ(b.setting->key_name, rows[i].key);
        EXPECT_EQ(b.setting->axis_name, nullptr);
        EXPECT_EQ(b.control, rows[i].control);
        EXPECT_EQ(b.scale, rows[i].scale);
    }
    // The row after the last has no setting, which lets code walk the table without knowing its
    // length.
    EXPECT_EQ(game_control_binding_table[CONTROL_BINDING_COUNT].setting, nullptr);
    EXPECT_STREQ(game_key_rewind.key_name, "\\");
    EXPECT_STREQ(game_key_next_bike.key_name, "]");
    EXPECT_STREQ(game_key_previous_bike.key_name, "[");
}

// ---------------------------------------------------------------------------
// Lists

TEST(Lists, VideoModesOfTheFirstModesDepth)
{
    // The zero row ends the list. The first mode has depth 32, so the 16-bit 800x600 is left out
    // and two modes remain after the two fixed entries, four in all. The fixed entry "Windowed"
    // has width 0.
    const QuilDisplayMode modes[] = {{1024, 768, 32}, {800, 600, 16}, {640, 480, 32}, {0, 0, 0}};
    game_list_video_modes_from(modes);
    ASSERT_EQ(game_video_mode_count, 4);
    EXPECT_STREQ(game_video_mode_names[0], "Default Fullscreen");
    EXPECT_STREQ(game_video_mode_names[1], "Windowed");
    EXPECT_STREQ(game_video_mode_names[2], "1024x768");
    EXPECT_STREQ(game_video_mode_names[3], "640x480");
    EXPECT_EQ(game_video_mode_sizes[3][0], 640);
    EXPECT_EQ(game_video_mode_sizes[1][0], 0);
    // Without any mode list the two fixed entries are still offered.
    game_list_video_modes_from(nullptr);
    EXPECT_EQ(game_video_mode_count, 2);
}

TEST(Lists, TracksSortIgnoringCase)
{
    const char* folders[] = {"tb", "ta", "tc"};
    const char* names[] = {"b", "A", "c"};
    // The two arrays are parallel, so a folder has to move together with its name: "A" goes to the
    // front and takes "ta" with it.
    game_sort_tracks(folders, names, 3);
    EXPECT_STREQ(names[0], "A");
    EXPECT_STREQ(names[1], "b");
    EXPECT_STREQ(names[2], "c");
    EXPECT_STREQ(folders[0], "ta");
    EXPECT_STREQ(folders[2], "tc");
}

TEST(Lists, TrackFoldersFromTheIndex)
{
    // The placeholder streams open nothing, so each display name is its folder.
    const char* index[] = {"hills/terrain.hf", "dunes/terrain.hf.gz", "hills/desc", "x/terrain.hfx",
                           "deep/er/terrain.hf", nullptr};
    // Only entries ending in terrain.hf or terrain.hf.gz count, so hills is listed once in spite
    // of its second file and terrain.hfx is skipped. The folder is all that precedes the file
    // name, here "deep/er", and the sorted list ends with a null.
    ASSERT_EQ(game_list_tracks(index), 3);
    EXPECT_STREQ(game_track_folders[0], "deep/er");
    EXPECT_STREQ(game_track_folders[1], "dunes");
    EXPECT_STREQ(game_track_folders[2], "hills");
    EXPECT_EQ(game_track_folders[3], nullptr);
}

TEST(Lists, DemoNames)
{
    const char* index[] = {"demos/race.one.ksdemo", "demos/a.ksdemo", "other/b.ksdemo", "demos/c.txt", nullptr};
    // Only .ksdemo files under demos/ count, and they keep the order of the index. Just the last
    // extension is removed, so "race.one" keeps its dot.
    ASSERT_EQ(game_list_demos(index), 2);
    EXPECT_STREQ(game_demo_names[0], "race.one");
    EXPECT_STREQ(game_demo_names[1], "a");
    EXPECT_STREQ(game_demo_display_name("demos/noext"), "noext");
}

// ---------------------------------------------------------------------------
// Frame advance and statistics

TEST(FrameAdvance, OfflinePacing)
{
    // d is the measured time since the last frame; advance is how far the game moves, and wait is
    // how long to pause. Unlocked, half a second is cut to 0.125 s, and less than one step gives
    // no advance plus the rest of the step as a wait. Locked to 30, the advance is 1/30 s whatever
    // was measured. Warp moves 100 steps at once.
    struct Case {
        double d;
        float lock;
        int warp;
        double advance, wait;
    };
    const double t = 1.0 / 128;
    const Case cases[] = {
        {0.5, 0, 0, 0.125, 0},          // a slow frame loses time
        {0.02, 0, 0, 0.02, 0},
        {t, 0, 0, t, 0},
        {0.002, 0, 0, 0, t - 0.002},    // too early: wait and measure again
        {0.01, 30, 0, 1.0 / 30, 1.0 / 30 - 0.01},
        {0.05, 30, 0, 1.0 / 30, 0},
        {0.001, 0, 1, 100 * t, 0},
        {0.5, 0, 1, 100 * t, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a wait that was never written fails the check.
        double wait = -1;
        double a = game_frame_advance(c.d, 0, c.lock, c.warp, &wait);
        SCOPED_TRACE(c.d);
        EXPECT_NEAR(a, c.advance, 1e-12);
        EXPECT_NEAR(wait, c.wait, 1e-12);
    }
    // Online neither lock nor warp applies.
    double wait;
    // Locked to 30 the result would be 1/30 and under warp 100 steps; instead the plain limit of
    // 0.125 applies.
    EXPECT_NEAR(game_frame_advance(0.5, 1, 30, 1, &wait), 0.125, 1e-12);
}

TEST(FrameAdvance, LockedThirtyAveragesFourPointTwoSevenSteps)
{
    double step = 0, target = 0, times[32];
    int steps = 0;
    // Each frame adds 1/30 s to the target while step keeps its place between frames, so the
    // fraction of a step left by one frame is made up in a later one. 300 frames are 10 s or 1280
    // steps, and 1280 / 300 is about 4.27.
    for (int frame = 0; frame < 300; frame++) {
        double wait;
        target += game_frame_advance(0.001, 0, 30, 0, &wait);
        steps += game_step_times(target, target, &step, times, 32);
    }
    EXPECT_NEAR(steps / 300.0, 128.0 / 30, 0.01);
}

TEST(FrameAdvance, OnlineScaling)
{
    // A positive second argument stretches the frame, by little when the last argument is 1
    // (1.125) and by much when it is 0 (2.5). A negative one shortens it the same in both cases.
    // The result stays between half the frame and four times the frame: -3 gives 0.5 and 9 gives
    // 4.
    EXPECT_NEAR(game_frame_advance_online(1, 0.5, 1), 1.125, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, 0.5, 0), 2.5, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, -0.25, 1), 0.875, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, -0.25, 0), 0.875, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, -3, 1), 0.5, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, 9, 0), 4, 1e-12);
    EXPECT_NEAR(game_frame_advance_online(1, 0, 1), 1, 1e-12);
}

TEST(FrameStats, DurationBucketsAndExtremes)
{
    const double t = 1.0 / 128;
    struct Case {
        double d;
        int bucket;
    };
    // Bucket 0 is below one step, and each further bucket doubles the span: 1 starts at one step,
    // 2 at two steps, 6 ends just below 64. The last, 7, takes everything longer. The lower edge
    // belongs to the bucket.
    const Case cases[] = {{0, 0}, {t * 0.99, 0}, {t, 1}, {t * 1.5, 1}, {t * 2, 2},
                          {t * 63.9, 6}, {t * 64, 7}, {10, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(game_frame_duration_bucket(c.d), c.bucket) << c.d;

    FrameStats s = {};
    game_frame_stats_count(&s, t * 3);
    game_frame_stats_count(&s, t * 3);
    EXPECT_EQ(s.duration_counts[2], 2);
    // The record starts at zero, so the first advance must set the smallest value itself; a plain
    // minimum with zero would stay at zero and never reach 0.01.
    game_frame_stats_advance(&s, 0.05);
    game_frame_stats_advance(&s, 0.01);
    game_frame_stats_advance(&s, 0.125);
    EXPECT_DOUBLE_EQ(s.smallest_advance, 0.01);
    EXPECT_DOUBLE_EQ(s.largest_advance, 0.125);
}

// ---------------------------------------------------------------------------
// Which step an event lands in

struct FakeQueue {
    struct Event {
        int code, pressed;
        double time;
    };
    // Handed out from the front, with next marking the first event not yet taken. Tests have to
    // add events in the order of their times.
    std::vector<Event> events;
    size_t next = 0;
    void add(int code, int pressed, double time) { events.push_back(Event{code, pressed, time}); }
};

// Gives the front event if it is stamped at or before time. On 0 the outputs are not written and
// the event stays queued for a later step.
int fake_until(void* c, int* code, int* pressed, double time)
{
    FakeQueue* q = (FakeQueue*)c;
    if (q->next >= q->events.size() || q->events[q->next].time > time)
        return 0;
    *code = q->events[q->next].code;
    *pressed = q->events[q->next].pressed;
    q->next++;
    return 1;
}

int fake_any(void* c, int* code, int* pressed)
{
    // A limit beyond any stamp used here, so the front event is taken whatever its time.
    return fake_until(c, code, pressed, 1e300);
}

// Runs one frame of steps and returns the step index each event landed in.
std::vector<int> land(FakeQueue& q, double now, double target, double step_time)
{
    GameEventSource source = {&q, fake_until, fake_any};
    double times[64];
    // Fills times with the wall time at which each step ends. step_time is this function's own
    // copy, so the caller's value does not move.
    int n = game_step_times(now, target, &step_time, times, 64);
    std::vector<int> landed;
    for (int i = 0; i < n; i++) {
        int code, pressed;
        // Drains all events due in this step before going on to the next, as the game has to do
        // before it sums the controls.
        while (game_step_next_event(&source, times[i], now, &code, &pressed))
            landed.push_back(i);
    }
    return landed;
}

TEST(StepEvents, PressAndReleaseInOneFrameLandInDifferentSteps)
{
    const double t = 1.0 / 128;
    // A frame of 8 steps that ends at now = 10; step k ends at 10 - (7 - k) t.
    FakeQueue q;
    // Step 0 ends at 10 - 7t and step 1 at 10 - 6t, so the press at 10 - 6.5t falls in step 1. The
    // release at 10 - 3.5t lies between the ends of steps 3 and 4, so it falls in step 4.
    q.add(45, 1, 10 - 6.5 * t);
    q.add(45, 0, 10 - 3.5 * t);
    std::vector<int> landed = land(q, 10, 8 * t, 0);
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(landed[0], 1);
    EXPECT_EQ(landed[1], 4);
}

TEST(StepEvents, ATapActsForTheStepsBetweenPressAndRelease)
{
    const double t = 1.0 / 128;
    KeyBinding throttle = {"Throttle", "x", 45, nullptr, nullptr, 0, 1, {}};
    KeyBinding clutch = {"Clutch", "z", 44, nullptr, nullptr, 0, 1, {}};
    // The empty row at the end stops the functions that walk the bindings. The codes 45 and 44 tie
    // these keys to the events queued below.
    ControlBinding bindings[] = {{&throttle, CONTROL_THROTTLE, 1, 0}, {&clutch, CONTROL_CLUTCH, 1, 0}, {}};
    FakeQueue q;
    q.add(45, 1, 10 - 6.5 * t);
    q.add(44, 1, 10 - 6.2 * t);
    q.add(45, 0, 10 - 3.5 * t);
    GameEventSource source = {&q, fake_until, fake_any};
    double step = 0, times[16];
    int n = game_step_times(10, 8 * t, &step, times, 16);
    ASSERT_EQ(n, 8);
    std::vector<float> throttle_sums, clutch_sums;
    for (int i = 0; i < n; i++) {
        int code, pressed;
        // Events are applied before the sums are taken, so a press acts in the step it lands in
        // and a release already ends it there. The throttle is therefore on in steps 1 to 3, and
        // the clutch, never released, from step 1 to the end.
        while (game_step_next_event(&source, times[i], 10, &code, &pressed))
            game_binding_event(bindings, code, pressed);
        float sums[CONTROL_COUNT] = {};
        game_sum_controls(bindings, sums);
        throttle_sums.push_back(sums[CONTROL_THROTTLE]);
        clutch_sums.push_back(sums[CONTROL_CLUTCH]);
    }
    EXPECT_EQ(throttle_sums, (std::vector<float>{0, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(clutch_sums, (std::vector<float>{0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(StepEvents, OpposedBindingsCancel)
{
    KeyBinding left = {"Left", "left", 1, nullptr, nullptr, 0, 1, {}};
    KeyBinding right = {"Right", "right", 2, nullptr, nullptr, 0, 1, {}};
    ControlBinding bindings[] = {{&left, CONTROL_STEER, 1, 0}, {&right, CONTROL_STEER, -1, 0}, {}};
    float sums[CONTROL_COUNT] = {};
    game_binding_event(bindings, 2, 1);
    game_sum_controls(bindings, sums);
    // The right key alone gives its scale of -1. Once the left key is held as well, 1 and -1 add
    // up to 0, taken into a fresh array so that the first sum does not count twice.
    EXPECT_FLOAT_EQ(sums[CONTROL_STEER], -1);
    game_binding_event(bindings, 1, 1);
    float both[CONTROL_COUNT] = {};
    game_sum_controls(bindings, both);
    EXPECT_FLOAT_EQ(both[CONTROL_STEER], 0);
}

TEST(StepEvents, StampsAtStepBoundariesAndLateEvents)
{
    const double t = 1.0 / 128;
    FakeQueue q;
    // Stamped exactly at the end of step 0, just after it, and after now (clock skew).
    q.add(1, 1, 10 - 3 * t);
    // A millionth of a second is far less than a step of about 0.0078 s, so this event only just
    // misses step 0 and lands in step 1. A stamp equal to a step's end still belongs to that step.
    q.add(2, 1, 10 - 3 * t + 1e-6);
    q.add(3, 1, 10.5);
    std::vector<int> landed = land(q, 10, 4 * t, 0);
    ASSERT_EQ(landed.size(), 3u);
    EXPECT_EQ(landed[0], 0);
    EXPECT_EQ(landed[1], 1);
    // The last step's wall time is now: it takes whatever is queued.
    EXPECT_EQ(landed[2], 3);
}

TEST(StepEvents, StepsCatchUpWithoutRunningAhead)
{
    const double t = 1.0 / 128;
    double step = 0, times[64];
    // 2.5 ticks: two steps now, the third waits for the next frame.
    EXPECT_EQ(game_step_times(5, 2.5 * t, &step, times, 64), 3);
    // Three steps bring step to 3t, past the target of 2.5t. The third therefore ends at 5 + (3 -
    // 2.5)t, half a step after now. The next call with a target of 3t has nothing left to do and
    // returns 0.
    EXPECT_NEAR(step, 3 * t, 1e-12);
    EXPECT_NEAR(times[2], 5 + 0.5 * t, 1e-12);
    EXPECT_EQ(game_step_times(5, 3 * t, &step, times, 64), 0);
    step = 0;
    // The largest offline frame advance, 0.125 s, comes to exactly 16 steps.
    EXPECT_EQ(game_step_times(5, 0.125, &step, times, 64), 16);
}

// ---------------------------------------------------------------------------
// Views and controls

TEST(Views, FrameRules)
{
    // The columns are the current view, whether a track is loaded, who controls the bike, whether
    // there is a bike, and the view that results. Without a track it is the title view; without a
    // bike, the free view. A locally controlled bike turns the title and free views into the rider
    // view but leaves chase and editor alone, while under autopilot the free view may stay.
    struct Case {
        int view, track, kind, bike, expected;
    };
    const Case cases[] = {
        {VIEW_TITLE, 1, CONTROL_LOCAL, 1, VIEW_RIDER},  {VIEW_FREE, 1, CONTROL_LOCAL, 1, VIEW_RIDER},
        {VIEW_CHASE, 1, CONTROL_LOCAL, 1, VIEW_CHASE},  {VIEW_EDITOR, 1, CONTROL_LOCAL, 1, VIEW_EDITOR},
        {VIEW_FREE, 1, CONTROL_AUTOPILOT, 1, VIEW_FREE}, {VIEW_RIDER, 1, CONTROL_FRAMES, 0, VIEW_FREE},
        {VIEW_RIDER, 0, CONTROL_LOCAL, 1, VIEW_TITLE},  {VIEW_EDITOR, 1, CONTROL_LOCAL, 0, VIEW_FREE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(game_view_rules(c.view, c.track, c.kind, c.bike), c.expected) << c.view;
}

TEST(Views, TabCycle)
{
    // The second argument says whether the editor is part of the cycle. With it the order from the
    // rider view is editor, chase, free and back to rider; without it, chase comes straight after
    // rider. The title view does not change.
    EXPECT_EQ(game_view_after_tab(VIEW_RIDER, 0), VIEW_CHASE);
    EXPECT_EQ(game_view_after_tab(VIEW_RIDER, 1), VIEW_EDITOR);
    EXPECT_EQ(game_view_after_tab(VIEW_EDITOR, 1), VIEW_CHASE);
    EXPECT_EQ(game_view_after_tab(VIEW_CHASE, 0), VIEW_FREE);
    EXPECT_EQ(game_view_after_tab(VIEW_FREE, 0), VIEW_RIDER);
    EXPECT_EQ(game_view_after_tab(VIEW_TITLE, 1), VIEW_TITLE);
    // Press and release while riding: chase until the release, then 4, which the frame's
    // rules turn back to the rider view.
    int view = game_view_after_tab(VIEW_RIDER, 0);
    EXPECT_EQ(view, VIEW_CHASE);
    view = game_view_after_tab(view, 0);
    EXPECT_EQ(view, VIEW_FREE);
    EXPECT_EQ(game_view_rules(view, 1, CONTROL_LOCAL, 1), VIEW_RIDER);
}

TEST(Controls, ClutchStickyShiftAndWatchedStepping)
{
    const float t = 1.0f / 128;
    EXPECT_FLOAT_EQ(game_clutch_value(1, 1), 0);         // pulled: at once
    // The clutch is fully disengaged at 7/8 of the pull, so half a pull leaves 1 - 4/7, about
    // 0.43.
    EXPECT_FLOAT_EQ(game_clutch_value(0.5f, 1), 1 - 0.5f * 8 / 7);
    // The second argument is the previous value. On release it rises by at most 4/128 = 0.03125
    // per call, so going from 0 to 1 takes 32 calls.
    EXPECT_FLOAT_EQ(game_clutch_value(0, 0), 4 * t);     // released: eased in
    EXPECT_FLOAT_EQ(game_clutch_value(0, 0.99f), 1);     // not past the target

    // The two variables carry the state from call to call. A new press flips the state, while
    // holding and releasing keep it: the first press turns it on, and the second, already at 0.5,
    // turns it off.
    float previous = 0;
    int state = 0;
    EXPECT_EQ(game_sticky_sit_dab(1, &previous, &state), 1);
    EXPECT_EQ(game_sticky_sit_dab(1, &previous, &state), 1);
    EXPECT_EQ(game_sticky_sit_dab(0, &previous, &state), 1);
    EXPECT_EQ(game_sticky_sit_dab(0.5f, &previous, &state), 0);

    EXPECT_EQ(game_shift_direction(0.6f), 1);
    // The lever has to go past one half; exactly 0.5 is not yet a shift.
    EXPECT_EQ(game_shift_direction(0.5f), 0);
    EXPECT_EQ(game_shift_direction(-0.6f), -1);

    // The arguments are the current index, the count and whether to step forward. The index stops
    // at both ends instead of wrapping. An index equal to the count means the watched rider is not
    // in the list, and stepping back from there gives the last one. An empty list gives -1.
    EXPECT_EQ(game_step_watched_index(0, 5, 0), 0); // the leader stays
    EXPECT_EQ(game_step_watched_index(4, 5, 1), 4); // the last stays
    EXPECT_EQ(game_step_watched_index(2, 5, 1), 3);
    EXPECT_EQ(game_step_watched_index(5, 5, 0), 4); // absent: index = count
    EXPECT_EQ(game_step_watched_index(0, 0, 1), -1);
}

} // namespace
