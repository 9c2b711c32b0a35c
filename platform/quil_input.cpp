// Key names, binding texts and the device list; no SDL here (quil_input_sdl.cpp).
#include "platform/quil_input.h"

#include "platform/quil_event.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "platform/quil_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Rows may share a scan code: 0x39 is both "Space" and " ". Either text binds the key, but a
// lookup by code returns the first row.
struct KeyRow {
    int scan;
    const char* name;
};

// The fallback names; this order is also the search order.
const KeyRow quil_key_table[] = {
    {0x01, "Esc"}, {0x0b, "0"}, {0x02, "1"}, {0x03, "2"}, {0x04, "3"}, {0x05, "4"},
    {0x06, "5"}, {0x07, "6"}, {0x08, "7"}, {0x09, "8"}, {0x0a, "9"}, {0x1e, "A"},
    {0x30, "B"}, {0x2e, "C"}, {0x20, "D"}, {0x12, "E"}, {0x21, "F"}, {0x22, "G"},
    {0x23, "H"}, {0x17, "I"}, {0x24, "J"}, {0x25, "K"}, {0x26, "L"}, {0x31, "M"},
    {0x32, "N"}, {0x18, "O"}, {0x19, "P"}, {0x10, "Q"}, {0x13, "R"}, {0x1f, "S"},
    {0x14, "T"}, {0x16, "U"}, {0x2f, "V"}, {0x11, "W"}, {0x2d, "X"}, {0x15, "Y"},
    {0x2c, "Z"}, {0x0c, "-"}, {0x0d, "="}, {0x1a, "["}, {0x1b, "]"}, {0x27, ";"},
    {0x28, "'"}, {0x29, "`"}, {0x2b, "\\"}, {0x33, ","}, {0x34, "."}, {0x35, "/"},
    {0x0e, "Backspace"}, {0x0f, "Tab"}, {0x1c, "Enter"}, {0x1d, "Left Ctrl"},
    {0x2a, "Left Shift"}, {0x36, "Right Shift"}, {0x39, "Space"}, {0x39, " "},
    {0x3a, "Caps Lock"}, {0x11d, "Right Ctrl"}, {0x152, "Insert"}, {0x153, "Delete"},
    {0x147, "Home"}, {0x14f, "End"}, {0x149, "Page Up"}, {0x151, "Page Down"},
    {0x148, "Up"}, {0x150, "Down"}, {0x14b, "Left"}, {0x14d, "Right"}, {0x3b, "F1"},
    {0x3c, "F2"}, {0x3d, "F3"}, {0x3e, "F4"}, {0x3f, "F5"}, {0x40, "F6"}, {0x41, "F7"},
    {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"}, {0x57, "F11"}, {0x58, "F12"},
    {0x45, "Pause"}, {0x145, "Num Lock"}, {0x135, "Keypad /"}, {0x37, "Keypad *"},
    {0x4a, "Keypad -"}, {0x47, "Keypad 7"}, {0x48, "Keypad 8"}, {0x49, "Keypad 9"},
    {0x4e, "Keypad +"}, {0x4b, "Keypad 4"}, {0x4c, "Keypad 5"}, {0x4d, "Keypad 6"},
    {0x4f, "Keypad 1"}, {0x50, "Keypad 2"}, {0x51, "Keypad 3"}, {0x11c, "Keypad Enter"},
    {0x52, "Keypad 0"}, {0x53, "Keypad ."},
};

// These hold complete event codes, not scan codes, so QUIL_KEY_BASE is not added to them.
struct SpecialKey {
    uint32_t code;
    const char* name;
};

const SpecialKey quil_special_keys[] = {
    {QUIL_CLOSE_EVENT, "Close"},
    {QUIL_MOUSE_LEFT, "Mouse Left"},
    {QUIL_MOUSE_MIDDLE, "Mouse Middle"},
    {QUIL_MOUSE_RIGHT, "Mouse Right"},
};

// Null until filled, then a text for each scan code, empty where there is no name. Code that tests
// the first character must build the names first.
const char* quil_system_names[QUIL_SCAN_CODES];
// Set by the fill function itself, so names filled from another source beforehand are not replaced
// by the SDL ones.
int quil_system_names_built;

void quil_build_system_names()
{
    if (!quil_system_names_built)
        quil_fill_system_key_names(quil_sdl_key_name);
}

// Gives 0 for a match, like strcmp.
typedef int (*NameMatch)(const char* a, const char* b);

// Searches the special keys, then the system names, then the fallback table, and stops at the
// first match. The code is written only on success.
int quil_find_key_with(int* code, const char* name, NameMatch differ)
{
    for (const SpecialKey& s : quil_special_keys)
        if (!differ(s.name, name)) {
            *code = (int)s.code;
            return 1;
        }
    // Scan codes without a system name are skipped: an empty text must bind nothing.
    for (int scan = 0; scan < QUIL_SCAN_CODES; scan++)
        if (quil_system_names[scan][0] && !differ(quil_system_names[scan], name)) {
            *code = (int)QUIL_KEY_BASE + scan;
            return 1;
        }
    for (const KeyRow& row : quil_key_table)
        if (!differ(row.name, name)) {
            *code = (int)QUIL_KEY_BASE + row.scan;
            return 1;
        }
    return 0;
}

// "0x" and hexadecimal digits and nothing else, up to 0x1ff.
int quil_hex_scan_code(const char* name, int* scan)
{
    if (name[0] != '0' || name[1] != 'x')
        return 0;
    const char* p = name + 2;
    long value = 0;
    int digits = 0;
    for (; *p; p++, digits++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return 0;
        value = value * 16 + d;
        // Checking after each digit keeps the value small, so a long run of digits cannot overflow
        // it. Leading zeros are accepted.
        if (value >= QUIL_SCAN_CODES)
            return 0;
    }
    // A bare "0x" is not a number.
    if (!digits)
        return 0;
    *scan = (int)value;
    return 1;
}

}  // namespace

