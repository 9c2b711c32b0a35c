// The game-wide state: the race, the track folder, the run's switches and the view; and
// the controls the fixed step sums from the bindings.
#pragma once
#include "engine/mem.h"

struct KeyBinding;

// ---------------------------------------------------------------------------
// Game-wide types and state

struct RaceState {
    int tick;
    int five_seconds; // 640 ticks, set by the race reset
    int start_tick;
    int length_ticks; // 0 = laps only
    int laps;
    int half_race_lap;
    int final_lap; // 1000000 = not yet known
    int results_final;
    int time_trial;
};

// The nine controls summed per fixed step.
enum ControlIndex {
    CONTROL_STEER,
    CONTROL_THROTTLE,
    CONTROL_FRONT_BRAKE,
    CONTROL_REAR_BRAKE,
    CONTROL_SHIFT,
    CONTROL_CLUTCH,
    CONTROL_SIT_DAB,
    CONTROL_BACK_UP,
    CONTROL_LEAN,
    CONTROL_COUNT
};

// One input that feeds a control: the setting holding the user's binding.
struct ControlBinding {
    KeyBinding* setting;
    int control;
    float scale;
    float value; // 0..1
};

enum { CONTROL_BINDING_COUNT = 12 };

enum ViewMode { VIEW_RIDER = 0, VIEW_EDITOR = 2, VIEW_CHASE = 3, VIEW_FREE = 4, VIEW_TITLE = 5 };

// ---------------------------------------------------------------------------
// The state's lifetimes and owners

// Per run: game_main sets the switches from the command line at start-up; they are kept
// until the program ends. The physics world is race/game_world.h's; game_clock (game
// seconds, advanced by every frame) is engine/mem.h's.
struct GameRun {
    int learning;       // "--learn"
    int editor_enabled; // "--editor"
    int quit;           // set by the loop or the front end's quit; the run ends after the frame
};
extern GameRun game_run;

// Per race: the race reset (race/race_reset.h) fills the race record (and the rider slots,
// race/rider_slots.h) when a race or demo starts; race_tick advances the tick.
extern RaceState game_race;
// None = no track loaded. Set at start-up and by the race reset (to the folder it is
// given), cleared when the track fails to load.
extern const char* game_track_folder;

// The view and the pause: kept for the run, changed only by the loop's frame and step
// (the view rules, Tab, the pause key). The run starts on the title view, not paused.
struct GameView {
    int mode; // a ViewMode
    int paused;
};
extern GameView game_view;

// ---------------------------------------------------------------------------
// The controls

// The built-in binding table (twelve rows and an empty end row); the game works on
// game_control_bindings, a copy made at start-up.
extern const ControlBinding game_control_binding_table[CONTROL_BINDING_COUNT + 1];
extern ControlBinding game_control_bindings[CONTROL_BINDING_COUNT + 1];
// The settings records behind the twelve controls and the eight game keys, with their defaults.
extern KeyBinding &game_key_left, &game_key_right, &game_key_throttle, &game_key_front_brake,
    &game_key_rear_brake, &game_key_upshift, &game_key_downshift, &game_key_clutch, &game_key_sit_dab,
    &game_key_back_up, &game_key_lean_forward, &game_key_lean_backward;
extern KeyBinding &game_key_pause, &game_key_step, &game_key_rewind, &game_key_skip, &game_key_next_bike,
    &game_key_previous_bike, &game_key_chat, &game_key_screenshot;
