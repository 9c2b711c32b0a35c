/*
 * Times two wheel-against-triangle tests, the full contact and the probe, on identical input.
 * wheel_scene builds the triangles and wheel poses from fixed formulas, so every run sees the same
 * geometry, and wheel_triangle then tests each pose against each triangle. The scene is built
 * outside the timed loop.
 */
#include "riders/contact_geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Wheels in mixed poses over the eight triangles of a bumpy 2 x 2 patch of
// cells, as a ground test of one wheel sees them: face contacts, edge solves
// and misses all occur.
struct WheelScene {
    std::vector<float> triangles;  // 9 floats each
    std::vector<float> poses;      // centre and axle, 6 floats each
};

WheelScene wheel_scene()
{
    WheelScene scene;
    const float s = 1.5f;
    auto height = [](int a, int b) { return 0.15f * std::sin(1.7f * a + 0.9f * b); };
    // Appends grid corner (a, b) as x, height, z; three calls in a row make one triangle of 9
    // floats.
    auto vertex = [&](int a, int b) {
        scene.triangles.push_back(a * s);
        scene.triangles.push_back(height(a, b));
        scene.triangles.push_back(b * s);
    };
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
            // Alternates the diagonal like a checkerboard: cell (0, 0) is split from (0, 0) to (1,
            // 1), cell (1, 0) from (1, 1) to (2, 0), so all four diagonals meet at the middle
            // vertex. Either way, both triangles keep the winding whose normal points up (+y).
            int d = (i % 2 == j % 2) ? 1 : 0;
            vertex(i, j);
            vertex(i, j + 1);
            vertex(i + 1, j + d);
            vertex(i + 1, j + 1);
            vertex(i + 1, j);
            vertex(i, j + 1 - d);
        }
    for (int k = 0; k < 64; k++) {
        float heading = 0.7f * k, lean = 0.5f * std::sin(0.3f * k);
        // Centres stay over the 3 x 3 patch: x from 0.6 to 1.8, z from 1.0 to 2.2, height from
        // 0.75 to 1.25.
        scene.poses.push_back(1.2f + 0.6f * std::sin(1.1f * k));
        scene.poses.push_back(1.0f + 0.25f * std::sin(0.37f * k));
        scene.poses.push_back(1.6f + 0.6f * std::cos(0.9f * k));
        // The axle has unit length for any heading and lean, since the squared terms sum to 1.
        scene.poses.push_back(std::cos(heading) * std::cos(lean));
        scene.poses.push_back(std::sin(lean));
        scene.poses.push_back(std::sin(heading) * std::cos(lean));
    }
    return scene;
}

// Probe is a template argument, so the choice of function is fixed at compile time and adds no
// branch to the timed loop.
template <bool Probe>
void wheel_triangle(benchmark::State& state)
{
    WheelScene scene = wheel_scene();
    size_t triangle_count = scene.triangles.size() / 9, pose_count = scene.poses.size() / 6;
    for (auto _ : state) {
        for (size_t p = 0; p < pose_count; p++) {
            const float* pose = &scene.poses[6 * p];
            for (size_t t = 0; t < triangle_count; t++) {
                float point[3], normal[3];
                float depth = Probe ? contact_wheel_triangle_probe(point, normal, pose, pose + 3, 1.0f, 0.3f,
                                                                   &scene.triangles[9 * t])
                                    : contact_wheel_triangle(point, normal, pose, pose + 3, 1.0f, 0.3f,
                                                             &scene.triangles[9 * t]);
                benchmark::DoNotOptimize(depth);
                benchmark::DoNotOptimize(point);
                benchmark::DoNotOptimize(normal);
            }
        }
    }
    // One item is one wheel and triangle pair, 64 * 8 = 512 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pose_count * triangle_count));
}

void BM_ContactWheelTriangle(benchmark::State& state) { wheel_triangle<false>(state); }
void BM_ContactWheelTriangleProbe(benchmark::State& state) { wheel_triangle<true>(state); }

BENCHMARK(BM_ContactWheelTriangle);
BENCHMARK(BM_ContactWheelTriangleProbe);

}  // namespace
