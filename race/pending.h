// Services of other components that the race code calls before their owners land.
// Each definition in pending.cpp does nothing and returns none or 0; delete a group when
// its owner's header exists and include that header instead.
#pragma once
#include <ode/ode.h>

#include "engine/file.h"
#include "engine/gl_caps.h"
#include "engine/shader.h"
#include "platform/quil_audio.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/texture.h"
#include "engine/font.h"
#include "engine/widget.h"
#include "riders/autopilot.h"
#include "riders/bike.h"
#include "race/lighting.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "race/track.h"
#include "race/timing.h"
#include "riders/bike_controls.h"
#include "riders/bike_step.h"
#include "riders/gates.h"
#include "riders/lines.h"
#include "riders/pose.h"
#include "frontend/sock.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "terrain/terrain.h"

struct Stream;
struct Bike;
struct Shape;
struct Terrain;

// --- terrain ---
#include "terrain/span.h"

// --- race reset ---
extern const char* lines_file_name; // the chosen lines file of the track, or none

// --- race: standings, reset, track, statues, gates, particles, demos, series, drawing, sound ---
struct Statue {
    float position[3];
    float rotation[9];
    float yaw;
    float face_viewer_distance;
    Shape* shape;
    int contact_tick;
};
extern Statue* statues;
extern int statue_count;
// The 8 x 8 statue grid: per cell a sorted list of statue indexes.
extern int* statue_grid_cells[64];
extern int statue_grid_counts[64];
void particle_emit_bike(Bike* bike, int simulated);
void particle_step();
void track_apply_ruts(Bike* bike);
int demo_open_read();
void demo_close_read();
void demo_open_write();
void demo_close_write();
void demo_write_net_frames();
void demo_seek(float seconds);
extern Stream* demo_play_stream;
extern Stream* demo_record_stream;
extern int demo_rider_count;
extern int demo_frame_size;
struct DemoRider {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* bike_texture;
    const char* wheels_texture;
    const char* head_texture;
};
extern DemoRider demo_riders[160];
extern const char* demo_track_folder;
extern const char* demo_chosen_file; // the file demo_open_read opens, or none
void series_load_all();
void series_record_event();
void hud_draw_race(int watched_slot);
void hud_draw_info(int watched_slot);
void render_loading_screen(const char* message);
void engine_sound_update(Bike* bike, QuilSound* sound, float volume);
void engine_sound_create(QuilSound** sound, Bike* bike, const char* file_name);
void engine_sound_free_tables();

// --- frontend: menus, settings file, controls capture, console, race server client ---
extern int menu_screen;       // MenuScreen, -1 = none
extern int menu_selected_item;
void menu_draw();
void menu_key(int code);
void menu_mouse_hover();
extern const char* config_track_name; // the last track read from "@config", or none
void config_read();
void config_write();
void setup_blend_stability(int level);
void setup_apply_graphics_presets();
void skin_lists_build();
void config_clear_server_history();
struct NetClient {
    int socket_open;
    int own_slot;      // 160 = none
    int grid_position; // 160 = warm-up
    int server_tick;
    const char* server;
    const char* password;
    float fake_lag;
    int fake_loss;
    int frame_tick[160];
};
extern NetClient net_client;
void net_tick();
void net_disconnect();
void net_reset();
extern int lineup_rotation;
extern int demo_accurate_skip;
extern int camera_print_orientation;
extern int hud_draw_fps, hud_draw_time, hud_draw_ping, hud_draw_render_stats;
extern int setup_fbo_available, setup_shaders_usable;

// --- editor ---
int editor_event(int code, int pressed);
void editor_step();
void editor_draw();
