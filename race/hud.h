// The heads-up display, the results board and the loading screen. Main thread only,
// inside a frame.
#pragma once

// Switches of the HUD's optional lines ("--fps", "--time", "--ping", "--render-stats").
extern int hud_draw_fps, hud_draw_time, hud_draw_ping, hud_draw_render_stats;

// Draws the race HUD for the watched rider slot.
void hud_draw_race(int watched_slot);
// Draws the information overlay (results, messages) for the watched slot.
void hud_draw_info(int watched_slot);
// Draws the loading screen with its message and swaps.
void render_loading_screen(const char* message);
