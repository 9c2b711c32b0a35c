// Tile types: friction and rolling-resistance curves, roost and erosion parameters,
// read from a track's "tileinfo" (or legacy "texturelist") file, and transition codes.
#pragma once
#include <cstdint>

struct Stream;
struct Terrain;

const int tile_max_types = 256;
const int tile_max_points = 8;
const int tile_max_roost = 4;

// Physical ranges, applied where the file is read (so the editor and a saved file agree)
// with a warning for each value clamped: outside them ODE's solver leaves its working
// range. Friction coefficients 0..10; rolling resistance forces 0..1000; the speeds
// of both curves 2^-20..1000 ft/s; erosion parameters and roost fields within the ranges
// of tile.cpp's tables (depths and sizes 0..100, angles -7..7, counts and speeds 0..1000).
const float tile_max_friction = 10.0f;
const float tile_max_roll_resist = 1000.0f;
const float tile_max_speed = 1000.0f;
// A file is read up to its first MiB (real ones are a few hundred bytes); of its warnings
// the first tile_max_warnings are posted and the rest summed up as "... and N more".
const int64_t tile_max_file_bytes = 1 << 20;
const int tile_max_warnings = 8;

// Indices of the erosion parameters of a tile type.
enum ErodeParam {
    erode_depth, erode_lower, erode_upper, erode_displacement,
    erode_radius, erode_max_slope, erode_off_speed, erode_on_speed,
    erode_param_count
};

// Dirt thrown by a wheel; 64 bytes.
struct RoostType {
    int32_t kind;  // 0 empty, 1 roost, 2 splash
    uint32_t texture;
    float count, dig, slip_threshold, slow_angle, fast_angle, slow_speed, fast_speed;
    float size, grow, drag, vscale, randomize;
    uint8_t r, g, b, a;
    int8_t fade_r, fade_g, fade_b, fade_a;  // change per tick
};

// One tile type as a reader builds it before committing it into the terrain's tables.
struct TileType {
    uint32_t texture;          // GL name (methods 2 and 3)
    unsigned char* pixels;     // RGBA with chain (method 1), owned by the image cache
    int width, height;
    int friction_count, roll_count;  // points given by the file; 0 keeps the default
    float friction_speeds[tile_max_points], friction_values[tile_max_points];
    float roll_speeds[tile_max_points], roll_resist[tile_max_points][2];
    int roost_count;
    RoostType roost[tile_max_roost];
    float erosion[erode_param_count];
    char base_name[1024];      // texture name without '@' and folders, for the codes
};

// Where reader warnings go; msg_post unless redirected (tests capture them).
extern void (*tile_post)(const char* text);

// The defaults of an unused roost slot (kind 0).
RoostType tile_default_roost();
// A working tile holding every default.
void tile_default(TileType* tile);
// Reads a whole "tileinfo" file into the terrain's tables, sets tile_count and the
// codes. Always 1: bad lines are reported and skipped.
int tile_read_tileinfo(Terrain* terrain, Stream* stream);
// Reads a legacy "texturelist" file the same way (textures as "@" + name); always 1.
int tile_read_texturelist(Terrain* terrain, Stream* stream);
// Transition code of the tile with base name from all base names, or -1.
int tile_match_name(const char* name, const char* const* names, int count);
// Index of the tile type under world (x, z); outside the field the border tile.
int tile_at(const Terrain* terrain, float x, float z);
