#include "riders/bike_engine.h"

#include "engine/mem.h"
#include "riders/collide.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double rpm_per_rad = 9.549296585513721;

class Drivetrain : public RidersWorld {
protected:
    void SetUp() override
    {
        RidersWorld::SetUp();
        contact_set_current_tick(0);
    }
    void set_rpm(float rpm) { bike->engine_speed = (float)(rpm / rpm_per_rad); }
    // The torque about x last added to a body that was at rest with empty accumulators.
    double torque_x(BikeBody body) { return dBodyGetTorque(bike->bodies[body])[0]; }
    void step(int ticks)
    {
        for (int i = 0; i < ticks; i++) {
            bike_drivetrain_step(bike);
            dWorldStep(world, tick_length);
            contact_set_current_tick(contact_current_tick() + 1);
        }
    }
    // Turns the swingarm and rear wheel about the pivot by angle (negative = compressed).
    void turn_swingarm(double angle)
    {
        dMatrix3 r;
        dRFromAxisAndAngle(r, 1, 0, 0, angle);
        const float* pivot = bike->model.pivot_pos;
        for (BikeBody b : {BIKE_SWINGARM, BIKE_REAR_WHEEL}) {
            const dReal* p = dBodyGetPosition(bike->bodies[b]);
            dVector3 rel = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2]};
            dVector3 turned;
            dMultiply0_331(turned, r, rel);
            dBodySetPosition(bike->bodies[b], pivot[0] + turned[0], pivot[1] + turned[1], pivot[2] + turned[2]);
            dBodySetRotation(bike->bodies[b], r);
        }
    }
    // Spins the rear wheel so that the rear axle turns at rate (positive = rolling forward).
    void spin_rear(double rate) { dBodySetAngularVel(bike->bodies[BIKE_REAR_WHEEL], -rate, 0, 0); }
    // The axle rate at which the wheel implies rpm in the current gear.
    double rate_for_rpm(double rpm)
    {
        const BikeModel* m = &bike->model;
        return rpm / (m->gears[bike->gear] * m->primary_ratio * bike->final_drive * 9.549296);
    }
};

TEST_F(Drivetrain, TorqueCurveInterpolatesPer500RpmAndHoldsItsEnds)
{
    make();
    // A curve whose pieces all differ, so a wrong index or fraction shows.
    for (int i = 0; i < BIKE_CURVE_POINTS; i++) {
        bike->model.closed_torque[i] = (float)-i;
        bike->model.open_torque[i] = (float)(i * i);
    }
    const struct {
        float rpm, throttle, expected;
    } cases[] = {
        {-3000, 0, 0},         // an engine turned backward reads the first key
        {-3000, 1, 0},
        {0, 0, 0},
        {1250, 0, -2.5f},      // half-way between the keys at 1000 and 1500
        {1250, 1, 6.5f},       // 4 + (9 - 4) / 2
        {1250, 0.5f, 2},       // half-way between closed and open
        {24250, 1, 2352.5f},   // the last piece
        {24500, 1, 2401},      // the last key itself
        {30000, 1, 2401},      // past the last key: held, not extrapolated
        {30000, 0, -49},
    };
    for (const auto& c : cases) {
        set_rpm(c.rpm);
        bike->controls.throttle = c.throttle;
        EXPECT_NEAR(bike_engine_torque(bike), c.expected, 2e-3 * (1 + std::fabs(c.expected)))
            << c.rpm << " rpm, throttle " << c.throttle;
    }
}

TEST_F(Drivetrain, FreeEngineIdlesUpToTheClosedCurvesZeroAndRevsToTheOpenCurvesZero)
{
    make();
    bike_set_clutch(bike, 0);
    EXPECT_EQ(bike_engine_torque(bike), 2);  // the first row's closed curve at 0 RPM
    step(1500);
    EXPECT_GT(bike_engine_rpm(bike), 1400);
    EXPECT_LE(bike_engine_rpm(bike), 1500);  // the closed curve's 0 entry

    bike_set_throttle(bike, 1);
    step(3000);
    EXPECT_GT(bike_engine_rpm(bike), 11500);
    EXPECT_LE(bike_engine_rpm(bike), 12000);  // the open curve's 0 entry: beyond it the engine brakes itself
    // With the clutch open nothing reached the wheel.
    EXPECT_NEAR(dJointGetHingeAngleRate(bike->joints[BIKE_REAR_AXLE]), 0, 1e-9);
}

