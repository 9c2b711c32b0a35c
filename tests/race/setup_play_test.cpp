// The setup screens played through real X input: what they change is in "@config" after
// Quit and in force at the next start, which also remembers the "--track" of the first.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/x_input_turn.h"
#include "race/program_driver.h"

namespace {

struct SetupPlay : ::testing::Test {
    std::unique_ptr<XInputTurn> turn;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        turn.reset(new XInputTurn());
    }
};

// The settle after a move within a screen, for runs at their own frame rate.
const int kMove = kFrameSettle / 3;

// A tap whose settle keeps reading stdout, so that a program printing every frame never
// blocks on a full pipe.
void tap_reading(Program& p, KeySym sym, int settle_ms)
{
    p.key_down(sym, true);
    sleep_ms(40);
    p.key_down(sym, false);
    double end = now_seconds() + settle_ms * 0.001;
    std::string ignored;
    while (now_seconds() < end)
        p.line(&ignored, 0.02);
}

// Opens the main menu from a closed menu and quits through the quit screen.
void quit_from_menu(Program& p)
{
    tap_reading(p, XK_Escape, 600);
    for (int i = 0; i < 8; i++)
        tap_reading(p, XK_Down, kMove);
    tap_reading(p, XK_Return, 600);
    tap_reading(p, XK_a, 0);
}

TEST_F(SetupPlay, ChangesAreSavedAndInForceAtTheNextStart)
{
    Program first;
    ASSERT_TRUE(first.start({"--track", "testflat", "--nosound"}));
    ASSERT_TRUE(first.find_window(30)) << "no window";
    ASSERT_TRUE(first.wait_log("Main loop", 60));
    sleep_ms(500);
    // Graphics/Sound Setup, "Field Of View" three steps up.
    for (int i = 0; i < 6; i++)
        first.tap(XK_Down, kMove);
    first.tap(XK_Return, 600);
    for (int i = 0; i < 10; i++)
        first.tap(XK_Down, kMove);
    for (int i = 0; i < 3; i++)
        first.tap(XK_Right, kMove);
    // Back to the main menu, Bike Setup, "Automatic Shifting" to "No".
    first.tap(XK_Escape, 600);
    first.tap(XK_Escape, 600);
    for (int i = 0; i < 5; i++)
        first.tap(XK_Down, kMove);
    first.tap(XK_Return, 600);
    for (int i = 0; i < 19; i++)
        first.tap(XK_Down, kMove);
    first.tap(XK_Right, kMove);
    first.tap(XK_Escape, 600);
    quit_from_menu(first);
    ASSERT_TRUE(first.wait_exit(20)) << "Quit did not end the program";
    EXPECT_EQ(first.status, 0);
    std::string config = first.file(first.home + "/Kestrel/config");
    EXPECT_NE(config.find("\nfov=113.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nauto_shift=No\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\ntrack=testflat\n"), std::string::npos) << config;

    // The next start, without "--track": a time trial races on the remembered track (its
    // clock starts at 300 s), and the field of view goes on from 113.
    Program second;
    ASSERT_TRUE(second.start({"--print-orientation", "--nosound"}, true, first.home));
    ASSERT_TRUE(second.find_window(30)) << "no window";
    ASSERT_TRUE(second.wait_log("Main loop", 60));
    sleep_ms(500);
    for (int i = 0; i < 3; i++)
        second.tap(XK_Down, kMove);
    second.tap(XK_Return, 600);
    second.tap(XK_Down, kMove);
    second.tap(XK_Return, 600);
    Orientation o;
    double end = now_seconds() + 30;
    while (now_seconds() < end && second.orientation(&o, 5) && o.t < 299) {
    }
    ASSERT_GE(o.t, 299) << "no time trial started";
    EXPECT_LT(std::hypot(o.p[0] - 256, o.p[2] - 256), 140) << "the time trial is not on Test Flat";
    tap_reading(second, XK_Escape, 600);
    for (int i = 0; i < 6; i++)
        tap_reading(second, XK_Down, kMove);
    tap_reading(second, XK_Return, 600);
    for (int i = 0; i < 10; i++)
        tap_reading(second, XK_Down, kMove);
    tap_reading(second, XK_Right, kMove);
    tap_reading(second, XK_Escape, 600);
    quit_from_menu(second);
    ASSERT_TRUE(second.wait_exit(20)) << "Quit did not end the program";
    EXPECT_EQ(second.status, 0);
    config = second.file(second.home + "/Kestrel/config");
    EXPECT_NE(config.find("\nfov=114.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nauto_shift=No\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\ntrack=testflat\n"), std::string::npos) << config;
}

} // namespace
