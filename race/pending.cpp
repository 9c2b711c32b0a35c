// Placeholders: each does nothing and returns none or 0 until its owner lands.
#include "race/pending.h"


// --- engine: setting values held by the menus' widget records (frontend settings) ---

// --- terrain ---

// --- riders ---
const char* lines_file_name = nullptr;

// --- race: standings, reset, track, statues, gates, particles, demos, series, drawing, sound ---
Statue* statues = nullptr;
int statue_count = {};
int* statue_grid_cells[64] = {};
int statue_grid_counts[64] = {};
void particle_emit_bike(Bike*, int) {}
void particle_step() {}
void track_apply_ruts(Bike*) {}
int demo_open_read() { return 0; }
void demo_close_read() {}
void demo_open_write() {}
void demo_close_write() {}
void demo_write_net_frames() {}
void demo_seek(float) {}
Stream* demo_play_stream = nullptr;
Stream* demo_record_stream = nullptr;
int demo_rider_count = {};
int demo_frame_size = {};
DemoRider demo_riders[160] = {};
const char* demo_track_folder = nullptr;
const char* demo_chosen_file = nullptr;
void series_load_all() {}
void series_record_event() {}
void hud_draw_race(int) {}
void hud_draw_info(int) {}
void render_loading_screen(const char*) {}
void engine_sound_update(Bike*, QuilSound*, float) {}
void engine_sound_create(QuilSound**, Bike*, const char*) {}
void engine_sound_free_tables() {}

// --- frontend: menus, settings file, controls capture, console, race server client ---
int menu_screen = -1;
int menu_selected_item = {};
void menu_draw() {}
void menu_key(int) {}
void menu_mouse_hover() {}
const char* config_track_name = nullptr;
void config_read() {}
void config_write() {}
void setup_blend_stability(int) {}
void setup_apply_graphics_presets() {}
void skin_lists_build() {}
void config_clear_server_history() {}
NetClient net_client = {0, 160, 160, 0, nullptr, nullptr, 0.0f, 0, {}};
void net_tick() {}
void net_disconnect() {}
void net_reset() {}
int lineup_rotation = {};
int demo_accurate_skip = {};
int camera_print_orientation = {};
int hud_draw_fps, hud_draw_time, hud_draw_ping, hud_draw_render_stats;
int setup_fbo_available, setup_shaders_usable;

// --- editor ---
int editor_event(int, int) { return 0; }
void editor_step() {}
void editor_draw() {}
