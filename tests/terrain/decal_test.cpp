// Decals: the index over the field, the "decals" file as outside input, and decals drawn
// into the composed ground texture (on the processor, texture name 0).
#include "terrain/decal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "engine/stream.h"
#include "support/flat_terrain.h"
#include "terrain/ground_texture.h"
#include "terrain/span.h"
#include "terrain/terrain.h"
#include "terrain/track_fixture.h"

namespace {

// A flat field of level 7 (extent 256 ft, one block of 128 texels), method 1.
struct Field : FlatTerrain {
    std::vector<int> stamps = std::vector<int>(4, 0);
    std::vector<uint32_t> names = std::vector<uint32_t>(4, 0);
    // One 4 x 4 RGBA image with its chain: opaque red, and a half-transparent blue pixel row.
    std::vector<unsigned char> image;
    Field()
    {
        flat_terrain_lay(this, flat_terrain_record(), 7, 1, 0.0f, FLAT_SHADING | FLAT_TILES);
        t->method = 1;
        t->block_size = 128;
        t->block_textures = names.data();
        t->block_stamps = stamps.data();
        t->camera_cell_x = t->camera_cell_z = -1000000;
        t->frame_counter = 5;
        image.assign((16 + 4 + 1) * 4, 0);
        for (int p = 0; p < 21; p++) {
            image[p * 4 + 0] = 255;
            image[p * 4 + 3] = 255;
        }
        decal_alloc(t);
    }
    ~Field()
    {
        decal_free_all(t);
        Terrain* record = t;
        flat_terrain_lift(this);
        free(record);
    }
    int add(float x, float z, float angle, float size, float aspect)
    {
        Decal d = {};
        d.pixels = image.data();
        d.width = d.height = 4;
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = aspect;
        d.sin = std::sin(angle);
        d.cos = std::cos(angle);
        dynarray_append(t->decals, &d);
        int i = t->decals->count - 1;
        decal_grid_add(t, i);
        return i;
    }
    std::vector<int> bucket(int row, int column)
    {
        const DynArray* b = t->decal_grid[row * 8 + column];
        const int32_t* v = (const int32_t*)b->data;
        return std::vector<int>(v, v + b->count);
    }
    std::vector<int> query(float x0, float z0, float x1, float z1, const int32_t** list = nullptr)
    {
        int n = 0;
        const int32_t* v = decal_grid_query(t, x0, z0, x1, z1, &n);
        if (list)
            *list = v;
        return std::vector<int>(v, v + n);
    }
    const unsigned char* texel(int x, int y) { return t->compose_buffer + ((size_t)y * 128 + x) * 3; }
};

TEST(DecalIndex, CellsOfTheBoundingBox)
{
    Field f;
    // Size 10 at the centre (128, 128): cells 3 and 4 each way.
    int centre = f.add(128, 128, 0, 10, 1);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            std::vector<int> b = f.bucket(r, c);
            bool in = std::find(b.begin(), b.end(), centre) != b.end();
            EXPECT_EQ(in, r >= 3 && r <= 4 && c >= 3 && c <= 4) << r << "," << c;
        }
    // Turned by 45 degrees the box grows to (size * aspect + size) * 0.7071 / 2.
    Decal turned = {};
    turned.size = 10;
    turned.aspect = 2;
    turned.sin = turned.cos = std::sqrt(0.5f);
    float ex, ez;
    decal_extents(&turned, &ex, &ez);
    EXPECT_NEAR(ex, 30 * 0.70710678f / 2, 1e-4);
    EXPECT_NEAR(ez, 30 * 0.70710678f / 2, 1e-4);
    // Beyond the field's edge: the edge cells only.
    int outside = f.add(-50, 300, 0, 4, 1);
    EXPECT_EQ(f.bucket(7, 0), (std::vector<int>{outside}));
}

