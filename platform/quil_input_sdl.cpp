// The device kinds on SDL: the cursor, the mouse's relative motion and the joysticks,
// and the system key names.
//
// SDL has no device time stamps, so button changes are stamped when polled, which is
// never later than the event clock. SDL reports joystick axes as -32768..32767; the
// bottom value is clamped so both directions have the same range.
#include "platform/quil_input.h"

#include "platform/quil_keymap.h"
#include "platform/quil_log.h"
#include "platform/quil_window.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- system key names ---

struct ReverseScan {
    // Indexed by PC scan code. Unused entries hold -1 rather than 0, because 0 is itself an SDL
    // scancode value.
    int sdl[QUIL_SCAN_CODES];
    ReverseScan()
    {
        for (int& s : sdl)
            s = -1;
        // The first SDL scancode of a PC scan code wins (two SDL keys share 0x2b).
        for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
            // SDL keys without a PC code give 0 and are skipped. For 0x2b the backslash key (SDL
            // scancode 49) comes before the non-US hash key (50), so 0x2b maps back to backslash.
            int pc = quil_pc_scan_code((SDL_Scancode)sc);
            if (pc > 0 && pc < QUIL_SCAN_CODES && sdl[pc] < 0)
                sdl[pc] = sc;
        }
    }
};

// --- the cursor device ---

int cursor_enable(QuilDevice*) { return 1; }
int cursor_acquire(QuilDevice*) { return 1; }
void cursor_release(QuilDevice*) {}
void cursor_poll(QuilDevice*) {}
// The name shares the record's block and the cursor keeps no system state, so one free is enough.
void cursor_destroy(QuilDevice* device) { free(device); }

// Subtracts the window's position from the desktop pointer, so the value keeps following the
// pointer outside the window. With the window at (100, 50) and the pointer at (130, 45) the axes
// read 30 and -5. Without a native window both read 0.
int cursor_read(QuilDevice* device, int axis)
{
    SDL_Window* native = device->window->native;
    if (!native)
        return 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SDL_GetWindowPosition(native, &wx, &wy);
    return axis == 0 ? x - wx : y - wy;
}

const QuilDeviceOps cursor_ops = {cursor_enable, cursor_acquire, cursor_release,
                                  cursor_read,   cursor_poll,    cursor_destroy};

// --- the mouse: relative x and y, five buttons in the order left, right, middle, X1, X2 ---

enum { MOUSE_AXES = 2, MOUSE_BUTTONS = 5 };
// The position in this array is the button number that is added to the device code, so reordering
// it would shift existing bindings. SDL numbers the middle button before the right one; here right
// is 1 and middle 2, as the mouse-right and mouse-middle aliases expect.
const Uint32 mouse_masks[MOUSE_BUTTONS] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK,
                                           SDL_BUTTON_X1MASK, SDL_BUTTON_X2MASK};

// values holds motion not yet read, per axis; buttons holds the state last reported, against which
// a poll detects changes.
struct MouseState {
    int values[MOUSE_AXES];
    uint8_t buttons[MOUSE_BUTTONS];
};

// Serves as both enable_buttons and acquire in mouse_ops. SDL reports motion since the previous
// query, so one query with its result thrown away empties the backlog, and clearing values drops
// what earlier polls had collected.
int mouse_acquire(QuilDevice* device)
{
    // Motion from before the acquire is not the player's input for this axis.
    MouseState* m = (MouseState*)device->system;
    SDL_GetRelativeMouseState(nullptr, nullptr);
    m->values[0] = m->values[1] = 0;
    return 1;
}

void mouse_release(QuilDevice*) {}

// Each SDL query resets SDL's own motion counter, so the motion is added up here instead of
// assigned; otherwise a poll for button events between two axis reads would lose it. Polls that
// see 3 and then 4 on x make the next x read return 7.
void mouse_poll(QuilDevice* device)
{
    MouseState* m = (MouseState*)device->system;
    int dx = 0, dy = 0;
    SDL_GetRelativeMouseState(&dx, &dy);
    m->values[0] += dx;
    m->values[1] += dy;
    Uint32 state = SDL_GetMouseState(nullptr, nullptr);
    for (int i = 0; i < MOUSE_BUTTONS; i++) {
        uint8_t down = (state & mouse_masks[i]) != 0;
        // Only a change is pushed: a button held over ten polls gives one press event, and one
        // release event when it goes up.
        if (down != m->buttons[i]) {
            m->buttons[i] = down;
            quil_device_push(device, device->code + (uint32_t)i, down);
        }
    }
}

// Takes the motion out of the axis it reads and leaves the other alone, so x and y can be read one
// after the other without loss.
int mouse_read(QuilDevice* device, int axis)
{
    mouse_poll(device);
    MouseState* m = (MouseState*)device->system;
    int value = m->values[axis];
    m->values[axis] = 0;
    return value;
}

