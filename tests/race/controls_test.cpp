// Binding texts, the defaults table, axis values, and binding to a window record that is
// never opened with a fake pad.
#include "race/controls.h"

#include "platform/fake_input_device.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Checks how a binding text becomes a KeyBinding and is written back, what the default tables
// hold, how a raw axis position becomes a value, and how an axis is taken and released on a fake
// pad. The text and axis value tests start each case from a fresh blank binding, so nothing
// carries over between cases. The fixture test instead reuses one binding on purpose, because what
// an earlier text left behind is what it checks.
std::string text_of(const char* s) { return s ? s : "(none)"; }

KeyBinding blank_binding() { return {"Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}}; }

TEST(ControlsText, BindingTexts)
{
    struct Case {
        const char* text;
        const char* key_name;
        const char* axis_name;
        float low, high;
    } cases[] = {
        {"(k)Up", "Up", nullptr, 0, 1},
        {"Up", "Up", nullptr, 0, 1},
        {"   right ctrl", "right ctrl", nullptr, 0, 1},
        {"(k) ", " ", nullptr, 0, 1},  // the space bar survives the blank skipping
        {"(k)(k)x", "(k)x", nullptr, 0, 1},
        {"(0.0625,0.9375)Pad axis 1", nullptr, "Pad axis 1", 0.0625f, 0.9375f},
        {"(-0.0625,-0.9375)Pad axis 0", nullptr, "Pad axis 0", -0.0625f, -0.9375f},
        {"  (0.5, 1)cursor-x", nullptr, "cursor-x", 0.5f, 1},
        {"(1,2", "(1,2", nullptr, 0, 1},          // no ')': all of it is a key name
        {"(k)", "", nullptr, 0, 1},
        {"(x,y)Pad axis 0", "(x,y)Pad axis 0", nullptr, 0, 1},
        {"(0.1,0.9)", "(0.1,0.9)", nullptr, 0, 1},  // a range naming no axis
        {"", "", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        KeyBinding b = blank_binding();
        // Stale values that no case expects, so the checks below prove that parsing resets the key
        // code and both ends of the range, even for a text that gives no range.
        b.key_code = 77;
        b.axis_low = 5;
        b.axis_high = 6;
        controls_parse_binding(&b, c.text);
        // A null name compares as "(none)", which keeps it apart from the empty key name that
        // "(k)" yields.
        EXPECT_EQ(text_of(b.key_name), text_of(c.key_name)) << c.text;
        EXPECT_EQ(text_of(b.axis_name), text_of(c.axis_name)) << c.text;
        EXPECT_EQ(b.key_code, 0) << c.text;
        EXPECT_EQ(b.axis_low, c.low) << c.text;
        EXPECT_EQ(b.axis_high, c.high) << c.text;
    }
}

TEST(ControlsText, WrittenTextsReadBackTheSame)
{
    // These are already in the written form, with the "(k)" prefix and six decimals. A plain "Up"
    // would come back as "(k)Up" and fail the comparison.
    const char* texts[] = {"(k)Keypad Enter", "(k) ", "(k)(", "(0.062500,0.937500)Pad axis 3",
                           "(-0.062500,-0.937500)Pad#2 axis 0", "(k)\\"};
    for (const char* text : texts) {
        KeyBinding b = blank_binding();
        controls_parse_binding(&b, text);
        char out[256];
        int n = controls_format_binding(&b, out, (int)sizeof out);
        EXPECT_STREQ(out, text);
        EXPECT_EQ(n, (int)strlen(text));
    }
    KeyBinding unbound = blank_binding();
    char out[16] = "junk";
    EXPECT_EQ(controls_format_binding(&unbound, out, (int)sizeof out), 0);
    EXPECT_STREQ(out, "");
    KeyBinding key = blank_binding();
    controls_parse_binding(&key, "Keypad Enter");
    // Room for five characters and the terminator. The result is the 5 characters stored, not the
    // 15 of the full text as snprintf would return.
    char small[6];
    EXPECT_EQ(controls_format_binding(&key, small, (int)sizeof small), 5);
    EXPECT_STREQ(small, "(k)Ke");
}

TEST(ControlsText, DefaultsAreTheTable)
{
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_THROTTLE].label, "Throttle");
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_SIT_DAB].key_name, "right ctrl");
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_REWIND].key_name, "\\");
    EXPECT_STREQ(controls_key_bindings[KEY_BINDING_SCREENSHOT].label, "Screenshot");
    // Indexed by the same constants as the binding table, so both must keep the same order.
    EXPECT_STREQ(controls_config_keys[KEY_BINDING_CHAT], "console_key");
    EXPECT_STREQ(controls_config_keys[KEY_BINDING_PREVIOUS_BIKE], "prev_key");
    // Every default names a key.
    for (const KeyBinding& b : controls_key_bindings) {
        int code = 0;
        EXPECT_TRUE(quil_find_key(&code, b.key_name)) << b.label;
        EXPECT_EQ(b.axis_high, 1.0f);
    }
}

