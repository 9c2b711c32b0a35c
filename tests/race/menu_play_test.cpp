// The program played from its menus, driven through real X input (XTest), with its own
// outputs as the witness: the "--print-orientation" lines, the exit status, the log, the
// "--record-video" frames.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "platform/x_input_turn.h"
#include "race/program_driver.h"

namespace {

double distance(const Orientation& a, const Orientation& b)
{
    return std::hypot(a.p[0] - b.p[0], a.p[2] - b.p[2]);
}

struct MenuPlay : ::testing::Test {
    std::unique_ptr<XInputTurn> turn;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        turn.reset(new XInputTurn());
    }
};

// The first line of a race that has just been (re)started: the clock back near 0.
bool new_race(Program& p, Orientation* o, double timeout)
{
    double end = now_seconds() + timeout;
    while (p.orientation(o, end - now_seconds()))
        if (o->t < 2)
            return true;
    return false;
}

// Holds the throttle (and a steering key) for `seconds` of race time from the latest line
// (the program may run ahead of the reader); the last line seen.
Orientation ride(Program& p, double seconds, KeySym steer = 0)
{
    Orientation o;
    if (!p.latest(&o, 10))
        return o;
    double until = o.t + seconds;
    p.key_down(XK_x, true);
    if (steer)
        p.key_down(steer, true);
    double end = now_seconds() + 45;
    while (now_seconds() < end && p.orientation(&o, 5) && o.t < until) {
    }
    if (steer)
        p.key_down(steer, false);
    p.key_down(XK_x, false);
    return o;
}

