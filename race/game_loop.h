// Program entry and the main loop: the frame, its pacing, the fixed step and the pure
// rules they follow.
#pragma once
#include "race/game.h"

// Runs the whole program; returns the process exit status.
int game_main(int argc, char** argv);

// One frame: view, drawing, sounds, pacing, the fixed steps and the per-frame work.
void game_run_frame();
// One fixed step ending at wall time w (platform seconds).
void game_run_step(double w);

// The value of the settings record with this label, or fallback (the record's default)
// while no record of that label is registered.
float game_setting_or_default(const char* label, float fallback);
// The view the frame's rules give.
int game_view_rules(int view, int track_loaded, int watched_kind, int has_watched_bike);
// The view after Tab (pressed or released) in a view; editor_enabled is "--editor".
int game_view_after_tab(int view, int editor_enabled);

// The frame advance for a measured frame time d. Returns A > 0, or 0 when the caller must
// wait *wait_seconds and measure again. With lock_fps it returns 1/r and the wait still due.
double game_frame_advance(double d, int online, float lock_fps, int warp, double* wait_seconds);
// Online: stretch or shrink A by b, how far the local race lags the server (seconds).
double game_frame_advance_online(double advance, double behind, int started);

struct FrameStats {
    double smallest_advance, largest_advance; // 0 until the first frame
    int frames;
    int duration_counts[8];
};
extern FrameStats game_frame_stats;
// The duration counter of a first measured frame time d: the smallest k < 7 with d < tick x 2^k, else 7.
int game_frame_duration_bucket(double d);
// Counts a first measurement.
void game_frame_stats_count(FrameStats* stats, double first_duration);
// Keeps the smallest and largest advance.
void game_frame_stats_advance(FrameStats* stats, double advance);

// An input event source for the steps: next event stamped no later than the time, or any.
struct GameEventSource {
    void* context;
    // 1 and an event stamped at or before time (platform seconds), else 0.
    int (*next_until)(void* context, int* code, int* pressed, double time);
    // 1 and the next event whatever its stamp, else 0.
    int (*next_any)(void* context, int* code, int* pressed);
};
// Takes one event for a step of wall time w, now being the current time; 0 when none is due.
int game_step_next_event(const GameEventSource* source, double w, double now, int* code, int* pressed);
// The wall time of each step of a frame: the steps run while step_time < target.
// Returns the number of steps written (at most max).
int game_step_times(double now, double target, double* step_time, double* out, int max);

// A key event: every binding whose setting has this key code takes 1 (pressed) or 0.
void game_binding_event(ControlBinding* bindings, int code, int pressed);
// Reads the axis bindings, then adds scale x value of every binding (up to the empty row) to sums.
void game_sum_controls(ControlBinding* bindings, float sums[CONTROL_COUNT]);

// The steer value the local rider's bike gets for the steering control (Left positive):
// negated while "Reversed Steering" is on.
float game_local_steer(float control);
// Clutch: the control's target, set at once when at or below the current value, else eased in.
float game_clutch_value(float control, float current);
// Sticky sit/dab: the value for the bike, flipping *state on each rise through 0.5.
float game_sticky_sit_dab(float control, float* previous, int* state);
// Shift control to direction: +1 above 0.5, -1 below -0.5, else 0.
int game_shift_direction(float control);
// Index in the standings of the next watched rider: max(i-1,0) or min(i+1,count-1); -1 when empty.
int game_step_watched_index(int index, int count, int forward);
