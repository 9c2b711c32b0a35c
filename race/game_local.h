// State shared by the program entry and the main loop; not for other components.
#pragma once
#include "race/game.h"

struct QuilWindow;
struct QuilAxis;
struct QuilAudio;

extern QuilWindow* game_window;
extern QuilAudio* game_audio;
extern int game_window_windowed;
extern int game_window_mode; // the video mode index the window was opened with
extern int game_window_width, game_window_height;
extern QuilAxis* game_cursor_axis[2];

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

// Codes of the fixed menu keys: up, down, left, right, enter, keypad enter, esc, pause,
// cursor-left, cursor-right, page up, page down.
extern int game_menu_key_codes[12];
enum { MENU_KEY_ESC = 6, MENU_KEY_CURSOR_LEFT = 8 };

// Frees the slot's engine sound voice and bike; the slot is left empty.
void game_free_rider(int slot);
