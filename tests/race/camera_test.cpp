/*
 * Checks the camera calculations with small numbers that can be worked out by hand. Matrices are
 * nine floats in row order with the columns right, up and backward, so the view direction is minus
 * elements 2, 5 and 8. Stepped cameras keep their state in a struct that the test owns and passes
 * in again with a control array for each tick. Ground height comes through a callback and a
 * pointer, so changing one float moves the ground. The field of view test alone touches the shared
 * widget register and empties it before and after.
 */
#include "race/camera.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/widget.h"
#include "race/game.h"
#include "race/game_loop.h"

namespace {

void expect_matrix(const float* got, const float* want)
{
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << "element " << i;
}

TEST(Camera, EyePointBlendsBetweenLowAndHigh)
{
    // The blend is linear: at h = 0.5, y is (0.5 + 1.0583830) / 2 = 0.7791915.
    struct Case {
        float h, x, y, z;
    } cases[] = {
        {0.0f, 0.0f, 0.5f, -0.4f},
        {1.0f, 0.0f, 1.0583830f, -1.1933695f},
        {0.5f, 0.0f, 0.7791915f, -0.79668475f},
    };
    for (const Case& c : cases) {
        float p[3];
        camera_eye_point(c.h, p);
        EXPECT_NEAR(p[0], c.x, 1e-6f) << c.h;
        EXPECT_NEAR(p[1], c.y, 1e-6f) << c.h;
        EXPECT_NEAR(p[2], c.z, 1e-6f) << c.h;
    }
}

TEST(Camera, TiltOfZeroKeepsTheRotation)
{
    // A quarter turn about y is used instead of the identity, so a function that overwrote the
    // matrix would be caught.
    const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    float m[9];
    memcpy(m, r, sizeof m);
    camera_tilt(m, 0.0f);
    expect_matrix(m, r);
}

TEST(Camera, PositiveTiltLooksDown)
{
    // From the identity the view is (0, 0, -1). A tilt of 30 degrees takes it to (0, -0.5,
    // -0.866), since sin 30 = 0.5.
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    camera_tilt(m, (float)M_PI / 6);
    // The view direction is minus the third column.
    EXPECT_NEAR(-m[5], -0.5f, 1e-6f);
    EXPECT_NEAR(-m[8], -std::cos((float)M_PI / 6), 1e-6f);
    // The up axis leans forward by the same angle; the right axis stays.
    EXPECT_NEAR(m[4], std::cos((float)M_PI / 6), 1e-6f);
    EXPECT_NEAR(m[7], -0.5f, 1e-6f);
    EXPECT_NEAR(m[0], 1.0f, 1e-6f);
}

TEST(Camera, AnglesZeroLookAlongPlusZWithYUp)
{
    float m[9];
    camera_matrix_from_angles(0, 0, m);
    // The identity would look along minus z, so zero angles mean a half turn about y, which
    // negates the right and backward axes.
    const float want[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    expect_matrix(m, want);
}

TEST(Camera, HeadingTurnsTowardPlusXAndElevationLooksUp)
{
    float m[9];
    // Elevation is the first angle and heading the second, both in radians.
    camera_matrix_from_angles(0, (float)M_PI / 2, m);
    EXPECT_NEAR(-m[2], 1.0f, 1e-6f); // view x
    EXPECT_NEAR(-m[8], 0.0f, 1e-6f); // view z
    camera_matrix_from_angles((float)M_PI / 4, 0, m);
    EXPECT_NEAR(-m[5], std::sin((float)M_PI / 4), 1e-6f); // view y
    EXPECT_GT(-m[8], 0.0f);
}

TEST(Camera, QuaternionRotations)
{
    float m[9];
    camera_matrix_from_quat(m, 1, 0, 0, 0);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    expect_matrix(m, identity);
    // A quarter turn about y takes +x to -z.
    float s = std::sqrt(0.5f);
    camera_matrix_from_quat(m, s, 0, s, 0);
    const float quarter[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    expect_matrix(m, quarter);
}

TEST(Camera, FieldOfViewIsTheDefaultUntilARecordIsRegistered)
{
    widget_register_clear();
    EXPECT_FLOAT_EQ(camera_field_of_view(), 110.0f);
    EXPECT_FLOAT_EQ(camera_first_person_height(), 0.0f);
    EXPECT_FLOAT_EQ(game_setting_or_default("3rd Person Distance", 10.0f), 10.0f);
    // The slider's title is the lookup key, and its first number, 75, is the value that replaces
    // the default 110.
    Slider fov = {"Field Of View", 75.0, 1.0, 10.0, 170.0, {}, 0, 0};
    widget_register(WIDGET_SLIDER, &fov);
    EXPECT_FLOAT_EQ(camera_field_of_view(), 75.0f);
    // The registered slider is a local, so it must leave the register before the test ends. Later
    // tests then see the defaults again.
    widget_register_clear();
}

// ---------------------------------------------------------------------------
// Spectator cameras

float flat_ground(float, float, void* c) { return *(float*)c; }

TEST(Cameras, SpectatorChaseDistanceFloor)
{
    // Throttle shortens the distance from 0.3, and a hundred steps must stop at exactly 0.25. Held
    // steering must keep yaw within half a turn either way, not let it grow without end.
    SpectatorChase chase = {0, 0.3f, 5};
    float controls[CONTROL_COUNT] = {};
    controls[CONTROL_THROTTLE] = 1;
    for (int i = 0; i < 100; i++)
        camera_spectator_chase_step(&chase, controls);
    EXPECT_FLOAT_EQ(chase.distance, 0.25f);
    controls[CONTROL_THROTTLE] = 0;
    controls[CONTROL_STEER] = 1;
    for (int i = 0; i < 600; i++)
        camera_spectator_chase_step(&chase, controls);
    EXPECT_LE(chase.yaw, 3.1416f);
    EXPECT_GE(chase.yaw, -3.1416f);
}

TEST(Cameras, ChaseDirectionAndPlacement)
{
    const float forward[3] = {0, 0.5f, -1}, slow[3] = {5, 3, 0}, fast[3] = {40, 0, 0}, mid[3] = {20, 0, 0};
    float d[3];
    // With the third argument at 1 the velocity is ignored and the forward axis is used with its y
    // set to 0. With 0, speed decides: 40 gives the velocity, about 5.8 gives the flattened
    // forward axis, and 20 gives half of each, (10, 0, -0.5).
    camera_chase_direction(forward, fast, 1, d);
    EXPECT_FLOAT_EQ(d[0], 0);
    EXPECT_FLOAT_EQ(d[1], 0);
    camera_chase_direction(forward, fast, 0, d);
    EXPECT_FLOAT_EQ(d[0], 40);
    camera_chase_direction(forward, slow, 0, d);
    EXPECT_FLOAT_EQ(d[0], 0);
    EXPECT_FLOAT_EQ(d[2], -1);
    camera_chase_direction(forward, mid, 0, d); // k = 0.5
    EXPECT_FLOAT_EQ(d[0], 10);
    EXPECT_FLOAT_EQ(d[2], -0.5f);

    const float centre[3] = {0, 10, 0}, back[3] = {0, 0, 2};
    float eye[3], ground = 0;
    // The direction has length 2 but is normalised, so the eye sits 10 behind the centre and 5
    // above it: (0, 15, 10). Over ground at 20 the floor of 20 + 5 = 25 wins.
    camera_chase_place(centre, back, 10, 5, flat_ground, &ground, eye);
    EXPECT_FLOAT_EQ(eye[0], 0);
    EXPECT_FLOAT_EQ(eye[1], 15);
    EXPECT_FLOAT_EQ(eye[2], 10);
    ground = 20; // never below 5 ft over the mean ground
    camera_chase_place(centre, back, 10, 5, flat_ground, &ground, eye);
    EXPECT_FLOAT_EQ(eye[1], 25);

    float r[9];
    // Looking from z = 10 to the origin makes backward plus z, so the rotation is the identity.
    const float e2[3] = {0, 0, 10}, c2[3] = {0, 0, 0};
    camera_look_rotation(e2, c2, r);
    // Columns right, up, backward.
    EXPECT_FLOAT_EQ(r[0], 1);
    EXPECT_FLOAT_EQ(r[4], 1);
    EXPECT_FLOAT_EQ(r[8], 1);
}

TEST(Cameras, FreeCameraStaysAboveGround)
{
    FreeCamera cam = {};
    cam.position[1] = 3;
    // The camera starts 3 ft up, points almost straight down and flies at full throttle for 256
    // ticks, so without the 2 ft floor it would go underground.
    cam.pitch = -1.5f;
    float controls[CONTROL_COUNT] = {};
    controls[CONTROL_THROTTLE] = 1;
    float ground = 0;
    for (int i = 0; i < 256; i++)
        camera_free_step(&cam, controls, nullptr, nullptr, 0, flat_ground, &ground);
    EXPECT_GE(cam.position[1], 2.0f);
    EXPECT_GT(cam.speed, 0);
    EXPECT_LE(cam.speed, 100);

    // Without input the speed decays to rest.
    controls[CONTROL_THROTTLE] = 0;
    // The comparison with 0 needs the speed to reach rest, not just to get very small.
    for (int i = 0; i < 2000; i++)
        camera_free_step(&cam, controls, nullptr, nullptr, 0, flat_ground, &ground);
    EXPECT_FLOAT_EQ(cam.speed, 0);

    // Manual turning is rate limited: pi per second per second.
    FreeCamera turn = {};
    controls[CONTROL_STEER] = 1;
    // One tick is 1/128 s, so a single step may add at most pi / 128, about 0.0245, to the yaw
    // rate.
    camera_free_step(&turn, controls, nullptr, nullptr, 0, flat_ground, &ground);
    EXPECT_NEAR(turn.yaw_rate, 3.14159265f / 128, 1e-6);
}

TEST(Cameras, FreeCameraTracksTheWatchedBike)
{
    FreeCamera cam = {};
    cam.position[1] = 5;
    float controls[CONTROL_COUNT] = {};
    const float p[3] = {10, 5, 0}, v[3] = {0, 0, 0};
    float ground = 0;
    // Turning is gradual, so the camera gets 1024 ticks, 8 s, to settle. The bike is at the same
    // height, hence pitch 0.
    for (int i = 0; i < 1024; i++)
        camera_free_step(&cam, controls, p, v, 0, flat_ground, &ground);
    EXPECT_NEAR(cam.yaw, 3.14159265f / 2, 0.01); // atan2(10, 0)
    EXPECT_NEAR(cam.pitch, 0, 0.01);
}

TEST(Cameras, KeyframeInterpolation)
{
    // Each key holds position, quaternion, field of view and time. Time 150 is halfway from 100 to
    // 200, giving x = 5 and a field of view of 75. Times outside the range hold the nearest key,
    // and an empty list returns 0.
    CameraKey keys[2] = {{{0, 0, 0}, {0, 0, 0, 1}, 60, 100}, {{10, 20, 30}, {0, 0, 0, -1}, 90, 200}};
    float p[3], q[4], fov;
    EXPECT_EQ(camera_keyframe(keys, 0, 0, p, q, &fov), 0);
    camera_keyframe(keys, 2, 50, p, q, &fov); // before the first
    EXPECT_FLOAT_EQ(fov, 60);
    camera_keyframe(keys, 2, 500, p, q, &fov); // after the last
    EXPECT_FLOAT_EQ(p[2], 30);
    EXPECT_FLOAT_EQ(q[3], -1);
    camera_keyframe(keys, 2, 150, p, q, &fov);
    EXPECT_FLOAT_EQ(p[0], 5);
    EXPECT_FLOAT_EQ(fov, 75);
    // Opposite quaternions are the same turn: the first is negated, never averaged to zero.
    EXPECT_FLOAT_EQ(q[3], -1);
}

TEST(Cameras, MeanGroundHeight)
{
    // 4 x 4 grid, spacing 2, height = column index.
    float h[16];
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            h[j * 4 + i] = (float)i;
    // World x divided by the spacing gives the column, and here the height too: 2 / 2 = 1, 6 / 2 =
    // 3 and 7 / 2 = 3.5.
    EXPECT_NEAR(camera_mean_grid_height(h, 4, 2, 2, 2, 0.5f), 1.0f, 1e-5);
    // A symmetric neighbourhood of a sloped plane averages to the centre's height.
    float wide[64];
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++)
            wide[j * 8 + i] = (float)i;
    EXPECT_NEAR(camera_mean_grid_height(wide, 8, 2, 6, 6, 3), 3.0f, 1e-5);
    EXPECT_NEAR(camera_mean_grid_height(wide, 8, 2, 7, 6, 2.5f), 3.5f, 1e-5);
    // Far outside the grid the clamped edge heights are used.
    EXPECT_NEAR(camera_mean_grid_height(h, 4, 2, 100, 2, 3), 3.0f, 1e-5);
    EXPECT_NEAR(camera_mean_grid_height(h, 4, 2, -100, -100, 3), 0.0f, 1e-5);
}

} // namespace
