// The game-wide state: the rider slots, the race, the physics world and the view; and the
// controls the fixed step sums from the bindings.
#pragma once
#include <ode/ode.h>

#include "engine/mem.h"

struct Bike;
struct QuilSound;
struct KeyBinding;

// ---------------------------------------------------------------------------
// Game-wide types and state

enum { RIDER_SLOT_COUNT = 160 };

// How a slot's rider is driven. An empty slot is FRAMES.
enum ControlKind { CONTROL_LOCAL = 0, CONTROL_FRAMES = 1, CONTROL_AUTOPILOT = 2 };

struct RiderSlots {
    Bike* bike[RIDER_SLOT_COUNT];
    int control_kind[RIDER_SLOT_COUNT];
    int lineup_code[RIDER_SLOT_COUNT];
    // The slot's engine sound voice (a QuilSound) or none.
    QuilSound* sound_voice[RIDER_SLOT_COUNT];
    // Set by demo playback: 1 when this tick's frame was read whole, else 0.
    float frame_present[RIDER_SLOT_COUNT];
    int watched;
};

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

extern double game_clock;         // game seconds, advanced by every frame
extern RiderSlots game_riders;
extern RaceState game_race;
extern dWorldID game_world;
extern dJointGroupID game_contact_group;
extern const char* game_track_folder; // none = no track loaded
extern int game_learning;
extern int game_editor_enabled;
extern int game_view;
extern int game_paused;
extern int game_quit;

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