TEST_F(MenuPlay, NewRaceFromTheMainMenuThenQuit)
{
#if defined(__SANITIZE_ADDRESS__)
    // Rabbit Hill's field of riders at 100 ticks a frame takes seconds a frame there; the
    // other tests here drive the same menus in a sanitizer build.
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    Program p;
    ASSERT_TRUE(p.start({"--print-orientation", "--warp", "--nosound"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    sleep_ms(500);
    p.tap(XK_Return); // "New Race"
    p.tap(XK_Down);   // "Start"
    p.tap(XK_Return);
    Orientation first;
    ASSERT_TRUE(new_race(p, &first, 30)) << "no race started from New Race";
    // Rabbit Hill's gates: the player (gate 20) stands near the course's start.
    EXPECT_NEAR(first.p[0], 585, 60);
    EXPECT_NEAR(first.p[2], 1034, 60);
    // After the gate drops (13 to 15 s), the throttle moves the rider.
    Orientation dropped;
    while (p.orientation(&dropped, 30) && dropped.t < 16) {
    }
    Orientation last = ride(p, 8);
    EXPECT_GT(last.t, 20) << "the race clock did not run";
    EXPECT_GT(distance(first, last), 30) << "holding the throttle did not move the rider\n" << p.file(p.err_path);

    // Esc opens the main menu over the race and stops it; Quit, then any key.
    p.tap(XK_Escape, 800);
    Orientation paused1, paused2;
    ASSERT_TRUE(p.latest(&paused1, 5));
    sleep_ms(800);
    ASSERT_TRUE(p.latest(&paused2, 5));
    EXPECT_EQ(paused1.t, paused2.t) << "the race ran on under the menu";
    for (int i = 0; i < 8; i++)
        p.tap(XK_Down, 250);
    p.tap(XK_Return, 800);
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "Quit ended the program without asking";
    p.tap(XK_a, 0);
    ASSERT_TRUE(p.wait_exit(20)) << "any key on the quit screen did not end the program";
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.file(p.log_path).find("Deallocating bikes"), std::string::npos);
}

TEST_F(MenuPlay, TimeTrialThenSigtermShutsDownAtOnce)
{
    Program p;
    ASSERT_TRUE(p.start({"--print-orientation", "--warp", "--nosound"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    sleep_ms(500);
    for (int i = 0; i < 3; i++)
        p.tap(XK_Down, 250); // "Time Trial"
    p.tap(XK_Return);
    p.tap(XK_Down); // "Start"
    p.tap(XK_Return);
    Orientation first;
    ASSERT_TRUE(p.latest(&first, 30)) << "no time trial started";
    Orientation last = ride(p, 8);
    // A standing start spins the wheel before it grips; how far it gets depends on the frames
    // the machine gives it, but a rider left standing moves not at all.
    EXPECT_GT(distance(first, last), 10) << "holding the throttle did not move the rider";

    double sent = now_seconds();
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.wait_exit(5)) << "SIGTERM did not end the program";
    EXPECT_LT(now_seconds() - sent, kShutdownBound) << "the shutdown took too long";
    EXPECT_EQ(p.status, 0);
    std::string log = p.file(p.log_path);
    EXPECT_NE(log.find("shutting down"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(log.find("Finished deallocating bikes"), std::string::npos);
}

TEST_F(MenuPlay, TrackOptionStartsOnTestFlatAndLeftTurnsLeft)
{
    Program p;
    // Paced at eight frames a second of race time: keys land where the lines say.
    ASSERT_TRUE(p.start({"--track", "testflat", "--print-orientation", "--lock-fps", "8", "--nosound"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    Orientation robot;
    ASSERT_TRUE(p.orientation(&robot, 30));
    // Test Flat's gates stand 120 ft south of its centre (256, 256).
    EXPECT_NEAR(robot.p[0], 256, 20);
    EXPECT_NEAR(robot.p[2], 136, 20);
    sleep_ms(1000);
    // A time trial on the same track starts at once; the clock jumps to 300 s.
    for (int i = 0; i < 3; i++)
        p.tap(XK_Down, 250);
    p.tap(XK_Return);
    p.tap(XK_Down);
    p.tap(XK_Return);
    Orientation first;
    double end = now_seconds() + 30;
    while (now_seconds() < end && p.orientation(&first, 5) && first.t < 299) {
    }
    ASSERT_GE(first.t, 299) << "no time trial started";
    EXPECT_LT(std::hypot(first.p[0] - 256, first.p[2] - 256), 140) << "the time trial left Test Flat";
    Orientation straight = ride(p, 3);
    Orientation turned = ride(p, 2, XK_Left);
    EXPECT_GT(distance(first, straight), 10) << "the rider did not ride";
    // Left of the heading is minus the camera's right axis.
    double dx = turned.p[0] - straight.p[0], dz = turned.p[2] - straight.p[2];
    double to_right = dx * straight.x[0] + dz * straight.x[2];
    EXPECT_LT(to_right, -2) << "holding Left did not turn the bike left: " << straight.t << " (" << straight.p[0]
                            << ", " << straight.p[2] << ") to " << turned.t << " (" << turned.p[0] << ", "
                            << turned.p[2] << ")";
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.wait_exit(5));
    EXPECT_EQ(p.status, 0);
}

// The first points series of the list, from the debug log's "series <path> (<name>)" lines.
std::string first_series_path(const std::string& log)
{
    size_t at = log.find("series @");
    if (at == std::string::npos)
        return "";
    size_t end = log.find(' ', at + 8);
    return log.substr(at + 8, end - at - 8);
}

TEST_F(MenuPlay, PointsSeriesEnterNextEventStartsItsFirstEvent)
{
    Program p;
    ASSERT_TRUE(p.start({"--track", "testflat", "--print-orientation", "--warp", "--nosound", "--debug"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    std::string series = first_series_path(p.file(p.log_path));
    // The shipped series: both open at Rabbit Hill, against 5 and 9 numbered robots.
    int robots = series == "sprint.series" ? 5 : series == "championship.series" ? 9 : -1;
    ASSERT_GT(robots, 0) << "unexpected first series '" << series << "'";
    Orientation before;
    ASSERT_TRUE(p.latest(&before, 30));
    ASSERT_LT(std::hypot(before.p[0] - 256, before.p[2] - 256), 200) << "the run did not start on Test Flat";
    sleep_ms(300);
    p.tap(XK_Down, 250);
    p.tap(XK_Down, 250);
    p.tap(XK_Return); // "Points Series"
    p.tap(XK_Down);   // the first series
    p.tap(XK_Return);
    p.tap(XK_Down);   // "Enter Next Event"
    p.tap(XK_Return);
    Orientation first;
    ASSERT_TRUE(new_race(p, &first, 30)) << "no race started from the standings screen";
    // Rabbit Hill's start, far from Test Flat's 512 ft square.
    EXPECT_NEAR(first.p[0], 585, 150);
    EXPECT_NEAR(first.p[2], 1034, 150);

    // Leaving mid-race records the race: one line over the field, the robots placed by the
    // live order (each of them found in the race by its number), the player, without a
    // finish, last.
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.wait_exit(10));
    EXPECT_EQ(p.status, 0);
    std::string line = p.file(p.home + "/Kestrel/" + series + "_standings");
    ASSERT_FALSE(line.empty()) << "no standings written\n" << p.file(p.log_path);
    std::istringstream in(line);
    std::vector<int> positions;
    for (int v; in >> v;)
        positions.push_back(v);
    ASSERT_EQ((int)positions.size(), robots + 1) << line;
    EXPECT_EQ(positions[robots], robots + 1) << line;
    std::vector<int> sorted(positions.begin(), positions.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < robots; i++)
        EXPECT_EQ(sorted[i], i + 1) << "the series' robots were not the field: " << line;
}

// One raw video frame from the program's stdout ("P6\n%d %d\n255\n" and the rows top first).
struct VideoFrame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

bool read_exact(Program& p, std::string* into, size_t n, double end)
{
    while (p.buffer.size() < n) {
        double left = end - now_seconds();
        pollfd pf = {p.out, POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, (int)(left * 1000) + 1) <= 0)
            return false;
        char chunk[1 << 16];
        ssize_t got = read(p.out, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        p.buffer.append(chunk, (size_t)got);
    }
    *into = p.buffer.substr(0, n);
    p.buffer.erase(0, n);
    return true;
}

bool next_frame(Program& p, VideoFrame* f, double timeout)
{
    double end = now_seconds() + timeout;
    std::string head;
    // The header is short: read up to the third line end.
    while (std::count(p.buffer.begin(), p.buffer.end(), '\n') < 3) {
        std::string more;
        if (!read_exact(p, &more, p.buffer.size() + 1, end))
            return false;
        p.buffer = more + p.buffer;
    }
    size_t a = p.buffer.find('\n'), b = p.buffer.find('\n', a + 1), c = p.buffer.find('\n', b + 1);
    if (p.buffer.compare(0, 2, "P6") != 0 || sscanf(p.buffer.c_str() + a + 1, "%d %d", &f->width, &f->height) != 2)
        return false;
    p.buffer.erase(0, c + 1);
    std::string pixels;
    if (!read_exact(p, &pixels, (size_t)f->width * f->height * 3, end))
        return false;
    f->rgb.assign(pixels.begin(), pixels.end());
    return true;
}

// The share of pixels of a rectangle that pass a test.
template <class Test>
double share(const VideoFrame& f, int x0, int y0, int x1, int y1, Test test)
{
    int n = 0, all = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, all++)
            n += test(f.at(x, y)) ? 1 : 0;
    return all ? (double)n / all : 0;
}

TEST_F(MenuPlay, HudPartsWhereTheyBelong)
{
    Program p;
    ASSERT_TRUE(p.start({"--track", "testflat", "--record-video", "--lock-fps", "8", "--nosound"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    VideoFrame f;
    ASSERT_TRUE(next_frame(p, &f, 30));
    // Close the main menu, so its backdrop no longer dims the picture.
    sleep_ms(500);
    p.tap(XK_Escape, 1500);
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(next_frame(p, &f, 30));
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    // Tachometer, bottom right (side 0.4668 of the half height: 112 pixels): the dark face.
    double dial = share(f, 540, 380, 628, 468, [](const unsigned char* c) { return c[0] < 70 && c[1] < 70 && c[2] < 80; });
    EXPECT_GT(dial, 0.4) << "no dial at the bottom right";
    // Pitboard, bottom left (149 pixels): the light board with dark text on it.
    auto light = [](const unsigned char* c) { return c[0] > 200 && c[1] > 190 && c[2] > 160; };
    auto dark = [](const unsigned char* c) { return c[0] < 90 && c[1] < 90 && c[2] < 90; };
    EXPECT_GT(share(f, 10, 370, 140, 450, light), 0.5) << "no pitboard at the bottom left";
    double text = share(f, 55, 370, 140, 440, dark);
    EXPECT_GT(text, 0.01) << "no text on the pitboard";
    EXPECT_LT(text, 0.5);
    // The "L1 P1"-style line is taller than the number above it: rows with dark pixels
    // in two bands.
    EXPECT_GT(share(f, 55, 395, 140, 415, dark), 0.02) << "no place line on the pitboard";
    // Map, top right (112 pixels): the course's colour.
    double course = share(f, 528, 0, 640, 112, [](const unsigned char* c) {
        return std::abs(c[0] - 235) < 25 && std::abs(c[1] - 220) < 25 && std::abs(c[2] - 190) < 25;
    });
    EXPECT_GT(course, 0.02) << "no map at the top right";
    kill(p.pid, SIGTERM);
    p.wait_exit(5);
}

TEST_F(MenuPlay, CloseButtonAsksFirst)
{
    Program p;
    ASSERT_TRUE(p.start({"--track", "testflat", "--lock-fps", "8", "--nosound"}));
    ASSERT_TRUE(p.find_window(30)) << "no window";
    ASSERT_TRUE(p.wait_log("Main loop", 60));
    sleep_ms(500);
    // What a window manager sends for the close button.
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = p.window;
    e.xclient.message_type = XInternAtom(p.display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(p.display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(p.display, p.window, False, NoEventMask, &e);
    XSync(p.display, False);
    EXPECT_FALSE(p.wait_exit(2)) << "the close button ended the program without the quit screen";
    p.tap(XK_a, 0);
    ASSERT_TRUE(p.wait_exit(20)) << "a key on the quit screen did not end the program";
    EXPECT_EQ(p.status, 0);
}

TEST(NoDisplay, ExitsWithOneLine)
{
    Program p;
    ASSERT_TRUE(p.start({"--nosound"}, false));
    ASSERT_TRUE(p.wait_exit(20));
    EXPECT_EQ(p.status, 1);
    std::string err = p.file(p.err_path);
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

} // namespace
