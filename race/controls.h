// The player's control bindings: the table of the twenty bindings with their defaults,
// their text form, binding them to the platform's codes and axes, and the value of an
// axis binding.
//
// A binding names a key (or button) or an axis. The settings file reads and writes the
// text form, the start-up binds every row to the window, and the fixed step reads the
// bound axes. Capturing a new binding belongs to the controls screen of the front end,
// which the main loop reaches through race_front. Main thread only.
#pragma once
#include "engine/widget.h"

struct QuilWindow;

enum {
    KEY_BINDING_THROTTLE,
    KEY_BINDING_FRONT_BRAKE,
    KEY_BINDING_REAR_BRAKE,
    KEY_BINDING_LEFT,
    KEY_BINDING_RIGHT,
    KEY_BINDING_CLUTCH,
    KEY_BINDING_UPSHIFT,
    KEY_BINDING_DOWNSHIFT,
    KEY_BINDING_SIT_DAB,
    KEY_BINDING_BACK_UP,
    KEY_BINDING_LEAN_FORWARD,
    KEY_BINDING_LEAN_BACKWARD,
    KEY_BINDING_PAUSE,
    KEY_BINDING_STEP,
    KEY_BINDING_REWIND,
    KEY_BINDING_SKIP,
    KEY_BINDING_PREVIOUS_BIKE,
    KEY_BINDING_NEXT_BIKE,
    KEY_BINDING_CHAT,
    KEY_BINDING_SCREENSHOT,
    KEY_BINDING_COUNT
};

// The twenty bindings in the controls screen's order, holding their defaults from
// program start.
extern KeyBinding controls_key_bindings[KEY_BINDING_COUNT];
// Their "@config" keys, in the same order.
extern const char* const controls_config_keys[KEY_BINDING_COUNT];

// Registers the twenty bindings as settings under their labels. Call once at start-up.
void controls_register_settings();

// Sets a binding from its text: "(lo,hi)axis name", "(k)key name" or a key name.
// Closes an axis the binding held open; leaves key code 0 and no axis open (bind it
// again with controls_bind). Null text leaves the binding unbound.
void controls_parse_binding(KeyBinding* binding, const char* text);
// The text form of a binding, truncated to size - 1 characters: its length, or 0 (and
// an empty text) for an unbound binding, which writes no line.
int controls_format_binding(const KeyBinding* binding, char* out, int size);
// Resolves the key name to its code (0 when it names no key), or opens the named axis
// (closing one held before). An unknown name leaves the control unbound.
void controls_bind(QuilWindow* window, KeyBinding* binding);
// Closes the binding's open axis, if any.
void controls_unbind(KeyBinding* binding);
// The control value 0..1 of a raw axis reading under the binding's range; 0 when the
// range is empty or not a number.
float controls_axis_value(const KeyBinding* binding, int raw);