TEST_F(Drivetrain, WheelieStopCutsOnlyPositiveTorqueOnTheRearWheelAlone)
{
    make();
    const struct {
        bool option;
        float front_depth, rear_depth;
        double pitch_rate;  // about the frame's own x axis, positive = nose rising
        float throttle;
        bool cut;
    } cases[] = {
        {true, 0, 0.1f, 0, 1, true},
        {true, 0, 0.1f, -1.0 / 64, 1, true},  // falling slower than 1/32 rad/s
        {true, 0, 0.1f, -1, 1, false},        // the nose already comes down
        {true, 0.1f, 0.1f, 0, 1, false},      // both wheels down
        {true, 0, 0, 0, 1, false},            // in the air
        {false, 0, 0.1f, 0, 1, false},
        {true, 0, 0.1f, 0, 0, false},         // engine braking (12000 RPM, closed) stays
    };
    for (const auto& c : cases) {
        bike->options = c.option ? BIKE_OPT_STOP_WHEELIES : 0;
        bike->wheels[0].depth = c.front_depth;
        bike->wheels[1].depth = c.rear_depth;
        dBodySetAngularVel(bike->bodies[BIKE_FRAME], c.pitch_rate, 0, 0);
        set_rpm(c.throttle > 0 ? 6500 : 12000);
        bike->controls.throttle = c.throttle;
        float t = bike_engine_torque(bike);
        if (c.cut)
            EXPECT_EQ(t, 0) << &c - cases;
        else
            EXPECT_NE(t, 0) << &c - cases;
    }
}

// Clutch: with a wind-up e and the wheel at rest, the wheel gets -k^2 (K e + D w) where k
// is the clutch control, opened further below Auto Clutch RPMs + 2000.
TEST_F(Drivetrain, ClutchEngagesOverTheTwoThousandRpmAboveAutoClutch)
{
    const struct {
        float rpm, clutch, windup, k;
    } cases[] = {
        {4000, 1, 0.1f, 0},       // below Auto Clutch RPMs: open
        {5000, 1, 0.1f, 0},
        {6000, 1, 0.1f, 0.5f},    // half-way through the closing band
        {6000, 0.25f, 0.1f, 0.25f},  // the control opens it further
        {7000, 1, 0.1f, 1},
        {9000, 0.5f, 0.1f, 0.5f}, // above the band the control alone
        {9000, 0, 0.1f, 0},
        // The wheel drives the engine: the automatic opening does not apply.
        {1000, 1, -0.5f, 1},
    };
    for (const auto& c : cases) {
        make();
        bike->options = 0;
        set_rpm(c.rpm);
        bike->crank_angle = c.windup;
        bike_set_clutch(bike, c.clutch);
        const BikeModel* m = &bike->model;
        double omega = bike->engine_speed;
        double clutch_torque = m->clutch_stiffness * c.windup + std::fmax(-500.0, std::fmin(500.0, omega * m->clutch_damping));
        bike_drivetrain_step(bike);
        double expected = -(double)c.k * c.k * clutch_torque;
        EXPECT_NEAR(torque_x(BIKE_REAR_WHEEL), expected, 1e-3 * (1 + std::fabs(expected))) << c.rpm << " rpm";
        EXPECT_NEAR(torque_x(BIKE_FRAME), -expected, 1e-3 * (1 + std::fabs(expected)));
    }
}

TEST_F(Drivetrain, OpenClutchHoldsTheWindUpAtZero)
{
    make();
    set_rpm(9000);
    bike->crank_angle = 1.0f;
    bike_set_clutch(bike, 0);
    bike_drivetrain_step(bike);
    EXPECT_EQ(torque_x(BIKE_REAR_WHEEL), 0);
    const BikeModel* m = &bike->model;
    float ratio = m->primary_ratio * m->gears[0] * bike->final_drive;
    // Held at the axle angle (0), then advanced by this tick's engine turn only.
    EXPECT_NEAR(bike->crank_angle, tick_length * bike->engine_speed / ratio, 1e-5);
}

TEST_F(Drivetrain, CrankAngleStaysWrappedAtHighRevs)
{
    make();
    bike_set_clutch(bike, 0);
    bike_set_throttle(bike, 1);
    set_rpm(11000);
    for (int i = 0; i < 200; i++) {
        bike_drivetrain_step(bike);
        ASSERT_LE(std::fabs(bike->crank_angle), 3.1416f) << i;
    }
    // A runaway engine turns the crank by far more than 2pi a tick; the angle still
    // comes back into range in that tick instead of looping forever.
    bike->engine_speed = 1e15f;
    bike_drivetrain_step(bike);
    EXPECT_LE(std::fabs(bike->crank_angle), 3.1416f);
}

