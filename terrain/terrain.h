// The one terrain of the loaded track: height field, tile map and tile types, shading
// and shadows, ground texture and level-of-detail state; loading, saving and the
// height, normal and orientation queries.
#pragma once
#include <cmath>
#include <cstdint>

#include "terrain/tile.h"

struct DynArray;
struct Stream;

// Levels the loader accepts: the ring windows need L >= 7, the node tables end at 11.
const int terrain_min_level = 7;
const int terrain_max_level = 11;
// Physical ranges of a "terrain.hf" header, refused outside them ("Bad height field
// parameters"): sample spacing in feet (the solver and the float positions of a
// field 4096 cells wide stay in range), and the lowest and highest heights.
const float terrain_min_spacing = 0.0625f;
const float terrain_max_spacing = 64.0f;
const float terrain_max_abs_height = 100000.0f;

struct Terrain {
    float* heights;              // size * size, sample (x, z) at x + size * z
    float* lod_distances;        // per quadtree node, squared activation distance
    float* lod_distances_next;
    uint32_t* shading_chunks;    // c * c GL names (methods 2 and 3)
    unsigned char* shading;      // RGB per sample at half intensity (128 = 1.0)
    unsigned char* shadows;      // per sample, 0 lit .. 255 shadowed
    unsigned char* tile_map;     // n * n tile type indices, tx + n * tz
    uint32_t* active_nodes;      // bitmap by node slot
    uint32_t* chunk_dirty;       // bitmap by shading chunk
    int* block_stamps;           // nb * nb: -1 compose now, 0 current, > 0 stale since
    DynArray* decals;            // null unless the track has a "decals" file
    DynArray* decal_grid[64];
    DynArray* decal_scratch[2];
    uint32_t ring_textures[6][4][4];
    uint32_t ring_normals[6][4][4];
    uint32_t ring_speculars[6][4][4];
    uint32_t* block_textures;    // nb * nb
    uint32_t* block_normals;     // inside the block_textures allocation
    uint32_t* block_speculars;
    int ring_valid[6][4][4];
    int ring_stamps[6][4][4];
    int block_size;
    int method;                  // ground texture method 1, 2 or 3
    uint32_t framebuffer;
    bool normal_mapped;
    float extent, spacing, double_spacing;
    float inv_spacing;           // 1 / spacing as a float: queries multiply by it
    float camera[3];
    float view_dir[3];
    float lod_tolerance;
    float max_height, min_height;
    // Tile type tables, column-wise. Entries after the last point have speed 0.
    float friction_values[tile_max_types][tile_max_points];
    float friction_speeds[tile_max_types][tile_max_points];
    float roll_resist[tile_max_types][tile_max_points][2];
    float roll_speeds[tile_max_types][tile_max_points];
    RoostType roost[tile_max_types][tile_max_roost];
    float erosion[tile_max_types][erode_param_count];
    float chunk_texel_scale;
    int level, size;
    int camera_cell_x, camera_cell_z;
    uint32_t tile_textures[tile_max_types];
    unsigned char* tile_pixels[tile_max_types];
    int tile_widths[tile_max_types];
    int tile_heights[tile_max_types];
    int tile_codes[tile_max_types];
    int tile_count;
    int ground_polygons, ground_tiles_composed, view_octant;
    int chunks_per_side;
    int heights_generation;
    // Level-of-detail update state.
    float lod_partial_error;
    int lod_generation_done, lod_budget, lod_level, lod_column, lod_row, lod_phase, lod_scan_row;
    unsigned char compose_buffer[1024 * 1024 * 4];
    int chunk_cursor;
    int frame_counter;           // wraps from 2147483647 to 1
    bool heights_changed;
    bool no_deformation;
    char folder[1024];           // the folder loaded from, where terrain_save writes
    unsigned char digest[20];    // RIPEMD-160 of the 16-bit samples, low byte first
};

// What the terrain reads of the race's settings and light, filled by start-up (from
// RenderDetail and the track Lighting) before a track loads or a frame is drawn.
struct TerrainSettings {
    int ground_texture_detail;   // finest ring level composed (0 = all)
    int ground_mipmaps;          // composed textures carry mipmaps
    int ground_texture_size;     // texels per side of a composed texture (32..1024)
    int no_vertex_arrays;        // draw the ground fans in immediate mode
    float sun[3];                // unit vector toward the sun
    float sun_colour[3];
    float ambient[3];
    float lod_tolerance;         // ground error allowed per foot of distance (0 = full detail)
    int normal_shading;          // normal-mapped ground asked for (with dynamic lighting, methods 2-3)
    int dynamic_lighting;        // the track's light shades the ground per pixel
    int debug_level;             // 1 logs texture memory, 2 also the height digest
};
extern TerrainSettings terrain_settings;

// The one terrain of the loaded track, used by every subsystem.
extern Terrain* const terrain;

// Quadtree nodes of levels 0..level.
int terrain_node_count(int level);

