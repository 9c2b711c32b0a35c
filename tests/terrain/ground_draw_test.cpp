// Level of detail without GL: activation distances and their budget, node activation.
#include "terrain/ground_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "terrain/terrain.h"

namespace {

// Checks the terrain's level of detail by running its distance update, activation and drawing on
// made-up height fields and comparing distances, active bits and triangles with values worked out
// by hand. Nodes form a quadtree stored level by level, and slot turns level d, column j and row k
// into an index: the levels before d hold (4^d - 1) / 3 nodes, so slot(7, 127, 127) is 5461 + 127
// * 128 + 127 = 21844. The order of calls is distance update, camera, activation, then drawing,
// and a test takes just the stages it needs. Field owns the height data, and Mesh gathers the
// drawn fans.
static int slot(int d, int j, int k) { return ((1 << (2 * d)) - 1) / 3 + (k << d) + j; }

// A height field record with just what the level of detail reads.
struct Field {
    // Owned by this Field together with the arrays hung on it; the destructor frees the arrays
    // before the record that points to them.
    Terrain* t;
    Field(int level, float spacing, const std::function<float(int, int)>& height, float tolerance = 0.125f)
    {
        t = (Terrain*)calloc(1, sizeof(Terrain));
        t->level = level;
        // Level 7 gives 256 cells and 257 samples a side. Its 128 leaves a side are 2 cells wide,
        // so leaf j starts at sample 2 * j.
        t->size = (2 << level) + 1;
        t->spacing = spacing;
        t->inv_spacing = 1.0f / spacing;
        t->extent = (float)(2 << level) * spacing;
        t->lod_tolerance = tolerance;
        t->heights = (float*)malloc(sizeof(float) * t->size * t->size);
        // Both limits start beyond any height used here, so the first sample replaces them.
        t->min_height = 1e30f;
        t->max_height = -1e30f;
        for (int z = 0; z < t->size; z++)
            for (int x = 0; x < t->size; x++) {
                float h = height(x, z);
                t->heights[x + t->size * z] = h;
                t->min_height = std::fmin(t->min_height, h);
                t->max_height = std::fmax(t->max_height, h);
            }
        int nodes = terrain_node_count(level);
        t->lod_distances = (float*)calloc(nodes, sizeof(float));
        t->lod_distances_next = (float*)calloc(nodes, sizeof(float));
        // One bit a node, rounded up to whole 32-bit words.
        t->active_nodes = (uint32_t*)calloc((nodes + 31) / 32, sizeof(uint32_t));
        // The zeroed record has lod_generation_done at 0, so generation 1 leaves a first pass to
        // run.
        t->heights_generation = 1;
        t->lod_level = level;
    }
    ~Field()
    {
        free(t->heights);
        free(t->lod_distances);
        free(t->lod_distances_next);
        free(t->active_nodes);
        free(t);
    }
    // Returns a copy, so a test can keep the old distances and compare them after a later pass.
    std::vector<float> distances() const { return {t->lod_distances, t->lod_distances + terrain_node_count(t->level)}; }
    // The camera height is fixed at 10; a test that needs another one must set camera[1] after
    // this call.
    void camera(float x, float z)
    {
        t->camera[0] = x;
        t->camera[1] = 10.0f;
        t->camera[2] = z;
    }
    // Slot s is bit s & 31 of word s >> 5, so slot 37 is bit 5 of word 1.
    int active_count() const
    {
        int n = 0;
        for (int s = 0; s < terrain_node_count(t->level); s++)
            n += (t->active_nodes[s >> 5] >> (s & 31)) & 1;
        return n;
    }
};

float flat(int, int) { return 5.0f; }

float hills(int x, int z)
{
    return 20.0f * std::sin(x * 0.05f) * std::cos(z * 0.037f) + 3.0f * std::sin(x * 0.31f + z * 0.17f);
}

// Distances are stored squared. The extent is 512, so a leaf has side 4 and half diagonal 2.828,
// giving 8. With no height error its parent adds only the neighbour term: 2.828 + 6.331 = 9.159,
// squared about 83.9.
TEST(LodDistances, FlatFieldLeavesGetTheirHalfDiagonalAndParentsTheNeighbourTerm)
{
    Field f(7, 2.0f, flat);
    // A budget of INT_MAX lets the whole pass finish in one call, which the return value 1
    // reports.
    ASSERT_EQ(terrain_update_lod_errors(f.t, INT_MAX), 1);
    const int L = 7;
    float e = f.t->extent;
    float r_leaf = e * std::sqrt(0.5f) / 128.0f;
    float a = e / 128.0f; // a level L child's side, seen from level L - 1
    float p = r_leaf + a * 3.1622777f * 0.50048828125f;
    struct Case {
        int level, j, k;
        float expected;
    } cases[] = {
        {L, 0, 0, r_leaf * r_leaf},
        {L, 77, 31, r_leaf * r_leaf},
        {L, 127, 127, r_leaf * r_leaf},
        {L - 1, 0, 0, p * p},   // corner: fewer neighbours, same largest value
        {L - 1, 20, 40, p * p},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(f.t->lod_distances[slot(c.level, c.j, c.k)], c.expected, c.expected * 1e-5f)
            << c.level << " " << c.j << " " << c.k;
    // Every node covers at least what its children need.
    for (int d = 0; d < L; d++)
        for (int k = 0; k < (1 << d); k++)
            for (int j = 0; j < (1 << d); j++)
                for (int c = 0; c < 4; c++)
                    ASSERT_GE(f.t->lod_distances[slot(d, j, k)],
                              f.t->lod_distances[slot(d + 1, 2 * j + (c & 1), 2 * k + (c >> 1))]);
}

// The expected distance is (error / tolerance + half diagonal) squared. For the bump of 3 that is
// 3 / 0.125 + 2.828 = 26.828, squared about 719.8. Leaf (10, 20) spans samples 20 to 22 by 40 to
// 42, so (21, 41) is its centre, (21, 40) an edge midpoint and (20, 40) a corner.
TEST(LodDistances, LeafErrorIsTheLargestDistanceFromTheTrianglePlanes)
{
    struct Case {
        const char* name;
        std::function<float(int, int)> height;
        int j, k;        // the leaf looked at
        float error;     // expected E of that leaf
    } cases[] = {
        {"tilted plane fits exactly", [](int x, int z) { return 0.25f * x - 0.5f * z + 7.0f; }, 10, 10, 0.0f},
        {"bump at a leaf centre", [](int x, int z) { return x == 21 && z == 41 ? 3.0f : 0.0f; }, 10, 20, 3.0f},
        {"dip at an edge midpoint", [](int x, int z) { return x == 21 && z == 40 ? -1.5f : 0.0f; }, 10, 20, 1.5f},
        // A raised corner tilts both planes through it: the flat edge midpoints miss by half.
        {"bump on a corner", [](int x, int z) { return x == 20 && z == 40 ? 9.0f : 0.0f; }, 10, 20, 4.5f},
    };
    for (const Case& c : cases) {
        Field f(7, 2.0f, c.height, 0.125f);
        ASSERT_EQ(terrain_update_lod_errors(f.t, INT_MAX), 1);
        float r = f.t->extent * std::sqrt(0.5f) / 128.0f;
        float q = c.error / 0.125f + r;
        EXPECT_NEAR(f.t->lod_distances[slot(7, c.j, c.k)], q * q, q * q * 1e-4f) << c.name;
    }
}

// By the formula of the test above, no error at no tolerance would be 0 / 0, which is not a number
// and would fail every later comparison.
TEST(LodDistances, ZeroToleranceOnAFlatFieldStaysFinite)
{
    Field f(7, 2.0f, flat, 0.0f);
    ASSERT_EQ(terrain_update_lod_errors(f.t, INT_MAX), 1);
    for (float v : f.distances())
        ASSERT_TRUE(std::isfinite(v));
}

TEST(LodDistances, BudgetSpreadsAPassOverCallsWithTheSameResult)
{
    // min_calls is a lower bound that shows the budget really splits the work; even a budget of 1
    // must get to the end.
    struct Case {
        int level, budget, min_calls;
    } cases[] = {{9, 8000, 2}, {7, 8000, 2}, {7, 1, 1000}, {7, 37, 100}};
    for (const Case& c : cases) {
        Field whole(c.level, 2.0f, hills);
        ASSERT_EQ(terrain_update_lod_errors(whole.t, INT_MAX), 1);
        Field parts(c.level, 2.0f, hills);
        // Starts at 1 because the call that ends the loop is not counted in its body.
        int calls = 1;
        while (!terrain_update_lod_errors(parts.t, c.budget)) {
            calls++;
            ASSERT_LT(calls, 100000000) << "no progress";
        }
        EXPECT_GE(calls, c.min_calls) << c.level << " " << c.budget;
        // Compared exactly, not within a tolerance: where a pass is interrupted must not change a
        // single value.
        EXPECT_EQ(parts.distances(), whole.distances()) << c.level << " " << c.budget;
        // Current distances: nothing to do, at once.
        EXPECT_EQ(terrain_update_lod_errors(parts.t, 0), 1);
        EXPECT_EQ(parts.t->lod_generation_done, 1);
    }
}

// lod_generation_done holds the generation of the finished distances, or its negative while a pass
// for that generation runs. A height change during a pass only raises heights_generation, so the
// pass ends as 2 and the next call starts one for 3.
TEST(LodDistances, DeformationDuringAPassWaitsForTheNextPass)
{
    Field f(9, 2.0f, hills);
    ASSERT_EQ(terrain_update_lod_errors(f.t, INT_MAX), 1);
    std::vector<float> before = f.distances();
    f.t->heights_generation = 2;
    ASSERT_EQ(terrain_update_lod_errors(f.t, 8000), 0);
    EXPECT_EQ(f.t->lod_generation_done, -2);
    EXPECT_EQ(f.distances(), before) << "the old distances stay in use while a pass runs";
    // Sample (100, 100) is a corner of leaf (50, 50), the one compared at the end.
    f.t->heights[100 + f.t->size * 100] += 50.0f;
    f.t->heights_generation = 3;
    while (!terrain_update_lod_errors(f.t, 8000)) {
    }
    EXPECT_EQ(f.t->lod_generation_done, 2) << "the running pass finished for its own generation";
    EXPECT_EQ(terrain_update_lod_errors(f.t, 8000), 0) << "a new pass starts for generation 3";
    EXPECT_EQ(f.t->lod_generation_done, -3);
    while (!terrain_update_lod_errors(f.t, 8000)) {
    }
    EXPECT_EQ(f.t->lod_generation_done, 3);
    EXPECT_GT(f.t->lod_distances[slot(9, 50, 50)], before[slot(9, 50, 50)]);
}

// Before clamping, the origin is ((cell - 2^ring) >> (ring + 1)) - 1, in nodes of 2^(ring + 1)
// cells. A window is 4 nodes wide, so on ring 0 of a level 7 field cell 256 gives 126, which is
// clamped to 124 to end at node 128.
TEST(LodActivation, RingWindowOrigins)
{
    struct Case {
        int level, ring, cell, origin;
    } cases[] = {
        {7, 0, 0, 0}, {7, 5, 0, 0}, {7, 0, -1000000, 0},
        {7, 0, 20, 8},               // ((20 - 1) >> 1) - 1
        {7, 2, 100, 11},             // ((100 - 4) >> 3) - 1
        {7, 0, 256, 124}, {7, 0, 100000, 124}, // clamped to 2^7 - 4
        {9, 3, 500, 29},             // ((500 - 8) >> 4) - 1 = 29
    };
    for (const Case& c : cases)
        EXPECT_EQ(terrain_ring_origin(c.level, c.ring, c.cell), c.origin) << c.level << " " << c.ring << " " << c.cell;
}

// Each level keeps a 4 x 4 window of nodes around the camera active whatever their error. Flat
// leaves have a distance of only 2.83, so the window, not the error, must account for them here,
// and node (100, 100) lies well beyond both.
TEST(LodActivation, CameraAboveTheCornerForcesWindowsAtZero)
{
    Field f(7, 2.0f, flat);
    terrain_update_lod_errors(f.t, INT_MAX);
    f.camera(0.5f, 0.5f);
    terrain_activate_nodes(f.t);
    EXPECT_EQ(f.t->camera_cell_x, 0);
    EXPECT_EQ(f.t->camera_cell_z, 0);
    for (int d = 1; d <= 7; d++)
        for (int k = 0; k < 4 && k < (1 << d); k++)
            for (int j = 0; j < 4 && j < (1 << d); j++)
                EXPECT_TRUE(terrain_node_active(f.t, d, j, k)) << d << " " << j << " " << k;
    // Levels 0 and 1 are block-sized or larger: all forced.
    for (int s = 0; s < 5; s++)
        EXPECT_TRUE((f.t->active_nodes[0] >> s) & 1);
    // A finest node far from the camera is not.
    EXPECT_FALSE(terrain_node_active(f.t, 7, 100, 100));
}

TEST(LodActivation, ActiveNodesFallAsTheCameraMovesAway)
{
    Field f(8, 2.0f, hills);
    terrain_update_lod_errors(f.t, INT_MAX);
    float centre = f.t->extent * 0.5f;
    // INT_MAX lets the first count pass, as there is nothing before it to compare with.
    int last = INT_MAX, first = 0;
    // The centre is at 512 and the field ends at 1024, so from 600 on the camera is outside the
    // field.
    for (float away : {0.0f, 200.0f, 600.0f, 2000.0f, 20000.0f}) {
        f.camera(centre + away, centre);
        terrain_activate_nodes(f.t);
        int n = f.active_count();
        EXPECT_LE(n, last) << away;
        if (away == 0.0f)
            first = n;
        last = n;
    }
    // Far away only the block-sized nodes and the clamped ring windows remain.
    EXPECT_LT(last, first);
}

// An active node's parent must have active neighbours on the sides the node touches, or
// the coarser fan next to it would leave a crack.
TEST(LodActivation, NeighbouringActiveLevelsDifferByAtMostOne)
{
    // A tolerance below the default lengthens the activation distances, so more nodes with height
    // error become active.
    Field f(8, 2.0f, hills, 0.05f);
    terrain_update_lod_errors(f.t, INT_MAX);
    // A fixed seed repeats the same cameras on each run, so a failing trial can be run again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> where(-50.0f, f.t->extent + 50.0f);
    for (int trial = 0; trial < 12; trial++) {
        f.camera(where(rng), where(rng));
        terrain_activate_nodes(f.t);
        // d is the parent's level. It starts at 1 because the root has no neighbours.
        for (int d = 1; d < 8; d++) {
            int n = 1 << (d + 1);
            for (int ck = 0; ck < n; ck++)
                for (int cj = 0; cj < n; cj++) {
                    if (!terrain_node_active(f.t, d + 1, cj, ck))
                        continue;
                    int j = cj >> 1, k = ck >> 1, m = 1 << d;
                    // The neighbour lies on the side of the parent that the child touches: child
                    // column 5 is the right half of parent 2 and looks at 3, while child column 4
                    // looks at 1.
                    int nj = (cj & 1) ? j + 1 : j - 1, nk = (ck & 1) ? k + 1 : k - 1;
                    if (nj >= 0 && nj < m) {
                        ASSERT_TRUE(terrain_node_active(f.t, d, nj, k)) << trial << " level " << d + 1 << " " << cj << "," << ck;
                    }
                    if (nk >= 0 && nk < m) {
                        ASSERT_TRUE(terrain_node_active(f.t, d, j, nk)) << trial << " level " << d + 1 << " " << cj << "," << ck;
                    }
                }
        }
    }
}

// The drawn mesh, collected from the fans as triangles over sample indices.
struct Mesh {
    // The sink receives only vertices and a count, so the target list and the spacing have to be
    // static and set before drawing.
    static std::vector<std::array<int, 6>>* out;
    static float spacing;
    // Vertices are x, y, z triples. Triangle i joins vertex 0 with vertices i - 1 and i, so a fan
    // of n vertices gives n - 2 triangles; heights are dropped.
    static void sink(const float* v, int count)
    {
        // Rounding to whole sample indices lets shared corners compare equal despite float error:
        // 4.5 at spacing 1.5 is index 3.
        auto index = [](float c) { return (int)std::lround(c / spacing); };
        for (int i = 2; i < count; i++)
            out->push_back({index(v[0]), index(v[2]), index(v[3 * (i - 1)]), index(v[3 * (i - 1) + 2]),
                            index(v[3 * i]), index(v[3 * i + 2])});
    }
};
std::vector<std::array<int, 6>>* Mesh::out;
float Mesh::spacing;

// A hilly field with a flat pad in it, as at a start straight: the pad needs no detail
// of its own, so coarse nodes meet fine ones along its edges.
float pad_in_hills(int x, int z) { return (x > 40 && x < 150 && z > 60 && z < 110) ? 7.0f : hills(x, z); }

// Every camera, every tolerance: each triangle edge inside the field is shared by exactly
// two triangles and each edge on its border belongs to one, and the triangles cover the
// field once. A crack, a hole or a T-junction breaks the first; an overlap the area.
TEST(LodMesh, WatertightFromEveryCamera)
{
    struct Case {
        const char* name;
        float (*height)(int, int);
        float tolerance;
    } cases[] = {
        {"flat", flat, 0.02f},
        {"hills, fine", hills, 0.002f},
        {"hills, coarse", hills, 0.125f},
        {"pad in hills", pad_in_hills, 0.0018f},
        {"pad in hills, full detail", pad_in_hills, 0.0f},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        Field f(7, 1.5f, c.height, c.tolerance);
        terrain_update_lod_errors(f.t, INT_MAX);
        std::uniform_real_distribution<float> where(-40.0f, f.t->extent + 40.0f);
        // Two opposite corners, a point over the pad, one at sample (40, 60) just off the pad's
        // corner, and one near the middle of a border.
        std::vector<std::array<float, 2>> cameras = {{0.5f, 0.5f}, {f.t->extent - 0.5f, f.t->extent - 0.5f},
                                                     {100.0f, 130.0f}, {60.0f, 90.0f}, {f.t->extent * 0.5f, 3.0f}};
        for (int i = 0; i < 8; i++)
            cameras.push_back({where(rng), where(rng)});
        for (const auto& cam : cameras) {
            f.camera(cam[0], cam[1]);
            // Set after camera(), which would put the height back to 10.
            f.t->camera[1] = f.t->max_height + 50.0f;
            f.t->view_dir[0] = 0.0f;
            f.t->view_dir[1] = -1.0f;
            f.t->view_dir[2] = 0.0f;
            terrain_activate_nodes(f.t);
            std::vector<std::array<int, 6>> triangles;
            Mesh::out = &triangles;
            Mesh::spacing = f.t->spacing;
            terrain_fan_sink = Mesh::sink;
            terrain_draw_node(f.t, 0, 0, 0);
            // Cleared at once, because the sink writes through a pointer to a list that ends with
            // this loop pass.
            terrain_fan_sink = nullptr;
            std::vector<std::array<int, 4>> edges;
            long long area2 = 0;
            for (const auto& t : triangles) {
                // The cross product is twice the triangle's area, which keeps the sum in whole
                // numbers. Its absolute value is added so that opposite windings cannot cancel.
                long long a = (long long)(t[2] - t[0]) * (t[5] - t[1]) - (long long)(t[3] - t[1]) * (t[4] - t[0]);
                area2 += a < 0 ? -a : a;
                for (int e = 0; e < 3; e++) {
                    std::array<int, 2> p = {t[2 * e], t[2 * e + 1]}, q = {t[(2 * e + 2) % 6], t[(2 * e + 3) % 6]};
                    // Two triangles may walk a shared edge in opposite directions; ordering its
                    // ends gives both the same key.
                    if (q < p)
                        std::swap(p, q);
                    edges.push_back({p[0], p[1], q[0], q[1]});
                }
            }
            // Sorting puts equal edges side by side for counting. At a T-junction one long edge
            // faces two short ones, so all three occur once and fail inside the field.
            std::sort(edges.begin(), edges.end());
            int side = f.t->size - 1;
            ASSERT_EQ(area2, 2LL * side * side) << c.name << " camera " << cam[0] << "," << cam[1];
            for (size_t i = 0; i < edges.size();) {
                size_t n = 1;
                while (i + n < edges.size() && edges[i + n] == edges[i])
                    n++;
                const std::array<int, 4>& k = edges[i];
                // Both ends must lie on the same border line; an edge cutting across a corner
                // touches two borders but is an inner edge.
                bool border = (k[0] == k[2] && (k[0] == 0 || k[0] == side)) ||
                              (k[1] == k[3] && (k[1] == 0 || k[1] == side));
                ASSERT_EQ(n, border ? 1u : 2u) << c.name << " camera " << cam[0] << "," << cam[1] << " edge ("
                                               << k[0] << "," << k[1] << ")-(" << k[2] << "," << k[3] << ")";
                i += n;
            }
        }
    }
}

// Ring l holds textures the size of nodes at level 7 - l, and 6 stands for the block. The slot is
// the texture's row and column modulo 4, so finest node (9, 17) falls in ring 3 texture (1, 2),
// row 2, column 1. Node (10, 10) shares slot (2, 2) with node (2, 2) but is outside the window, so
// a valid slot alone is not enough.
TEST(LodTextures, NodeTakesTheFinestValidRingThatHoldsIt)
{
    Field f(7, 2.0f, flat);
    f.camera(0.5f, 0.5f);
    terrain_activate_nodes(f.t); // camera cells 0, 0: every window at origin 0
    const int saved_detail = terrain_settings.ground_texture_detail;
    struct Case {
        const char* name;
        int valid_level, valid_row, valid_column; // -1: no ring valid
        int detail;
        int level, j, k;
        int expected;
    } cases[] = {
        {"nothing composed: the block", -1, 0, 0, 0, 7, 0, 0, 6},
        {"finest ring under the camera", 0, 0, 0, 0, 7, 0, 0, 0},
        {"ring slot of another window position", 0, 1, 0, 0, 7, 0, 0, 6},
        {"coarser node skips finer rings", 0, 0, 0, 0, 6, 0, 0, 6},
        {"level 2 ring for a level 5 node", 2, 0, 0, 0, 5, 0, 0, 2},
        {"another slot of the coarsest window", 5, 0, 0, 0, 7, 127, 127, 6},
        {"outside the finest window, its toroidal slot valid", 0, 2, 2, 0, 7, 10, 10, 6},
        {"inside the finest window at that slot", 0, 2, 2, 0, 7, 2, 2, 0},
        {"detail level above the ring", 0, 0, 0, 1, 7, 0, 0, 6},
        {"level 3 ring covers finest node (9, 17)", 3, 2, 1, 0, 7, 9, 17, 3},
    };
    for (const Case& c : cases) {
        // Leaves at most one valid slot for each case, with nothing carried over from the last.
        std::memset(f.t->ring_valid, 0, sizeof f.t->ring_valid);
        if (c.valid_level >= 0)
            f.t->ring_valid[c.valid_level][c.valid_row][c.valid_column] = 1;
        terrain_settings.ground_texture_detail = c.detail;
        EXPECT_EQ(terrain_node_texture_level(f.t, c.level, c.j, c.k), c.expected) << c.name;
    }
    terrain_settings.ground_texture_detail = saved_detail;
}

} // namespace