void mouse_destroy(QuilDevice* device)
{
    // The name lies in the device's own block, so it has to be logged before the frees.
    quil_log("Killing %s\n", device->name);
    free(device->system);
    free(device);
}

const QuilDeviceOps mouse_ops = {mouse_acquire, mouse_acquire, mouse_release,
                                 mouse_read,    mouse_poll,    mouse_destroy};

// --- joysticks: absolute axes, buttons; hats are not used ---

struct JoystickState {
    // Owned by this state from open_joystick until joystick_destroy closes it.
    SDL_Joystick* joystick;
    int values[QUIL_MAX_DEVICE_AXES];
    uint8_t buttons[QUIL_MAX_DEVICE_BUTTONS];
};

int joystick_acquire(QuilDevice*) { return 1; }
void joystick_release(QuilDevice*) {}

// Axis values are overwritten, not summed as for the mouse, because they are positions. The loops
// stay inside the arrays of JoystickState because open_joystick caps both counts before storing
// them.
void joystick_poll(QuilDevice* device)
{
    JoystickState* j = (JoystickState*)device->system;
    SDL_JoystickUpdate();
    for (int i = 0; i < device->axis_count; i++)
        j->values[i] = quil_clamp_axis(SDL_JoystickGetAxis(j->joystick, i));
    for (int i = 0; i < device->button_count; i++) {
        uint8_t down = SDL_JoystickGetButton(j->joystick, i) != 0;
        if (down != j->buttons[i]) {
            j->buttons[i] = down;
            quil_device_push(device, device->code + (uint32_t)i, down);
        }
    }
}

// Polls first so that the value is current; a read can therefore push button events as well.
int joystick_read(QuilDevice* device, int axis)
{
    joystick_poll(device);
    return ((JoystickState*)device->system)->values[axis];
}

void joystick_destroy(QuilDevice* device)
{
    quil_log("Killing %s\n", device->name);
    JoystickState* j = (JoystickState*)device->system;
    // The joystick is closed before the subsystem reference is dropped, since dropping the last
    // reference shuts the joystick subsystem down.
    SDL_JoystickClose(j->joystick);
    free(j);
    free(device);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);  // each joystick device holds one reference
}

const QuilDeviceOps joystick_ops = {joystick_acquire, joystick_acquire, joystick_release,
                                    joystick_read,    joystick_poll,    joystick_destroy};

// Returns a record with just its name and code set, not yet in the list; the caller fills in ops,
// counts and state and then inserts it. Until then a plain free undoes it. Names are compared with
// devices already listed, so each device must be inserted before the next is named: two sticks
// called "My Pad" become "MyPad" and "MyPad#2".
QuilDevice* new_device(QuilWindow* window, const char* instance, const char* product)
{
    quil_log("%s (%s)\n", instance, product);
    char name[256];
    quil_device_unique_name(window, instance, name, (int)sizeof name);
    QuilDevice* device = quil_device_alloc(window, name);
    if (!device) {
        quil_log("Out of memory\n");
        return nullptr;
    }
    device->code = quil_device_id(window, name);
    return device;
}

// 1 to go on enumerating, 0 when memory ran out.
int open_mouse(QuilWindow* window)
{
    QuilDevice* device = new_device(window, "Mouse", "Mouse");
    if (!device)
        return 0;
    MouseState* m = (MouseState*)calloc(1, sizeof(MouseState));
    if (!m) {
        free(device);
        quil_log("Out of memory\n");
        return 0;
    }
    device->system = m;
    device->ops = &mouse_ops;
    device->axis_count = MOUSE_AXES;
    device->button_count = MOUSE_BUTTONS;
    quil_log("%d axes, %d keys\n", MOUSE_AXES, MOUSE_BUTTONS);
    for (int i = 0; i < MOUSE_AXES; i++)
        quil_log("axis %d is %s\n", i, "relative");
    // Inserted last, when ops and state are in place, because polling and closing walk the list
    // and call through them.
    quil_device_insert(device);
    return 1;
}

