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
    const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    float m[9];
    memcpy(m, r, sizeof m);
    camera_tilt(m, 0.0f);
    expect_matrix(m, r);
}

TEST(Camera, PositiveTiltLooksDown)
{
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
    const float want[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    expect_matrix(m, want);
}

TEST(Camera, HeadingTurnsTowardPlusXAndElevationLooksUp)
{
    float m[9];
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
    Slider fov = {"Field Of View", 75.0, 1.0, 10.0, 170.0, {}, 0, 0};
    widget_register(WIDGET_SLIDER, &fov);
    EXPECT_FLOAT_EQ(camera_field_of_view(), 75.0f);
    widget_register_clear();
}

} // namespace
