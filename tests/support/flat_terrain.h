// A flat square height field built in memory, standing in for a loaded track's terrain.
// A field of level L has 2^(L+1) + 1 samples a side and 2^L tiles a side. Laying it on a
// record (the global terrain or a test's own) sets the geometry fields from the level and
// the spacing, points the record at buffers the FlatTerrain owns, and remembers what those
// fields held; lifting it puts them back, so the global terrain never keeps a pointer into
// a test's freed buffers.
#pragma once
#include <cstdlib>
#include <vector>

#include "terrain/terrain.h"

enum {
    FLAT_SHADING = 1,  // an RGB shading per sample at 128 (unchanged light)
    FLAT_TILES = 2,    // a tile map of tile 0 everywhere
};

struct FlatTerrain {
    Terrain* t = nullptr;                // the record laid on, null when not laid
    std::vector<float> heights;          // size * size, sample (x, z) at x + size * z
    std::vector<unsigned char> shading;  // size * size * 3 with FLAT_SHADING
    std::vector<unsigned char> tiles;    // 2^L * 2^L with FLAT_TILES
    struct Saved {
        float* heights;
        unsigned char *shading, *tile_map;
        int size, level;
        float spacing, inv_spacing, double_spacing, extent;
    } saved = {};                        // what the record held before laying
    ~FlatTerrain();
};

// Lays a field of the level, spacing ft between samples, every sample at height, on t:
// heights, size, level, spacing, inv_spacing, double_spacing and extent, plus the shading and
// tile map that flags ask for (each left as it was otherwise). A field still laid is lifted first.
inline void flat_terrain_lay(FlatTerrain* f, Terrain* t, int level, float spacing, float height, int flags = 0);
// Puts back on the record what flat_terrain_lay changed; nothing when not laid.
inline void flat_terrain_lift(FlatTerrain* f);
// A new cleared heap record for a test's own field (freed with free()).
inline Terrain* flat_terrain_record() { return (Terrain*)calloc(1, sizeof(Terrain)); }

inline void flat_terrain_lift(FlatTerrain* f)
{
    if (!f->t)
        return;
    Terrain* t = f->t;
    const FlatTerrain::Saved& s = f->saved;
    t->heights = s.heights;
    t->shading = s.shading;
    t->tile_map = s.tile_map;
    t->size = s.size;
    t->level = s.level;
    t->spacing = s.spacing;
    t->inv_spacing = s.inv_spacing;
    t->double_spacing = s.double_spacing;
    t->extent = s.extent;
    f->t = nullptr;
}

inline void flat_terrain_lay(FlatTerrain* f, Terrain* t, int level, float spacing, float height, int flags)
{
    flat_terrain_lift(f);
    FlatTerrain::Saved& s = f->saved;
    s.heights = t->heights;
    s.shading = t->shading;
    s.tile_map = t->tile_map;
    s.size = t->size;
    s.level = t->level;
    s.spacing = t->spacing;
    s.inv_spacing = t->inv_spacing;
    s.double_spacing = t->double_spacing;
    s.extent = t->extent;
    f->t = t;
    int size = (2 << level) + 1, tiles = 1 << level;
    f->heights.assign((size_t)size * size, height);
    t->heights = f->heights.data();
    t->size = size;
    t->level = level;
    t->spacing = spacing;
    t->inv_spacing = 1.0f / spacing;
    t->double_spacing = 2.0f * spacing;
    t->extent = (float)(2 << level) * spacing;
    if (flags & FLAT_SHADING) {
        f->shading.assign((size_t)size * size * 3, 128);
        t->shading = f->shading.data();
    }
    if (flags & FLAT_TILES) {
        f->tiles.assign((size_t)tiles * tiles, 0);
        t->tile_map = f->tiles.data();
    }
}

inline FlatTerrain::~FlatTerrain() { flat_terrain_lift(this); }