TEST_F(Drivetrain, ThrottledInGearTheEngineRollsTheRearWheelForward)
{
    make();
    bike_set_clutch(bike, 1);
    bike_set_throttle(bike, 1);
    step(600);
    EXPECT_GT(bike_engine_rpm(bike), 5000);  // past the automatic clutch
    // Forward is -z; a wheel rolling that way turns negatively about x, which is a
    // positive rate of the axle hinge (swingarm first, wheel second).
    EXPECT_GT(dJointGetHingeAngleRate(bike->joints[BIKE_REAR_AXLE]), 1);
    EXPECT_LT(dBodyGetAngularVel(bike->bodies[BIKE_REAR_WHEEL])[0], -1);
    // The reaction turns the rest of the floating bike the other way.
    EXPECT_GT(dBodyGetAngularVel(bike->bodies[BIKE_FRAME])[0], 0);
}

TEST_F(Drivetrain, AutoShiftThresholds)
{
    make();  // crf450: downshift 6000, upshift 10500, five gears
    const struct {
        int gear;
        float wheel_rpm;
        int expected;
    } cases[] = {
        {2, 5999, 1}, {2, 6000, 2}, {2, 10500, 2}, {2, 10501, 3},
        {0, 3000, 0},   // nothing below first gear
        {4, 11000, 4},  // the next ratio is <= 0: stays in the last real gear
        {4, 5000, 3},
    };
    for (const auto& c : cases) {
        bike->gear = c.gear;
        EXPECT_EQ(bike_auto_shift_gear(bike, c.wheel_rpm), c.expected) << c.gear << " at " << c.wheel_rpm;
    }
    make("rs50cr");  // six gears
    bike->gear = 4;
    EXPECT_EQ(bike_auto_shift_gear(bike, 13000), 5);
    bike->gear = 5;
    EXPECT_EQ(bike_auto_shift_gear(bike, 13000), 5);
}

