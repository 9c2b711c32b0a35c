#include "frontend/controls.h"

#include "engine/mem.h"
#include "platform/quil_input.h"
#include "platform/quil_log.h"
#include "platform/quil_window.h"
#include "race/game.h"
#include "race/render_detail.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define CONTROL(label, key) {label, key, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}}
KeyBinding menu_controls[MENU_CONTROL_COUNT] = {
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

const char* const config_control_keys[MENU_CONTROL_COUNT] = {
    "throttle_key",     "front_brake_key",   "rear_brake_key", "left_key",     "right_key",
    "clutch_key",       "upshift_key",       "downshift_key",  "dab_key",      "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key",      "step_key",     "rewind_key",
    "skip_key",         "prev_key",          "next_key",       "console_key",  "screenshot_key",
};

KeyBinding* menu_capture_binding;
const char** menu_capture_axis_names;
QuilAxis** menu_capture_axes;
int menu_capture_axis_count;

namespace {

const int esc_code = 0x1001;
const int off_centre = 0x4000;

int debugging() { return game_render_detail.debug_level > 0; }

}  // namespace

void config_parse_binding(KeyBinding* b, const char* text)
{
    // A handle dropped here would keep its device acquired for the rest of the run.
    config_unbind_control(b);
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

int config_format_binding(const KeyBinding* b, char* out, int size)
{
    if (size <= 0)
        return 0;
    out[0] = 0;
    int n = 0;
    if (b->key_name)
        n = snprintf(out, (size_t)size, "(k)%s", b->key_name);
    else if (b->axis_name)
        n = snprintf(out, (size_t)size, "(%f,%f)%s", b->axis_low, b->axis_high, b->axis_name);
    return n < size ? n : size - 1;
}

void config_unbind_control(KeyBinding* b)
{
    if (b->axis)
        quil_close_axis(b->axis);
    b->axis = nullptr;
}

void config_bind_control(QuilWindow* window, KeyBinding* b)
{
    config_unbind_control(b);
    b->key_code = 0;
    int code = 0;
    if (b->key_name) {
        if (quil_key_code(window, &code, b->key_name))
            b->key_code = code;
    } else if (b->axis_name) {
        b->axis = quil_open_axis(window, b->axis_name);
    }
}

float config_axis_value(const KeyBinding* b, int raw)
{
    float v = raw / 32768.0f;
    float t = (v - b->axis_low) / (b->axis_high - b->axis_low);
    // An empty or broken range from the settings file must not feed NaN to the bike.
    if (!std::isfinite(t))
        return 0;
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

void menu_capture_end()
{
    if (!menu_capture_binding)
        return;
    for (int i = 0; i < menu_capture_axis_count; i++)
        quil_close_axis(menu_capture_axes[i]);
    free(menu_capture_axes);
    free(menu_capture_axis_names);
    menu_capture_axes = nullptr;
    menu_capture_axis_names = nullptr;
    menu_capture_axis_count = 0;
    menu_capture_binding = nullptr;
    if (debugging())
        quil_log("Done watching pots\n");
}

void menu_watch_axes(QuilWindow* window, KeyBinding* binding)
{
    menu_capture_end();
    menu_capture_binding = binding;
    const char* const* names = quil_axis_names(window);
    int count = 0;
    while (names && names[count])
        count++;
    if (debugging())
        quil_log("Watching pots\n");
    menu_capture_axis_names = (const char**)mem_alloc(sizeof(const char*) * (size_t)(count + 1));
    menu_capture_axes = (QuilAxis**)mem_alloc(sizeof(QuilAxis*) * (size_t)(count + 1));
    menu_capture_axis_count = count;
    for (int i = 0; i < count; i++) {
        menu_capture_axis_names[i] = names[i];
        QuilAxis* axis = quil_open_axis(window, names[i]);
        if (axis && abs(quil_read_axis(axis)) > off_centre) {
            quil_close_axis(axis);
            axis = nullptr;
            if (debugging())
                quil_log("\t%s Ignored (not centered)\n", names[i]);
        } else if (debugging()) {
            quil_log("\t%s %s\n", names[i], axis ? "Ok" : "Failed");
        }
        menu_capture_axes[i] = axis;
    }
}

void menu_capture_event(QuilWindow* window, int code, int pressed)
{
    KeyBinding* b = menu_capture_binding;
    if (!b || !pressed)
        return;
    if (code != esc_code) {
        const char* name = quil_key_name(window, code);
        if (!name)
            return;
        config_unbind_control(b);
        b->key_name = mem_intern(name);
        b->key_code = code;
        b->axis_name = nullptr;
    }
    menu_capture_end();
}

void menu_capture_step()
{
    KeyBinding* b = menu_capture_binding;
    if (!b)
        return;
    int best = -1;
    float best_value = 0;
    for (int i = 0; i < menu_capture_axis_count; i++) {
        if (!menu_capture_axes[i])
            continue;
        float v = quil_read_axis(menu_capture_axes[i]) / 32768.0f;
        if (best < 0 || fabsf(v) > fabsf(best_value)) {
            best = i;
            best_value = v;
        }
    }
    if (best < 0 || fabsf(best_value) <= 0.5f)
        return;
    config_unbind_control(b);
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = mem_intern(menu_capture_axis_names[best]);
    b->axis = menu_capture_axes[best];
    menu_capture_axes[best] = nullptr;  // now the binding's
    b->axis_low = best_value >= 0 ? 0.0625f : -0.0625f;
    b->axis_high = best_value >= 0 ? 0.9375f : -0.9375f;
    menu_capture_end();
}

int menu_control_value(const KeyBinding* b, char* out, int size)
{
    if (size <= 0)
        return 0;
    int n;
    if (b == menu_capture_binding)
        n = snprintf(out, (size_t)size, "<<PRESS A KEY>>");
    else if (b->key_name)
        n = snprintf(out, (size_t)size, "%.1023s", b->key_name);
    else if (b->axis_name)
        n = snprintf(out, (size_t)size, "%.1000s %s", b->axis_name,
                     b->axis_high < 0 ? "(Negative)" : "(Positive)");
    else
        n = snprintf(out, (size_t)size, "None");
    return n < size ? n : size - 1;
}
