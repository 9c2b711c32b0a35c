/*
 * Rides a simulated bike over flat ground in an ODE world and checks how it stands, falls, drives,
 * steers, crashes and recovers. A test places a bike, sets its controls and then runs ticks, each
 * of which makes the ground contacts, steps the world and applies the per-rider step. The tick
 * counter is shared with the race code through two callbacks, so it advances only at the end of a
 * tick. At 128 ticks a second, counts such as 3 * 128 read as seconds. Tests that use several
 * bikes in turn destroy one and clear the pointer before placing the next.
 */
#include "riders/bike_step.h"

#include "contact_world.h"
#include "riders/bike_controls.h"
#include "riders/collide.h"
#include "riders/rider_crash.h"
#include "riders/rider_race.h"
#include "riders/steering.h"
#include "support/upright_bike.h"

#include <cmath>
#include <vector>

namespace {

// The clock lives outside the fixture because the race code gets plain functions for it, and those
// have no fixture object to read from.
int ride_tick = 0;
int ride_start_tick = 0;
int current_tick() { return ride_tick; }
int start_tick() { return ride_start_tick; }

// A bike on a flat field of 256 x 256 ft under gravity, run as the race tick runs it:
// ground contacts, world step, group emptied, then the per-rider step.
class Ride : public ContactWorld {
protected:
    static constexpr int big_level = 6;
    Bike* bike = nullptr;

    void SetUp() override
    {
        // The base class must run first, since it provides the world whose gravity is set below.
        // Lengths are in feet, so 32 is ordinary gravity in ft/s^2.
        ContactWorld::SetUp();
        make_flat_field(big_level);
        contact_recorder = nullptr;
        dWorldSetGravity(world, 0, -32, 0);
        ride_tick = 0;
        ride_start_tick = 0;
        rider_race.tick = current_tick;
        rider_race.start_tick = start_tick;
    }
    void TearDown() override
    {
        // The bike goes before the base class tears down, because its bodies and joints belong to
        // that world. A test that has already destroyed its bike must have set the pointer to
        // null, or it would be destroyed twice.
        bike_destroy(bike);
        rider_race_clear();
        contact_set_current_tick(0);
        ContactWorld::TearDown();
    }
    // An upright bike facing -z with its lowest tyre point on the ground at (x, z).
    Bike* place(float x = 128, float z = 200)
    {
        bike = upright_bike_create(world, "crf450(2011)", 0, "1", x, 0, z);
        return bike;
    }
    // The order matters. Contacts have to exist before the world step to hold the wheels up, and
    // since ODE clears the force accumulators when it steps, forces added by bike_step act in the
    // next tick. The counter moves last, so after this call ride_tick is one more than the tick
    // just simulated.
    void tick()
    {
        contact_set_current_tick(ride_tick);
        contact_bike_ground(bike);
        step();
        bike_step(bike, 1);
        ride_tick++;
    }
    // Runs n ticks; false at the first non-finite body state.
    bool run(int n)
    {
        for (int i = 0; i < n; i++) {
            tick();
            if (!finite())
                return false;
        }
        return true;
    }
    bool finite() const
    {
        for (dBodyID body : bike->bodies)
            for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                for (int k = 0; k < 3; k++)
                    if (!std::isfinite(v[k]))
                        return false;
        return true;
    }
    const dReal* frame_pos() const { return dBodyGetPosition(bike->bodies[BIKE_FRAME]); }
    // Height of the frame's own up axis in world space: 1 is upright, 0 lying on its side and -1
    // upside down. A limit of 0.95 therefore allows a tilt of about 18 degrees, and 0.8 about 37.
    float frame_up_y() const
    {
        dVector3 y;
        dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 1, 0, y);
        return (float)y[1];
    }
    // Facing -z gives atan2(0, 1) = 0, and facing -x, a quarter turn left, gives atan2(1, 0) =
    // pi/2. The result jumps at half a turn, so differences are meaningful only for rides that
    // stay away from facing +z.
    float heading() const
    {
        dVector3 f;
        dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, f);
        return (float)std::atan2(-f[0], -f[2]);  // positive turning left
    }
};

