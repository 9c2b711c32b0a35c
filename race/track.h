// The loaded track: everything of the current track folder the race needs (lighting,
// terrain, timing gates, roost-particle billboards, flaggers, billboards, statues, the map
// and the statue grid) and the track digest, the RIPEMD-160 of the files that decide the
// shape of the course, which the race server compares.
//
// Only the race reset loads and frees a track (and shutdown frees it). Textures and models
// stay in their caches when a track is freed; the race reset's sweep frees what the next
// track does not use. Main thread only.
#pragma once
#include <cstdint>

enum { TRACK_PARTICLES = 2000 };
// The bytes of each file the digest takes (the rest of a longer file is not read).
const int64_t track_digest_max_bytes = 64 << 20;

// The digest of the last track that loaded completely; a failed load keeps it.
extern unsigned char track_digest[20];
// The loaded track's display name; none without a track.
extern const char* track_display_name;
// The track map texture, 0 without one.
extern uint32_t track_map_texture;
// The statue count before the "statues" file was read (start-gate statues come first).
extern int track_first_own_statue;

// Loads the track of game_track_folder. 1 when it is loaded; 0 when there is no folder or its
// terrain fails to load: then everything built so far is freed, no track is current
// (game_track_folder none) and "Can't load track '...'" has been posted.
int track_load();
// Frees what track_load built; safe without a loaded track.
void track_free();

// The digest of the named files of folder ("@" + folder + each suffix), in order, each read
// in blocks of 1024 bytes up to track_digest_max_bytes each; a file that does not open adds
// nothing. suffixes ends with none.
void track_digest_files(const char* folder, const char* const* suffixes, unsigned char out[20]);
// The digest of a track folder's course files in the order the track load reads them, without
// loading it; equal to track_digest for a track whose statues name no shape files.
void track_course_digest(const char* folder, unsigned char out[20]);
// The terrain method for a "Terrain Rendering Method" index (1, 2, 3, 2, 3; out of range 1).
int track_terrain_method(int index);
