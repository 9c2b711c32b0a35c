#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "terrain/ground_draw.h"
#include "terrain/terrain.h"

namespace {

// A level-9 rolling field with what the level of detail reads.
struct BenchField {
    Terrain* t;
    std::vector<float> heights, a, b;
    std::vector<uint32_t> bits;
    BenchField()
    {
        t = (Terrain*)calloc(1, sizeof(Terrain));
        t->level = 9;
        t->size = (2 << 9) + 1;
        t->spacing = 2.0f;
        t->inv_spacing = 0.5f;
        t->extent = (float)(2 << 9) * 2.0f;
        t->lod_tolerance = 0.125f;
        heights.resize((size_t)t->size * t->size);
        for (int z = 0; z < t->size; z++)
            for (int x = 0; x < t->size; x++)
                heights[x + (size_t)t->size * z] = 20.0f * std::sin(x * 0.05f) * std::cos(z * 0.037f);
        int nodes = terrain_node_count(9);
        a.resize(nodes);
        b.resize(nodes);
        bits.resize((nodes + 31) / 32);
        t->heights = heights.data();
        t->lod_distances = a.data();
        t->lod_distances_next = b.data();
        t->active_nodes = bits.data();
        t->heights_generation = 1;
        t->lod_level = 9;
        terrain_update_lod_errors(t, INT_MAX);
    }
    ~BenchField() { free(t); }
};

} // namespace

// One frame's share of the error pass after a deformation (the main loop's budget).
static void BM_LodErrorsFrameBudget(benchmark::State& state)
{
    BenchField f;
    for (auto _ : state) {
        if (terrain_update_lod_errors(f.t, 8000))
            f.t->heights_generation++;
    }
}
BENCHMARK(BM_LodErrorsFrameBudget);

// A whole pass over a level-9 field.
static void BM_LodErrorsFullPass(benchmark::State& state)
{
    BenchField f;
    for (auto _ : state) {
        f.t->heights_generation++;
        benchmark::DoNotOptimize(terrain_update_lod_errors(f.t, INT_MAX));
    }
}
BENCHMARK(BM_LodErrorsFullPass);

// Node activation for a camera moving over the field.
static void BM_LodActivation(benchmark::State& state)
{
    BenchField f;
    float x = 0.0f;
    for (auto _ : state) {
        x = x > f.t->extent ? 0.0f : x + 13.0f;
        f.t->camera[0] = x;
        f.t->camera[2] = f.t->extent * 0.5f;
        terrain_activate_nodes(f.t);
        benchmark::DoNotOptimize(f.t->active_nodes[0]);
    }
}
BENCHMARK(BM_LodActivation);