TEST_F(Ride, StandingBikeSettlesUprightOnItsWheels)
{
    place();
    float start_y = (float)frame_pos()[1];
    ASSERT_TRUE(run(4 * 128));
    EXPECT_GT(frame_up_y(), 0.95f);
    // A depth above zero means that the tyre presses into the ground, and one below the tube
    // radius that the ground has not passed through the tube.
    EXPECT_GT(bike->wheels[0].depth, 0.0f);
    EXPECT_GT(bike->wheels[1].depth, 0.0f);
    for (int w = 0; w < 2; w++)
        EXPECT_LT(bike->wheels[w].depth, bike->wheels[w].tube_radius) << "wheel " << w;
    float y = (float)frame_pos()[1];
    EXPECT_LT(std::fabs(y - start_y), 0.75f) << "the suspension sags a little, never to the stops";
    // The slider reads 0 when fully extended and goes negative as the fork is compressed, so the
    // two limits mean that it carries load without reaching the end of its travel.
    float fork = (float)dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]);
    EXPECT_LT(fork, 0.0f);
    EXPECT_GT(fork, -bike->model.fork_travel);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5);
    EXPECT_EQ(bike->crash_timer, 0);
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    EXPECT_GT(rider[1], y) << "the rider stays on his seat";
}

// Counts ODE's messages ("LCP internal error" among them) while it lives.
struct OdeMessages {
    // ODE calls a plain function with no user data, so the counter must be static. It is shared by
    // all instances, and each constructor resets it, so only one should be alive at a time.
    static int& count()
    {
        static int n = 0;
        return n;
    }
    static void handler(int, const char*, va_list) { count()++; }
    // This initialiser runs before the constructor's body, so it saves the old handler before the
    // new one replaces it.
    dMessageFunction* previous = dGetMessageHandler();
    OdeMessages()
    {
        count() = 0;
        dSetMessageHandler(handler);
    }
    ~OdeMessages() { dSetMessageHandler(previous); }
};

TEST_F(Ride, DefaultSetupKeepsEveryJointActing)
{
    // Created before the bike, so messages raised while the bike is built are counted too.
    OdeMessages messages;
    place();
    // These two are preconditions: the test says something about the default setup only if the
    // bike starts with it and with an unloaded fork.
    ASSERT_EQ(bike->suspension.rider_forward_damping, 0.5f) << "the default setup";
    ASSERT_EQ(dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]), 0.0) << "the fork starts fully extended";
    float start_y = (float)frame_pos()[1];
    for (int i = 0; i < 3 * 128; i++) {
        tick();
        ASSERT_TRUE(finite()) << "tick " << i;
        ASSERT_EQ(messages.count(), 0) << "tick " << i;
        ASSERT_GT((float)frame_pos()[1], start_y - 0.75f) << "tick " << i << ": the bike sinks";
        // The first half second is left for the bike to settle; after that neither wheel may leave
        // the ground for even one tick.
        if (i < 64)
            continue;
        for (int w = 0; w < 2; w++)
            ASSERT_GT(bike->wheels[w].depth, 0.0f) << "tick " << i << " wheel " << w;
    }
}

TEST_F(Ride, DroppedBikeLandsOnItsWheels)
{
    OdeMessages messages;
    place();
    bike_translate(bike, 0, 3, 0);
    // A fall of 3 ft takes about 0.43 s, or 55 ticks. After 32 ticks, a quarter of a second, the
    // bike has dropped about 1 ft, so a contact here would be false.
    for (int i = 0; i < 32; i++) {
        tick();
        ASSERT_EQ(bike->wheels[0].depth, 0.0f) << "tick " << i << ": still in the air";
    }
    ASSERT_TRUE(run(3 * 128));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_GT(frame_up_y(), 0.95f);
    for (int w = 0; w < 2; w++) {
        EXPECT_GT(bike->wheels[w].depth, 0.0f) << "wheel " << w;
        EXPECT_LT(bike->wheels[w].depth, bike->wheels[w].tube_radius) << "wheel " << w;
    }
}

TEST_F(Ride, ThrottleInFirstGearDrivesItForward)
{
    place();
    // One second to settle first, so that the distance is measured from a bike at rest on its
    // wheels.
    ASSERT_TRUE(run(128));
    float z0 = (float)frame_pos()[2];
    bike_set_clutch(bike, 1);
    bike_set_throttle(bike, 1);
    ASSERT_TRUE(run(3 * 128));
    EXPECT_LT((float)frame_pos()[2], z0 - 20) << "a bike faces -z";
    EXPECT_GT(frame_up_y(), 0.8f);
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_GT(bike->wheels[1].depth, 0.0f);
}

