// World drawing at 640 x 480 on the start straight of the built "rabbithill", looking
// down the straight past the tyre stacks and banner frames, with its statues and with
// none (the same frame without the statue pass). Needs an X display (Xvfb and llvmpipe
// in the CI); without one both benchmarks skip.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "engine/gl_caps.h"
#include "engine/model.h"
#include "platform/quil_window.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/render_world.h"
#include "race/statue.h"
#include "race/timing.h"
#include "race/track.h"
#include "terrain/terrain.h"

namespace {

struct StatueScene {
    QuilWindow* window = nullptr;
    bool ready = false;
    float position[3];
    StatueScene()
    {
        if (!getenv("DISPLAY"))
            return;
        char home[] = "/tmp/kestrel_statue_bench_XXXXXX";
        if (!mkdtemp(home))
            return;
        setenv("XDG_DATA_HOME", home, 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
        window = quil_open_gl_window("Kestrel", 640, 480, 24, 0, 16, 0, 0);
        if (!window)
            return;
        gl_init_extensions();
        game_display.width = 640;
        game_display.height = 480;
        game_render_detail.ground_texture_size = 128;
        game_render_detail.model_lod_scale = 1;
        model_settings.lod_scale = 1;
        game_track_folder = "rabbithill";
        if (!track_load())
            return;
        // Behind the middle of the gate row, eye height, looking along the straight (+x).
        const StartGate& g = gate_starts[gate_start_count / 2];
        position[0] = g.x - 20;
        position[2] = g.z + 1.75f;
        position[1] = terrain_height_at(terrain, position[0], position[2]) + 6;
        ready = true;
        // Every ring texture composed first (one a frame), so that both runs draw the
        // same ground.
        for (int i = 0; i < 6 * 16 + 4; i++)
            frame();
    }
    ~StatueScene()
    {
        if (ready)
            track_free();
        if (window)
            quil_close_gl_window(window);
    }
    void frame()
    {
        // Columns right, up and backward: looking along +x.
        static const float matrix[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
        render_world_frame(position, matrix, 90, -1);
        glFinish();
    }
};

StatueScene& scene()
{
    static StatueScene s;
    return s;
}

void BM_WorldWithStatues(benchmark::State& state)
{
    StatueScene& s = scene();
    if (!s.ready) {
        state.SkipWithError("no display or track");
        return;
    }
    for (auto _ : state)
        s.frame();
    state.counters["statues"] = statue_count;
}
BENCHMARK(BM_WorldWithStatues)->Unit(benchmark::kMillisecond);

void BM_WorldWithoutStatues(benchmark::State& state)
{
    StatueScene& s = scene();
    if (!s.ready) {
        state.SkipWithError("no display or track");
        return;
    }
    int saved = statue_count;
    statue_count = 0;
    for (auto _ : state)
        s.frame();
    statue_count = saved;
}
BENCHMARK(BM_WorldWithoutStatues)->Unit(benchmark::kMillisecond);

} // namespace
