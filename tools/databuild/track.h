// Track folder writer shared by the track generators.
#pragma once

#include "tools/databuild/databuild.h"

// Tile type indexes of the shared "tileinfo".
enum { TILE_GRASS = 0, TILE_DIRT = 1, TILE_TYPES = 2 };

// A track's ground while it is being built: heights in feet per sample
// (x + size * z), one tile type per 2 x 2 cells.
struct TrackField {
    int level;      // L: 2^L tiles per side
    int tiles;      // 2^L
    int size;       // samples per side, 2 * 2^L + 1
    double spacing; // feet between samples
    std::vector<double> heights;
    std::vector<uint8_t> tile_map;
};

struct TrackLight {
    double sun[3];       // toward the sun, as written (the game normalises it)
    double sun_color[3];
    double ambient[3];
    bool own_sky; // sky faces of its own in the folder, for a sun the default sky does not show
};

struct TrackStartGate {
    double x, z, yaw; // yaw -pi..pi; the riders face (-sin yaw, -cos yaw)
};

struct TrackCheckpoint {
    double radius;
    double x, y, z;    // centre
    double dx, dz;     // direction of travel through the gate (unit)
    bool section_end;  // false: written with the 100000 offset
};

struct TrackLayout {
    std::vector<TrackStartGate> start_gates;
    std::vector<TrackCheckpoint> checkpoints;
    std::vector<int> first_lap; // checkpoint indexes
    std::vector<int> normal_lap;
};

// Allocates a flat field of level L (heights 0, every tile grass).
void track_field_init(TrackField* f, int level, double spacing);
// Ground height at a world point, bilinear between samples, clamped to the field.
double track_height_at(const TrackField* f, double x, double z);

// Quantises the heights to the 16-bit samples of "terrain.hf" (replacing them by
// the values the game will read back) and adds every file of the folder:
// "desc", "terrain.hf", "tilemap", "tileinfo", "shadingx2.ppm", optionally
// "shadows.pgm" (cast from the sun), "lighting", "timing_gates" and the HUD
// map "map.png".
void track_write_folder(std::vector<Member>* members, const std::string& folder, const std::string& display_name,
                        TrackField* f, const TrackLight& light, const TrackLayout& layout, bool cast_shadows);