// Steering either way turns the bike that way round, and the two turns mirror each other.
TEST_F(Ride, SteeringTurnsTheRollingBikeBothWays)
{
    float turned[2];
    for (int side = 0; side < 2; side++) {
        place();
        ASSERT_TRUE(run(64));
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 0.6f);
        ASSERT_TRUE(run(2 * 128));
        // The heading is taken just before steering, so any drift from the straight run is not
        // counted as part of the turn.
        float h0 = heading();
        bike_set_steer(bike, side == 0 ? 1.0f : -1.0f);
        ASSERT_TRUE(run(96));
        turned[side] = heading() - h0;
        EXPECT_EQ(bike->crash_timer, 0) << "side " << side;
        bike_destroy(bike);
        bike = nullptr;
    }
    EXPECT_GT(std::fabs(turned[0]), 0.1f);
    EXPECT_GT(std::fabs(turned[1]), 0.1f);
    // The product is negative only if the turns have opposite signs. Their sizes are not compared
    // with each other; each only has to exceed 0.1 rad, about 6 degrees.
    EXPECT_LT(turned[0] * turned[1], 0.0f) << turned[0] << " " << turned[1];
}

TEST_F(Ride, LandingUpsideDownCrashesAndTheRiderRemountsAfterTheTimer)
{
    place();
    // A body and a head, so the rider meets the ground.
    set_part_shape(&bike->rider_shape, make_shape({{0, 0, 0, 1, 1, 5000, 100}, {0, 2, 0, 0.6f, 1, 5000, 100}}));
    // Turned over about the bike's length axis, 3 ft up, falling at 40 ft/s.
    const dMatrix3 over = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0};
    const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    // Copied because f points into the frame's live state, and the loop moves the frame along with
    // the other bodies.
    dReal cx = f[0], cy = f[1];
    for (dBodyID body : bike->bodies) {
        const dReal* p = dBodyGetPosition(body);
        dReal x = p[0] - cx, y = p[1] - cy, z = p[2];
        // All bodies are mirrored through the same axis, so the bike turns as one rigid piece and
        // its joints stay aligned. The frame ends 4 ft higher, and a body that was 1 ft above it
        // ends 3 ft above the frame's old height.
        dVector3 q = {cx - x, cy + 3 + 1 - y, z};
        dReal r[12];
        // The turn is multiplied from the left so that it acts about the world's axes, matching
        // the positions. The result goes to a separate array because the source is the body's own
        // matrix.
        dMultiply0_333(r, over, dBodyGetRotation(body));
        dBodySetRotation(body, r);
        dBodySetPosition(body, q[0], q[1], q[2]);
        dBodySetLinearVel(body, 0, -40, 0);
    }
    int crash_tick = -1;
    for (int i = 0; i < 256 && crash_tick < 0; i++) {
        tick();
        ASSERT_TRUE(finite());
        if (bike->crash_timer > 0)
            crash_tick = ride_tick;
    }
    ASSERT_GE(crash_tick, 0) << "no crash within 2 s of the landing";
    EXPECT_EQ(bike->crash_timer, rider_crash_ticks);
    // A null first body shows that the crash has detached the rider from the hinge.
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_RIDER_HINGE], 0), nullptr);

    int seated_tick = -1;
    for (int i = 0; i < 30 * 128 && seated_tick < 0; i++) {
        tick();
        ASSERT_TRUE(finite());
        if (bike->crash_timer == 0)
            seated_tick = ride_tick;
    }
    ASSERT_GE(seated_tick, 0) << "still crashed after 30 s, timer " << bike->crash_timer;
    // Both ticks are recorded after the counter has moved, so their difference is a true count. It
    // may exceed the timer's length but not fall short of it.
    EXPECT_GE(seated_tick - crash_tick, rider_crash_ticks);
    // The order of the bodies is checked too, because the sign of an ODE hinge angle depends on
    // which one is attached first.
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_RIDER_HINGE], 0), bike->bodies[BIKE_RIDER]);
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_RIDER_HINGE], 1), bike->bodies[BIKE_FRAME]);
    // Put back at the seat point in the frame's orientation.
    const BikeModel& m = bike->model;
    dVector3 seat;
    // Both positions are in the model's space, so their difference is the seat as seen from the
    // frame: (0, 2.52, 0.52) for this bike. The per-rider step runs last in a tick, so nothing has
    // moved the rider since he was put back.
    dBodyGetRelPointPos(bike->bodies[BIKE_FRAME], m.rider_pos[0] - m.frame_pos[0], m.rider_pos[1] - m.frame_pos[1],
                        m.rider_pos[2] - m.frame_pos[2], seat);
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rider[k], seat[k], 1e-3) << k;
}

