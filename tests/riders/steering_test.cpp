#include "riders/steering.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class LeanAngle : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    dBodyID body = nullptr;
    void SetUp() override
    {
        static const bool ode_ready = (dInitODE2(0), true);
        (void)ode_ready;
        world = dWorldCreate();
        body = dBodyCreate(world);
        dBodySetPosition(body, 3, 4, 5);
    }
    void TearDown() override { dWorldDestroy(world); }
    // Heading about world y, then pitch about the body's x, then roll about its z.
    void pose(double heading, double pitch, double roll)
    {
        dMatrix3 h, p, r, hp, all;
        dRFromAxisAndAngle(h, 0, 1, 0, heading);
        dRFromAxisAndAngle(p, 1, 0, 0, pitch);
        dRFromAxisAndAngle(r, 0, 0, 1, roll);
        dMultiply0_333(hp, h, p);
        dMultiply0_333(all, hp, r);
        dBodySetRotation(body, all);
    }
};

TEST_F(LeanAngle, FollowsTheBodysOwnLeftAndRightWhateverTheHeading)
{
    const double headings[] = {0, 1, 2.5, -3};
    // A roll about the body's z axis tips its up axis toward its -x side, the left.
    const double rolls[] = {0, 0.3, -0.3, 1.2, -1.5};
    for (double heading : headings)
        for (double roll : rolls) {
            pose(heading, 0, roll);
            EXPECT_NEAR(bike_lean_angle(body), roll, 2e-6) << heading << " " << roll;
        }
}

TEST_F(LeanAngle, PitchAloneIsNoLeanAndPointingStraightUpIsNone)
{
    pose(0.7, 0.5, 0);
    EXPECT_NEAR(bike_lean_angle(body), 0.0f, 2e-6);
    // The forward axis straight up: no heading to lean from, and no NaN.
    const dMatrix3 nose_up = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0};
    dBodySetRotation(body, nose_up);
    EXPECT_EQ(bike_lean_angle(body), 0.0f);
}

}  // namespace
