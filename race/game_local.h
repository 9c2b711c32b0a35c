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
extern double game_step_now; // the frame's time the steps are measured against
extern int game_window_width, game_window_height;
extern QuilAxis* game_cursor_axis[2];
extern double game_start_time;
extern double game_frame_start, game_target_time, game_step_time;
// Codes of the fixed menu keys: up, down, left, right, enter, keypad enter, esc, pause,
// cursor-left, cursor-right, page up, page down.
extern int game_menu_key_codes[12];
enum { MENU_KEY_ESC = 6, MENU_KEY_CURSOR_LEFT = 8 };

// Frees the slot's engine sound voice and bike; the slot is left empty.
void game_free_rider(int slot);
