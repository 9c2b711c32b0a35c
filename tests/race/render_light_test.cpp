// What the world drawing hands the lit passes after it: the sun as light 0, the camera for
// the models' level of detail, the track's ambient light after a self-lit part, and the
// model polygons in the frame statistics. Under Xvfb with the "testflat" track loaded.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gl_fixture.h"
#include "engine/model.h"
#include "engine/widget.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/lighting.h"
#include "race/race_data.h"
#include "race/render_world.h"
#include "riders/bike.h"
#include "terrain/terrain.h"

namespace {

const float look_down[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0}; // right +x, up -z, back +y

struct LitWorld : GlContextTest {
    RenderDetail saved_detail;

    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        saved_detail = game_render_detail;
        game_render_detail.shader_use = 0;
        ASSERT_EQ(terrain_load(terrain, "@testflat", 1), 1);
        lighting_load("@testflat/lighting");
        lighting.near_plane = 1.0f;
        lighting.far_plane = 4000.0f;
        game_display.width = 64;
        game_display.height = 64;
    }
    void TearDown() override
    {
        if (terrain->heights)
            terrain_free(terrain);
        game_render_detail = saved_detail;
        GlContextTest::TearDown();
    }
    void frame(const float eye[3])
    {
        glViewport(0, 0, 64, 64);
        render_world_frame(eye, look_down, 90, -1);
    }
    float eye_height(float x, float z) { return terrain_height_at(terrain, x, z) + 30.0f; }
};

TEST_F(LitWorld, TheSunLightsWhatIsDrawnAfterTheWorld)
{
    float c = terrain->extent * 0.5f;
    float eye[3] = {c, eye_height(c, c), c};
    frame(eye);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));

    // Two quads under the camera: one facing the sun, one facing away from it.
    const float* sun = lighting.sun;
    glEnable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    glDepthFunc(GL_ALWAYS);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    // The camera's view again, as the world drawing loads it (light 0 stays in eye space).
    const float* m = look_down;
    const float view[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    float y = eye[1] - 10;
    for (int side = 0; side < 2; side++) {
        float s = side == 0 ? 1.0f : -1.0f;
        glNormal3f(s * sun[0], s * sun[1], s * sun[2]);
        float x0 = c - 8 + side * 8;
        glBegin(GL_QUADS);
        glVertex3f(x0, y, c - 4);
        glVertex3f(x0 + 7, y, c - 4);
        glVertex3f(x0 + 7, y, c + 4);
        glVertex3f(x0, y, c + 4);
        glEnd();
    }
    glDisable(GL_LIGHTING);
    std::vector<unsigned char> rgb(64 * 64 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    // Quad 0 fills the left half of the view's middle, quad 1 the right half.
    const unsigned char* lit = &rgb[3 * (20 + 64 * 32)];
    const unsigned char* shaded = &rgb[3 * (44 + 64 * 32)];
    int ambient_only = (int)(255 * (lighting.ambient[1] + lighting.global_ambient[1]));
    EXPECT_GT(lit[1] - shaded[1], 40)
        << "lit " << (int)lit[1] << ", shaded " << (int)shaded[1];
    EXPECT_LE(std::abs(shaded[1] - ambient_only), 3) << "the shaded side gets the ambient light alone";
}

TEST_F(LitWorld, ModelsChooseTheirDetailFromTheFrameCameraAndKeepTheAmbient)
{
    Model coarse = {};
    coarse.lod_distance = 50;
    Model full = {};
    full.next_lod = &coarse;
    float c = terrain->extent * 0.5f;
    float eye[3] = {c, eye_height(c, c), c};
    frame(eye);
    const float near_camera[3] = {eye[0] + 2, eye[1] - 1, eye[2]};
    EXPECT_EQ(model_choose_lod(&full, near_camera), &full);
    const float far_away[3] = {eye[0] + 400, eye[1], eye[2]};
    EXPECT_EQ(model_choose_lod(&full, far_away), &coarse);

    // A self-lit part, then an ordinary one: the ambient is the track's again after it.
    Model plain = {};
    plain.shininess = 8;
    Model glowing = {};
    glowing.shininess = -2;
    glowing.colour[0] = glowing.colour[1] = glowing.colour[2] = glowing.colour[3] = 1;
    glowing.next_part = &plain;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    model_draw(&glowing, eye, near_camera, identity);
    float light_ambient[4], model_ambient[4];
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(light_ambient[i], lighting.ambient[i]) << i;
        EXPECT_FLOAT_EQ(model_ambient[i], lighting.global_ambient[i]) << i;
    }
}

TEST_F(LitWorld, ModelPolygonsReachTheFrameStatistics)
{
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    Bike* bike = bike_create(world, "250f", 0, "7", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bike, nullptr);
    float c = terrain->extent * 0.5f;
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    bike_translate(bike, c - (float)p[0], terrain_height_at(terrain, c, c) + 2 - (float)p[1], c - (float)p[2]);
    Bike* saved = game_riders.bike[0];
    game_riders.bike[0] = bike;
    float eye[3] = {c, terrain_height_at(terrain, c, c) + 12, c};
    frame(eye);
    int with_bike = render_stats.model_polygons;
    game_riders.bike[0] = saved;
    frame(eye);
    int without = render_stats.model_polygons;
    EXPECT_GT(with_bike, without + 100) << "the bike's parts and rider are counted";
    bike_destroy(bike);
    dWorldDestroy(world);
    for (int i = 0; i < model_list.count; i++)
        model_free(*(Model**)dynarray_at(&model_list, i));
    dynarray_clear(&model_list);
}


// Facing the sun of the track's lighting, its lens flare shows (the sky's sun disc is the
// near-white pixel the flare test looks for); with "Enable Lens Flares" off it is never
// measured (its strength stays that of the load).
TEST_F(LitWorld, LensFlareShowsWhenFacingTheSun)
{
    static const char* no_yes[] = {"No", "Yes"};
    static Choice flares = {"Enable Lens Flares", no_yes, 2, 1, {}};
    widget_register_clear();
    widget_register(WIDGET_CHOICE, &flares);
    ASSERT_EQ(lighting_flares.count, 1);
    // A camera looking along the sun: its back axis (third column) points away from it.
    const float* s = lighting.sun;
    float back[3] = {-s[0], -s[1], -s[2]};
    float right[3] = {back[2], 0, -back[0]};
    float rl = std::sqrt(right[0] * right[0] + right[2] * right[2]);
    right[0] /= rl;
    right[2] /= rl;
    float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
    const float m[9] = {right[0], up[0], back[0], right[1], up[1], back[1], right[2], up[2], back[2]};
    float c = terrain->extent * 0.5f;
    float eye[3] = {c, eye_height(c, c), c};
    const LensFlare* flare = (const LensFlare*)dynarray_at(&lighting_flares, 0);
    for (int on = 0; on <= 1; on++) {
        flares.index = on;
        glViewport(0, 0, 64, 64);
        render_world_frame(eye, m, 90, -1);
        if (on)
            EXPECT_GT(flare->strength, 0.5f) << "no flare facing the sun";
        else
            EXPECT_EQ(flare->strength, 0.0f) << "a flare with the setting off";
        flare = (const LensFlare*)dynarray_at(&lighting_flares, 0);
    }
    widget_register_clear();
}

} // namespace
