// Roost particles show in the drawn world: particles thrown in front of the camera are
// drawn as their billboards, and gone again once they land.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/gl_fixture.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/lighting.h"
#include "race/particle.h"
#include "race/race_data.h"
#include "race/render_world.h"
#include "terrain/terrain.h"

namespace {

// Renders a small world frame offscreen and counts its red pixels, which stand for thrown dirt.
// The fixture loads flat terrain, creates billboards for the particles and makes a plain white
// texture; the test then compares the count before a spray, while it flies and after it has gone.
struct RoostFrame : GlContextTest {
    RenderDetail saved_detail;
    GLuint white = 0;
    void SetUp() override
    {
        GlContextTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that call, so it is checked
        // here before any GL work.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        saved_detail = game_render_detail;
        game_render_detail.ground_texture_detail = 6;
        ASSERT_EQ(terrain_load(terrain, "@testflat", 1), 1);
        lighting_load("@testflat/lighting");
        // Set after the lighting load, so nothing it stores can replace these values.
        lighting.near_plane = 1.0f;
        lighting.far_plane = 4000.0f;
        lighting_fog_density = 0.0f;
        game_display.width = 64;
        game_display.height = 64;
        dynarray_init(&billboards, sizeof(Billboard));
        dynarray_init(&billboard_scratch, sizeof(int32_t));
        for (int i = 0; i < PARTICLE_COUNT; i++)
            billboard_create(0, 0, 0, 1, 1, nullptr);
        particle_reset_all();
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        unsigned char texel[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture
        // would be incomplete without this.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TearDown() override
    {
        particle_reset_all();
        billboard_free_all();
        if (terrain->heights)
            terrain_free(terrain);
        if (white)
            glDeleteTextures(1, &white);
        game_render_detail = saved_detail;
        GlContextTest::TearDown();
    }
    int red_pixels(const float eye[3], const float* matrix)
    {
        render_world_frame(eye, matrix, 90.0f, -1);
        std::vector<unsigned char> rgb(64 * 64 * 3);
        // Rows are read without padding, so pixel k starts at byte 3k; 64 pixels take 192 bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        int n = 0;
        // The spray's 220, 20, 20 counts as red, while white or grey fails the green and blue
        // limits.
        for (size_t k = 0; k < rgb.size(); k += 3)
            n += rgb[k] > 150 && rgb[k + 1] < 60 && rgb[k + 2] < 60;
        return n;
    }
};

TEST_F(RoostFrame, ThrownParticlesAreDrawnUntilTheyLand)
{
    float c = terrain->extent * 0.5f;
    float ground = terrain_height_at(terrain, c, c);
    const float eye[3] = {c, ground + 3, c};
    // The back column is (-1, 0, 0), so the view faces +x, where the spray is placed.
    const float look_east[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0}; // columns right, up, back
    EXPECT_EQ(red_pixels(eye, look_east), 0);
    RoostType dirt = tile_default_roost();
    dirt.kind = 1;
    dirt.texture = white;
    dirt.r = 220, dirt.g = 20, dirt.b = 20, dirt.a = 255;
    dirt.size = 1.0f;
    dirt.fade_a = 0;
    // A spray 10 ft ahead of the camera, thrown up.
    for (int i = 0; i < 40; i++) {
        // Over the 40 particles, height runs from 1 to 2.95 above ground and z from c - 1 to c +
        // 0.95, a diagonal across the view.
        const float p[3] = {c + 10, ground + 1 + 0.05f * i, c - 1 + 0.05f * i}, v[3] = {0, 12, 0};
        ASSERT_EQ(particle_spawn(p, v, &dirt), 1);
    }
    particle_step();
    EXPECT_GT(red_pixels(eye, look_east), 20);
    EXPECT_GE(render_stats.billboards, 40);
    // The cap of 512 steps makes particles that never land fail the next check rather than hang
    // the test.
    for (int t = 0; t < 512 && particle_active_count(); t++)
        particle_step();
    EXPECT_EQ(particle_active_count(), 0);
    EXPECT_EQ(red_pixels(eye, look_east), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
