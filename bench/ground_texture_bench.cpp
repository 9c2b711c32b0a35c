#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "terrain/ground_texture.h"
#include "terrain/span.h"
#include "terrain/terrain.h"

// One row of a 256-texel texture modulated by shading, plain and vector. Target: the
// vector form no slower than the plain one; a whole 256 x 256 texture under 2 ms.
static void BM_ModulateRow(benchmark::State& state)
{
    std::vector<unsigned char> row0(260 * 3, 140), row1(260 * 3, 90), texels(256 * 3, 180);
    bool vector = state.range(0) != 0;
    for (auto _ : state) {
        (vector ? span_modulate_bilinear_vector : span_modulate_bilinear_plain)(texels.data(), 256, row0.data(),
                                                                                row1.data(), 0, 128, 255 << 8, 100);
        benchmark::DoNotOptimize(texels.data());
    }
}
BENCHMARK(BM_ModulateRow)->Arg(0)->Arg(1);

// A 64-tile block of 256 texels composed from 128 x 128 tile images (no upload).
// Target: under 5 ms, which keeps the one-texture-a-frame budget inside a 60 Hz frame.
static void BM_ComposeBlock(benchmark::State& state)
{
    Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    t->level = 7;
    t->size = (2 << 7) + 1;
    t->block_size = 256;
    t->method = 1;
    std::vector<unsigned char> tiles(128 * 128, 0), shading((size_t)t->size * t->size * 3, 120);
    std::vector<unsigned char> image;
    for (int w = 128; w >= 1; w /= 2)
        for (int p = 0; p < w * w; p++)
            for (int k = 0; k < 4; k++)
                image.push_back((unsigned char)(p * 31 + k * 7));
    t->tile_map = tiles.data();
    t->shading = shading.data();
    t->tile_pixels[0] = image.data();
    t->tile_widths[0] = t->tile_heights[0] = 128;
    span_mmx = 1;
    for (auto _ : state) {
        ground_compose_software(t, 0, 0, 0, 64);
        benchmark::DoNotOptimize(t->compose_buffer);
    }
    free(t);
}
BENCHMARK(BM_ComposeBlock);
