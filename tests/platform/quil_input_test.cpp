// Key names, binding texts and the device list, on a window record that is never
// opened and devices whose operations only count their calls.
#include "platform/quil_input.h"

#include "platform/quil_event.h"
#include "platform/quil_log.h"
#include "platform/quil_window.h"
#include "platform/fake_input_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FakeDeviceState* fake(QuilDevice* d) { return fake_state(d); }

// Each test gets its own window and room for up to four fake devices. The states sit in the
// fixture, not in the devices, so a test can still read a call count after the devices are
// destroyed.
struct InputTest : ::testing::Test {
    QuilWindow* window = new QuilWindow();
    FakeDeviceState states[4] = {};
    int added = 0;

    // Every call hands the next slot of states to the new device, so a test may call this at most
    // four times.
    QuilDevice* add(const char* instance, int axes, int buttons)
    {
        return fake_device_add(window, instance, axes, buttons, &states[added++]);
    }

    void TearDown() override
    {
        // The device list hangs off the window, so it is closed before the window is deleted. A
        // test may already have closed it, in which case this call meets a null list.
        quil_close_devices(window);
        delete window;
    }

    // Folds a refused binding into -1, so a table can list failures next to real codes: "0x1c"
    // gives 0x101c, "0x200" gives -1.
    int code_of(const char* binding)
    {
        int code = -1;
        return quil_key_code(window, &code, binding) ? code : -1;
    }
};

TEST_F(InputTest, EveryKeyCodeNameBindsBackToItsCode)
{
    // Every scan code must have a name, even one that no table lists. Such a code falls back to
    // its hex text, as 0x1056 does with "0x56", and that text binds again.
    for (int scan = 0; scan < QUIL_SCAN_CODES; scan++) {
        int code = 0x1000 + scan;
        const char* name = quil_key_name(window, code);
        ASSERT_NE(name, nullptr) << std::hex << code;
        EXPECT_EQ(code_of(name), code) << std::hex << code << " '" << name << "'";
    }
    // These codes lie outside the scan code range: 0xdead is bound as "close", 0x2000 and 0x2002
    // as the left and right mouse buttons.
    for (int code : {0xdead, 0x2000, 0x2001, 0x2002})
        EXPECT_EQ(code_of(quil_key_name(window, code)), code) << std::hex << code;
}

TEST_F(InputTest, DeviceButtonNamesBindBack)
{
    // The blank is dropped from the device name, so bindings say "GamePad". A button's code is the
    // device code plus its index, and 11 is the last of the twelve.
    QuilDevice* pad = add("Game Pad", 2, 12);
    for (int button : {0, 3, 11}) {
        const char* name = quil_key_name(window, (int)pad->code + button);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), "GamePad button " + std::to_string(button));
        EXPECT_EQ(code_of(name), (int)pad->code + button);
    }
}

TEST_F(InputTest, FixedKeyNames)
{
    // Key names ignore case and treat '_' as a blank, but blanks are neither trimmed nor merged. A
    // hex binding is added to 0x1000, so "0x1ff" gives 0x11ff; "0x200" is out of range, and a
    // stray character after the digits refuses the whole text.
    struct Case {
        const char* binding;
        int code;
    } cases[] = {
        {"keypad enter", 0x111c}, {"KEYPAD_ENTER", 0x111c}, {"Keypad Enter", 0x111c},
        {"0x1c", 0x101c},         {"0x1ff", 0x11ff},        {"0x0", 0x1000},
        {"0x200", -1},            {"0x", -1},               {"0x1g", -1},
        {"0x-1", -1},             {"0x1c ", -1},            {"Esc", 0x1001},
        {"esc", 0x1001},          {"page_up", 0x1149},      {"PAGE UP", 0x1149},
        {"Page  Up", -1},         {" up", -1},              {"Mouse Left", 0x2000},
        {"mouse_right", 0x2002},  {"close", 0xdead},        {"right ctrl", 0x111d},
        {"\\", 0x102b},           {" ", 0x1039},            {"x", 0x102d},
        {"", -1},                 {"No Such Key", -1},      {nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.binding), c.code) << (c.binding ? c.binding : "(null)");
}

