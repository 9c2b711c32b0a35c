// Small track folders written for the terrain tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/file_io.h"

struct Terrain;

// A new folder "/tmp/kestrel_<tag>_XXXXXX" for the rest of the process, removed at exit.
std::string fixture_temp_dir(const char* tag);

// The files of one track; empty strings are not written.
struct TrackFiles {
    std::string hf, png_note, shading, shadingx2, shadows, tileinfo, texturelist, tilemap;
};

// "L spacing min max" and, when samples are given inline, ':' and the samples.
std::string fixture_hf(int level, float spacing, float lo, float hi, const std::vector<uint16_t>* inline_samples);
// Raw PPM/PGM of side x side pixels of one value.
std::string fixture_ppm(int side, unsigned char value);
std::string fixture_pgm(int side, unsigned char value);
// A tile map of n x n bytes of one value.
std::string fixture_tilemap(int level, unsigned char value);
// Writes the files into dir (created).
void fixture_write_track(const std::string& dir, const TrackFiles& files);
// A complete loadable track of level 7 with the given samples inline.
TrackFiles fixture_track(const std::vector<uint16_t>& samples, float lo, float hi);
// A heap record, cleared, freed with free() after terrain_free.
Terrain* fixture_terrain();
