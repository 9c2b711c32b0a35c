// Placeholders: each does nothing and returns 0 or none until its owner lands.
#include "race/track_pending.h"

// Each function here gives its caller the empty answer and ignores its arguments, so the branch
// for no statues, no stored lines, no chosen skin or no server is the one that runs.
// net_rider_description leaves its out structure unwritten.
int statue_load(const char*) { return 0; }
const char* statue_shape_file(int) { return nullptr; }
void statue_grid_build() {}
void statue_grid_free() {}
void statue_free_all() {}
void editor_track_setup() {}
void editor_track_free() {}
int lines_read_sections(Stream*, int) { return 0; }
void lines_thin_first_lap() {}
void lines_clear_last_use() {}
void particle_reset_all() {}
void demo_read_frame() {}
void demo_write_frame() {}
const char* setup_player_number() { return nullptr; }
const char* setup_skin_path(const char*) { return nullptr; }
const char* setup_bike_name() { return nullptr; }
int net_rider_description(int, NetRiderDescription*) { return 0; }
const char* net_track_folder() { return nullptr; }
int net_start_tick() { return 0; }
