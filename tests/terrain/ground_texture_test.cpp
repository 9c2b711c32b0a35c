// Ground composition and shading without GL: texture names are 0, so composing fills
// compose_buffer and uploads nothing.
#include "terrain/ground_texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/flat_terrain.h"
#include "terrain/ground_shade.h"
#include "terrain/span.h"
#include "terrain/terrain.h"

namespace {

// A flat field of level 7 with one block, method 1, no tile images.
struct Flat : FlatTerrain {
    std::vector<unsigned char> shadows;
    std::vector<int> stamps;
    std::vector<uint32_t> names;
    explicit Flat(int block_size = 128)
    {
        flat_terrain_lay(this, flat_terrain_record(), 7, 1, 0.0f, FLAT_SHADING | FLAT_TILES);
        t->method = 1;
        t->block_size = block_size;
        shadows.assign((size_t)t->size * t->size, 0);
        stamps.assign(4, 0);
        names.assign(4, 0);
        t->block_textures = names.data();
        t->shadows = shadows.data();
        t->block_stamps = stamps.data();
        t->camera_cell_x = t->camera_cell_z = -1000000;
        t->frame_counter = 1;
    }
    ~Flat()
    {
        Terrain* record = t;
        flat_terrain_lift(this);
        free(record);
    }
};

struct Light {
    TerrainSettings saved = terrain_settings;
    Light(const float sun[3], float colour, float ambient)
    {
        for (int k = 0; k < 3; k++) {
            terrain_settings.sun[k] = sun[k];
            terrain_settings.sun_colour[k] = colour;
            terrain_settings.ambient[k] = ambient;
        }
    }
    ~Light() { terrain_settings = saved; }
};

TEST(Span, PlainAndVectorModulateGiveTheSameBytes)
{
    std::mt19937 rng(7);
    for (int c = 0; c < 200; c++) {
        int count = 1 + (int)(rng() % 64);
        int samples = count + 4;
        std::vector<unsigned char> r0(samples * 3 + 3), r1(samples * 3 + 3), a(count * 3);
        for (auto& v : r0) v = (unsigned char)rng();
        for (auto& v : r1) v = (unsigned char)rng();
        for (auto& v : a) v = (unsigned char)rng();
        if (c % 4 == 0)
            for (auto& v : r0) v = 255; // saturation
        std::vector<unsigned char> b = a;
        int du = (int)(rng() % 300);
        int max_u = ((samples - 2) << 8) + 255;
        int u = (int)(rng() % 256);
        int fz = (int)(rng() % 256);
        span_modulate_bilinear_plain(a.data(), count, r0.data(), r1.data(), u, du, max_u, fz);
        span_modulate_bilinear_vector(b.data(), count, r0.data(), r1.data(), u, du, max_u, fz);
        ASSERT_EQ(a, b) << "case " << c;
    }
}

TEST(Span, ModulateScalesByShadeOver128)
{
    struct Case { unsigned char texel, shade, expected; };
    const Case cases[] = {{100, 128, 100}, {100, 64, 50}, {200, 255, 255}, {255, 0, 0}, {3, 200, 4}};
    for (const Case& k : cases) {
        unsigned char row[6] = {k.shade, k.shade, k.shade, k.shade, k.shade, k.shade};
        for (int vector = 0; vector < 2; vector++) {
            unsigned char texel[3] = {k.texel, k.texel, k.texel};
            (vector ? span_modulate_bilinear_vector : span_modulate_bilinear_plain)(texel, 1, row, row, 128, 0, 255, 77);
            EXPECT_EQ(texel[0], k.expected) << (int)k.texel << " x " << (int)k.shade;
        }
    }
}

TEST(Shade, SunColourAmbientAndShadow)
{
    struct Case { float sun[3]; float colour, ambient; unsigned char shadow, expected; };
    const Case cases[] = {
        {{0, 1, 0}, 1, 0, 0, 127},     // 0.5 * 255 truncated
        {{0, 1, 0}, 1, 0.2f, 255, 25}, // fully shadowed: ambient only
        {{0, -1, 0}, 1, 0.2f, 0, 25},  // sun below: ambient only
        {{0, 1, 0}, 4, 0, 0, 255},     // clamped
        {{0, 1, 0}, 1, 0, 51, 102},    // (1 - 0.2) * 127.5
    };
    for (const Case& k : cases) {
        Flat f;
        Light light(k.sun, k.colour, k.ambient);
        f.shadows[5 + f.t->size * 6] = k.shadow;
        unsigned char out[3] = {1, 2, 3};
        ground_shade_vertex(f.t, 5, 6, out);
        EXPECT_EQ(out[0], k.expected);
        EXPECT_EQ(out[2], k.expected);
    }
}

TEST(Shade, VertexNormalTiltsAwayFromASlope)
{
    Flat f;
    for (int z = 0; z < f.t->size; z++)
        for (int x = 0; x < f.t->size; x++)
            f.heights[x + f.t->size * z] = (float)x; // rises along +x at 45 degrees
    float n[3];
    terrain_vertex_normal(f.t, 10, 10, n);
    EXPECT_NEAR(n[0], -0.70710678f, 1e-5f);
    EXPECT_NEAR(n[1], 0.70710678f, 1e-5f);
    EXPECT_NEAR(n[2], 0.0f, 1e-6f);
}

TEST(Shade, ReshadeStampsCurrentBlocksOnly)
{
    Flat f;
    const float up[3] = {0, 1, 0};
    Light light(up, 1, 0);
    f.stamps = {0, 9, 0, 0};
    f.t->frame_counter = 20;
    ground_reshade_rect(f.t, 130, 2, 140, 3); // inside block 1 only
    EXPECT_EQ(f.shading[3 * (135 + f.t->size * 2)], 127);
    EXPECT_EQ(f.shading[3 * (120 + f.t->size * 2)], 128);
    EXPECT_EQ(f.stamps, (std::vector<int>{0, 9, 0, 0})); // block 1 keeps its older stamp
    ground_reshade_rect(f.t, 0, 200, 1, 201);
    EXPECT_EQ(f.stamps, (std::vector<int>{0, 9, 20, 0}));
}

TEST(Chunk, FillClampsToTheField)
{
    Flat f;
    f.shading[0] = 7;
    f.shading[3 * (f.t->size - 1)] = 9;
    std::vector<unsigned char> buffer(4 * 2 * 3);
    ground_fill_shading_chunk(f.t, buffer.data(), -2, -64, 4, 2);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[3 * 3], 128);
    ground_fill_shading_chunk(f.t, buffer.data(), f.t->size - 2, 0, 4, 2);
    EXPECT_EQ(buffer[3 * 1], 9);
    EXPECT_EQ(buffer[3 * 3], 9);
}

