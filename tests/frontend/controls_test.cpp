// Capture and the controls rows' texts, on a window record that is never opened with
// fake devices; and capture of a virtual pad's stick on a real window.
#include "frontend/controls.h"

#include "engine/widget.h"
#include "frontend/front_link.h"
#include "platform/fake_input_device.h"
#include "platform/quil_event.h"
#include "platform/quil_input.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "platform/quil_window.h"
#include "platform/x_input_turn.h"
#include "race/controls.h"
#include "race/race_front.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <cstdlib>

namespace {

// Follows a binding from the start of capture to the text in its row. menu_watch_axes makes the
// binding current and opens a handle for each named axis it can use; after that either a key event
// or a polling step that finds a stick pushed far enough fills the binding and ends the capture.
// Ending it clears menu_capture_binding and closes the watch handles, which the tests follow
// through the pad's axis_users count. The capture state is global, so a test has to finish or end
// its capture before the devices go away.
KeyBinding blank_binding() { return {"Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}}; }

TEST(ControlsText, RowTexts)
{
    KeyBinding b = blank_binding();
    char out[64];
    menu_control_value(&b, out, (int)sizeof out);
    EXPECT_STREQ(out, "None");
    // "(k)" marks a key name, while two numbers in brackets mark an axis with its low and high
    // limits. Each parse replaces what the binding held before.
    controls_parse_binding(&b, "(k)Page Up");
    menu_control_value(&b, out, (int)sizeof out);
    EXPECT_STREQ(out, "Page Up");
    // The direction comes from the limits: 0.9375 lies above 0.0625, so the row says Positive. The
    // negated pair below runs downwards and says Negative.
    controls_parse_binding(&b, "(0.0625,0.9375)Pad axis 1");
    menu_control_value(&b, out, (int)sizeof out);
    EXPECT_STREQ(out, "Pad axis 1 (Positive)");
    controls_parse_binding(&b, "(-0.0625,-0.9375)Pad axis 1");
    menu_control_value(&b, out, (int)sizeof out);
    EXPECT_STREQ(out, "Pad axis 1 (Negative)");
}

struct CaptureTest : ::testing::Test {
    QuilWindow* window = new QuilWindow();
    // The fake devices are given the addresses of these records, so a test moves a stick by
    // writing to values and reads back how often the device was acquired and released.
    FakeDeviceState pad_state = {}, cursor_state = {};
    QuilDevice* pad = nullptr;
    KeyBinding binding = blank_binding();

    void SetUp() override
    {
        fake_device_add(window, "cursor", 2, 0, &cursor_state);  // not in the axis list
        pad = fake_device_add(window, "Pad", 3, 4, &pad_state);
        quil_add_axis_name(window, "Pad axis 0");
        quil_add_axis_name(window, "Pad axis 1");
        quil_add_axis_name(window, "Pad axis 2");
        quil_add_axis_name(window, "Gone axis 0");  // its device has left: fails to open
        // The name list ends with a null entry, and the four names before it give the capture
        // count of 4.
        window->axis_names.push_back(nullptr);
        // Starts bound to a key, so a test can tell a binding that was kept from one that was
        // replaced or emptied.
        controls_parse_binding(&binding, "(k)x");
        controls_bind(window, &binding);
    }

    // The order matters: ending the capture and unbinding give back their axis handles while the
    // devices still exist, and the devices are closed before the window that lists them is
    // deleted. Many tests have already finished their capture by now, so ending it again must do
    // no harm.
    void TearDown() override
    {
        menu_capture_end();
        controls_unbind(&binding);
        quil_close_devices(window);
        delete window;
    }
};

TEST_F(CaptureTest, KeyPressBindsTheKey)
{
    EXPECT_EQ(binding.key_code, 0x102d);
    menu_watch_axes(window, &binding);
    ASSERT_EQ(menu_capture_binding, &binding);
    EXPECT_EQ(menu_capture_axis_count, 4);
    // One acquire serves all three of the pad's axes; the separate handles are counted in
    // axis_users.
    EXPECT_EQ(pad_state.acquires, 1);
    EXPECT_EQ(pad->axis_users, 3);
    // An axis that fails to open keeps its slot as null, so an index in this array still matches
    // the same index in the name list.
    EXPECT_EQ(menu_capture_axes[3], nullptr);
    char out[64];
    menu_control_value(&binding, out, (int)sizeof out);
    EXPECT_STREQ(out, "<<PRESS A KEY>>");

    // Events come through the window's ring as they would from the pump.
    quil_push_event_now(&window->events, 0x1148, 0);   // a release: ignored
    quil_push_event_now(&window->events, 'q', 1);      // a typed character: no name
    quil_push_event_now(&window->events, 0x1148, 1);   // Up
    uint32_t code;
    int pressed;
    long s, us;
    // Stops as soon as the binding is made, so later events would stay in the ring instead of
    // reaching a finished capture.
    while (menu_capture_binding && quil_pop_event(&window->events, &code, &pressed, &s, &us))
        menu_capture_event(window, (int)code, pressed);

    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_EQ(binding.key_code, 0x1148);
    EXPECT_STREQ(binding.key_name, quil_key_name(window, 0x1148));
    EXPECT_EQ(binding.axis_name, nullptr);
    EXPECT_EQ(pad->axis_users, 0);
    // The device is released once, when the last of its three handles is closed.
    EXPECT_EQ(pad_state.releases, 1);
    EXPECT_EQ(menu_capture_axes, nullptr);
}

TEST_F(CaptureTest, EscKeepsTheBinding)
{
    menu_watch_axes(window, &binding);
    // Esc is treated as cancel, not as a key to bind: the capture ends and its handles close, but
    // the binding is not touched.
    menu_capture_event(window, 0x1001, 1);
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_STREQ(binding.key_name, "x");
    EXPECT_EQ(binding.key_code, 0x102d);
    EXPECT_EQ(pad->axis_users, 0);
    char out[64];
    menu_control_value(&binding, out, (int)sizeof out);
    EXPECT_STREQ(out, "x");
}

TEST_F(CaptureTest, ButtonsAndMouseBind)
{
    menu_watch_axes(window, &binding);
    // A pad's buttons are numbered from its base code, so base + 2 is "Pad button 2".
    menu_capture_event(window, (int)pad->code + 2, 1);
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_STREQ(binding.key_name, "Pad button 2");
    EXPECT_EQ(binding.key_code, (int)pad->code + 2);
    menu_watch_axes(window, &binding);
    menu_capture_event(window, 0x2000, 1);
    EXPECT_STREQ(binding.key_name, "Mouse Left");
}

TEST_F(CaptureTest, StickPushedPastHalfBindsTheAxis)
{
    menu_watch_axes(window, &binding);
    // Half of the range is 0x4000, or 16384, so neither 16000 nor -15000 is enough.
    pad_state.values[1] = 16000;  // below half: nothing yet
    pad_state.values[2] = -15000;
    menu_capture_step();
    ASSERT_EQ(menu_capture_binding, &binding);
    // Both axes are now past half. Size decides, not sign or order: 30000 beats 20000, so axis 2
    // wins although axis 1 comes first in the list.
    pad_state.values[2] = -30000;  // the furthest
    pad_state.values[1] = 20000;
    menu_capture_step();
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_EQ(binding.key_name, nullptr);
    EXPECT_EQ(binding.key_code, 0);
    EXPECT_STREQ(binding.axis_name, "Pad axis 2");
    ASSERT_NE(binding.axis, nullptr);
    EXPECT_EQ(binding.axis->axis, 2);
    // The three watch handles are closed and the binding has opened one of its own.
    EXPECT_EQ(pad->axis_users, 1);  // only the binding's handle is left
    EXPECT_EQ(binding.axis_low, -0.0625f);
    EXPECT_EQ(binding.axis_high, -0.9375f);
    char out[64];
    menu_control_value(&binding, out, (int)sizeof out);
    EXPECT_STREQ(out, "Pad axis 2 (Negative)");
    // Fully over lies beyond the high limit of -0.9375, and the value still comes out as exactly
    // 1: it is capped there, and a negative direction gives a positive result.
    pad_state.values[2] = -0x7fff;
    EXPECT_EQ(controls_axis_value(&binding, quil_read_axis(binding.axis)), 1.0f);

    // Rebinding to a key closes the axis.
    menu_watch_axes(window, &binding);
    menu_capture_event(window, 0x1039, 1);
    EXPECT_EQ(binding.axis, nullptr);
    EXPECT_EQ(pad->axis_users, 0);
}

TEST_F(CaptureTest, OffCentreAxesAreIgnored)
{
    // One more than 0x4000, so this axis gets no handle and stays unwatched for the whole capture:
    // pushing it fully over later binds nothing. The other two are still watched, hence 2 users.
    pad_state.values[0] = 0x4001;  // a stick held over when capture starts
    menu_watch_axes(window, &binding);
    EXPECT_EQ(menu_capture_axes[0], nullptr);
    EXPECT_NE(menu_capture_axes[1], nullptr);
    EXPECT_EQ(pad->axis_users, 2);
    pad_state.values[0] = 0x7fff;
    menu_capture_step();
    EXPECT_EQ(menu_capture_binding, &binding);
    pad_state.values[1] = 0x7fff;
    menu_capture_step();
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_STREQ(binding.axis_name, "Pad axis 1");
    EXPECT_EQ(binding.axis_low, 0.0625f);
    EXPECT_EQ(binding.axis_high, 0.9375f);
    char text[64];
    // The saved form holds the limits with six decimals, in the same bracketed layout that
    // controls_parse_binding reads.
    controls_format_binding(&binding, text, (int)sizeof text);
    EXPECT_STREQ(text, "(0.062500,0.937500)Pad axis 1");
}

TEST_F(CaptureTest, ExactlyCentreLimitIsWatched)
{
    // The limit itself still counts as centred, in both directions; only a value beyond it keeps
    // an axis from being watched.
    pad_state.values[0] = 0x4000;
    pad_state.values[1] = -0x4000;
    menu_watch_axes(window, &binding);
    EXPECT_NE(menu_capture_axes[0], nullptr);
    EXPECT_NE(menu_capture_axes[1], nullptr);
}

TEST_F(CaptureTest, WatchingAgainEndsTheFirstCapture)
{
    KeyBinding other = blank_binding();
    menu_watch_axes(window, &binding);
    // Starting again without ending the first capture must not leak its handles: the count stays
    // at 3 instead of growing to 6.
    menu_watch_axes(window, &other);
    EXPECT_EQ(menu_capture_binding, &other);
    EXPECT_EQ(pad->axis_users, 3);  // the first capture's handles are closed
}

// The main loop hands every event to a capture in progress and steps it through race_front.
TEST_F(CaptureTest, TheRaceReachesCaptureThroughItsTable)
{
    EXPECT_EQ(race_front.menu_capture_event(window, 0x1148, 1), 0);  // not linked: no capture
    widget_register_clear();
    front_link_race();
    menu_watch_axes(window, &binding);
    // A result of 1 means the capture used up the event, even when it binds nothing. Otherwise a
    // key released or typed during capture would also act on the race.
    EXPECT_EQ(race_front.menu_capture_event(window, 0x1148, 0), 1);  // a release is taken too
    EXPECT_EQ(race_front.menu_capture_event(window, 'q', 1), 1);     // and a nameless code
    EXPECT_EQ(menu_capture_binding, &binding);
    pad_state.values[0] = 30000;
    race_front.menu_capture_step();
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_STREQ(binding.axis_name, "Pad axis 0");
    // With no capture the event is the race's and the binding stays.
    EXPECT_EQ(race_front.menu_capture_event(window, 0x1148, 1), 0);
    EXPECT_STREQ(binding.axis_name, "Pad axis 0");
    menu_watch_axes(window, &binding);
    // Ends the second capture without a choice. The binding keeps the axis it already had,
    // together with the handle it holds.
    race_front.menu_capture_end();
    EXPECT_EQ(menu_capture_binding, nullptr);
    EXPECT_EQ(pad->axis_users, 1);  // only the binding's handle is left
    // The table is global, so it is emptied again; this test itself expects an unlinked table when
    // it begins.
    widget_register_clear();
    race_front_clear();
}

// A real window with a virtual pad: the stick moved through SDL is captured.
TEST(CaptureWindow, VirtualStickIsCaptured)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no DISPLAY";
    // The display may not be up yet, so connecting is tried up to 50 times with a pause in
    // between. The connection then stays open to the end, because an X server can reset itself
    // when its last client leaves.
    Display* keep_alive = nullptr;
    for (int i = 0; i < 50 && !keep_alive; i++) {
        keep_alive = XOpenDisplay(nullptr);
        if (!keep_alive)
            quil_wait(0, 100000);
    }
    ASSERT_NE(keep_alive, nullptr);
    {
        XInputTurn turn;
        // SDL normally ignores joystick input while the program has no focused window, and the
        // test window may never get the focus. The hint is set before the joystick subsystem
        // starts.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        SDL_VirtualJoystickDesc desc;
        // Clears the optional fields, callbacks included, so that SDL does not call through stray
        // pointers.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.naxes = 2;
        desc.nbuttons = 2;
        desc.name = "Wheel Pad";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* stick = SDL_JoystickOpen(index);
        ASSERT_NE(stick, nullptr);
        // Pushed over before the capture starts: 30000 is past 0x4000, so axis 0 gets no handle
        // below.
        SDL_JoystickSetVirtualAxis(stick, 0, 30000);  // held over: never chosen
        QuilWindow* window = quil_open_gl_window("Kestrel", 320, 240, 16, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        KeyBinding b = blank_binding();
        menu_watch_axes(window, &b);
        ASSERT_EQ(menu_capture_axis_count, 2);
        EXPECT_EQ(menu_capture_axes[0], nullptr);
        // Only the held stick is off centre and it is not watched, so this step must leave the
        // capture running.
        menu_capture_step();
        EXPECT_EQ(menu_capture_binding, &b);
        SDL_JoystickSetVirtualAxis(stick, 1, 32767);
        menu_capture_step();
        EXPECT_EQ(menu_capture_binding, nullptr);
        // The blank in the device name "Wheel Pad" is dropped when the axis name is built.
        EXPECT_STREQ(b.axis_name, "WheelPad axis 1");
        EXPECT_FLOAT_EQ(controls_axis_value(&b, quil_read_axis(b.axis)), 1.0f);
        // Taken down in reverse: the binding's axis handle first, then the window, the stick, the
        // virtual device and finally the joystick subsystem.
        controls_unbind(&b);
        quil_close_gl_window(window);
        SDL_JoystickClose(stick);
        SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    XCloseDisplay(keep_alive);
}

}  // namespace
