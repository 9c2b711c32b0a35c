// Reads arbitrary bytes as a track's "decals" file into a small field whose only image is
// "d.ppm" (method 1, no GL), checks the index, queries it over the whole field and composes
// the texture under the first decal with the decals drawn in.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "engine/stream.h"
#include "fuzz_helper.h"
#include "terrain/decal.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Terrain* t;
    static std::vector<float> heights;
    static std::vector<unsigned char> shading, tiles;
    static std::vector<int> stamps;
    if (!t) {
        static const unsigned char image[] = "P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff";
        fuzz_file("d.ppm", image, sizeof image - 1);
        t = (Terrain*)calloc(1, sizeof(Terrain));
        t->level = 7;
        t->size = 257;
        t->spacing = 1;
        t->inv_spacing = 1;
        t->extent = 256;
        t->method = 1;
        t->block_size = 16; // texels a side of the composed texture
        heights.assign(257 * 257, 0.0f);
        shading.assign(257 * 257 * 3, 128);
        tiles.assign(128 * 128, 0);
        stamps.assign(4, 0);
        t->heights = heights.data();
        t->shading = shading.data();
        t->tile_map = tiles.data();
        t->block_stamps = stamps.data();
        t->camera_cell_x = t->camera_cell_z = -1000000;
    }
    fuzz_file("/fuzz/decals", data, size);
    Stream* s = stream_open("/fuzz/decals", "rb");
    if (!s)
        return 0;
    int kept = decal_load_file(t, s);
    stream_close(s);
    if (kept != t->decals->count || kept > decal_max_count)
        abort();
    for (int k = 0; k < 64; k++) {
        const int32_t* v = (const int32_t*)t->decal_grid[k]->data;
        for (int j = 0; j < t->decal_grid[k]->count; j++)
            if (v[j] < 0 || v[j] >= kept || (j > 0 && v[j - 1] >= v[j]))
                abort();
    }
    int n = 0;
    const int32_t* all = decal_grid_query(t, -1e9f, -1e9f, 1e9f, 1e9f, &n);
    if (n != kept)
        abort();
    for (int j = 1; j < n; j++)
        if (all[j - 1] >= all[j])
            abort();
    // A 2 x 2 tile texture under the first decal (two feet a tile here): the drawing of
    // what was read without composing the whole field per input.
    int tx = 0, tz = 0;
    if (kept > 0) {
        const Decal* d = (const Decal*)t->decals->data;
        tx = d->x >= 0 && d->x < 256 ? (int)(d->x / 2) : 0;
        tz = d->z >= 0 && d->z < 256 ? (int)(d->z / 2) : 0;
        tx = tx > 126 ? 126 : tx;
        tz = tz > 126 ? 126 : tz;
    }
    ground_compose_software(t, 0, tx, tz, 2);
    decal_free_all(t);
    return 0;
}
