// Decals on the ground and the decal index.
//
// A decal is a textured rectangle laid flat on the ground over the tiles, drawn into the
// ground textures when they are composed. The index is an 8 x 8 grid over the field whose
// cells list, ascending, the decals whose bounding boxes touch them (decals beyond the
// field's edge go to the edge cells), so a composition asks only for the decals near it.
//
// The "decals" file is outside input: a line with values that are not finite, a centre
// far off the field, a size or aspect outside 0 .. decal_max_size, or a name that could
// leave the search folders is skipped with a message; at most decal_max_count decals are
// kept.
#pragma once
#include <cstdint>

struct Stream;
struct Terrain;

const int decal_max_count = 65536;
const float decal_max_size = 4096.0f;

struct Decal {
    unsigned char* pixels;   // RGBA with mip chain (method 1), owned by the image cache
    int32_t width, height;
    uint32_t texture;        // colour texture (methods 2 and 3)
    uint32_t normal_texture; // "_tnorm" companion when the ground is normal-mapped
    uint32_t spec_texture;   // "_tspec" companion when the ground is normal-mapped
    float x, z;              // centre, feet
    float angle;             // radians; u axis (cos, -sin), v axis (sin, cos)
    float size;              // length along v, feet
    float aspect;            // width along u / size
    float sin, cos;
};

// The half extents of a decal's axis-aligned bounding box along x and z.
void decal_extents(const Decal* d, float* ex, float* ez);
// Reads a "decals" file into the terrain's decal array (allocating it and the grid) and
// adds every decal to the grid; the number kept.
int decal_load_file(Terrain* t, Stream* stream);
// Frees the decal array, the grid and the scratch lists; safe when never allocated.
void decal_free_all(Terrain* t);
// Writes one line per decal to stream; 1 on success.
int decal_save_file(Terrain* t, Stream* stream);
// Allocates an empty decal array, grid and scratch lists (when not there yet).
void decal_alloc(Terrain* t);
// Declares the ground under decal i stale, then inserts i into every bucket its box touches.
void decal_grid_add(Terrain* t, int i);
// Declares the ground under decal i stale, then removes i from every bucket its box touches.
void decal_grid_remove(Terrain* t, int i);
// Empties the buckets and adds every decal again in index order.
void decal_grid_rebuild(Terrain* t);
// The decals whose buckets touch the rectangle (feet), ascending, without duplicates; *count
// their number. Valid until the next query; null with count 0 without a decal array.
const int32_t* decal_grid_query(Terrain* t, float x0, float z0, float x1, float z1, int* count);
// Declares the ground textures under decal i's bounding box stale (every method).
void decal_invalidate(Terrain* t, int i);
// Grid cell (0..7) of a coordinate along either axis.
int decal_cell(const Terrain* t, float c);
