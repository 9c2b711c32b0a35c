// The ground as a rider sees it: "rabbithill" from the start pad at the rider's eye,
// 640 x 480 in a real window (llvmpipe under Xvfb), each frame finished with glFinish.
// Counters: ground polygons (fan rim vertices, one per triangle plus one per fan) and
// frames per second. Skipped without a display.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/quil_window.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/lighting.h"
#include "race/render_world.h"
#include "terrain/ground_draw.h"
#include "terrain/terrain.h"

namespace {

struct RiderView {
    QuilWindow* window = nullptr;
    float eye[3], matrix[9];
    int triangles = 0;

    bool open(float tolerance)
    {
        if (!getenv("DISPLAY"))
            return false;
        window = quil_open_gl_window("Kestrel bench", 640, 480, 24, 0, 16, 0, 0);
        if (!window)
            return false;
        terrain_settings.lod_tolerance = tolerance;
        terrain_settings.ground_texture_detail = 0;
        game_render_detail.ground_texture_detail = 0;
        if (!terrain_load(terrain, "@rabbithill", 1))
            return false;
        lighting_load("@rabbithill/lighting");
        game_display.width = 640;
        game_display.height = 480;
        // Behind the start gates, looking down the start straight (+x).
        const float x = 560.0f, z = 1050.0f;
        eye[0] = x;
        eye[1] = terrain_height_at(terrain, x, z) + 4.5f;
        eye[2] = z;
        const float look_east[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
        std::memcpy(matrix, look_east, sizeof matrix);
        // Every ring near the rider composed, as after the first second of a race.
        for (int i = 0; i < 120; i++)
            frame();
        return true;
    }
    void frame()
    {
        quil_begin_frame(window);
        render_world_frame(eye, matrix, 90.0f, -1);
        glFinish();
        quil_end_frame(window);
    }
    ~RiderView()
    {
        if (terrain->heights)
            terrain_free(terrain);
        lighting_free_flares();
        quil_close_gl_window(window);
    }
};

// Counts the triangles of the drawn fans.
int fan_triangles;
void count_fan(const float*, int count) { fan_triangles += count - 2; }

} // namespace

static void BM_GroundRiderView640x480(benchmark::State& state)
{
    RiderView view;
    float tolerance = state.range(0) > 0 ? 0.125f / (float)state.range(0) : 0.0f;
    if (!view.open(tolerance)) {
        state.SkipWithError("no display or no rabbithill");
        return;
    }
    for (auto _ : state)
        view.frame();
    fan_triangles = 0;
    terrain_fan_sink = count_fan;
    terrain_draw_node(terrain, 0, 0, 0);
    terrain_fan_sink = nullptr;
    state.counters["ground_polygons"] = render_stats.ground_polygons;
    state.counters["triangles"] = fan_triangles;
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
// "Ground Geometric Detail" 70 (the default), 50 and 90; 0 stands for full detail.
BENCHMARK(BM_GroundRiderView640x480)->Arg(70)->Arg(50)->Arg(90)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