TEST(Ring, WindowOrigins)
{
    struct Case { int cell, l, expected; };
    const Case cases[] = {{0, 0, 0}, {10, 0, 3}, {11, 0, 4}, {255, 0, 124}, {300, 0, 124}, {-1000000, 3, 0}, {128, 5, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(ground_ring_origin(k.cell, k.l, 7), k.expected) << k.cell << " level " << k.l;
}

// A 128 x 128 tile image on a 64-tile block of 128 texels (2 texels a tile) is read
// from its 2 x 2 level: each level is painted its own colour.
TEST(Compose, TileMipLevelFollowsTheStep)
{
    Flat f;
    f.t->shading = nullptr;
    std::vector<unsigned char> image;
    int w = 128, level = 0;
    for (;;) {
        for (int p = 0; p < w * w; p++) {
            image.push_back((unsigned char)(10 + level));
            image.push_back((unsigned char)(100 + level));
            image.push_back(0);
            image.push_back(255);
        }
        if (w == 1)
            break;
        w /= 2;
        level++;
    }
    f.t->tile_pixels[0] = image.data();
    f.t->tile_widths[0] = f.t->tile_heights[0] = 128;
    ground_compose_software(f.t, 0, 0, 0, 64);
    EXPECT_EQ(f.t->compose_buffer[0], 16);
    EXPECT_EQ(f.t->compose_buffer[1], 106);
    EXPECT_EQ(f.t->compose_buffer[(127 * 128 + 127) * 3], 16);
    EXPECT_EQ(f.t->ground_tiles_composed, 64 * 64);
}

// One tile per texture texel row: a tile image with a distinct left and right half
// puts the half it is centred on, and shading at 64 halves it.
TEST(Compose, NearestPixelsThenShading)
{
    Flat f(32);
    std::fill(f.shading.begin(), f.shading.end(), 64);
    unsigned char image[2 * 2 * 4] = {200, 0, 0, 255, 0, 200, 0, 255, 200, 0, 0, 255, 0, 200, 0, 255};
    f.t->tile_pixels[0] = image;
    f.t->tile_widths[0] = f.t->tile_heights[0] = 2;
    // Level-4 ring texture: 16 tiles on 32 texels, 2 texels a tile, step 0.875.
    ground_compose_software(f.t, 0, 0, 0, 16);
    EXPECT_EQ(f.t->compose_buffer[0], 100); // left texel of a tile: red half
    EXPECT_EQ(f.t->compose_buffer[1], 0);
    EXPECT_EQ(f.t->compose_buffer[3], 0);   // right texel: green half
    EXPECT_EQ(f.t->compose_buffer[4], 100);
}

TEST(Ring, OneStepRotatesOneColumnInvalid)
{
    Flat f;
    terrain_settings.ground_texture_detail = 0;
    f.t->camera[0] = 3.5f;
    f.t->camera[2] = 3.5f;
    for (int frame = 0; frame < 200; frame++)
        ground_textures_update(f.t);
    for (int l = 0; l < 6; l++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(f.t->ring_valid[l][r][c], 1);
    f.t->ring_textures[0][2][1] = 4242;
    f.t->camera[0] = 5.5f; // one level-0 texture further; coarser windows stay
    ground_textures_update(f.t);
    EXPECT_EQ(f.t->ring_textures[0][2][0], 4242u);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if (c == 3)
                EXPECT_TRUE(r == 0 || f.t->ring_valid[0][r][c] == 0) << r;
            else
                EXPECT_EQ(f.t->ring_valid[0][r][c], 1) << r << "," << c;
    for (int l = 1; l < 6; l++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(f.t->ring_valid[l][r][c], 1);
}

// Equal stamps: the finer ring level first, any ring slot before a block; an older
// stamp before all of them.
TEST(Ring, StalestFirstFinerLevelsWinTies)
{
    Flat f;
    terrain_settings.ground_texture_detail = 0;
    f.t->camera[0] = f.t->camera[2] = 100.5f;
    for (int frame = 0; frame < 200; frame++)
        ground_textures_update(f.t);
    f.t->ring_stamps[2][1][1] = 5;
    f.t->ring_stamps[0][3][3] = 5;
    f.stamps[3] = 5;
    f.stamps[1] = 7;
    f.t->ring_stamps[4][0][0] = 4;
    struct Step { int ring_l, ring_r, ring_c, block; };
    const Step order[] = {{4, 0, 0, -1}, {0, 3, 3, -1}, {2, 1, 1, -1}, {-1, 0, 0, 3}, {-1, 0, 0, 1}};
    for (const Step& s : order) {
        ground_textures_update(f.t);
        if (s.block >= 0)
            EXPECT_EQ(f.stamps[s.block], 0) << "block " << s.block;
        else
            EXPECT_EQ(f.t->ring_stamps[s.ring_l][s.ring_r][s.ring_c], 0) << "level " << s.ring_l;
        int left = 0;
        for (int v : f.stamps) left += v > 0;
        for (int l = 0; l < 6; l++)
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++)
                    left += f.t->ring_stamps[l][r][c] > 0;
        EXPECT_EQ(left, (int)(order + 5 - &s) - 1) << "one texture per frame";
    }
}

// Method 1 stamps the blocks and ring slots over a sample rectangle; older stamps stay.
TEST(Invalidate, MethodOneStampsOverlappingTextures)
{
    Flat f;
    terrain_settings.ground_texture_detail = 0;
    f.t->camera[0] = f.t->camera[2] = 100.5f;
    for (int frame = 0; frame < 200; frame++)
        ground_textures_update(f.t);
    f.t->frame_counter = 30;
    f.t->ring_stamps[5][0][0] = 0;
    ground_invalidate_rect(f.t, 100, 100, 100, 100);
    EXPECT_EQ(f.stamps, (std::vector<int>{30, 0, 0, 0}));
    // Level 0 window at cell 100 starts at texture 48 (cell 96): the point is in column 2.
    EXPECT_EQ(f.t->ring_stamps[0][2][2], 30);
    EXPECT_EQ(f.t->ring_stamps[0][0][0], 0);
    f.t->frame_counter = 31;
    ground_invalidate_rect(f.t, 0, 0, 256, 256);
    EXPECT_EQ(f.stamps, (std::vector<int>{30, 31, 31, 31}));
    EXPECT_EQ(f.t->ring_stamps[0][2][2], 30);
    EXPECT_EQ(f.t->ring_stamps[0][0][0], 31);
}

// A camera far off the field or not finite still gives a defined cell, and the windows
// clamp to the field's edge.
TEST(Ring, CameraCellOfWildPositions)
{
    struct Case { float x; int cell_lo, cell_hi; };
    const Case cases[] = {{NAN, -1000000000, 1000000000}, {1e30f, 1000000000, 1000000000},
                          {-1e30f, -1000000000, -1000000000}, {-0.5f, -1, -1}, {7.25f, 7, 7}};
    for (const Case& k : cases) {
        Flat f;
        f.t->camera[0] = f.t->camera[2] = k.x;
        ground_textures_update(f.t);
        EXPECT_GE(f.t->camera_cell_x, k.cell_lo) << k.x;
        EXPECT_LE(f.t->camera_cell_x, k.cell_hi) << k.x;
    }
}

} // namespace