void quil_fill_system_key_names(const char* (*source)(int scan))
{
    for (int scan = 0; scan < QUIL_SCAN_CODES; scan++) {
        const char* name = source ? source(scan) : nullptr;
        if (!name)
            name = "";
        // A name belongs to the lowest scan code that has it. Later holders are left empty and get
        // a fallback name or a hexadecimal one, so a displayed system name leads back to one key.
        for (int earlier = 0; earlier < scan && name[0]; earlier++)
            if (!strcmp(quil_system_names[earlier], name))
                name = "";
        const char* copy = quil_intern(name);
        // A failed intern also becomes an empty text, so readers need no null check.
        quil_system_names[scan] = copy ? copy : "";
    }
    quil_system_names_built = 1;
}

// Null means the scan code is out of range; an empty text means the key has no system name.
const char* quil_system_key_name(int scan)
{
    if (scan < 0 || scan >= QUIL_SCAN_CODES)
        return nullptr;
    quil_build_system_names();
    return quil_system_names[scan];
}

int quil_find_key(int* code, const char* name)
{
    if (!name)
        return 0;
    quil_build_system_names();
    // The exact pass goes through every table before the second comparison starts, so an exact
    // fallback name wins over a looser match among the system names.
    if (quil_find_key_with(code, name, [](const char* a, const char* b) { return strcmp(a, b); }))
        return 1;
    if (quil_find_key_with(code, name, quil_name_compare))
        return 1;
    int scan;
    if (quil_hex_scan_code(name, &scan)) {
        *code = (int)QUIL_KEY_BASE + scan;
        return 1;
    }
    return 0;
}

// With kind "key" and word "button" this accepts "pad.key[3]" and "pad button 3". device_name
// needs 64 bytes: the patterns store up to 63 characters and a terminator. Dots end the name in
// the first form and white space in the second, which is why quil_device_unique_name removes them.
int quil_parse_device_binding(const char* text, const char* kind, const char* word,
                              char* device_name, int* number)
{
    char dotted[32], spaced[32];
    snprintf(dotted, sizeof dotted, "%%63[^.].%s[%%d]", kind);
    snprintf(spaced, sizeof spaced, "%%63s %s %%d", word);
    if (sscanf(text, dotted, device_name, number) == 2)
        return 1;
    return sscanf(text, spaced, device_name, number) == 2;
}

QuilDevice* quil_find_device(QuilWindow* window, const char* name)
{
    for (QuilDevice* d = window ? window->devices : nullptr; d; d = d->next)
        if (!strcmp(d->name, name))
            return d;
    return nullptr;
}

