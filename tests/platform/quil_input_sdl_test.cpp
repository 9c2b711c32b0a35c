// The devices of a real window on the X server: SDL virtual joysticks stand in for
// pads, the pointer is moved through the server.
#include "platform/quil_input.h"

#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "platform/quil_window.h"
#include "platform/x_input_turn.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What open() hands to SDL for one virtual joystick; the window's device names are derived from
// name.
struct Pad {
    const char* name;
    int axes;
    int buttons;
};

// Each test calls open() itself, because its pads and options must be in place before the window
// lists its devices. Pad state is set through the handles in pads and read back through the
// window's axes and events.
struct InputDeviceTest : ::testing::Test {
    // The test's own connection to the server. It sends the faked motion and is closed last, so
    // the server keeps a client while the window comes and goes.
    Display* keep_alive = nullptr;
    std::unique_ptr<XInputTurn> turn;
    QuilWindow* window = nullptr;
    std::vector<SDL_Joystick*> pads;  // our own handles, for setting their state

    // A skip in SetUp ends the test; one inside open() would only leave open().
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY";
    }

    // Attaches the pads, then opens the window with these options.
    void open(const std::vector<Pad>& list, const char* options = nullptr)
    {
        // Retries for about five seconds, 0.1 s apart, in case the server is still starting.
        for (int i = 0; i < 50 && !keep_alive; i++) {
            keep_alive = XOpenDisplay(nullptr);
            if (!keep_alive)
                quil_wait(0, 100000);
        }
        ASSERT_NE(keep_alive, nullptr) << "cannot reach the X server";
        turn.reset(new XInputTurn());
        if (options)
            setenv("QUIL_OPTIONS", options, 1);
        else
            unsetenv("QUIL_OPTIONS");
        quil_options_reset_for_tests();
        // The window need not have the focus for the pads to count.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Started before the window, since virtual joysticks can only be attached once the
        // subsystem runs. SDL counts the starts, and TearDown gives this one back.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        for (const Pad& p : list) {
            SDL_VirtualJoystickDesc desc;
            SDL_zero(desc);
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
            desc.naxes = (Uint16)p.axes;
            desc.nbuttons = (Uint16)p.buttons;
            desc.name = p.name;
            int index = SDL_JoystickAttachVirtualEx(&desc);
            ASSERT_GE(index, 0) << SDL_GetError();
            // Attaching yields only an index; setting axes and buttons needs an open handle.
            SDL_Joystick* j = SDL_JoystickOpen(index);
            ASSERT_NE(j, nullptr) << SDL_GetError();
            pads.push_back(j);
        }
        window = quil_open_gl_window("Kestrel", 640, 480, 16, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < 10; i++)
            quil_pump_messages(window);
    }

    void TearDown() override
    {
        // Undoes open() in reverse: first the window, then the test's handles, the virtual devices
        // and the subsystem. It also runs after a skip in SetUp, when window is still null and
        // pads is empty.
        quil_close_gl_window(window);
        for (SDL_Joystick* j : pads)
            SDL_JoystickClose(j);
        // Detaching index 0 moves the others down, so the same index is asked again.
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
            SDL_JoystickDetachVirtual(0);
        if (SDL_WasInit(SDL_INIT_JOYSTICK))
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        turn.reset();
        if (keep_alive)
            XCloseDisplay(keep_alive);
    }

    std::vector<std::string> device_names()
    {
        std::vector<std::string> names;
        for (QuilDevice* d = window->devices; d; d = d->next)
            names.push_back(d->name);
        return names;
    }

    std::vector<std::string> axis_names()
    {
        std::vector<std::string> names;
        // The list ends with a null entry and may itself be null.
        for (const char* const* n = quil_axis_names(window); n && *n; n++)
            names.push_back(*n);
        return names;
    }

    // Moves the pointer to client (x, y) through the server and lets the window see it.
    void move_pointer(int x, int y)
    {
        // The server wants screen coordinates, so the window's position is added to the client
        // position. In the call below, -1 means the pointer's current screen and the final 0 no
        // delay.
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(quil_window_handle(window), &wx, &wy);
        XTestFakeMotionEvent(keep_alive, -1, wx + x, wy + y, 0);
        // Waits until the server has handled the motion. The window hears of it on another
        // connection, so the loop below pumps for about 100 ms.
        XSync(keep_alive, False);
        for (int i = 0; i < 20; i++) {
            quil_pump_messages(window);
            quil_wait(0, 5000);
        }
    }
};