// With dab-when-stopped a bike at rest on both wheels is held by both brakes for the
// step, yet the controls read back are the player's own.
TEST_F(Ride, DabWhenStoppedBrakesForTheStepOnly)
{
    place();
    ASSERT_TRUE(run(128));
    // The option is off in the first pass, which shows that a resting bike has no brake torque of
    // its own; the second pass then isolates what the option adds.
    for (int dab = 0; dab < 2; dab++) {
        bike_set_dab_when_stopped(bike, dab);
        ASSERT_TRUE(run(2));
        // FMax is the largest torque that the axle's motor may use, so zero means that the wheel
        // turns freely.
        float fmax = (float)dJointGetHingeParam(bike->joints[BIKE_FRONT_AXLE], dParamFMax);
        float rmax = (float)dJointGetHingeParam(bike->joints[BIKE_REAR_AXLE], dParamFMax);
        if (dab) {
            EXPECT_GT(fmax, 0.0f);
            EXPECT_GT(rmax, 0.0f);
        } else {
            EXPECT_EQ(fmax, 0.0f);
            EXPECT_EQ(rmax, 0.0f);
        }
        EXPECT_EQ(bike->controls.front_brake, 0.0f);
        EXPECT_EQ(bike->controls.rear_brake, 0.0f);
        EXPECT_EQ(bike->controls.sit_dab, 0.0f);
    }
}

// Whatever the controls and options, nothing the step writes is ever non-finite (ODE
// would end the process on a non-finite force).
TEST_F(Ride, ExtremeControlsStayFinite)
{
    // 1e30 is a valid float, but its square overflows to infinity, so it reveals a control used
    // before it is limited. NaN also fails every ordered comparison, so it can slip through a
    // simple range check.
    const float nan = std::nanf("");
    struct Case {
        float throttle, brake, steer, lean, sit, back_up;
        int arcade;
    } cases[] = {
        {1e30f, 0, 1e30f, 1e30f, 1e30f, 0, 0},   {1e30f, 0, -1e30f, -1e30f, 0, 0, 1},
        {0, 1e30f, 1, -1, 1, 1e30f, 0},          {1, 1, -1, 1, 1, 1, 1},
        {nan, nan, nan, nan, nan, nan, 0},       {-1e30f, -1e30f, 1, 1, -1e30f, -1e30f, 1},
    };
    for (const Case& c : cases) {
        place();
        bike_set_arcade_physics(bike, c.arcade);
        bike_set_dab_when_stopped(bike, 1);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, c.throttle);
        bike_set_front_brake(bike, c.brake);
        bike_set_rear_brake(bike, c.brake);
        bike_set_steer(bike, c.steer);
        bike_set_lean(bike, c.lean);
        bike_set_sit_dab(bike, c.sit);
        bike_set_back_up(bike, c.back_up);
        // Non-fatal, so the remaining cases still run, each with a fresh bike.
        EXPECT_TRUE(run(3 * 128)) << "throttle " << c.throttle << " steer " << c.steer << " arcade " << c.arcade;
        bike_destroy(bike);
        bike = nullptr;
    }
}

// A frame-driven rider only has its accumulators cleared.
TEST_F(Ride, FrameDrivenRiderOnlyLosesItsForces)
{
    place();
    for (dBodyID body : bike->bodies) {
        dBodyAddForce(body, 1, 2, 3);
        dBodyAddTorque(body, 4, 5, 6);
    }
    bike->bump = 100;
    // Called directly and not through tick(), because a world step would clear the accumulators
    // itself and hide whether this call does.
    bike_step(bike, 0);
    for (dBodyID body : bike->bodies)
        for (const dReal* v : {dBodyGetForce(body), dBodyGetTorque(body)})
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(v[k], 0.0);
    // The 100 is a marker: it must survive, as this mode is to leave other state alone.
    EXPECT_EQ(bike->bump, 100.0f);
}

// The same ride twice gives bit-identical bodies: the step reads nothing left over.
TEST_F(Ride, RideIsRepeatableBitForBit)
{
    std::vector<dReal> runs[2];
    for (auto& run_state : runs) {
        // Both rides must see the same tick numbers, since the race code reads this clock.
        ride_tick = 0;
        place();
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 0.7f);
        ASSERT_TRUE(run(128));
        bike_set_steer(bike, 0.4f);
        bike_set_dab_when_stopped(bike, 1);
        ASSERT_TRUE(run(128));
        for (dBodyID body : bike->bodies) {
            // Three values are copied because the fourth element of an ODE vector is padding.
            run_state.insert(run_state.end(), dBodyGetPosition(body), dBodyGetPosition(body) + 3);
            run_state.insert(run_state.end(), dBodyGetLinearVel(body), dBodyGetLinearVel(body) + 3);
        }
        bike_destroy(bike);
        bike = nullptr;
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); i++)
        EXPECT_EQ(runs[0][i], runs[1][i]) << i;
}

}  // namespace