TEST(ControlsText, AxisValues)
{
    // The raw position is divided by 32768, then placed between low and high and clamped to 0..1:
    // 16384 gives 0.5, and (0.5 - 0.0625) / 0.875 = 0.5. A negative range works the same way with
    // both signs turned. An empty range or a non-finite end gives 0.
    struct Case {
        float low, high;
        int raw;
        float value;
    } cases[] = {
        {0.0625f, 0.9375f, 0x7fff, 1},      {0.0625f, 0.9375f, 0, 0},
        {0.0625f, 0.9375f, 16384, 0.5f},    {0.0625f, 0.9375f, -0x7fff, 0},
        {-0.0625f, -0.9375f, -0x7fff, 1},   {-0.0625f, -0.9375f, 0x7fff, 0},
        {-0.0625f, -0.9375f, -16384, 0.5f}, {0, 1, 0x7fff, 0x7fff / 32768.0f},
        {0.5f, 0.5f, 0x7fff, 0},            {0.5f, 0.5f, 16384, 0},
        {NAN, 1, 0x7fff, 0},                {0, INFINITY, 0x7fff, 0},
    };
    for (const Case& c : cases) {
        KeyBinding b = blank_binding();
        b.axis_low = c.low;
        b.axis_high = c.high;
        float v = controls_axis_value(&b, c.raw);
        EXPECT_FLOAT_EQ(v, c.value) << c.low << ".." << c.high << " at " << c.raw;
    }
}

struct ControlsBind : ::testing::Test {
    QuilWindow* window = new QuilWindow();
    FakeDeviceState pad_state = {};
    QuilDevice* pad = nullptr;
    KeyBinding binding = blank_binding();

    void SetUp() override
    {
        pad = fake_device_add(window, "Pad", 3, 4, &pad_state);
        quil_add_axis_name(window, "Pad axis 0");
        window->axis_names.push_back(nullptr);
    }

    void TearDown() override
    {
        // The binding may still hold an axis of the pad, so it lets go while the device and window
        // exist.
        controls_unbind(&binding);
        quil_close_devices(window);
        delete window;
    }
};

TEST_F(ControlsBind, ReadingATextReleasesAnOpenAxis)
{
    controls_parse_binding(&binding, "(0.0625,0.9375)Pad axis 0");
    controls_bind(window, &binding);
    ASSERT_NE(binding.axis, nullptr);
    EXPECT_EQ(pad->axis_users, 1);
    // Parsing has to release the axis itself: once the binding names a key, nothing else would
    // bring the pad's user count back to 0.
    controls_parse_binding(&binding, "(k)Up");
    EXPECT_EQ(binding.axis, nullptr);
    EXPECT_EQ(pad->axis_users, 0);
    controls_bind(window, &binding);
    EXPECT_EQ(binding.key_code, 0x1148);
    controls_parse_binding(&binding, "No Such Key");
    // An unknown name leaves the code at 0, so the key bound before does not linger.
    controls_bind(window, &binding);
    EXPECT_EQ(binding.key_code, 0);
}

}  // namespace
