/*
 * Captures a key or an axis for one binding and formats the text of a binding. Starting a capture
 * opens the window's axes and keeps them in an array parallel to their names. From then on key
 * events and fixed steps both try to finish it, and whichever succeeds first writes the binding
 * and closes the remaining axes. The non-null binding pointer is the one sign that a capture is
 * running.
 */
#include "frontend/controls.h"

#include "engine/mem.h"
#include "platform/quil_input.h"
#include "platform/quil_log.h"
#include "platform/quil_window.h"
#include "race/controls.h"
#include "race/game.h"
#include "race/render_detail.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KeyBinding* menu_capture_binding;
const char** menu_capture_axis_names;
QuilAxis** menu_capture_axes;
int menu_capture_axis_count;

namespace {

const int esc_code = 0x1001;
// Half of the 32768 that menu_capture_step divides by, so an axis is left out at the start exactly
// when it would win at the first step.
const int off_centre = 0x4000;

int debugging() { return game_render_detail.debug_level > 0; }

}  // namespace

void menu_capture_end()
{
    if (!menu_capture_binding)
        return;
    // An axis handed to a binding has left its slot null by now, so this loop doesn't close it.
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
    // Frees the arrays of a capture still running before their pointers are overwritten.
    menu_capture_end();
    menu_capture_binding = binding;
    const char* const* names = quil_axis_names(window);
    int count = 0;
    while (names && names[count])
        count++;
    if (debugging())
        quil_log("Watching pots\n");
    // The extra element keeps the size above zero when there are no axes; keys can still be
    // captured then.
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

int menu_capture_event(QuilWindow* window, int code, int pressed)
{
    KeyBinding* b = menu_capture_binding;
    if (!b)
        return 0;
    // The release of the key that started the capture arrives here too, and must not end it.
    if (!pressed)
        return 1;
    if (code != esc_code) {
        const char* name = quil_key_name(window, code);
        if (!name)
            return 1;
        controls_unbind(b);
        b->key_name = mem_intern(name);
        b->key_code = code;
        b->axis_name = nullptr;
    }
    menu_capture_end();
    return 1;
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
    // A reading of 20000 gives 0.61 and binds; 16384 gives exactly 0.5 and doesn't.
    if (best < 0 || fabsf(best_value) <= 0.5f)
        return;
    controls_unbind(b);
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = mem_intern(menu_capture_axis_names[best]);
    b->axis = menu_capture_axes[best];
    menu_capture_axes[best] = nullptr;  // now the binding's
    // The range takes the sign of the push: -0.7 stores -0.0625 to -0.9375, and menu_control_value
    // shows "(Negative)" from that sign.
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
    // snprintf returns the length it needed: 15 characters into 10 bytes give 9 here.
    return n < size ? n : size - 1;
}
