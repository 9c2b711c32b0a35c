// Control bindings: their text form, binding them to the platform's codes and axes,
// the value of an axis binding, and capture of a new binding from the input events.
//
// A binding names a key (or button) or an axis. Capture watches every absolute axis the
// devices offer, except those already off centre when it starts (a pad lying on its
// stick would win at once), and ends at the first named key press (Esc keeps the old
// binding) or at the first step where an axis is pushed past half way.
#pragma once
#include "engine/widget.h"

struct QuilWindow;
struct QuilAxis;

enum {
    MENU_CONTROL_THROTTLE,
    MENU_CONTROL_FRONT_BRAKE,
    MENU_CONTROL_REAR_BRAKE,
    MENU_CONTROL_LEFT,
    MENU_CONTROL_RIGHT,
    MENU_CONTROL_CLUTCH,
    MENU_CONTROL_UPSHIFT,
    MENU_CONTROL_DOWNSHIFT,
    MENU_CONTROL_SIT_DAB,
    MENU_CONTROL_BACK_UP,
    MENU_CONTROL_LEAN_FORWARD,
    MENU_CONTROL_LEAN_BACKWARD,
    MENU_CONTROL_PAUSE,
    MENU_CONTROL_STEP,
    MENU_CONTROL_REWIND,
    MENU_CONTROL_SKIP,
    MENU_CONTROL_PREVIOUS_BIKE,
    MENU_CONTROL_NEXT_BIKE,
    MENU_CONTROL_CHAT,
    MENU_CONTROL_SCREENSHOT,
    MENU_CONTROL_COUNT
};

// The twenty bindings in screen order, holding their defaults from program start.
extern KeyBinding menu_controls[MENU_CONTROL_COUNT];
// Their "@config" keys, in the same order.
extern const char* const config_control_keys[MENU_CONTROL_COUNT];

// Sets a binding from its text: "(lo,hi)axis name", "(k)key name" or a key name.
// Closes an axis the binding held open; leaves key code 0 and no axis open (bind it
// again with config_bind_control). Null text leaves the binding unbound.
void config_parse_binding(KeyBinding* binding, const char* text);
// The text form of a binding, truncated to size - 1 characters: its length, or 0 (and
// an empty text) for an unbound binding, which writes no line.
int config_format_binding(const KeyBinding* binding, char* out, int size);
// Resolves the key name to its code (0 when it names no key), or opens the named axis
// (closing one held before). An unknown name leaves the control unbound.
void config_bind_control(QuilWindow* window, KeyBinding* binding);
// Closes the binding's open axis, if any.
void config_unbind_control(KeyBinding* binding);
// The control value 0..1 of a raw axis reading under the binding's range; 0 when the
// range is empty or not a number.
float config_axis_value(const KeyBinding* binding, int raw);

// The capture in progress: the binding (or none), and the watched axes with their
// names (an entry is none when it failed to open or was off centre).
extern KeyBinding* menu_capture_binding;
extern const char** menu_capture_axis_names;
extern QuilAxis** menu_capture_axes;
extern int menu_capture_axis_count;

// Starts capture for binding, ending any capture in progress.
void menu_watch_axes(QuilWindow* window, KeyBinding* binding);
// One input event during capture: a press of Esc ends it unchanged, a press with a key
// name binds that key and ends it; releases and nameless codes are ignored.
void menu_capture_event(QuilWindow* window, int code, int pressed);
// Once per fixed step during capture: binds the axis pushed furthest when past 0.5.
void menu_capture_step();
// Ends the capture, closing every still-watched axis. Nothing when none is open.
void menu_capture_end();

// The text a controls row shows for a binding ("<<PRESS A KEY>>" while it is captured,
// the key name, the axis with "(Positive)" or "(Negative)", or "None"); its length.
int menu_control_value(const KeyBinding* binding, char* out, int size);
