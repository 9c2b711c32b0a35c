// Program entry, the game-wide state and the main loop.
#pragma once
#include <cstdio>

#include <ode/ode.h>

#include "engine/mem.h"

struct Bike;
struct QuilSound;
struct KeyBinding;
struct CameraKey;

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

// The run's detail and debugging values.
struct RenderDetail {
    int flat_shading;
    int no_vertex_arrays;
    int roost_frequency;
    int debug_level;
    int practice;
    int texture_detail;
    int ground_texture_detail;
    int ground_texture_size;
    int ground_mipmaps;
    int terrain_normal_shading;
    int texture_compression;
    int shader_use;
    int reflections;
    float rut_depth;
    float terrain_detail;
    float max_detail_distance;
    float detail_fade_distance;
    float model_lod_bias;
    float model_lod_scale;
};

// The setting values the detail derivation reads (slider values, choice indexes).
struct GraphicsSettings {
    double roost_density;
    double model_texture_detail;
    double ground_texture_levels;
    int ground_texture_resolution;
    int ground_mipmaps;
    int compress_textures;
    int reflections;
    double ground_geometric_detail;
    double model_geometric_detail;
};

extern double game_clock;         // game seconds, advanced by every frame
extern RiderSlots game_riders;
extern RaceState game_race;
extern RenderDetail game_render_detail;
extern dWorldID game_world;
extern dJointGroupID game_contact_group;
extern const char* game_track_folder; // none = no track loaded
extern int game_learning;
extern int game_editor_enabled;
extern int game_view;
extern int game_paused;
extern int game_quit;
extern CameraKey* game_camera_keys;
extern int game_camera_key_count;
extern int game_camera_playback;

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

// ---------------------------------------------------------------------------
// Program entry and the command line

// Runs the whole program; returns the process exit status.
int game_main(int argc, char** argv);

struct OptionCursor {
    int left;          // arguments not yet taken
    char** argument;   // the current argument
    int options_ended; // set by a "--" seen by a valued option test
};

// Matches the current argument against one option name. value_out null: a switch that
// must equal the name. Otherwise "--name value", "--name=value" or a lone "--name" at the
// end (value none). 1 when matched (the cursor has moved past it), else 0.
int game_match_option(OptionCursor* cursor, const char* name, const char** value_out);

// What the command line asks for, beyond the detail values it writes into RenderDetail.
struct GameOptions {
    int no_sound;
    int learn;
    int nommx;
    int warp;
    float lock_fps;
    float fake_lag; // seconds
    int fake_loss;  // percent
    const char* record_audio;
    int record_video;
    int rotate_lineup;
    int editor;
    int show_paused;
    int show_hud;
    int width, height, depth;
    int width_given, height_given;
    int draw_fps, draw_time, draw_ping, draw_render_stats;
    int accurate_skip;
    const char* track;
    const char* connect;
    const char* password;
    float chase_center[3];
    int open_home;
    int glfinish;
    int print_orientation;
    int record_demo;  // "--record-demo": the start-up race is recorded to "@demos/default.ksdemo"
    float quit_after; // "--quit-after": race seconds after which the program ends (0 = never)
    const char* demo_file;
};

// The command line's values for the run (width and height are saved with the settings).
extern GameOptions game_options;

// The defaults before any option: window 640 x 480 x 16, paused and HUD shown, chase centre.
void game_options_defaults(GameOptions* options);

// Parses argv[1..argc-1] into options and detail. Returns -1 when the program goes on,
// otherwise the exit status to return at once (errors are already written to err).
int game_parse_command_line(int argc, char** argv, GameOptions* options, RenderDetail* detail,
                            FILE* err);

// The detail values before the settings are applied.
void game_render_detail_defaults(RenderDetail* detail);
// Derives the settings-dependent detail values (shader-dependent ones come after OpenGL start).
void game_render_detail_derive(RenderDetail* detail, const GraphicsSettings* settings);

// The lower subsystems' settings records game_render_detail_publish fills. Each moment takes
// only what its readers need then: the models and textures keep their start-up values until
// the next start, the ground takes its texture detail again with every frame.
enum RenderDetailTarget {
    RENDER_DETAIL_TEXTURES = 1,      // texture_settings: debug level, texture detail, compression
    RENDER_DETAIL_MODELS = 2,        // model_settings: debug level, shaders, vertex arrays, reflections, LOD
    RENDER_DETAIL_TRACK_GROUND = 4,  // terrain_settings for a track load: texture detail, mipmaps, size, tolerance
    RENDER_DETAIL_FRAME_GROUND = 8,  // terrain_settings for a frame: ground texture detail, vertex arrays
};
// Copies detail into the records the RenderDetailTarget bits of targets name; the texture,
// model and terrain code read those records, never the race's.
void game_render_detail_publish(const RenderDetail* detail, unsigned targets);

