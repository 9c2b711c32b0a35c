// State shared by the program entry and the main loop; not for other components.
#pragma once
#include "race/game.h"

struct QuilWindow;
struct QuilAxis;
struct QuilAudio;

// What the program opens for the whole run: game_main opens the window (and through it the
// sound, the cursor axes and the menu key codes) at start-up and closes them at the end;
// in between they are only read.
struct GameDevices {
    QuilWindow* window;
    QuilAudio* audio; // none when no sound could be opened
    QuilAxis* cursor_axis[2];
    // Codes of the fixed menu keys: up, down, left, right, enter, keypad enter, esc, pause,
    // cursor-left, cursor-right, page up, page down.
    int menu_key_codes[12];
};
extern GameDevices game_devices;

// The window's mode and size: game_main sets them when it opens the window, the front end's
// video-mode setting changes the mode, and every frame takes the size the frame reports.
struct GameDisplay {
    int windowed;
    int mode; // the video mode index the window was opened with
    int width, height;
};
extern GameDisplay game_display;

// The loop's clock, for the whole run: game_main sets start_time and zeroes the others
// before the first frame; after that only game_run_frame moves them.
struct GamePacing {
    double start_time;  // platform seconds; the times below count from here
    double frame_start; // when the last frame's pacing ended
    double target_time; // the time the fixed steps catch up to, advanced by every frame
    double step_time;   // the time up to which steps have run, one tick per step
    double step_now;    // the frame's time (platform seconds) the steps' events are measured against
};
extern GamePacing game_pacing;

// Indices into game_devices.menu_key_codes.
enum { MENU_KEY_ESC = 6, MENU_KEY_CURSOR_LEFT = 8 };

// Frees the slot's engine sound voice and bike; the slot is left empty.
void game_free_rider(int slot);