int quil_key_code(QuilWindow* window, int* code, const char* binding)
{
    if (!binding)
        return 0;
    const char* text = quil_resolve_alias(binding);
    if (quil_find_key(code, text))
        return 1;
    char device_name[64];
    int n;
    if (!quil_parse_device_binding(text, "key", "button", device_name, &n))
        return 0;
    // The number becomes the low byte of the event code, and quil_device_button_name reads back
    // only that byte.
    if (n < 0 || n > 255)
        return 0;
    QuilDevice* device = quil_find_device(window, device_name);
    if (!device || n >= device->button_count)
        return 0;
    // Looking up a binding has a side effect: it enables the device's buttons, and the result
    // decides whether quil_poll_devices polls the device.
    device->polled = device->ops->enable_buttons(device);
    *code = (int)(device->code + (uint32_t)n);
    return 1;
}

const char* quil_device_button_name(QuilDevice* device, int code)
{
    char text[1100];
    // The name is cut at 1000 characters so the button number always fits. The text is local, so
    // an interned copy is returned.
    snprintf(text, sizeof text, "%.1000s button %d", device->name, code & 0xff);
    return quil_intern(text);
}

const char* quil_key_name(QuilWindow* window, int code)
{
    quil_build_system_names();
    for (const SpecialKey& s : quil_special_keys)
        if ((uint32_t)code == s.code)
            return s.name;
    // Outside the keyboard range, the upper 16 bits select the device and the low byte the button:
    // 0x62610003 is button 3 of the device with code 0x62610000.
    if (code < (int)QUIL_KEY_BASE || code >= (int)QUIL_KEY_BASE + QUIL_SCAN_CODES) {
        uint32_t device_code = (uint32_t)code & 0xffff0000u;
        for (QuilDevice* d = window ? window->devices : nullptr; d; d = d->next)
            if (d->code == device_code)
                return quil_device_button_name(d, code);
        return nullptr;
    }
    int scan = code - (int)QUIL_KEY_BASE;
    if (quil_system_names[scan][0])
        return quil_system_names[scan];
    for (const KeyRow& row : quil_key_table)
        if (row.scan == scan)
            return row.name;
    // The last resort is a form that quil_hex_scan_code reads back, so even a nameless key can be
    // saved as text and bound again.
    char text[16];
    snprintf(text, sizeof text, "0x%x", scan);
    return quil_intern(text);
}

int quil_clamp_axis(int value)
{
    if (value > QUIL_AXIS_LIMIT)
        return QUIL_AXIS_LIMIT;
    if (value < -QUIL_AXIS_LIMIT)
        return -QUIL_AXIS_LIMIT;
    return value;
}

QuilAxis* quil_open_axis(QuilWindow* window, const char* binding)
{
    if (!binding)
        return nullptr;
    const char* text = quil_resolve_alias(binding);
    char device_name[64];
    int n;
    if (!quil_parse_device_binding(text, "axis", "axis", device_name, &n) || n < 0)
        return nullptr;
    QuilDevice* device = quil_find_device(window, device_name);
    if (!device || n >= device->axis_count)
        return nullptr;
    QuilAxis* axis = (QuilAxis*)malloc(sizeof(QuilAxis));
    if (!axis)
        return nullptr;
    // The axis keeps a plain pointer to the device, so it must be closed before quil_close_devices
    // destroys that device.
    axis->device = device;
    axis->axis = n;
    // Only the first axis acquires the device; later ones just raise the count. The count changes
    // after a successful acquire, so a refusal leaves it as it was.
    if (device->axis_users <= 0) {
        if (!device->ops->acquire(device)) {
            free(axis);
            return nullptr;
        }
        device->axis_users = 1;
    } else {
        device->axis_users++;
    }
    return axis;
}

void quil_close_axis(QuilAxis* axis)
{
    if (!axis)
        return;
    QuilDevice* device = axis->device;
    // With two axes open, the first close lowers the count to 1 and the device stays acquired; the
    // second reaches 0 and releases it.
    if (--device->axis_users <= 0) {
        device->ops->release(device);
        device->axis_users = 0;
    }
    free(axis);
}

int quil_read_axis(QuilAxis* axis)
{
    if (!axis)
        return 0;
    return axis->device->ops->read_axis(axis->device, axis->axis);
}

