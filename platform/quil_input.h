// Input devices, key names and axis names.
//
// Controls are bound by name. A binding text, after alias resolution, is one of:
// - a fixed key name: "Mouse Left", a system key name ("Escape"), a name of the key
//   table ("Esc", "Keypad Enter") or "0x1c" (a scan code up to 0x1ff); exact matches win
//   over matches that ignore case, blanks and '_';
// - a device button: "Pad.key[3]" or "Pad button 3" (button 0..255);
// - a device axis: "Pad.axis[1]" or "Pad axis 1".
// Key codes are 0x1000 + scan code; a device button's code is its device code (a
// multiple of 0x10000 below 0x80000000) + the button number, so bit 31 stays free for
// the release flag of the event ring.
//
// Devices live in the window's list from its open to its close: the "cursor" device
// (the pointer in client pixels) and the system devices (the mouse's relative motion and
// the joysticks). A device is acquired while an axis handle is open on it or once a
// button of it is bound; only devices with bound buttons are polled for button events.
// Everything here runs on the main thread; polls push events under the window's event lock.
#pragma once
#include <cstdint>

struct QuilWindow;
struct QuilDevice;

enum {
    QUIL_MAX_DEVICE_AXES = 100,
    QUIL_MAX_DEVICE_BUTTONS = 500,
    QUIL_AXIS_LIMIT = 0x7fff,  // absolute axes read -0x7fff..0x7fff
    QUIL_SCAN_CODES = 512,
};

// A device's operations; each takes the device it belongs to.
struct QuilDeviceOps {
    int (*enable_buttons)(QuilDevice* device);  // prepares button polling: 1, or 0
    int (*acquire)(QuilDevice* device);         // at the first axis handle: 1, or 0 (open fails)
    void (*release)(QuilDevice* device);        // after the last axis handle closed
    int (*read_axis)(QuilDevice* device, int axis);  // polls, then the axis value
    void (*poll)(QuilDevice* device);           // pushes button changes as events
    void (*destroy)(QuilDevice* device);        // frees the device and its record
};

struct QuilDevice {
    QuilDevice* next;
    QuilWindow* window;
    const char* name;  // unique in the window, no blanks or dots; same block as the record
    uint32_t code;
    int32_t axis_users;
    int32_t polled;  // a button is bound: poll for button events
    int32_t button_count;
    int32_t axis_count;
    const QuilDeviceOps* ops;
    void* system;  // the device kind's own state
};

// An open axis; owned by the caller from quil_open_axis to quil_close_axis.
struct QuilAxis {
    QuilDevice* device;
    int32_t axis;
};

// --- names and bindings ---

// The code of a fixed key name (special names, system names, key table, "0x%x" up to
// 0x1ff): 1 and *code, or 0. Builds the system names on the first call.
int quil_find_key(int* code, const char* name);
// The code of a binding text (aliases, fixed names, device buttons): 1 and *code, or 0
// with *code untouched. Binding a device button enables its polling. Null text gives 0.
int quil_key_code(QuilWindow* window, int* code, const char* binding);
// The display name of a code (interned, or a system name living for the process), or
// null for codes without one (typed characters, unknown devices).
const char* quil_key_name(QuilWindow* window, int code);
// "<device> button <n>" for the low byte of code; interned.
const char* quil_device_button_name(QuilDevice* device, int code);
// The system name of a scan code (empty text when it has none); null beyond 511.
const char* quil_system_key_name(int scan);
// The keyboard layout's name of a scan code through SDL, or null: the default source.
const char* quil_sdl_key_name(int scan);
// Fills the system names from source (null or empty: no name), keeping only the lowest
// scan code of a name given twice. Called once with the SDL source before the first query.
void quil_fill_system_key_names(const char* (*source)(int scan));

// Splits "dev.key[n]" / "dev button n" (kind "key", word "button") or "dev.axis[n]" /
// "dev axis n" (kind "axis", word "axis"): 1 with the device name (at most 63
// characters, device_name holds 64) and n, else 0. n is not range-checked here.
int quil_parse_device_binding(const char* text, const char* kind, const char* word,
                              char* device_name, int* number);

// --- axes ---

// An axis handle for a binding text, acquiring its device at the first handle; null when
// the text names no axis of a present device or the acquire fails.
QuilAxis* quil_open_axis(QuilWindow* window, const char* binding);
// Frees the handle, releasing the device after its last handle. Accepts null.
void quil_close_axis(QuilAxis* axis);
// The value: -0x7fff..0x7fff for absolute axes, the motion since the last read for
// relative ones, client pixels for the cursor. 0 for null.
int quil_read_axis(QuilAxis* axis);
// A raw axis value clamped to -0x7fff..0x7fff.
int quil_clamp_axis(int value);

// --- the device list ---

// A free device code for a name, from the sums of its bytes; 0 when all are taken.
uint32_t quil_device_id(QuilWindow* window, const char* name);
// The device name for an instance name: blanks and dots removed, then "#2", "#3"...
// until no device of the window has it. Writes at most size bytes, always terminated.
void quil_device_unique_name(QuilWindow* window, const char* instance, char* out, int size);
// A zeroed device record with a copy of name in the same block (name must be unique);
// not yet in the list. Null when memory runs out.
QuilDevice* quil_device_alloc(QuilWindow* window, const char* name);
// Puts a device at the front of its window's list.
void quil_device_insert(QuilDevice* device);
// The device with exactly this name, or null.
QuilDevice* quil_find_device(QuilWindow* window, const char* name);
// Adds an axis name (interned, once) to the window's list; the window ends the list.
void quil_add_axis_name(QuilWindow* window, const char* name);
// Polls every device from first on whose buttons are bound.
void quil_poll_devices(QuilDevice* first);
// Releases devices with open axis handles, destroys every device, empties the list.
void quil_close_devices(QuilWindow* window);
// Queues a device event under the window's event lock, stamped now.
void quil_device_push(QuilDevice* device, uint32_t code, int pressed);

// --- device kinds (SDL) ---

// Adds the "cursor" device (two axes: the pointer in client pixels) and its aliases.
void quil_open_cursor_device(QuilWindow* window);
// Unless the option "dinput" is off: adds the mouse (unless "dinputsticksonly") and every
// joystick, then the mouse and joystick aliases. Problems are logged and skip the device.
void quil_open_dinput(QuilWindow* window);
