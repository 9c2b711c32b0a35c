/*
 * Holds the key and axis table and moves each binding between its text form and its bound form.
 * Parsing or formatting deals with names and ranges only; binding then resolves the name against a
 * window, to a key code or an open axis handle. The handle belongs to the binding, so both parsing
 * and binding close the old one first. Raw readings of a bound axis are scaled to a control value
 * through the binding's range.
 */
#include "race/controls.h"

#include "engine/mem.h"
#include "platform/quil_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#define CONTROL(label, key) {label, key, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}}
// Rows are found by their KEY_BINDING_ index, so their order must follow that enum, and
// controls_config_keys must keep the same order.
KeyBinding controls_key_bindings[KEY_BINDING_COUNT] = {
    CONTROL("Throttle", "x"),       CONTROL("Front Brake", "c"),
    CONTROL("Rear Brake", "v"),     CONTROL("Left", "left"),
    CONTROL("Right", "right"),      CONTROL("Clutch", "z"),
    CONTROL("Upshift", "up"),       CONTROL("Downshift", "down"),
    CONTROL("Sit/Dab", "right ctrl"), CONTROL("Back up", "b"),
    CONTROL("Lean Forward", "n"),   CONTROL("Lean Backward", "m"),
    CONTROL("Pause", "pause"),      CONTROL("Step", "."),
    CONTROL("Rewind", "\\"),        CONTROL("Skip", "/"),
    CONTROL("Previous Bike", "["),  CONTROL("Next Bike", "]"),
    CONTROL("Chat", "t"),           CONTROL("Screenshot", "s"),
};
#undef CONTROL

const char* const controls_config_keys[KEY_BINDING_COUNT] = {
    "throttle_key",     "front_brake_key",   "rear_brake_key", "left_key",     "right_key",
    "clutch_key",       "upshift_key",       "downshift_key",  "dab_key",      "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key",      "step_key",     "rewind_key",
    "skip_key",         "prev_key",          "next_key",       "console_key",  "screenshot_key",
};

void controls_register_settings()
{
    for (KeyBinding& binding : controls_key_bindings)
        widget_register(WIDGET_KEY_BINDING, &binding);
}

void controls_parse_binding(KeyBinding* b, const char* text)
{
    // A handle dropped here would keep its device acquired for the rest of the run.
    controls_unbind(b);
    // Everything is reset before the text is looked at, so a binding never keeps both a key and an
    // axis name, and null text leaves it with neither.
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = nullptr;
    b->axis_low = 0;
    b->axis_high = 1;
    if (!text)
        return;
    while (*text == ' ' || *text == '\t')
        text++;
    float low, high;
    const char* close = strchr(text, ')');
    // "(0.5,1)Wheel" passes and names the axis "Wheel". "(k)x" fails the number scan, and a lone
    // ")" has nothing after the bracket, so both go on to be read as keys.
    if (text[0] == '(' && close && close[1] && sscanf(text, "(%f,%f)", &low, &high) == 2) {
        b->axis_low = low;
        b->axis_high = high;
        b->axis_name = mem_intern(close + 1);
        return;
    }
    if (!strncmp(text, "(k)", 3))
        text += 3;
    b->key_name = mem_intern(text);
}

int controls_format_binding(const KeyBinding* b, char* out, int size)
{
    if (size <= 0)
        return 0;
    out[0] = 0;
    int n = 0;
    if (b->key_name)
        n = snprintf(out, (size_t)size, "(k)%s", b->key_name);
    else if (b->axis_name)
        n = snprintf(out, (size_t)size, "(%f,%f)%s", b->axis_low, b->axis_high, b->axis_name);
    // snprintf returns the length the full text would have had. "(k)right ctrl" needs 13
    // characters, so with a size of 8 the result is 7, the length actually stored.
    return n < size ? n : size - 1;
}

void controls_unbind(KeyBinding* b)
{
    if (b->axis)
        quil_close_axis(b->axis);
    b->axis = nullptr;
}

void controls_bind(QuilWindow* window, KeyBinding* b)
{
    controls_unbind(b);
    // Cleared first, so a name that doesn't resolve can't leave the code of an earlier key in
    // force.
    b->key_code = 0;
    int code = 0;
    if (b->key_name) {
        if (quil_key_code(window, &code, b->key_name))
            b->key_code = code;
    } else if (b->axis_name) {
        b->axis = quil_open_axis(window, b->axis_name);
    }
}

float controls_axis_value(const KeyBinding* b, int raw)
{
    // A raw 16384 is 0.5, which the range (0,1) leaves at 0.5. A range with low above high
    // reverses the axis: (1,-1) turns 0.5 into (0.5 - 1) / -2 = 0.25.
    float v = raw / 32768.0f;
    float t = (v - b->axis_low) / (b->axis_high - b->axis_low);
    // An empty or broken range from the settings file must not feed NaN to the bike.
    if (!std::isfinite(t))
        return 0;
    return t < 0 ? 0 : t > 1 ? 1 : t;
}
