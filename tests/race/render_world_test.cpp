// World drawing: billboard order without GL; under Xvfb the projection, a loaded flat
// track seen from above it, the ground's depth order, lens-flare visibility.
#include "race/render_world.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/gl_fixture.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/lighting.h"
#include "race/race_data.h"
#include "terrain/ground_draw.h"
#include "terrain/terrain.h"

namespace {

// ---------------------------------------------------------------------------
// Billboard order (no GL)

const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // looks along -z
// With the camera here and the identity matrix, a board's view depth is simply its z: negative in
// front, positive behind.
const float origin[3] = {0, 0, 0};

// Only the fields that matter to ordering; y stays 0 for every board.
struct Board {
    float x, z;
    uint32_t texture;
    unsigned char alpha;
};

// Own billboards come after the 2000 particle records, which stay empty here.
std::vector<int> order_of(const std::vector<Board>& boards, int lookahead, std::vector<Billboard>* keep = nullptr)
{
    // The vector zeroes its records, so the 2000 particle slots have texture 0 and alpha 0, and
    // both are grounds for being dropped from the order.
    std::vector<Billboard> records(2000 + boards.size());
    for (size_t i = 0; i < boards.size(); i++) {
        Billboard& b = records[2000 + i];
        b.x = boards[i].x;
        b.z = boards[i].z;
        b.height = 2.0f;
        b.width_factor = 1.0f;
        b.texture = boards[i].texture;
        b.colour[3] = boards[i].alpha;
    }
    std::vector<int32_t> order(records.size()), scratch(records.size());
    // Returns how many records were kept; order then holds their indices into records, farthest
    // first. Both index arrays are sized for every record.
    int n = render_billboard_order(records.data(), (int)records.size(), origin, identity, lookahead, order.data(),
                                   scratch.data());
    std::vector<int> out;
    // Subtracting 2000 turns record indices back into board indices, so a particle slot that was
    // wrongly kept would show up as a negative number.
    for (int i = 0; i < n; i++)
        out.push_back(order[i] - 2000);
    // Copied after the call so the caller can see the sort keys written into the records.
    if (keep)
        *keep = records;
    return out;
}

TEST(BillboardOrder, FarthestFirstInFrontOfTheCameraOnly)
{
    // In the first case z = -30 is farther than z = -10, giving 1 then 0, while the boards at z =
    // 5 and z = 0, the one without a texture and the one with zero alpha drop out. In the second,
    // board 2 moves ahead of board 1 to follow board 0, which shares its texture; that is allowed
    // because board 1 lies far to the side. The last case puts the match three places on, outside
    // a window of 3.
    struct Case {
        const char* name;
        std::vector<Board> boards;
        int lookahead;
        std::vector<int> expected;
    } cases[] = {
        {"depth order, behind and level dropped",
         {{0, -10, 1, 255}, {0, -30, 1, 255}, {0, 5, 1, 255}, {0, 0, 1, 255}, {3, -20, 0, 255}, {3, -25, 1, 0}},
         8,
         {1, 0}},
        {"same texture pulled forward past a clear neighbour",
         {{0, -30, 1, 255}, {100, -20, 2, 255}, {-100, -10, 1, 255}},
         8,
         {0, 2, 1}},
        {"look-ahead of 1 keeps pure depth order", {{0, -30, 1, 255}, {100, -20, 2, 255}, {-100, -10, 1, 255}}, 1, {0, 1, 2}},
        {"an overlapping neighbour blocks the move", {{0, -30, 1, 255}, {0, -20, 2, 255}, {0, -10, 1, 255}}, 8, {0, 1, 2}},
        {"beyond the look-ahead window",
         {{0, -40, 1, 255}, {100, -30, 2, 255}, {200, -20, 3, 255}, {-100, -10, 1, 255}},
         3,
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_of(c.boards, c.lookahead), c.expected) << c.name;
}

TEST(BillboardOrder, KeysAreStoredAndParticlesSortByTheirBackEdge)
{
    std::vector<Billboard> records;
    order_of({{0, -10, 1, 255}}, 8, &records);
    // Keys count 1/1024 ft from 16777216, the camera's own depth. Here 16777216 - 10240 gives
    // 16766976; smaller keys are farther in front.
    EXPECT_EQ(records[2000].sort_key, (int32_t)std::floor(1024.0 * -10.0 + 16777216.0));
    // A particle half a foot in front of the camera, one foot wide, sorts behind it.
    Billboard particle[2] = {};
    // Records with an index below 2000 are treated as particles, whose size is added to their
    // depth: -0.5 + 1.0 = 0.5, half a foot behind the camera. The key becomes 16777728, past the
    // camera's 16777216, so nothing is kept.
    particle[0].z = -0.5f;
    particle[0].height = 1.0f;
    particle[0].width_factor = 1.0f;
    particle[0].texture = 1;
    particle[0].colour[3] = 255;
    int32_t order[2], scratch[2];
    EXPECT_EQ(render_billboard_order(particle, 1, origin, identity, 8, order, scratch), 0);
    EXPECT_EQ(particle[0].sort_key, (int32_t)std::floor(1024.0 * 0.5 + 16777216.0));
}

TEST(RiderFade, GhostFadesBetweenHalfAndTheWholeFadeDistance)
{
    // The fade rises linearly over the outer half of the fade distance. For 7.5 of 10 that is (7.5
    // - 5) / 5 = 0.5, and at half the distance or nearer it is 0.
    struct Case {
        float distance, fade_distance, expected;
    } cases[] = {
        {10.0f, 10.0f, 1.0f}, {25.0f, 10.0f, 1.0f}, {5.0f, 10.0f, 0.0f}, {0.0f, 10.0f, 0.0f},
        {7.5f, 10.0f, 0.5f}, {3.0f, 4.0f, 0.5f},
        {0.0f, 0.0f, 1.0f}, {3.0f, 0.0f, 1.0f}, // the setting's minimum: no fading, no NaN
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(render_ghost_fade(c.distance, c.fade_distance), c.expected) << c.distance << " " << c.fade_distance;
}

// ---------------------------------------------------------------------------
// Drawing under Xvfb

uint32_t solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    unsigned char texel[4] = {r, g, b, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // GL's default minifying filter wants mipmaps, and without them the texture would be
    // incomplete and not show its colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// A camera at (x, y, z) looking horizontally along +x (right +z, up +y, back -x).
const float look_east[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
// Looking straight down (right +x, up -z, back +y): nothing of the field is behind it.
const float look_down[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};

// Loads the flat track and swaps every ground and sky texture for a solid colour, so a pixel's
// colour tells which surface was drawn there. The swapped terrain names are saved here for
// TearDown.
struct WorldDraw : GlContextTest {
    uint32_t green = 0, blue = 0, white = 0;
    std::vector<uint32_t> saved_blocks;
    // Copied whole with memcpy in both directions, so its dimensions must match
    // terrain->ring_textures.
    uint32_t saved_rings[6][4][4];
    RenderDetail saved_detail;
    TerrainSettings saved_settings;

    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        saved_detail = game_render_detail;
        ASSERT_EQ(terrain_load(terrain, "@testflat", 1), 1);
        lighting_load("@testflat/lighting");
        lighting.near_plane = 1.0f;
        lighting.far_plane = 4000.0f;
        // Fog would blend into the solid colours and spoil the near-exact comparisons in rows_of.
        lighting_fog_density = 0.0f;
        game_display.width = 64;
        game_display.height = 64;
        green = solid_texture(0, 200, 0);
        blue = solid_texture(0, 0, 200);
        white = solid_texture(255, 255, 255);
        // Known colours for the ground and the sky; the loaded names come back before freeing.
        int nb = 1 << (terrain->level - 6);
        // nb is the number of blocks along one side, so nb * nb names are saved; a level of 8, for
        // example, gives 4 per side and 16 in all.
        saved_blocks.assign(terrain->block_textures, terrain->block_textures + nb * nb);
        std::memcpy(saved_rings, terrain->ring_textures, sizeof saved_rings);
        for (int i = 0; i < nb * nb; i++)
            terrain->block_textures[i] = green;
        for (auto& level : terrain->ring_textures)
            for (auto& row : level)
                for (uint32_t& name : row)
                    name = green;
        // Nothing is composed over the solid names: blocks current, rings never composed.
        for (int i = 0; i < nb * nb; i++)
            terrain->block_stamps[i] = 0;
        saved_settings = terrain_settings;
        game_render_detail.ground_texture_detail = 6;  // the world drawing hands it to the terrain
        sky(blue);
        // Drains errors left over from loading, so the glGetError checks in the tests report only
        // what the frame itself raised.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        // If SetUp stopped before the track was loaded there are no heights, and so no names to
        // put back or terrain to free.
        if (terrain->heights) {
            std::copy(saved_blocks.begin(), saved_blocks.end(), terrain->block_textures);
            std::memcpy(terrain->ring_textures, saved_rings, sizeof saved_rings);
            terrain_settings = saved_settings;
            terrain_free(terrain);
        }
        for (uint32_t* name : {&green, &blue, &white})
            if (*name)
                glDeleteTextures(1, name);
        // The sky faces held names that were just deleted, so they are cleared to keep a later
        // frame from binding them.
        for (uint32_t& face : lighting_sky)
            face = 0;
        game_render_detail = saved_detail;
        GlContextTest::TearDown();
    }
    void sky(uint32_t texture)
    {
        for (uint32_t& face : lighting_sky)
            face = texture;
    }
    std::vector<unsigned char> pixels()
    {
        std::vector<unsigned char> rgb(64 * 64 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }
    // The camera 30 ft above the middle of the field.
    void middle(float eye[3])
    {
        // Halfway along both sides of the square field; the eye height is measured from the ground
        // at that spot.
        float c = terrain->extent * 0.5f;
        eye[0] = c;
        eye[1] = terrain_height_at(terrain, c, c) + 30.0f;
        eye[2] = c;
    }
};

// Counts matching pixels, not rows, within rows y0 up to but not including y1. Row 0 is the bottom
// of the window.
int rows_of(const std::vector<unsigned char>& rgb, int y0, int y1, unsigned char r, unsigned char g, unsigned char b)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < 64; x++) {
            const unsigned char* p = &rgb[3 * (x + 64 * y)];
            // Each channel may be off by up to 7 to absorb rounding in the drawing; the test
            // colours lie much farther apart.
            n += std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
        }
    return n;
}

TEST(Projection, HalfExtents)
{
    // At 4:3 the right extent is tan(fov / 2), as in the last row: tan 30 = 0.57735, and 3/4 of
    // that is 0.43301 for the top. The wider 1280 x 720 keeps the top at 0.75 and widens the right
    // to 0.75 * 16/9 = 1.3333. The narrower 1280 x 1024 keeps the right at 1 and raises the top to
    // 1024/1280 = 0.8.
    struct Case {
        float w, h, fov, right, top;
    } cases[] = {
        {1280, 720, 90, 1.3333333f, 0.75f},
        {1280, 1024, 90, 1.0f, 0.8f},
        {1024, 768, 60, 0.57735f, 0.4330127f},
    };
    for (const Case& c : cases) {
        render_set_projection(c.w, c.h, c.fov);
        EXPECT_NEAR(render_half_extents[0], c.right, 1e-5f) << c.w << "x" << c.h;
        EXPECT_NEAR(render_half_extents[1], c.top, 1e-5f) << c.w << "x" << c.h;
    }
    // A minimised window has no height; the frustum must stay finite.
    render_set_projection(640, 0, 90);
    EXPECT_TRUE(std::isfinite(render_half_extents[0]));
    EXPECT_TRUE(std::isfinite(render_half_extents[1]));
}

TEST_F(WorldDraw, FlatTrackShowsGroundBelowTheHorizonAndSkyAbove)
{
    struct Case {
        const char* name;
        int flat_shading, no_vertex_arrays;
        // Colour expected in the upper rows: the blue sky texture, or the red clear colour when no
        // sky is drawn.
        unsigned char top[3];
    } cases[] = {
        {"vertex arrays", 0, 0, {0, 0, 200}},
        {"immediate mode", 0, 1, {0, 0, 200}},
        {"flat shading clears the colour and draws no sky", 1, 0, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        game_render_detail.flat_shading = c.flat_shading;
        game_render_detail.no_vertex_arrays = c.no_vertex_arrays;
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        float eye[3];
        middle(eye);
        render_world_frame(eye, look_east, 90.0f, -1);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.name;
        // The camera is level, so the horizon lies at row 32. Rows 24 to 39 are left out of the
        // checks, which keeps them clear of the border between ground and sky.
        std::vector<unsigned char> rgb = pixels();
        // Flat shading sets no texture state of its own, so only "not the clear colour" holds.
        if (c.flat_shading)
            EXPECT_EQ(rows_of(rgb, 0, 24, 255, 0, 0), 0) << c.name << ": ground below the horizon";
        else
            EXPECT_EQ(rows_of(rgb, 0, 24, 0, 200, 0), 64 * 24) << c.name << ": ground below the horizon";
        EXPECT_EQ(rows_of(rgb, 40, 64, c.top[0], c.top[1], c.top[2]), 64 * 24) << c.name << ": above";
        EXPECT_GT(render_stats.ground_polygons, 0) << c.name;
        EXPECT_EQ(render_stats.ground_polygons, terrain->ground_polygons);
    }
}

TEST_F(WorldDraw, GroundPolygonsFallAsTheCameraMovesAway)
{
    // Rolling ground and a strict tolerance, so that distance rather than the forced ring
    // windows decides most of the detail.
    for (int z = 0; z < terrain->size; z++)
        for (int x = 0; x < terrain->size; x++)
            terrain->heights[x + terrain->size * z] += 6.0f * std::sin(x * 0.21f) * std::cos(z * 0.17f);
    // The waves add at most 6 either way, so the stored bounds grow by the same amount and still
    // enclose every sample.
    terrain->min_height -= 6.0f;
    terrain->max_height += 6.0f;
    terrain->lod_tolerance = 0.01f;
    // The heights were edited in place, so the generation is raised and the detail errors are
    // brought up to date before any frame is drawn from them. The INT_MAX budget lets the update
    // finish in one call.
    terrain->heights_generation++;
    ASSERT_EQ(terrain_update_lod_errors(terrain, INT_MAX), 1);
    float eye[3];
    middle(eye);
    // Starts at the largest int so the first frame passes the comparison; after that each count
    // must be strictly below the one before.
    int last = INT_MAX;
    for (float away : {0.0f, 300.0f, 3000.0f}) {
        // Each distance is measured from the field's middle, not from the previous camera.
        float e[3] = {eye[0] + away, eye[1], eye[2]};
        render_world_frame(e, look_down, 90.0f, -1);
        int n = render_stats.ground_polygons;
        EXPECT_LT(n, last) << away;
        EXPECT_GT(n, 0) << away;
        last = n;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Seen from above, rough ground at mixed levels of detail must cover every pixel: a crack
// between fans of different levels would show the red clear colour.
TEST_F(WorldDraw, MixedDetailLeavesNoCracks)
{
    // A fixed seed gives the same rough ground on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> bump(-4.0f, 4.0f);
    for (int z = 0; z < terrain->size; z++)
        for (int x = 0; x < terrain->size; x++)
            terrain->heights[x + terrain->size * z] += 8.0f * std::sin(x * 0.3f) * std::sin(z * 0.23f) + bump(rng);
    // The waves reach 8 and the random bumps 4, so the bounds widen by 12.
    terrain->min_height -= 12.0f;
    terrain->max_height += 12.0f;
    terrain->lod_tolerance = 0.02f;
    terrain->heights_generation++;
    ASSERT_EQ(terrain_update_lod_errors(terrain, INT_MAX), 1);
    glClearColor(1, 0, 0, 1);
    float c = terrain->extent * 0.5f;
    for (float height : {25.0f, 60.0f, 150.0f}) {
        // Measured from the widened max_height, so the camera clears the highest bump by at least
        // the given height.
        float eye[3] = {c + 7.0f, terrain->max_height + height, c - 3.0f};
        glClear(GL_COLOR_BUFFER_BIT); // the sky has no bottom face: only ground is seen
        render_world_frame(eye, look_down, 90.0f, -1);
        std::vector<unsigned char> rgb = pixels();
        // All 4096 pixels must be green, so a single pixel of crack is enough to fail.
        EXPECT_EQ(rows_of(rgb, 0, 64, 0, 200, 0), 64 * 64) << height;
    }
}

// The fans go nearest first, so ground behind a near ridge is drawn after it and must
// lose the depth test.
TEST_F(WorldDraw, NearRidgeHidesTheGroundBehindIt)
{
    float eye[3];
    middle(eye);
    // Rounded down to a sample column, so the ridge starts at most 20 ft ahead of the eye and less
    // than one spacing nearer than that.
    int ridge = (int)std::floor((eye[0] + 20.0f) / terrain->spacing);
    for (int z = 0; z < terrain->size; z++)
        for (int x = ridge; x < ridge + 4 && x < terrain->size; x++)
            terrain->heights[x + terrain->size * z] += 100.0f;
    // Only max_height changes, because the ridge adds height and lowers nothing.
    terrain->max_height += 100.0f;
    terrain->heights_generation++;
    ASSERT_EQ(terrain_update_lod_errors(terrain, INT_MAX), 1);
    render_world_frame(eye, look_east, 90.0f, -1);
    float q = 0.0f;
    // Row 20 is below the horizon, so the ray through it would meet flat ground farther out if the
    // ridge did not stop it.
    glReadPixels(32, 20, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &q);
    float n = lighting.near_plane, f = lighting.far_plane;
    // Turns window depth back into distance along the view: q = 0 gives the near plane and q = 1
    // the far plane. With planes at 1 and 4000, q = 0.95 gives 4000 / 200.95, about 19.9 ft.
    float eye_z = n * f / (f - q * (f - n));
    float front = (float)ridge * terrain->spacing - eye[0];
    // The bounds are loose by a few spacings because the ridge's face slopes up from the sample
    // before it and may be drawn at a coarser level.
    EXPECT_GT(eye_z, front - 2.0f * terrain->spacing);
    EXPECT_LT(eye_z, front + 4.0f * terrain->spacing) << "the ridge's depth, not the ground beyond it";
}

// The start-up track seen from a rider's eye along its course, its ground composed from
// the built tiles, over a magenta sky that nothing on the ground shares.
struct RiderView : GlContextTest {
    uint32_t magenta = 0;
    RenderDetail saved_detail;
    TerrainSettings saved_settings;

    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        saved_detail = game_render_detail;
        saved_settings = terrain_settings;
        terrain_settings.lod_tolerance = 0.125f / 70.0f; // the default "Ground Geometric Detail"
        terrain_settings.ground_texture_detail = 0;
        game_render_detail.ground_texture_detail = 0;
        ASSERT_EQ(terrain_load(terrain, "@rabbithill", 1), 1);
        lighting_load("@rabbithill/lighting");
        lighting.near_plane = 0.5f;
        lighting.far_plane = 4000.0f;
        lighting_fog_density = 0.0f;
        game_display.width = 64;
        game_display.height = 64;
        magenta = solid_texture(255, 0, 255);
        for (uint32_t& face : lighting_sky)
            face = magenta;
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        // Unlike WorldDraw, this fixture replaces only the sky, so the terrain still holds its own
        // texture names and can be freed directly.
        if (terrain->heights)
            terrain_free(terrain);
        terrain_settings = saved_settings;
        for (uint32_t& face : lighting_sky)
            face = 0;
        if (magenta)
            glDeleteTextures(1, &magenta);
        game_render_detail = saved_detail;
        GlContextTest::TearDown();
    }
    // A level camera at a rider's eye over (x, z), heading toward (tx, tz).
    void camera(float x, float z, float tx, float tz, float eye[3], float m[9])
    {
        // The heading is divided by its length, so the target must differ from the camera's
        // position in x or z.
        float fx = tx - x, fz = tz - z, len = std::sqrt(fx * fx + fz * fz);
        fx /= len;
        fz /= len;
        eye[0] = x;
        eye[1] = terrain_height_at(terrain, x, z) + 4.5f;
        eye[2] = z;
        // Columns right, up, backward.
        const float b[3] = {-fx, 0, -fz}, r[3] = {b[2], 0, -b[0]};
        // Stored row by row, so right is entries 0, 3 and 6. For a heading of +x, back is (-1, 0,
        // 0) and right is (0, 0, 1), the same matrix as look_east.
        const float rows[9] = {r[0], 0, b[0], r[1], 1, b[1], r[2], 0, b[2]};
        std::memcpy(m, rows, sizeof rows);
    }
};

// Where a ray below the horizon must meet the ground: it falls below the field's lowest
// sample inside the field, so every such pixel shows ground, never sky.
TEST_F(RiderView, NoSkyBelowTheHorizonAlongTheCourse)
{
    // x and z place the camera, and tx and tz are the point it heads toward; the eye height
    // follows the ground.
    struct Case {
        const char* name;
        float x, z, tx, tz;
    } cases[] = {
        {"start pad, behind the gates", 560, 1050, 820, 1050},
        {"start pad, at the gates", 600, 1046, 820, 1050},
        {"start pad, wide side", 640, 1080, 820, 1070},
        {"first turn", 950, 1000, 990, 880},
        {"hairpin", 920, 780, 780, 760},
        {"back straight", 640, 800, 520, 800},
        {"climb", 450, 600, 580, 560},
        {"hill", 1060, 600, 1180, 520},
        {"far turn", 1160, 380, 1040, 320},
        {"valley", 860, 360, 700, 330},
        {"last turn", 300, 560, 270, 760},
        {"home bend", 290, 950, 380, 1050},
    };
    // Runs at the default tolerance, about 0.0018, and at a looser 0.00625, which accepts more
    // height error and so coarser ground.
    for (float tolerance : {0.125f / 70.0f, 0.125f / 20.0f}) {
        terrain->lod_tolerance = tolerance;
        terrain->heights_generation++;
        ASSERT_EQ(terrain_update_lod_errors(terrain, INT_MAX), 1);
        for (const Case& c : cases) {
            float eye[3], m[9];
            camera(c.x, c.z, c.tx, c.tz, eye, m);
            // Cleared to the sky's magenta, so a gap is counted whether the sky or nothing at all
            // was drawn behind it.
            glClearColor(1, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            render_world_frame(eye, m, 90.0f, -1);
            ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.name;
            std::vector<unsigned char> rgb(64 * 64 * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            int checked = 0, sky = 0;
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 64; x++) {
                    // Pixel centres mapped to -1..1; column 0 becomes 0.5 / 32 - 1, about -0.984.
                    // Only rows 0 to 31 are visited, so v is negative and each ray points
                    // downward.
                    float u = ((float)x + 0.5f) / 32.0f - 1.0f, v = ((float)y + 0.5f) / 32.0f - 1.0f;
                    float d[3];
                    for (int a = 0; a < 3; a++)
                        d[a] = m[3 * a] * u * render_half_extents[0] + m[3 * a + 1] * v * render_half_extents[1] -
                               m[3 * a + 2];
                    // The distance at which the ray reaches the height of the lowest sample. The
                    // camera is level, so d[1] is v times the top extent, never zero in these
                    // rows.
                    float t = (terrain->min_height - eye[1]) / d[1];
                    float hx = eye[0] + t * d[0], hz = eye[2] + t * d[2];
                    // A ray that gets down to the lowest height while still inside the field must
                    // have crossed the ground on the way. Rays leaving the field first prove
                    // nothing and are skipped, with 2 ft to spare at the edges.
                    if (!(hx > 2.0f && hx < terrain->extent - 2.0f && hz > 2.0f && hz < terrain->extent - 2.0f))
                        continue;
                    checked++;
                    const unsigned char* p = &rgb[3 * (x + 64 * y)];
                    sky += p[0] > 240 && p[1] < 16 && p[2] > 240;
                }
            // More than half of the 2048 pixels examined must qualify; otherwise a view looking
            // mostly off the field could pass with hardly anything tested.
            EXPECT_GT(checked, 64 * 16) << c.name;
            EXPECT_EQ(sky, 0) << c.name << " at detail " << tolerance << ": sky shows through the ground";
            EXPECT_LE(render_stats.ground_polygons, 20000) << c.name;
        }
    }
}

// Once the ring textures near the rider are composed, the ground under the rider shows
// the tiles' grain, far from one flat colour.
TEST_F(RiderView, GroundNearTheRiderShowsItsTexture)
{
    float eye[3], m[9];
    camera(600, 1046, 820, 1050, eye, m);
    // The ring textures are composed over a number of frames, so the same view is drawn repeatedly
    // and only the last frame is read.
    for (int frame = 0; frame < 120; frame++)
        render_world_frame(eye, m, 90.0f, -1);
    std::vector<unsigned char> rgb(64 * 64 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    double sum = 0, sum2 = 0;
    int n = 0;
    // The bottom 20 rows show the ground closest to the rider.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 64; x++) {
            const unsigned char* p = &rgb[3 * (x + 64 * y)];
            // The usual luma weights reduce each pixel to one brightness, so the spread measures
            // grain and not hue.
            double grey = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += grey;
            sum2 += grey * grey;
            n++;
        }
    // Mean of squares minus square of mean; rounding can push this slightly below zero on uniform
    // pixels, and fmax keeps the root from becoming NaN.
    double mean = sum / n, deviation = std::sqrt(std::fmax(0.0, sum2 / n - mean * mean));
    RecordProperty("deviation", std::to_string(deviation));
    // Nearly uniform tiles gave about 7 here (shading alone a few units).
    EXPECT_GT(deviation, 14.0) << "mean " << mean;
}

TEST_F(WorldDraw, LensFlareNeedsANearWhiteUnhiddenPixel)
{
    struct Case {
        const char* name;
        bool white_sky;
        // Points from the camera toward the sun. The camera looks along +x, so a negative x is
        // behind it and a negative y leads into the ground.
        float direction[3];
        bool visible;
    } cases[] = {
        {"sun in a white sky", true, {1.0f, 0.2f, 0.0f}, true},
        {"sun in a blue sky", false, {1.0f, 0.2f, 0.0f}, false},
        {"sun behind the camera", true, {-1.0f, 0.2f, 0.0f}, false},
        {"sun below the horizon, ground in front", true, {1.0f, -0.5f, 0.0f}, false},
    };
    dynarray_init(&lighting_flares, sizeof(LensFlare));
    for (const Case& c : cases) {
        // Cleared for each case so that entry 0 is the flare added below.
        dynarray_clear(&lighting_flares);
        // Zeroed, so strength starts at 0 and a positive value afterwards can only come from this
        // case's frame.
        LensFlare flare = {};
        // For a directional flare the position field holds a direction, not a place in the world.
        std::memcpy(flare.position, c.direction, sizeof flare.position);
        flare.kind = FLARE_DIRECTIONAL;
        flare.element_count = 1;
        flare.size[0] = 0.1f;
        flare.placement[0][1] = 1.0f;
        flare.colour[0][0] = flare.colour[0][1] = flare.colour[0][2] = 1.0f;
        flare.texture[0] = white;
        ASSERT_TRUE(dynarray_append(&lighting_flares, &flare));
        // Changed before the frame is drawn, since the flare's visibility depends on the pixel the
        // sky leaves at the sun's position.
        sky(c.white_sky ? white : blue);
        float eye[3];
        middle(eye);
        render_world_frame(eye, look_east, 90.0f, -1);
        render_flares(eye, look_east);
        // Read from the list, because the local flare is only the source of the append and is not
        // what the drawing updates.
        const LensFlare* drawn = (const LensFlare*)lighting_flares.data;
        EXPECT_EQ(drawn->strength > 0.0f, c.visible) << c.name;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.name;
    }
    lighting_free_flares();
}

} // namespace