TEST_F(InputDeviceTest, PadsAreNamedByProductAndListTheirAxes)
{
    open({{"Gamepad", 2, 4}, {"Gamepad", 2, 4}, {"USB Pad 2.0", 3, 1}});
    // The list runs from the last pad back to the first. The second pad of the same name gets #2,
    // and the space and dot of the product name are dropped.
    std::vector<std::string> expected_devices = {"cursor", "USBPad20", "Gamepad#2", "Gamepad", "Mouse"};
    EXPECT_EQ(device_names(), expected_devices);
    // The axis names run the other way, in the order the pads were attached.
    std::vector<std::string> expected_axes = {"Gamepad axis 0",   "Gamepad axis 1",   "Gamepad#2 axis 0",
                                              "Gamepad#2 axis 1", "USBPad20 axis 0", "USBPad20 axis 1",
                                              "USBPad20 axis 2"};
    EXPECT_EQ(axis_names(), expected_axes);  // neither the cursor's nor the mouse's
    EXPECT_EQ(quil_resolve_alias("cursor-left"), std::string("Mouse Left"));
    EXPECT_EQ(quil_resolve_alias("mouse-x"), std::string("Mouse.axis[0]"));
    // The alias counts buttons from 1, the key index from 0.
    EXPECT_EQ(quil_resolve_alias("joystick-b-2"), std::string("Joystick2.key[1]"));
}

TEST_F(InputDeviceTest, PadAxesReadClamped)
{
    open({{"Stick", 3, 2}});
    QuilAxis* axis = quil_open_axis(window, "Stick axis 1");
    ASSERT_NE(axis, nullptr);
    // -32768 has no positive counterpart and reads as -0x7fff, which keeps the range symmetric;
    // other values pass unchanged.
    int cases[][2] = {{-32768, -0x7fff}, {32767, 0x7fff}, {1000, 1000}, {0, 0}, {-5, -5}};
    for (auto& c : cases) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(pads[0], 1, (Sint16)c[0]), 0);
        // No messages are pumped between setting and reading, so the read itself must fetch the
        // current state.
        EXPECT_EQ(quil_read_axis(axis), c[1]) << c[0];
    }
    // Three axes are numbered 0 to 2, so 3 is the first that does not exist.
    EXPECT_EQ(quil_open_axis(window, "Stick.axis[3]"), nullptr);
    quil_close_axis(axis);
}

TEST_F(InputDeviceTest, BoundPadButtonsBecomeEvents)
{
    open({{"Buttons", 1, 6}});
    int code = 0;
    ASSERT_TRUE(quil_key_code(window, &code, "Buttons button 4"));
    QuilDevice* pad = quil_find_device(window, "Buttons");
    ASSERT_NE(pad, nullptr);
    // A button's code is the code of its device plus the button's index, counted from 0.
    EXPECT_EQ(code, (int)pad->code + 4);
    EXPECT_STREQ(quil_key_name(window, code), "Buttons button 4");

    // Taken before the press, so the stamp of each event must lie between this moment and the time
    // of the check.
    int64_t before = quil_time_now_us();
    for (int press : {1, 0}) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(pads[0], 4, press ? SDL_PRESSED : SDL_RELEASED), 0);
        uint32_t got = 0;
        int pressed = -1;
        long s = 0, us = 0;
        int found = 0;
        // Tries for about 0.1 s. Events with other codes, such as those from opening the window,
        // are read and passed over.
        for (int i = 0; i < 50 && !found; i++) {
            while (!found && quil_next_event_raw(window, &got, &pressed, &s, &us))
                found = got == (uint32_t)code;
            if (!found)
                quil_wait(0, 2000);
        }
        ASSERT_TRUE(found) << "press " << press;
        EXPECT_EQ(pressed, press);
        int64_t stamp = (int64_t)s * 1000000 + us;
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, quil_time_now_us());
    }
}