// Loads the terrain files of folder (e.g. "@tracks/x") with ground texture method 1, 2
// or 3. 1 on success; 0 after posting why, with the record freed.
int terrain_load(Terrain* t, const char* folder, int requested_method);
// The reading half of terrain_load without the drawing side (method 1, no textures, no
// decals) for a field of any level from lowest_level up: the fuzz target reads fields far
// smaller than a track may have. 1 on success; 0 after posting why, with the record freed.
int terrain_read_files(Terrain* t, const char* folder, int lowest_level);
// The bytes of "terrain.hf" as the caller already read them (the track load digests
// them first), for the loads that follow to read instead of opening and inflating the
// file again; null goes back to opening it. The bytes must stay until then.
void terrain_use_height_file(const unsigned char* bytes, size_t size);
// Writes the editor's files to "@" + folder; recomputes min and max first.
// 1 on success, 0 when a file cannot be opened (posted with its name).
int terrain_save(Terrain* t);
// Releases everything and clears the record; safe on a cleared record.
void terrain_free(Terrain* t);
// Per-frame maintenance after the fixed steps: a share of LOD work and one chunk upload.
void terrain_frame_update(Terrain* t);
// Brings LOD distances and one shading chunk up to date and forces every ring rebuilt.
void terrain_refresh_all(Terrain* t);
// Opens folder + "/" + name; null on failure, posting "Can't open '...'" when report.
Stream* terrain_open_file(const char* folder, const char* name, const char* mode, int report);
// The method actually used for a request and whether framebuffer objects exist,
// with block_size from the ground texture size of the settings.
int terrain_choose_method(int requested, int have_framebuffer, int texture_size, int* block_size);
// Checkerboard texture of block_size texels scaled by brightness/255; 0 when none.
uint32_t ground_placeholder_texture(Terrain* t, int period, int brightness);
// Loads name with its extension replaced by suffix; 0 without '.' or on failure.
uint32_t ground_load_companion_texture(const char* name, const char* suffix);

// Height sample with both indices clamped to the field.
inline float terrain_sample(const Terrain* t, int x, int z)
{
    int last = t->size - 1;
    x = x < 0 ? 0 : (x > last ? last : x);
    z = z < 0 ? 0 : (z > last ? last : z);
    return t->heights[x + t->size * z];
}

// Cell coordinate of a world coordinate, clamped (NaN included) to [-1, size] so the
// integer conversion is always defined; outside the field the border continues.
inline float terrain_cell_coord(const Terrain* t, float w)
{
    float u = w * t->inv_spacing;
    if (!(u >= -1.0f))
        u = -1.0f;
    if (!(u <= (float)t->size))
        u = (float)t->size;
    return u;
}

// Height of the ground at world (x, z). Every caller (contacts, editor, particles) uses
// this one definition so that results are bit-identical.
inline float terrain_height_at(const Terrain* t, float x, float z)
{
    float u = terrain_cell_coord(t, x);
    float v = terrain_cell_coord(t, z);
    float fi = std::floor(u), fj = std::floor(v);
    int i = (int)fi, j = (int)fj;
    float fx = u - fi, fz = v - fj;
    if (((i ^ j) & 1) == 0) {
        if (fz <= fx) {
            float h0 = terrain_sample(t, i + 1, j), h1 = terrain_sample(t, i, j), h2 = terrain_sample(t, i + 1, j + 1);
            return h0 + (1.0f - fx) * (h1 - h0) + fz * (h2 - h0);
        }
        float h0 = terrain_sample(t, i, j + 1), h1 = terrain_sample(t, i + 1, j + 1), h2 = terrain_sample(t, i, j);
        return h0 + fx * (h1 - h0) + (1.0f - fz) * (h2 - h0);
    }
    if (fx + fz <= 1.0f) {
        float h0 = terrain_sample(t, i, j), h1 = terrain_sample(t, i + 1, j), h2 = terrain_sample(t, i, j + 1);
        return h0 + fx * (h1 - h0) + fz * (h2 - h0);
    }
    float h0 = terrain_sample(t, i + 1, j + 1), h1 = terrain_sample(t, i, j + 1), h2 = terrain_sample(t, i + 1, j);
    return h0 + (1.0f - fx) * (h1 - h0) + (1.0f - fz) * (h2 - h0);
}

// Upward normal of the ground triangle at (x, z), not unit: s^2 * (-gx, 1, -gz).
void terrain_normal_at(const Terrain* t, float x, float z, float normal[3]);
// Row-major rotation seating an object with the given yaw on the ground at (x, z):
// yaw >= 3.25 gives the identity, yaw <= -2*pi an upright yaw rotation.
void terrain_orientation_at(const Terrain* t, float matrix[9], float x, float z, float yaw);
// Raises the ground by amount at (x, z), fading to nothing at radius (feet). Heights
// stay unchanged while no_deformation is set; non-finite arguments change nothing.
void terrain_deform(Terrain* t, float x, float z, float radius, float amount);