TEST_F(InputTest, SystemNamesComeFirstAndKeepTheFirstOfDuplicates)
{
    // The call takes no window, so these names outlast the fixture. They must be put back at the
    // end or later tests would see this layout.
    quil_fill_system_key_names([](int scan) -> const char* {
        switch (scan) {
        case 0x1c: return "Return";
        case 0x1e: return "Q";  // a French layout: the A key types Q
        case 0x10: return "Q";
        default: return nullptr;
        }
    });
    EXPECT_EQ(code_of("Return"), 0x101c);
    EXPECT_STREQ(quil_key_name(window, 0x101c), "Return");
    EXPECT_EQ(code_of("Enter"), 0x101c);  // the table still binds
    EXPECT_EQ(code_of("Q"), 0x1010);  // the lower scan code keeps the name
    // The duplicate that lost its name reads as an empty string, not as null.
    EXPECT_STREQ(quil_system_key_name(0x1e), "");
    EXPECT_STREQ(quil_key_name(window, 0x101e), "A");  // from the table, so it binds back
    EXPECT_EQ(code_of("A"), 0x101e);
    // This code has neither a system name nor a table name, which leaves the hex form.
    EXPECT_STREQ(quil_key_name(window, 0x1056), "0x56");
    quil_fill_system_key_names(quil_sdl_key_name);
}

TEST_F(InputTest, CodesWithoutNames)
{
    QuilDevice* pad = add("Pad", 0, 4);
    // 0x1200 is one past the last bindable scan code, 0x11ff. The last two take a valid code and
    // shift it to a device that does not exist or set its top bit; neither may be mistaken for the
    // original.
    for (int code : {65, 13, 0x1200, 0x1fff, 0x3000, (int)pad->code + 0x10000, (int)(0x80000000u | 0x101c)})
        EXPECT_EQ(quil_key_name(window, code), nullptr) << std::hex << code;
}

TEST_F(InputTest, DeviceButtonBindings)
{
    // With 300 buttons present, the refusal of button 256 comes from a limit on the index itself
    // and not from the device's button count.
    QuilDevice* pad = add("Joystick 1", 2, 300);
    int base = (int)pad->code;
    // Both spellings, "name button n" and "name.key[n]", reach the same code. Unlike key names,
    // the device name must match in case.
    struct Case {
        const char* binding;
        int code;
    } cases[] = {
        {"Joystick1 button 3", base + 3}, {"Joystick1.key[3]", base + 3},
        {"Joystick1.key[255]", base + 255}, {"Joystick1 button 256", -1},
        {"Joystick1.key[-1]", -1},        {"joystick1.key[3]", -1},
        {"Joystick2.key[0]", -1},         {"Joystick1.axis[0]", -1},
        {"Joystick1 button", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.binding), c.code) << c.binding;
    // Several bindings succeeded, yet polled is a mark and not a count.
    EXPECT_EQ(pad->polled, 1);

    QuilDevice* small = add("Small", 0, 2);
    // Two buttons allow indexes 0 and 1. A refused binding must leave the device unmarked and not
    // enabled; the accepted one below enables it once.
    EXPECT_EQ(code_of("Small.key[2]"), -1);
    EXPECT_EQ(small->polled, 0);
    EXPECT_EQ(code_of("Small.key[1]"), (int)small->code + 1);
    EXPECT_EQ(fake(small)->enables, 1);
}

TEST_F(InputTest, OverlongDeviceNamesAreRejectedSafely)
{
    // Cut to 63 characters, the 200-character name would equal the device added here. The long
    // bindings must therefore be refused, not shortened, or they would bind to the wrong device.
    std::string name(200, 'A');
    add(name.substr(0, 63).c_str(), 2, 2);
    EXPECT_EQ(code_of((name.substr(0, 63) + ".key[1]").c_str()), (int)window->devices->code + 1);
    EXPECT_EQ(code_of((name + ".key[1]").c_str()), -1);
    EXPECT_EQ(code_of((name + " button 1").c_str()), -1);
    EXPECT_EQ(quil_open_axis(window, (name + ".axis[0]").c_str()), nullptr);
}