// A stick that can't be opened or has no inputs returns 1, so the remaining ones are still tried;
// only lack of memory returns 0. Each early exit undoes the steps taken so far.
int open_joystick(QuilWindow* window, int index)
{
    const char* product = SDL_JoystickNameForIndex(index);
    if (!product)
        product = "";
    QuilDevice* device = new_device(window, product, product);
    if (!device)
        return 0;
    // A reference of the device's own, in addition to the one quil_open_dinput holds during
    // enumeration. It keeps the subsystem running after the roll call and is given back in
    // joystick_destroy.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        quil_log("Can't create \"%s\"\n", product);
        free(device);
        return 1;
    }
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        quil_log("Can't create \"%s\"\n", product);
        free(device);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return 1;
    }
    int axes = SDL_JoystickNumAxes(joystick);
    int buttons = SDL_JoystickNumButtons(joystick);
    // SDL reports a failed count as a negative number. Zeroing both sends the device through the
    // same discard path as one without inputs.
    if (axes < 0 || buttons < 0) {
        quil_log("Can't get device caps\n");
        axes = buttons = 0;
    } else if (axes == 0 && buttons == 0) {
        quil_log("Ignoring Dunsel device\n");
    }
    if (axes == 0 && buttons == 0) {
        SDL_JoystickClose(joystick);
        free(device);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return 1;
    }
    quil_log("%d axes, %d keys\n", axes, buttons);
    // The cap protects the fixed arrays in JoystickState. Numbers start at 0, so the first axis
    // left out is number 100.
    if (axes > QUIL_MAX_DEVICE_AXES) {
        quil_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n",
                 "Axis 100");
        axes = QUIL_MAX_DEVICE_AXES;
    }
    if (buttons > QUIL_MAX_DEVICE_BUTTONS) {
        quil_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n",
                 "Button 500");
        buttons = QUIL_MAX_DEVICE_BUTTONS;
    }
    JoystickState* j = (JoystickState*)calloc(1, sizeof(JoystickState));
    if (!j) {
        quil_log("Out of memory\n");
        SDL_JoystickClose(joystick);
        free(device);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return 0;
    }
    j->joystick = joystick;
    // Starting from the current state means that a button already held down at opening causes no
    // press event; its release will be the first change seen.
    for (int i = 0; i < axes; i++)
        j->values[i] = quil_clamp_axis(SDL_JoystickGetAxis(joystick, i));
    for (int i = 0; i < buttons; i++)
        j->buttons[i] = SDL_JoystickGetButton(joystick, i) != 0;
    device->system = j;
    device->ops = &joystick_ops;
    device->axis_count = axes;
    device->button_count = buttons;
    for (int i = 0; i < axes; i++) {
        quil_log("axis %d is %s\n", i, "absolute");
        char axis_name[256];
        // Cutting the name at 200 characters leaves room for the suffix, so the number is not
        // truncated. The result, such as "MyPad axis 0", has the "dev axis n" form of a binding
        // text.
        snprintf(axis_name, sizeof axis_name, "%.200s axis %d", device->name, i);
        quil_log("Adding axis \"%s\"\n", axis_name);
        quil_add_axis_name(window, axis_name);
    }
    quil_device_insert(device);
    return 1;
}

void define_dinput_aliases()
{
    static const char* const aliases[][2] = {
        {"mouse-x", "Mouse.axis[0]"},         {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},       {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},     {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
    };
    for (const auto& a : aliases)
        quil_alias(a[0], a[1]);
}

}  // namespace

// The layout's name of a PC scan code through SDL, or null.
const char* quil_sdl_key_name(int scan)
{
    // Built at the first call. As a global it might be constructed before quil_scan_lookup in
    // quil_keymap.cpp and would then find only zeros.
    static const ReverseScan reverse;
    if (scan < 0 || scan >= QUIL_SCAN_CODES || reverse.sdl[scan] < 0)
        return nullptr;
    // Goes through the current layout, so 0x10, the Q position on a US keyboard, is named "A" on a
    // French one. SDL guarantees the returned text only until the next SDL_GetKeyName call, so a
    // caller keeping it must copy it.
    SDL_Keycode key = SDL_GetKeyFromScancode((SDL_Scancode)reverse.sdl[scan]);
    if (key == SDLK_UNKNOWN)
        return nullptr;
    return SDL_GetKeyName(key);
}

void quil_open_cursor_device(QuilWindow* window)
{
    QuilDevice* device = quil_device_alloc(window, "cursor");
    if (!device) {
        quil_log("Out of memory\n");
        return;
    }
    device->code = quil_device_id(window, "cursor");
    device->ops = &cursor_ops;
    // Button count and system state stay zero from the allocation: the cursor has neither.
    device->axis_count = 2;
    quil_device_insert(device);
    quil_alias("cursor-x", "cursor.axis[0]");
    quil_alias("cursor-y", "cursor.axis[1]");
}

void quil_open_dinput(QuilWindow* window)
{
    if (!quil_option_flag("dinput", 1)) {
        quil_log("DirectInput disabled\n");
        return;
    }
    // This reference covers just the enumeration; joysticks that were opened hold their own.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        quil_log("Can't open direct input library\n");
        return;
    }
    quil_log("DirectInput roll call...\n");
    int going = 1;
    // The mouse comes before the joysticks, so it gets the plain name "Mouse" that the aliases
    // use, and a stick of the same name gets a numbered one.
    if (!quil_option_flag("dinputsticksonly", 0))
        going = open_mouse(window);
    int count = SDL_NumJoysticks();
    for (int i = 0; going && i < count; i++)
        going = open_joystick(window, i);
    quil_log("End of DirectInput roll call\n");
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    define_dinput_aliases();
}