// Video mode list: texts and (width, height) pairs; item 0 "Default Fullscreen", 1 "Windowed".
extern const char** game_video_mode_names;
extern int (*game_video_mode_sizes)[2];
extern int game_video_mode_count;
struct QuilDisplayMode;
// Builds the video mode list from the platform's display modes.
void game_list_video_modes();
// Builds it from a zero-terminated mode list (none = no modes); modes of another depth
// than the first are left out.
void game_list_video_modes_from(const QuilDisplayMode* modes);

// Track list (sorted by display name, ignoring case) and demo list.
extern const char** game_track_folders;
extern const char** game_track_names;
extern int game_track_count;
extern const char** game_demo_paths;
extern const char** game_demo_names;
extern int game_demo_count;
// Fills the track list from the file index; returns the count.
int game_list_tracks(const char* const* names);
// Sorts parallel folder/name arrays by name, ignoring case.
void game_sort_tracks(const char** folders, const char** names, int count);
// Fills the demo list from the file index; returns the count.
int game_list_demos(const char* const* names);
// The display name of a demo path: after the last '/', up to the last '.'. Interned.
const char* game_demo_display_name(const char* path);

// ---------------------------------------------------------------------------
// Main loop

// One frame: view, drawing, sounds, pacing, the fixed steps and the per-frame work.
void game_run_frame();
// One fixed step ending at wall time w (platform seconds).
void game_run_step(double w);

// The view the frame's rules give.
// The value of the settings record with this label, or fallback (the record's default)
// while no record of that label is registered.
float game_setting_or_default(const char* label, float fallback);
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

// Writes one raw video frame: "P6\n%d %d\n255\n" and the rows top first from rgb rows stored
// bottom first. 1 on success, 0 when writing failed.
int game_write_video_frame(FILE* out, const unsigned char* rgb_bottom_up, int width, int height);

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

// Spectator chase camera of view 3.
struct SpectatorChase {
    float yaw, distance, height;
};
extern SpectatorChase game_spectator_chase;
// One step of the spectator chase controls.
void game_spectator_chase_step(SpectatorChase* chase, const float* controls);

// Camera placement behind a centre: horizontal direction b (need not be unit), distance,
// minimum height above the centre; ground gives the mean ground height at (x, z).
void game_chase_place(const float centre[3], const float back[3], float distance, float height,
                      float (*ground)(float x, float z, void* context), void* context, float out[3]);
// The horizontal direction the local rider's chase camera looks along.
void game_chase_direction(const float forward[3], const float velocity[3], int rigid, float out[3]);
// Rotation (rows) of a camera at eye looking at centre: columns right, up, backward.
void game_camera_look_rotation(const float eye[3], const float centre[3], float rotation[9]);

// The free camera of view 4.
struct FreeCamera {
    float position[3];
    float yaw, pitch;
    float yaw_rate, pitch_rate;
    float speed;
};
extern FreeCamera game_free_camera;
// One step of the free camera: target given when tracking (position and velocity of the
// watched frame body), else manual from the controls.
void game_free_camera_step(FreeCamera* camera, const float* controls, const float* target_position,
                           const float* target_velocity, int paused,
                           float (*ground)(float x, float z, void* context), void* context);

struct CameraKey {
    float position[3];
    float quat[4]; // x, y, z, w
    float fov;
    int tick;
};
// The key-framed camera at a tick: position, quaternion (x, y, z, w) and field of view.
// 0 when there are no keys.
int game_keyframe_camera(const CameraKey* keys, int count, int tick, float position[3], float quat[4],
                         float* fov);

struct Terrain;
// Distance-weighted mean height of the terrain around (x, z); 0 without a terrain.
float camera_mean_ground_height(const Terrain* terrain, float x, float z, float radius);
// Distance-weighted mean of a grid of n x n heights of spacing s around (x, z).
float game_mean_grid_height(const float* heights, int n, float spacing, float x, float z, float radius);

// The number the first screenshot of a run gets: one past the largest "screenshot%u" in the names.
int game_first_screenshot_number(const char* const* names);
// The next screenshot's number; *counter (0 at start) remembers the one after it.
int game_next_screenshot_number(int* counter, const char* const* names);
// Saves the window's pixels as "@screenshot%03d.png" and posts the result.
void game_save_screenshot();