TEST_F(Drivetrain, AutoShiftOnlyWithTheRearLoadedEvery32TicksAndNotWhileSpinning)
{
    const struct {
        const char* name;
        bool option;
        double swingarm;
        int tick;
        float rear_depth;
        float contact_speed;
        bool shifts;
    } cases[] = {
        {"loaded, in the air", true, -0.1, 0, 0, 0, true},
        {"loaded, rolling", true, -0.1, 64, 0.1f, 1.9f, true},
        {"wheel spinning on the ground", true, -0.1, 0, 0.1f, 2.1f, false},
        {"spinning in the air counts not", true, -0.1, 0, 0, 50, true},
        {"suspension extended", true, 0, 0, 0, 0, false},
        {"between the 32nd ticks", true, -0.1, 31, 0, 0, false},
        {"option off", false, -0.1, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        make();
        bike->options = c.option ? BIKE_OPT_AUTO_SHIFT : 0;
        bike_set_clutch(bike, 0);
        bike->gear = 1;
        turn_swingarm(c.swingarm);
        spin_rear(rate_for_rpm(11000));
        bike->wheels[1].depth = c.rear_depth;
        bike->wheels[1].velocity[2] = c.contact_speed;
        contact_set_current_tick(c.tick);
        if (c.swingarm != 0) {
            ASSERT_LT(dJointGetHingeAngle(bike->joints[BIKE_SWINGARM_PIVOT]), -0.01) << c.name;
        }
        bike_drivetrain_step(bike);
        EXPECT_EQ(bike->gear, c.shifts ? 2 : 1) << c.name;
    }
}

TEST_F(Drivetrain, AutoShiftChangesAtMostOneGearPer32Ticks)
{
    make();
    bike->options = BIKE_OPT_AUTO_SHIFT;
    bike_set_clutch(bike, 0);
    turn_swingarm(-0.1);
    // Far above the upshift RPM even in top gear.
    bike->gear = 4;
    spin_rear(rate_for_rpm(40000));
    bike->gear = 0;
    int changes = 0, last = bike->gear;
    for (int tick = 0; tick < 96; tick++) {
        contact_set_current_tick(tick);
        bike_drivetrain_step(bike);
        if (bike->gear != last) {
            EXPECT_EQ(tick % 32, 0) << tick;
            EXPECT_EQ(bike->gear, last + 1);
            changes++;
            last = bike->gear;
        }
    }
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(bike->gear, 3);
}

TEST_F(Drivetrain, BrakesAreAxleMotorsReleasedWhollyBySlidingAntilock)
{
    const struct {
        const char* name;
        unsigned options;
        float front_depth, front_speed, rear_depth, rear_speed;
        float front_fmax, rear_fmax;  // with both controls at 0.5 and torques 250
    } cases[] = {
        {"plain", 0, 0.1f, 10, 0.1f, 10, 125, 125},
        {"front antilock sliding", BIKE_OPT_FRONT_ANTILOCK, 0.1f, 2.1f, 0.1f, 10, 0, 125},
        {"front antilock rolling slowly", BIKE_OPT_FRONT_ANTILOCK, 0.1f, 1.9f, 0.1f, 10, 125, 125},
        {"front antilock in the air", BIKE_OPT_FRONT_ANTILOCK, 0, 10, 0.1f, 10, 125, 125},
        {"rear antilock sliding", BIKE_OPT_REAR_ANTILOCK, 0.1f, 10, 0.1f, 2.1f, 125, 0},
        {"rear antilock in the air", BIKE_OPT_REAR_ANTILOCK, 0.1f, 10, 0, 10, 125, 125},
        {"front wheelie stop, rear up", BIKE_OPT_STOP_FRONT_WHEELIES, 0.1f, 0, 0, 0, 0, 125},
        {"front wheelie stop, both down", BIKE_OPT_STOP_FRONT_WHEELIES, 0.1f, 0, 0.1f, 0, 125, 125},
    };
    make();
    for (const auto& c : cases) {
        bike->options = (uint8_t)c.options;
        bike->wheels[0].depth = c.front_depth;
        bike->wheels[0].velocity[0] = c.front_speed;
        bike->wheels[1].depth = c.rear_depth;
        bike->wheels[1].velocity[0] = c.rear_speed;
        bike_set_front_brake(bike, 0.5f);
        bike_set_rear_brake(bike, 0.5f);
        bike_drivetrain_step(bike);
        dJointID front = bike->joints[BIKE_FRONT_AXLE], rear = bike->joints[BIKE_REAR_AXLE];
        EXPECT_EQ(dJointGetHingeParam(front, dParamFMax), c.front_fmax) << c.name;
        EXPECT_EQ(dJointGetHingeParam(rear, dParamFMax), c.rear_fmax) << c.name;
        EXPECT_EQ(dJointGetHingeParam(front, dParamVel), 0) << c.name;
        EXPECT_EQ(dJointGetHingeParam(rear, dParamVel), 0) << c.name;
    }
}

TEST_F(Drivetrain, BrakeStopsASpinningWheel)
{
    make();
    bike->options = 0;
    spin_rear(30);
    bike_set_rear_brake(bike, 1);
    step(64);
    EXPECT_NEAR(dJointGetHingeAngleRate(bike->joints[BIKE_REAR_AXLE]), 0, 1e-6);
}

bool finite3(const dReal* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

TEST_F(Drivetrain, NoNonFiniteValueReachesOde)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inputs[] = {nan, inf, -inf, 1e30f, -1e30f};
    for (float a : inputs) {
        for (float b : inputs) {
            make();
            bike->options = 0xff;
            bike_set_throttle(bike, a);
            bike_set_clutch(bike, b);
            bike_set_front_brake(bike, a);
            bike_set_rear_brake(bike, b);
            bike_set_auto_clutch_rpm(bike, a);
            bike_set_front_brake_torque(bike, b);
            bike_set_rear_brake_torque(bike, a);
            bike_set_final_drive(bike, a, b);
            bike_set_rider_mass_split(bike, a);
            bike_shift(bike, 1);
            for (int i = 0; i < 300; i++) {
                contact_set_current_tick(i);
                bike_drivetrain_step(bike);
                for (dBodyID body : bike->bodies) {
                    ASSERT_TRUE(finite3(dBodyGetTorque(body))) << a << " " << b << " tick " << i;
                    ASSERT_TRUE(finite3(dBodyGetForce(body)));
                }
                for (BikeJoint j : {BIKE_FRONT_AXLE, BIKE_REAR_AXLE})
                    ASSERT_TRUE(std::isfinite(dJointGetHingeParam(bike->joints[j], dParamFMax)));
                ASSERT_TRUE(std::isfinite(bike->engine_speed));
                dWorldStep(world, tick_length);
            }
            for (dBodyID body : bike->bodies)
                ASSERT_TRUE(finite3(dBodyGetPosition(body)));
        }
    }
}

}  // namespace
