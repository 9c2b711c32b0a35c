// Capture of a new binding for the controls screen, and the text a row of the screen
// shows. The bindings themselves and their runtime are the race's (race/controls.h); the
// main loop reaches the capture through race_front.
//
// Capture watches every absolute axis the devices offer, except those already off centre
// when it starts (a pad lying on its stick would win at once), and ends at the first
// named key press (Esc keeps the old binding) or at the first step where an axis is
// pushed past half way. Main thread only.
#pragma once
#include "engine/widget.h"

struct QuilWindow;
struct QuilAxis;

// The capture in progress: the binding (or none), and the watched axes with their
// names (an entry is none when it failed to open or was off centre).
extern KeyBinding* menu_capture_binding;
extern const char** menu_capture_axis_names;
extern QuilAxis** menu_capture_axes;
extern int menu_capture_axis_count;

// Starts capture for binding, ending any capture in progress.
void menu_watch_axes(QuilWindow* window, KeyBinding* binding);
// One input event during capture: a press of Esc ends it unchanged, a press with a key
// name binds that key and ends it; releases and nameless codes are ignored. 1 when a
// capture was in progress (it takes every event then), 0 when none.
int menu_capture_event(QuilWindow* window, int code, int pressed);
// Once per fixed step during capture: binds the axis pushed furthest when past 0.5.
// Nothing when no capture is in progress.
void menu_capture_step();
// Ends the capture, closing every still-watched axis. Nothing when none is open.
void menu_capture_end();

// The text a controls row shows for a binding ("<<PRESS A KEY>>" while it is captured,
// the key name, the axis with "(Positive)" or "(Negative)", or "None"); its length.
int menu_control_value(const KeyBinding* binding, char* out, int size);