TEST_F(InputDeviceTest, LargePadsAreCut)
{
    // Both counts lie just past the limits of 100 axes and 500 buttons.
    open({{"Huge", 102, 501}});
    QuilDevice* pad = quil_find_device(window, "Huge");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->axis_count, 100);
    EXPECT_EQ(pad->button_count, 500);
    EXPECT_EQ(axis_names().size(), 100u);
    // The pad does have an axis 100, but it was cut; 99 is the last that opens.
    EXPECT_EQ(quil_open_axis(window, "Huge axis 100"), nullptr);
    QuilAxis* last = quil_open_axis(window, "Huge axis 99");
    EXPECT_NE(last, nullptr);
    quil_close_axis(last);
}

TEST_F(InputDeviceTest, CursorAxesGiveClientPixels)
{
    open({});
    QuilAxis* x = quil_open_axis(window, "cursor-x");
    QuilAxis* y = quil_open_axis(window, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    move_pointer(100, 50);
    // move_pointer added the window's position, so the axis has to give the value without it.
    EXPECT_EQ(quil_read_axis(x), 100);
    EXPECT_EQ(quil_read_axis(y), 50);
    move_pointer(321, 200);
    EXPECT_EQ(quil_read_axis(x), 321);
    EXPECT_EQ(quil_read_axis(y), 200);
    quil_close_axis(x);
    quil_close_axis(y);
}

TEST_F(InputDeviceTest, MouseMotionIsReadOnce)
{
    open({});
    move_pointer(100, 100);
    move_pointer(110, 105);  // SDL's first motion in a window carries no delta
    // Opened after the first moves, so only the next one counts: 110 to 140 is 30, and 105 to 95
    // is -10.
    QuilAxis* x = quil_open_axis(window, "mouse-x");
    QuilAxis* y = quil_open_axis(window, "mouse-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    move_pointer(140, 95);
    EXPECT_EQ(quil_read_axis(x), 30);
    // A read takes the motion gathered so far and leaves zero. The axes are kept apart: two reads
    // of x do not use up the motion of y.
    EXPECT_EQ(quil_read_axis(x), 0);
    EXPECT_EQ(quil_read_axis(y), -10);
    EXPECT_EQ(quil_read_axis(y), 0);
    quil_close_axis(x);
    quil_close_axis(y);
}

TEST_F(InputDeviceTest, WithoutDinputOnlyTheCursorRemains)
{
    open({{"Gamepad", 2, 2}}, "[dinput:off]");
    EXPECT_EQ(device_names(), std::vector<std::string>{"cursor"});
    EXPECT_TRUE(axis_names().empty());
    // With no mouse device the alias is not set up, and the name comes back as given.
    EXPECT_STREQ(quil_resolve_alias("mouse-x"), "mouse-x");
    EXPECT_EQ(quil_open_axis(window, "mouse-x"), nullptr);
    QuilAxis* cursor = quil_open_axis(window, "cursor-x");
    EXPECT_NE(cursor, nullptr);
    quil_close_axis(cursor);
    int code = 0;
    // The cursor's key names do not depend on the option.
    EXPECT_TRUE(quil_key_code(window, &code, "cursor-right"));
    EXPECT_EQ(code, 0x2002);
}

TEST_F(InputDeviceTest, SticksOnlyLeavesOutTheMouse)
{
    open({{"Gamepad", 2, 2}}, "[dinputsticksonly:on]");
    std::vector<std::string> expected = {"cursor", "Gamepad"};
    EXPECT_EQ(device_names(), expected);
}

TEST_F(InputDeviceTest, LayoutKeyNamesBindBack)
{
    open({});
    // Every scan code must have a name that leads back to the same code, so no two codes may share
    // a name.
    for (int scan = 0; scan < QUIL_SCAN_CODES; scan++) {
        int code = 0x1000 + scan, back = 0;
        const char* name = quil_key_name(window, code);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(quil_key_code(window, &back, name)) << name;
        EXPECT_EQ(back, code) << std::hex << code << " '" << name << "'";
    }
}

}  // namespace
