/*
 * Times height lookups on a terrain built by hand from seeded random heights, with the query
 * points drawn beforehand so that the loop holds little but the lookup.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "terrain/terrain.h"

// terrain_height_at over random points of a level-10 field (2049 x 2049 samples).
static void BM_TerrainHeightAt(benchmark::State& state)
{
    const int size = 2049;
    const float spacing = 2.0f;
    std::vector<float> heights((size_t)size * size);
    std::mt19937 rng(11);
    for (float& h : heights)
        h = (float)(rng() % 10000) / 100.0f;
    Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    t->heights = heights.data();
    t->size = size;
    t->level = 10;
    t->spacing = spacing;
    t->inv_spacing = 1.0f / spacing;
    // The range runs from -10 to 4106, so a few points lie outside the field.
    std::uniform_real_distribution<float> pos(-10.0f, (size - 1) * spacing + 10.0f);
    std::vector<float> points(2 * 4096);
    for (float& p : points)
        p = pos(rng);
    size_t k = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        sum += terrain_height_at(t, points[k], points[k + 1]);
        // The 8192 coordinates are a power of two, so the mask wraps: 8190 + 2 gives 0.
        k = (k + 2) & (points.size() - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    free(t);
}
BENCHMARK(BM_TerrainHeightAt);
