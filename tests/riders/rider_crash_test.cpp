#include "riders/rider_crash.h"

#include "contact_world.h"
#include "riders/bike_step.h"
#include "riders/rider_race.h"

#include <cmath>

namespace {

// A bike above flat ground without gravity; the per-rider step is called by hand.
class Crash : public ContactWorld {
protected:
    Bike* bike = nullptr;
    void SetUp() override
    {
        ContactWorld::SetUp();
        bike = bike_create(world, "crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        bike_translate(bike, 16, 2, 16);
    }
    void TearDown() override
    {
        bike_destroy(bike);
        rider_race_clear();
        ContactWorld::TearDown();
    }
    void set_velocity(float vx, float vy, float vz)
    {
        for (dBodyID body : bike->bodies)
            dBodySetLinearVel(body, vx, vy, vz);
    }
    int leashes() const
    {
        int n = 0;
        for (const RecordedContact& r : recorded_contacts())
            n += r.body1 == bike->bodies[BIKE_RIDER] && r.body2 == bike->bodies[BIKE_STEERING];
        return n;
    }
};

// The rider leaves the bike above 31 ft/s against the frame, or above 1376 ft/s^2 over
// the last four ticks (gravity taken out).
TEST_F(Crash, ThresholdsOfRelativeSpeedAndAcceleration)
{
    struct {
        float relative;  // rider x velocity against the frame
        float change;    // x velocity gained over four ticks
        bool crash;
    } cases[] = {
        {30.9f, 0, false}, {31.1f, 0, true}, {0, 1375.0f / 32, false}, {0, 1377.0f / 32, true}, {-31.1f, 0, true},
    };
    for (const auto& c : cases) {
        bike_reset(bike);
        bike_translate(bike, 16, 2, 16);
        set_velocity(10, 0, 0);
        dBodySetLinearVel(bike->bodies[BIKE_RIDER], 10 + c.relative, 0, 0);
        // The ring slot of this tick holds the velocity of four ticks ago; a y 1 ft/s
        // higher cancels gravity's share.
        float* old = bike->rider_velocity[0];
        old[0] = 10 + c.relative - c.change;
        old[1] = 1;
        old[2] = 0;
        rider_crash_check(bike);
        EXPECT_EQ(bike->crash_timer, c.crash ? rider_crash_ticks : 0) << c.relative << " " << c.change;
        EXPECT_EQ(dJointGetBody(bike->joints[BIKE_RIDER_HINGE], 0) == nullptr, c.crash);
    }
    // Already crashed: nothing more happens.
    bike->crash_timer = 300;
    rider_crash_check(bike);
    EXPECT_EQ(bike->crash_timer, 300);
}

// While the rider slides at 2 ft/s or more the timer stands and he is leashed to the
// bars; the leash behind the grips is added only while the timer still reads its start
// value.
TEST_F(Crash, TimerRunsOnlyWhenTheRiderIsSlow)
{
    rider_crash_start(bike);
    // Thrown 30 ft behind the bike, so every leash is stretched.
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    dBodySetPosition(bike->bodies[BIKE_RIDER], p[0], p[1], p[2] + 30);
    struct {
        float speed;
        int timer_after;
        int leashes;
    } ticks[] = {
        {3, rider_crash_ticks, 3},
        {2, rider_crash_ticks, 3},
        {1.5f, rider_crash_ticks - 1, 0},
        {3, rider_crash_ticks - 1, 2},
        {0, rider_crash_ticks - 2, 0},
    };
    for (const auto& t : ticks) {
        dBodySetLinearVel(bike->bodies[BIKE_RIDER], 0, 0, t.speed);
        recorded_contacts().clear();
        bike_step(bike, 1);
        EXPECT_EQ(bike->crash_timer, t.timer_after) << t.speed;
        EXPECT_EQ(leashes(), t.leashes) << t.speed;
    }
}

TEST_F(Crash, FootTargetsArePegsAtRestAndCrashFeetWhenCrashed)
{
    float left[3], right[3], wl = -1, wr = -1;
    rider_foot_targets(bike, left, right, &wl, &wr);
    const BikeModel& m = bike->model;
    dVector3 peg;
    dBodyGetRelPointPos(bike->bodies[BIKE_FRAME], m.peg[0][0], m.peg[0][1], m.peg[0][2], peg);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(left[k], peg[k], 1e-4) << k;
    EXPECT_EQ(wl, 0.0f);
    EXPECT_EQ(wr, 0.0f);

    // Foot down on an upright bike at rest: both feet go toward the ground.
    bike->controls.foot_down = 1;
    rider_foot_targets(bike, left, right, &wl, &wr);
    EXPECT_EQ(wl, 1.0f);
    EXPECT_EQ(wr, 1.0f);
    EXPECT_NEAR(left[1], 0.125f, 1e-4f);
    EXPECT_NEAR(right[1], 0.125f, 1e-4f);

    rider_crash_start(bike);
    for (int k = 0; k < 3; k++) {
        bike->left_foot_pos[k] = 100.0f + k;
        bike->right_foot_pos[k] = 200.0f + k;
    }
    rider_foot_targets(bike, left, right, &wl, &wr);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(left[k], 100.0f + k, 1e-4f);
        EXPECT_NEAR(right[k], 200.0f + k, 1e-4f);
    }
    EXPECT_EQ(wl, 1.0f);
    EXPECT_EQ(wr, 1.0f);
}

// Free feet fall, stop on the ground and stay within the legs' reach of the hips.
TEST_F(Crash, FreeFeetFallToTheGroundWithinReach)
{
    rider_crash_start(bike);
    bike->controls.foot_down = 0.5f;
    for (int i = 0; i < 256; i++)
        rider_feet_step(bike);
    EXPECT_EQ(bike->controls.foot_down, 0.0f);
    const BikeModel& m = bike->model;
    for (int side = 0; side < 2; side++) {
        const float* foot = side == 0 ? bike->left_foot_pos : bike->right_foot_pos;
        dVector3 hip;
        dBodyGetRelPointPos(bike->bodies[BIKE_RIDER], m.hip[side][0], m.hip[side][1], m.hip[side][2], hip);
        float d2 = 0;
        for (int k = 0; k < 3; k++)
            d2 += (float)((foot[k] - hip[k]) * (foot[k] - hip[k]));
        EXPECT_LE(std::sqrt(d2), m.thigh + m.shin + 1e-3f) << side;
        EXPECT_GE(foot[1], 0.25f - 1e-4f) << side;
        EXPECT_LE(foot[1], (float)hip[1] - 1 + 1e-3f) << side;
    }
}

}  // namespace
