#include "riders/steering.h"

#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "contact_world.h"
#include "race/timing.h"
#include "riders/lines.h"
#include "riders/rider_race.h"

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

// Steering operations on a bike above flat ground, without gravity or world steps.
namespace {

class Steering : public ContactWorld {
protected:
    Bike* bike = nullptr;
    void TearDown() override
    {
        bike_destroy(bike);
        ContactWorld::TearDown();
    }
    void SetUp() override
    {
        ContactWorld::SetUp();
        contact_recorder = nullptr;
        bike = bike_create(world, "crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        bike_translate(bike, 16, 0, 16);
        for (dBodyID body : bike->bodies) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
    }
    // The torque on the front wheel about the steering axis.
    float bar_torque() const
    {
        const BikeModel& m = bike->model;
        float a[3], length = 0;
        for (int k = 0; k < 3; k++) {
            a[k] = m.steering_pos[k] - m.fork_lower_pos[k];
            length += a[k] * a[k];
        }
        length = std::sqrt(length);
        const dReal* t = dBodyGetTorque(bike->bodies[BIKE_FRONT_WHEEL]);
        return (float)((t[0] * a[0] + t[1] * a[1] + t[2] * a[2]) / length);
    }
    // The front wheel rolling forward at speed ft/s on the ground (depth set by hand).
    void roll(float speed)
    {
        const BikeModel& m = bike->model;
        float w = speed / (m.front.torus_radius + m.front.tube_radius);
        dBodySetAngularVel(bike->bodies[BIKE_FRONT_WHEEL], -w, 0, 0);
        for (dBodyID body : bike->bodies)
            dBodySetLinearVel(body, 0, 0, -speed);
        bike->wheels[0].depth = 0.05f;
        bike->wheels[1].depth = 0.05f;
    }
};

TEST_F(Steering, AllowedLockFallsFromFullToTheRestrictedAngle)
{
    const float full = 3.14159265f / 4, restricted = bike->setup.restricted_lock_angle;
    struct {
        float speed, lock;
    } cases[] = {{0, full}, {1, full}, {10, full}, {50, restricted}, {200, restricted}};
    for (const auto& c : cases)
        EXPECT_NEAR(bike_allowed_lock(bike, c.speed), c.lock, 1e-6f) << c.speed;
    float previous = full;
    for (float v = 10; v <= 50; v += 2.5f) {
        float lock = bike_allowed_lock(bike, v);
        EXPECT_LE(lock, previous) << v;
        EXPECT_GE(lock, restricted) << v;
        previous = lock;
    }
}

TEST_F(Steering, LeanAllowanceGrowsWithSpeed)
{
    const float limit = bike->setup.roll_limit_angle;  // pi/4, Max Dab Speed 30
    struct {
        float speed;
        int exponent;
        float allowance;
    } cases[] = {
        {0, 4, 0},
        {15, 4, limit * (1 - (float)std::pow(0.75f, 4))},
        {15, 32, limit * (1 - (float)std::pow(0.75f, 32))},
        {30, 4, 2 * 3.14159265f},
        {22.5f, 4, limit + (2 * 3.14159265f - limit) * (22.5f * 22.5f - 225) / (900 - 225)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(bike_lean_allowance(bike, c.speed, c.exponent), c.allowance, 1e-5f)
            << c.speed << " ^" << c.exponent;
}

// In the air and with steering in the air off, the control is ignored and the bars
// are only centred at -50 per radian (times 1.5).
TEST_F(Steering, FrontWheelInTheAirOnlyCentresTheBars)
{
    bike_set_steer(bike, 1);
    bike->wheels[0].depth = 0;
    struct {
        int option;
        float expected;
    } cases[] = {{0, 0}, {BIKE_OPT_STEER_IN_AIR, 1.5f * 75}};
    for (const auto& c : cases) {
        bike->options = (uint8_t)((bike->options & ~BIKE_OPT_STEER_IN_AIR) | c.option);
        dBodySetTorque(bike->bodies[BIKE_FRONT_WHEEL], 0, 0, 0);
        bike_steer_normal(bike);
        EXPECT_NEAR(bar_torque(), c.expected, 1e-3f) << c.option;
        EXPECT_EQ(bike->landing_damping, bike->setup.landing_damping_factor);
    }
    // Bars turned by 0.2 rad: pulled back, whatever the control.
    bike->options &= (uint8_t)~BIKE_OPT_STEER_IN_AIR;
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, 0.2);
    dBodySetRotation(bike->bodies[BIKE_STEERING], r);
    float angle = (float)dJointGetHingeAngle(bike->joints[BIKE_STEERING_HEAD]);
    ASSERT_GT(std::fabs(angle), 0.05f);
    dBodySetTorque(bike->bodies[BIKE_FRONT_WHEEL], 0, 0, 0);
    bike_steer_normal(bike);
    EXPECT_NEAR(bar_torque(), 1.5f * -50 * angle, 1e-2f);
}

TEST_F(Steering, LandingDampingReturnsToOneOverTheFalloff)
{
    bike->landing_damping = 2;  // the factor, as set while in the air
    roll(20);
    const int falloff_ticks = (int)(bike->setup.landing_damping_falloff * 128);  // 32
    for (int i = 0; i < falloff_ticks / 2; i++)
        bike_steer_normal(bike);
    EXPECT_NEAR(bike->landing_damping, 1.5f, 1e-4f);
    for (int i = 0; i < falloff_ticks; i++)
        bike_steer_normal(bike);
    EXPECT_EQ(bike->landing_damping, 1.0f);
    bike->wheels[0].depth = 0;
    bike_steer_normal(bike);
    EXPECT_EQ(bike->landing_damping, 2.0f) << "back to the factor in the air";
}

// With Direct Steering 1 the control acts directly; below 1 the lean controller takes
// over part of it and an upright bike at speed is steered the other way first.
TEST_F(Steering, DirectSteeringBlendsTheLeanController)
{
    roll(20);
    bike_set_steer(bike, 0.5f);
    bike_steer_normal(bike);
    float direct = bar_torque();
    EXPECT_NEAR(direct, 1.5f * 75 * 0.5f, 1e-2f);
    bike_set_direct_steering(bike, 0);
    dBodySetTorque(bike->bodies[BIKE_FRONT_WHEEL], 0, 0, 0);
    bike_steer_normal(bike);
    EXPECT_NE(bar_torque(), direct);
    EXPECT_TRUE(std::isfinite(bar_torque()));
}

TEST_F(Steering, ServoIsBoundedAndQuietOnTarget)
{
    struct {
        float target, expected;
    } cases[] = {{0, 0}, {0.01f, 0}, {0.1f, 0.5f * (8 * (0.1f - 1.0f / 32) - 1.0f / 2400)}, {1, 2.0f / 3}, {-5, -2.0f / 3}};
    for (const auto& c : cases)
        EXPECT_NEAR(bike_steer_servo(bike, c.target), c.expected, 1e-6f) << c.target;
}

TEST_F(Steering, MatchVelocityPushesOnlyHorizontallyAboveAQuarterFoot)
{
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const float rest[3] = {0, 0, 0};
    struct {
        float vx, vy;
        float fx;
    } cases[] = {{0.2f, 0, 0}, {0, 5, 0}, {1.5f, 0, -1000}, {-10, 3, 1000 * 10 / std::sqrt(109.0f)}};
    for (const auto& c : cases) {
        dBodySetForce(frame, 0, 0, 0);
        dBodySetLinearVel(frame, c.vx, c.vy, 0);
        bike_match_velocity(frame, 1000, rest);
        const dReal* f = dBodyGetForce(frame);
        EXPECT_NEAR(f[0], c.fx, 0.05) << c.vx << " " << c.vy;
        EXPECT_EQ(f[1], 0.0);
    }
}

// One checkpoint on a timed track of one gate per lap, for the course-finding assist.
TimingLayout one_gate;
const TimingLayout* one_gate_layout() { return &one_gate; }

// A stopped, fallen-over rider with dab-when-stopped whose next gate lies behind him is
// turned on the spot and lifted by his weight at each touching wheel; with the gate
// ahead he is only turned.
TEST_F(Steering, StoppedRiderFacingAwayFromTheCourseIsLifted)
{
    struct {
        float gate_dz;  // from the frame, +z is behind the bike
        float lift;     // per touching wheel, in weights
    } cases[] = {{40, 1}, {-40, 0}};
    for (const auto& c : cases) {
        bike_reset(bike);
        bike_rotate(bike, 0, 0, 1, 0.6f);  // leaning over, between pi/8 and 63 degrees
        bike_translate(bike, 16, 3, 16);
        bike_set_dab_when_stopped(bike, 1);
        bike->controls.sit_dab = 1;
        bike->wheels[0].depth = 0.05f;
        bike->wheels[1].depth = 0.05f;
        const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        one_gate = TimingLayout{};
        one_gate.checkpoint_count = 1;
        one_gate.checkpoints[0] = {{(float)f[0], 0, (float)f[2] + c.gate_dz}, {0, 0, 1}, 10, 0};
        one_gate.first_lap_gates = one_gate.lap_gates = 1;
        one_gate.first_lap_sections = one_gate.lap_sections = 1;
        rider_race.layout = one_gate_layout;
        for (dBodyID body : bike->bodies)
            dBodySetForce(body, 0, 0, 0);
        bike_balance_assist(bike);
        rider_race_clear();
        float weight = 32 * bike->total_mass;
        ASSERT_GT(weight, 0.0f);
        for (int w = 0; w < 2; w++) {
            const dReal* force = dBodyGetForce(bike->wheels[w].body);
            EXPECT_NEAR(force[1], c.lift * weight, 1e-3 * weight) << c.gate_dz << " wheel " << w;
        }
    }
}

// A rider who is not a robot heads four points along the quickest learned line of his section,
// on into the next section's line past its end, and for the gate without lines.
TEST_F(Steering, LookaheadAlongTheBestLearnedLine)
{
    one_gate = TimingLayout{};
    one_gate.checkpoint_count = 2;
    one_gate.checkpoints[0] = {{100, 0, 5}, {1, 0, 0}, 10, 0};
    one_gate.checkpoints[1] = {{200, 0, 5}, {1, 0, 0}, 10, 0};
    one_gate.gates[0] = one_gate.gates[2] = 0;
    one_gate.gates[1] = one_gate.gates[3] = 1;
    one_gate.first_lap_gates = one_gate.lap_gates = 2;
    one_gate.first_lap_sections = one_gate.lap_sections = 2;
    one_gate.line_store = lines_store_alloc(4);
    auto line = [](LineSlot* slot, float x0, float z, int own_time) {
        slot->points = (LinePoint*)malloc(6 * sizeof(LinePoint));
        for (int k = 0; k < 6; k++)
            slot->points[k] = {x0 + 8.0f * (float)k, 1, z, 30, 0};
        slot->count = 6;
        slot->own_time = own_time;
    };
    LineSlot* first = lines_block(one_gate.line_store, 0);
    line(&first[0], 0, 0, 500);
    line(&first[1], 0, 10, 300); // the quicker one
    line(&lines_block(one_gate.line_store, 1)[0], 48, 20, 400);
    rider_race.layout = one_gate_layout;
    bike->personality = 0;
    bike->gates.passed = 0;
    struct {
        float x, z;
        float want[3];
    } cases[] = {
        {9, 1, {40, 1, 10}},   // nearest is point 1 of the quicker line: point 5
        {25, 10, {56, 1, 20}}, // nearest point 3: past the end, point 7 - 6 of the next line
        {41, 10, {80, 1, 20}}, // at the line's end: the next section's line leads on
    };
    for (const auto& c : cases) {
        dBodySetPosition(bike->bodies[BIKE_FRAME], c.x, 1, c.z);
        float p[3] = {};
        ASSERT_TRUE(autopilot_lookahead(bike, p, 0)) << c.x;
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(p[k], c.want[k]) << c.x << " " << k;
    }
    // In the second section its line has no successor with points: the gate decides past it.
    lines_store_clear(one_gate.line_store);
    float p[3] = {};
    ASSERT_TRUE(autopilot_lookahead(bike, p, 0));
    EXPECT_FLOAT_EQ(p[0], 100);
    EXPECT_FLOAT_EQ(p[2], 5);
    rider_race_clear();
    lines_store_destroy(one_gate.line_store);
    one_gate.line_store = nullptr;
}

}  // namespace