TEST(DecalIndex, QueriesMergeAndRemovalKeepsOrder)
{
    Field f;
    int a = f.add(20, 20, 0, 4, 1);  // cell (0, 0)
    int b = f.add(32, 20, 0, 4, 1);  // on the line between columns 0 and 1
    int c = f.add(40, 20, 0, 4, 1);  // cell (0, 1)
    const int32_t* list = nullptr;
    // Inside one cell: the bucket itself.
    EXPECT_EQ(f.query(1, 1, 30, 30, &list), (std::vector<int>{a, b}));
    EXPECT_EQ(list, (const int32_t*)f.t->decal_grid[0]->data);
    // Spanning two cells: b once, all ascending, from a scratch list.
    EXPECT_EQ(f.query(1, 1, 60, 30, &list), (std::vector<int>{a, b, c}));
    EXPECT_NE(list, (const int32_t*)f.t->decal_grid[0]->data);
    decal_grid_remove(f.t, b);
    EXPECT_EQ(f.bucket(0, 0), (std::vector<int>{a}));
    EXPECT_EQ(f.bucket(0, 1), (std::vector<int>{c}));
    // Inserted out of order, the buckets still ascend.
    f.t->decals->count = 0;
    decal_grid_rebuild(f.t);
    for (int i = 0; i < 8; i++)
        f.add(20 + (i % 2), 20, 0, 2, 1);
    decal_grid_remove(f.t, 3);
    EXPECT_EQ(f.bucket(0, 0), (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
    decal_grid_add(f.t, 3);
    EXPECT_EQ(f.bucket(0, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    decal_grid_rebuild(f.t);
    EXPECT_EQ(f.bucket(0, 0).size(), 8u);
}

TEST(DecalIndex, AddingStampsTheGroundUnderIt)
{
    Field f;
    f.add(200, 40, 0, 8, 1); // block (1, 0) of the 2 x 2
    EXPECT_EQ(f.stamps, (std::vector<int>{0, 5, 0, 0}));
}

TEST(DecalCompose, DecalsShowAtTheirPlacesOverTheTiles)
{
    Field f;
    // A red decal of 16 x 8 ft centred at (40, 100): texel scale 128 / 256, so 8 x 4 texels
    // at (20, 50); turned by 90 degrees the u axis runs along -z.
    f.add(40, 100, 0, 8, 2);
    f.add(200, 200, 1.5707964f, 8, 2);
    ground_compose_software(f.t, 0, 0, 0, 128);
    EXPECT_EQ(f.t->ground_tiles_composed, 128 * 128 + 2);
    auto red = [&](int x, int y) {
        const unsigned char* p = f.texel(x, y);
        return p[0] == 255 && p[1] == 0 && p[2] == 0;
    };
    int inside = 0, outside = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            bool first = x >= 16 && x < 24 && y >= 48 && y < 52;
            bool second = x >= 98 && x < 102 && y >= 96 && y < 104;
            if (first || second)
                inside += red(x, y);
            else
                outside += red(x, y);
        }
    EXPECT_EQ(inside, 32 + 32);
    EXPECT_EQ(outside, 0);
}

TEST(DecalCompose, AlphaMixAndTheSpanRoutines)
{
    // One pixel of alpha 128 over a texel: (s * 128 + t * 127) / 255 per channel.
    unsigned char src[2 * 2 * 4] = {};
    for (int p = 0; p < 4; p++) {
        src[p * 4 + 0] = 200;
        src[p * 4 + 1] = 10;
        src[p * 4 + 2] = 90;
        src[p * 4 + 3] = 128;
    }
    unsigned char dst[4 * 4 * 3];
    memset(dst, 60, sizeof dst);
    const float corners[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const float origin[2] = {0, 0}, sx[2] = {0.5f, 0}, sy[2] = {0, 0.5f};
    int saved = span_mmx;
    span_mmx = 0;
    ground_raster_quad(dst, 4, src, 2, 2, corners, origin, sx, sy);
    span_mmx = saved;
    EXPECT_EQ(dst[0], (200 * 128 + 60 * 127) / 255);
    EXPECT_EQ(dst[1], (10 * 128 + 60 * 127) / 255);
    EXPECT_EQ(dst[2], (90 * 128 + 60 * 127) / 255);

    // The two forms of each span give the same bytes, within one unit of the exact mix.
    std::mt19937 rng(11);
    for (int c = 0; c < 200; c++) {
        int w = 2 + (int)(rng() % 8), h = 2 + (int)(rng() % 8);
        std::vector<unsigned char> image((size_t)w * h * 4);
        for (auto& v : image)
            v = (unsigned char)rng();
        int count = 1 + (int)(rng() % 40);
        std::vector<unsigned char> a((size_t)count * 3);
        for (auto& v : a)
            v = (unsigned char)rng();
        std::vector<unsigned char> b = a, e = a, g = a;
        int u = (int)(rng() % (w << 16)), v = (int)(rng() % (h << 16));
        int du = (int)(rng() % 90000) - 45000, dv = (int)(rng() % 90000) - 45000;
        span_blend_nearest_plain(a.data(), count, image.data(), w, h, u, v, du, dv);
        span_blend_nearest_vector(b.data(), count, image.data(), w, h, u, v, du, dv);
        EXPECT_EQ(a, b);
        span_blend_bilinear_plain(e.data(), count, image.data(), w, h, u, v, du, dv);
        span_blend_bilinear_vector(g.data(), count, image.data(), w, h, u, v, du, dv);
        EXPECT_EQ(e, g);
    }
    unsigned char one[3] = {60, 60, 60};
    unsigned char pixel[4] = {200, 10, 90, 128};
    span_blend_nearest_plain(one, 1, pixel, 1, 1, 0, 0, 0, 0);
    EXPECT_NEAR(one[0], (200 * 128 + 60 * 127) / 255, 1);
    EXPECT_NEAR(one[1], (10 * 128 + 60 * 127) / 255, 1);
}

TEST(DecalFile, HostileLinesAreSkippedAndTheRestKept)
{
    Field f;
    decal_free_all(f.t);
    std::string dir = fixture_temp_dir("decals");
    // Track files name their images relative to the search folders; absolute names are
    // refused, so the image is named relative to the working folder.
    char* saved_cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string image = "mark.ppm";
    support_write_file(dir + "/" + image, fixture_ppm(4, 200));
    std::string lines = "[ 10 10 ] 0 4 1 " + image + "\n" +
                        "[ 1e99999 10 ] 0 4 1 " + image + "\n" +
                        "[ 10 10 ] 0 -4 1 " + image + "\n" +
                        "[ 10 10 ] 0 4 1e30 " + image + "\n" +
                        "[ 10 10 ] 0 1e20 1 " + image + "\n" +
                        "[ 1e20 10 ] 0 4 1 " + image + "\n" +
                        "[ 10 10 ] 0 4 1 @../../etc/passwd\n" +
                        "[ 10 10 ] 0 4 1 /etc/hostname\n" +
                        "[ 10 10 ] 0 4 1 missing.png\n" +
                        "[ 20 20 ] 0.5 6 2 " + image + "\n" +
                        "[ 30 30 ] 0 4 1\n" + // no name: the list ends
                        "[ 40 40 ] 0 4 1 " + image + "\n";
    support_write_file(dir + "/decals", lines);
    Stream* s = stream_open((dir + "/decals").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(decal_load_file(f.t, s), 2);
    stream_close(s);
    EXPECT_EQ(chdir(saved_cwd), 0);
    free(saved_cwd);
    const Decal* d = (const Decal*)dynarray_at(f.t->decals, 1);
    EXPECT_FLOAT_EQ(d->x, 20);
    EXPECT_FLOAT_EQ(d->aspect, 2);
    EXPECT_NEAR(d->sin, std::sin(0.5f), 1e-6);
    EXPECT_EQ(f.query(0, 0, 255, 255), (std::vector<int>{0, 1}));
}

} // namespace
