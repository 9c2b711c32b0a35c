// The heads-up display, the results board and the loading screen. Main thread only,
// inside a frame.
//
// The HUD draws on the plane z = -1 of the current projection, in units of its half
// extents R (right) and T (top): the tachometer with the gear at the bottom right, the
// pitboard at the bottom left, the map at the top right, the lapping strip along the
// bottom, the opening titles in the middle; the information overlay (results board,
// counters, messages) is laid out in text lines of a 50-line overlay.
#pragma once

struct StandingEntry;

struct Bike;

// Switches of the HUD's optional lines ("--fps", "--time", "--ping", "--render-stats").
extern int hud_draw_fps, hud_draw_time, hud_draw_ping, hud_draw_render_stats;

// Draws the race HUD for the watched rider slot (the map also without one).
void hud_draw_race(int watched_slot);
// Draws the information overlay (results, counters, messages) for the watched slot.
void hud_draw_info(int watched_slot);
// "renderstats": the largest values of the render statistics start afresh.
void hud_clear_render_stat_peaks();
// The results board's red line for a penalised final entry: "%3s penalized ", the laps
// taken away when any, and the seconds added for cutting track. 1 when the rider was
// penalised (out holds the line), else 0 and out empty.
int hud_penalty_text(const StandingEntry* entry, const Bike* bike, char* out, int size);
// Draws the title screen with its message (logged when not empty). Inside a frame when the
// message is empty (the main loop's title view); otherwise it draws and shows a frame of
// its own, when the window is open.
void render_loading_screen(const char* message);
// The lean indicator of a bike: an arc on the side the ground tilts, red past 36 degrees.
void hud_draw_lean_indicator(const Bike* bike);
// A quad strip between two radii from angle `from` to `to` (0 up, pi/2 right).
void hud_draw_arc(float from, float to, float inner_radius, float outer_radius, const float inner_colour[4],
                  const float outer_colour[4]);

// --- The rules, apart from the drawing ---

// The best lap among laps 2..n: times[j] is lap j's time (0 = none), j = 1..n. Starts with
// lap 2; a later lap replaces it when the best's time is 0 or its own is not 0 and smaller.
// 0 when n < 2.
int hud_best_lap(const float* times, int n);
// The gap in ticks of a watched rider to a reference rider from their gate crossing ticks
// (index = gate): at the last gate both passed; positive when the watched one is ahead; 0
// when a tick is missing (below 1) or neither passed a gate.
int hud_gap_ticks(int watched_gates, const int* watched_ticks, int reference_gates, const int* reference_ticks);
// The time in seconds by which a rider ahead on the track (other_gates > watched_gates)
// reaches the watched rider's latest position from behind, whole laps back; 0 when it
// does not count for the lapping strip (not within 0 < t <= 3 s, the watched rider not past
// the first lap, the crossing missing, later than the other's or over 15 s before the
// watched rider's own last one).
float hud_lapping_seconds(int watched_gates, const int* watched_ticks, int other_gates, int other_last_tick,
                          int first_lap_gates, int lap_gates);
// The opening title's alpha at race time t seconds: clamp(3 - t, 0, 1); 0 from 3 s on.
float hud_title_alpha(float t);
// The opening title of a points series race: the running event's name, or null outside one.
const char* hud_series_event_name();
// The race length line of the opening titles into out: "%d laps", "%d minutes" or
// "%d minutes + %d laps" (minutes rounded half up).
void hud_race_length_text(int length_ticks, int laps, char* out, int size);
// Minutes, seconds and tenths (or thousandths) of a time in seconds: "%d:%02d.%d".
void hud_format_time(float seconds, int thousandths, char* out, int size);