TEST_F(InputTest, AliasesResolveBeforeParsing)
{
    QuilDevice* pad = add("AliasPad", 2, 2);
    // A name that already has an alias returns 0, so these names must not be used by another test
    // in the same process.
    ASSERT_TRUE(quil_alias("test-pad-fire", "AliasPad.key[1]"));
    ASSERT_TRUE(quil_alias("test-pad-x", "AliasPad.axis[0]"));
    EXPECT_EQ(code_of("test-pad-fire"), (int)pad->code + 1);
    QuilAxis* axis = quil_open_axis(window, "test-pad-x");
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->device, pad);
    quil_close_axis(axis);
}

TEST_F(InputTest, AxisHandlesAcquireOnceAndReleaseAfterTheLast)
{
    QuilDevice* d = add("cursor", 2, 0);
    // Only axis 1 holds a value, so a handle that read axis 0 would return 0 and be noticed.
    fake(d)->values[1] = 1234;
    QuilAxis* a = quil_open_axis(window, "cursor.axis[1]");
    QuilAxis* b = quil_open_axis(window, "cursor axis 1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(quil_read_axis(b), 1234);
    EXPECT_EQ(fake(d)->acquires, 1);
    EXPECT_EQ(d->axis_users, 2);
    quil_close_axis(a);
    EXPECT_EQ(fake(d)->releases, 0);  // still acquired
    quil_close_axis(b);
    EXPECT_EQ(fake(d)->releases, 1);
    EXPECT_EQ(d->axis_users, 0);

    for (const char* bad : {"cursor.axis[2]", "cursor.axis[-1]", "cursor axis", "Cursor.axis[0]", ""})
        EXPECT_EQ(quil_open_axis(window, bad), nullptr) << bad;
    EXPECT_EQ(quil_open_axis(window, nullptr), nullptr);
    EXPECT_EQ(quil_read_axis(nullptr), 0);
    quil_close_axis(nullptr);
}

TEST_F(InputTest, FailedAcquireFailsTheOpen)
{
    QuilDevice* d = add("Stubborn", 1, 0);
    // The fake now refuses to be acquired. The failed open must not count as a user, or the next
    // open would take the device as already acquired and skip that step.
    fake(d)->acquire_result = 0;
    EXPECT_EQ(quil_open_axis(window, "Stubborn.axis[0]"), nullptr);
    EXPECT_EQ(d->axis_users, 0);
    fake(d)->acquire_result = 1;
    QuilAxis* axis = quil_open_axis(window, "Stubborn.axis[0]");
    EXPECT_NE(axis, nullptr);
    EXPECT_EQ(d->axis_users, 1);
    quil_close_axis(axis);
}

TEST_F(InputTest, AxisClamp)
{
    // The range is symmetric, so -32768 becomes -32767.
    int cases[][2] = {{-32768, -0x7fff}, {-32767, -0x7fff}, {0, 0}, {32767, 0x7fff}, {40000, 0x7fff}};
    for (auto& c : cases)
        EXPECT_EQ(quil_clamp_axis(c[0]), c[1]) << c[0];
}

TEST_F(InputTest, DeviceNames)
{
    char name[64];
    quil_device_unique_name(window, "USB Pad 2.0", name, (int)sizeof name);
    EXPECT_STREQ(name, "USBPad20");
    EXPECT_STREQ(add("Gamepad", 2, 2)->name, "Gamepad");
    EXPECT_STREQ(add("Gamepad", 2, 2)->name, "Gamepad#2");
    // The blank goes before names are compared, so this is a third "Gamepad" and gets the next
    // free number.
    EXPECT_STREQ(add("Game pad", 2, 2)->name, "Gamepad#3");
    // Newest first.
    EXPECT_STREQ(window->devices->name, "Gamepad#3");
    EXPECT_STREQ(window->devices->next->next->name, "Gamepad");
    // A name filling the buffer keeps room for its suffix.
    char small[8];
    // Eight bytes hold seven characters and the terminator. "Gamepad" is taken, "#2" needs two
    // places, so the base is cut to five: "Gamep#2".
    quil_device_unique_name(window, "Gamepad", small, (int)sizeof small);
    EXPECT_STREQ(small, "Gamep#2");
}

TEST_F(InputTest, DeviceCodes)
{
    // "cursor": even bytes c r o = 324, odd bytes u s r = 346; (346 * 256 + 324) mod 32768.
    EXPECT_EQ(quil_device_id(window, "cursor"), 0x5b440000u);
    EXPECT_EQ(quil_device_id(window, ""), 0x10000u);  // 0 is never a device code
    QuilDevice* first = add("cursor", 2, 0);
    // 346 * 256 + 324 is 88900, and 88900 mod 32768 is 23364, or 0x5b44, which is then moved into
    // the upper 16 bits.
    EXPECT_EQ(first->code, 0x5b440000u);
    // The code is taken now, so the upper half goes up by one.
    EXPECT_EQ(quil_device_id(window, "cursor"), 0x5b450000u);
    // Bytes above 127 count as negative; the code must stay a positive multiple of 0x10000.
    for (const char* name : {"\xc3\xa9t\xc3\xa9", "\xff", "\x80\x80\x80\x80", "Pad\xe2\x84\xa2"}) {
        uint32_t code = quil_device_id(window, name);
        EXPECT_NE(code, 0u) << name;
        // The low 16 bits stay zero because button indexes are added there; the clear top bit
        // keeps the code positive when it is cast to int.
        EXPECT_EQ(code & 0xffffu, 0u) << name;
        EXPECT_LT(code, 0x80000000u) << name;
    }
    // "\xff": A = -1, B = 0: -1 mod 32768 taken as 32767.
    EXPECT_EQ(quil_device_id(window, "\xff"), 0x7fff0000u);
}

TEST_F(InputTest, PollingAndClosing)
{
    QuilDevice* bound = add("Bound", 1, 2);
    QuilDevice* idle = add("Idle", 1, 2);
    ASSERT_GE(code_of("Bound.key[0]"), 0);
    quil_poll_devices(window->devices);
    EXPECT_EQ(fake(bound)->polls, 1);
    EXPECT_EQ(fake(idle)->polls, 0);

    QuilAxis* held = quil_open_axis(window, "Idle.axis[0]");
    ASSERT_NE(held, nullptr);
    // Fetched before closing, since the devices themselves are gone afterwards.
    FakeDeviceState* idle_state = fake(idle);
    FakeDeviceState* bound_state = fake(bound);
    quil_close_devices(window);
    EXPECT_EQ(window->devices, nullptr);
    EXPECT_EQ(idle_state->releases, 1);  // released because a handle was still open
    EXPECT_EQ(bound_state->releases, 0);
    EXPECT_EQ(idle_state->destroys, 1);
    EXPECT_EQ(bound_state->destroys, 1);
    free(held);  // its device is gone; only the block is left to free
}

TEST_F(InputTest, DevicePushesEvents)
{
    QuilDevice* pad = add("Pusher", 0, 4);
    // The event must arrive in the queue of the window the device was added to.
    quil_device_push(pad, pad->code + 2, 1);
    uint32_t code;
    int pressed;
    long s, us;
    ASSERT_TRUE(quil_pop_event(&window->events, &code, &pressed, &s, &us));
    EXPECT_EQ(code, pad->code + 2);
    EXPECT_EQ(pressed, 1);
}

TEST_F(InputTest, AxisNamesAreKeptOnceBeforeTheEnd)
{
    quil_add_axis_name(window, "Pad axis 0");
    quil_add_axis_name(window, "Pad axis 1");
    // Stands for a list that has already been ended. A later name must go in before this null, and
    // a repeated one must not be added at all.
    window->axis_names.push_back(nullptr);
    quil_add_axis_name(window, "Pad axis 0");
    quil_add_axis_name(window, "Late axis 0");
    const char* const* names = quil_axis_names(window);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Pad axis 0");
    EXPECT_STREQ(names[1], "Pad axis 1");
    EXPECT_STREQ(names[2], "Late axis 0");
    EXPECT_EQ(names[3], nullptr);
}

}  // namespace
