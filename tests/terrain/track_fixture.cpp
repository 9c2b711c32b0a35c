/*
 * Builds the files of a small made-up track as strings in memory and writes them to a folder on
 * disk. fixture_track fills a TrackFiles from the string builders here, a caller may change or
 * empty a field, and fixture_write_track then writes the fields that hold text. The sizes hang
 * together: level 7 means 128 x 128 tiles and images of 2 * 128 + 1 = 257 pixels a side.
 */
#include "track_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "support/file_io.h"
#include "support/flat_terrain.h"
#include "support/temp_dir.h"
#include "terrain/terrain.h"

std::string fixture_temp_dir(const char* tag)
{
    return support_process_temp_dir((std::string("kestrel_") + tag + "_").c_str());
}


std::string fixture_hf(int level, float spacing, float lo, float hi, const std::vector<uint16_t>* inline_samples)
{
    char head[200];
    // Nine significant digits are enough for a float to come back exactly when parsed.
    snprintf(head, sizeof head, "%d %.9g %.9g %.9g\n", level, spacing, lo, hi);
    std::string out = head;
    if (inline_samples) {
        out += ':';
        for (uint16_t v : *inline_samples) {
            // Low byte first on every host: 0x1234 is stored as 34 12.
            out += (char)(v & 255);
            out += (char)(v >> 8);
        }
    }
    return out;
}

std::string fixture_ppm(int side, unsigned char value)
{
    return "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
           std::string((size_t)side * side * 3, (char)value);
}

std::string fixture_pgm(int side, unsigned char value)
{
    return "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
           std::string((size_t)side * side, (char)value);
}

std::string fixture_tilemap(int level, unsigned char value)
{
    // 1 << 2 * level is 2^level squared, so level 7 gives 16384 bytes.
    return std::string((size_t)1 << (2 * level), (char)value);
}

void fixture_write_track(const std::string& dir, const TrackFiles& files)
{
    mkdir(dir.c_str(), 0755);
    const std::pair<const char*, const std::string*> list[] = {
        {"terrain.hf", &files.hf}, {"shading.ppm", &files.shading}, {"shadingx2.ppm", &files.shadingx2},
        {"shadows.pgm", &files.shadows}, {"tileinfo", &files.tileinfo}, {"texturelist", &files.texturelist},
        {"tilemap", &files.tilemap}};
    for (const auto& f : list)
        if (!f.second->empty())
            support_write_file(dir + "/" + f.first, *f.second);
}

TrackFiles fixture_track(const std::vector<uint16_t>& samples, float lo, float hi)
{
    TrackFiles files;
    files.hf = fixture_hf(7, 2.0f, lo, hi, &samples);
    files.shading = fixture_ppm(257, 200);
    files.tileinfo = "texture a.png\naddtile\ntexture b.png\naddtile\n";
    files.tilemap = fixture_tilemap(7, 1);
    return files;
}

Terrain* fixture_terrain()
{
    return flat_terrain_record();
}