// Characters at even places add up in the low byte's sum, those at odd places in the high one.
// "ab" gives 98 * 256 + 97 = 0x6261, so the code is 0x62610000. The low 16 bits stay free for
// button numbers, and any code from 0x10000 up is clear of the key and mouse codes.
uint32_t quil_device_id(QuilWindow* window, const char* name)
{
    int sums[2] = {0, 0};
    for (int i = 0; name[i]; i++)
        sums[i & 1] += (signed char)name[i];
    // Bytes above 127 make the sums negative; the code must still be a positive
    // multiple of 0x10000, or its buttons would carry the release bit.
    uint32_t code = ((uint32_t)(sums[1] * 256 + sums[0]) & 0x7fff) << 16;
    for (int tries = 0; tries < 65535; tries++) {
        // Zero counts as taken because it is the failure result.
        int taken = code == 0;
        for (QuilDevice* d = window ? window->devices : nullptr; d && !taken; d = d->next)
            taken = d->code == code;
        if (!taken)
            return code;
        // Tries the next multiple of 0x10000; the mask wraps past the top without setting the
        // release bit.
        code = (code + 0x10000) & 0x7fff0000u;
    }
    return 0;
}

// "My Pad.1" becomes "MyPad1", and a second device of that name becomes "MyPad1#2".
void quil_device_unique_name(QuilWindow* window, const char* instance, char* out, int size)
{
    if (size <= 0)
        return;
    int n = 0;
    for (const char* p = instance; *p && n < size - 1; p++)
        if (*p != ' ' && *p != '\t' && *p != '.')
            out[n++] = *p;
    out[n] = 0;
    for (int suffix = 2; quil_find_device(window, out); suffix++) {
        char tag[16];
        int tag_length = snprintf(tag, sizeof tag, "#%d", suffix);
        // A name too long for the tag loses its tail: with size 8, seven characters and "#2", the
        // tag starts at 5. Each try writes at the end of the base name, so "#3" replaces "#2" and
        // is not added after it.
        int base = n + tag_length < size ? n : size - 1 - tag_length;
        if (base < 0)
            return;
        memcpy(out + base, tag, (size_t)tag_length + 1);
    }
}

QuilDevice* quil_device_alloc(QuilWindow* window, const char* name)
{
    size_t length = strlen(name) + 1;
    // The name lives right behind the record in the same allocation. The other fields start at
    // zero, so the device is not polled and has no axis users, and it cannot be found until it is
    // inserted.
    QuilDevice* device = (QuilDevice*)calloc(1, sizeof(QuilDevice) + length);
    if (!device)
        return nullptr;
    char* copy = (char*)(device + 1);
    memcpy(copy, name, length);
    device->name = copy;
    device->window = window;
    return device;
}

void quil_device_insert(QuilDevice* device)
{
    // The newest device goes to the front, so searches meet it first.
    device->next = device->window->devices;
    device->window->devices = device;
}

void quil_add_axis_name(QuilWindow* window, const char* name)
{
    for (const char* existing : window->axis_names)
        if (existing && !strcmp(existing, name))
            return;
    const char* copy = quil_intern(name);
    if (!copy)
        return;
    std::vector<const char*>& names = window->axis_names;
    // When the list ends with a null entry, the new name goes in front of it so that the null
    // stays last.
    if (!names.empty() && !names.back())
        names.insert(names.end() - 1, copy);
    else
        names.push_back(copy);
}

void quil_poll_devices(QuilDevice* first)
{
    for (QuilDevice* d = first; d; d = d->next)
        if (d->polled)
            d->ops->poll(d);
}

void quil_close_devices(QuilWindow* window)
{
    if (!window || !window->devices)
        return;
    quil_log("Closing input devices\n");
    QuilDevice* d = window->devices;
    // The list is detached before anything is destroyed, so a lookup during the teardown finds no
    // devices.
    window->devices = nullptr;
    while (d) {
        // Read before destroy, after which the record may not be touched.
        QuilDevice* next = d->next;
        // Axes still open mean the device is still acquired, so it is released before it is
        // destroyed.
        if (d->axis_users > 0) {
            d->axis_users = 0;
            d->ops->release(d);
        }
        d->ops->destroy(d);
        d = next;
    }
}

void quil_device_push(QuilDevice* device, uint32_t code, int pressed)
{
    QuilWindow* w = device->window;
    // The ring has no lock of its own. This mutex is not recursive, so the caller must not already
    // hold it.
    std::lock_guard<std::mutex> lock(w->event_mutex);
    quil_push_event_now(&w->events, code, pressed);
}
