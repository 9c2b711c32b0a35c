#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "editor/brush.h"
#include "editor/editor.h"
#include "terrain/terrain.h"

// The largest field the terrain accepts: level 11, 4097 x 4097 samples at 1.5 ft.
struct LargestField {
    Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    std::vector<float> heights;
    std::vector<unsigned char> shading, tiles;
    LargestField()
    {
        t->level = terrain_max_level;
        t->size = (2 << t->level) + 1;
        t->spacing = 1.5f;
        t->inv_spacing = 1 / 1.5f;
        t->extent = (float)(2 << t->level) * t->spacing;
        heights.resize((size_t)t->size * t->size);
        for (size_t k = 0; k < heights.size(); k++)
            heights[k] = (float)(k % 977) * 0.01f;
        shading.assign(heights.size() * 3, 128);
        tiles.assign((size_t)1 << (2 * t->level), 0);
        t->heights = heights.data();
        t->shading = shading.data();
        t->tile_map = tiles.data();
        t->tile_count = 1;
        widget_view.width = 1024;
        widget_view.height = 768;
        widget_view.mouse_x = 512;
        widget_view.mouse_y = 384;
        editor_zoom.value = 3; // a brush of 64 pixels is about 100 ft across
        editor_init(nullptr, t);
        editor.key_cursor_left = 0x2001;
    }
    ~LargestField()
    {
        editor_free();
        free(t);
    }
};

// One stroke: the press, 32 steps (one brush application) and the release with its undo push.
static void BM_EditorRaiseStroke(benchmark::State& state)
{
    LargestField field;
    editor_set_mode((int)state.range(0));
    for (auto _ : state) {
        editor_event(0x2001, 1);
        for (int i = 0; i < 32; i++)
            editor_step();
        editor_event(0x2001, 0);
    }
}
BENCHMARK(BM_EditorRaiseStroke)->Arg(EDITOR_RAISE)->Arg(EDITOR_SMOOTH)->Unit(benchmark::kMillisecond);

// Undo after a stroke: the push of the changed ground and the restore of the level before.
static void BM_EditorUndo(benchmark::State& state)
{
    LargestField field;
    for (auto _ : state) {
        state.PauseTiming();
        editor_brush_step();
        state.ResumeTiming();
        editor_undo();
    }
}
BENCHMARK(BM_EditorUndo)->Unit(benchmark::kMillisecond);
