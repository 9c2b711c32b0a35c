// The lists the menus offer, built at start-up: video modes, tracks and demos.
#pragma once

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
