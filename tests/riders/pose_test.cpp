#include "riders/pose.h"

#include "riders/bike.h"
#include "riders/collide.h"
#include "riders_data.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// A pose described by its joint values, placed on a bike independently of the unpacker:
// each body is turned about its joint's line in the model frame, then the whole bike is
// turned and moved.
struct PoseSpec {
    const char* name;
    double x, y, z;
    double axis[3];
    double angle;  // whole bike
    double steer, swingarm, fork, front_wheel, rear_wheel;
    double rider_offset[3];  // rider body position minus frame body position
    double rider_axis[3];
    double rider_angle;
    double rpm;
};

struct Placement {
    dMatrix3 r;
    dVector3 p;
};

void place_identity(Placement* t, const float* position)
{
    dRSetIdentity(t->r);
    for (int k = 0; k < 3; k++)
        t->p[k] = position[k];
}

// Turns a body placement about the line through point along axis.
void turn_about(Placement* t, const dReal axis[3], const dReal point[3], double angle)
{
    dMatrix3 turn, r;
    dRFromAxisAndAngle(turn, axis[0], axis[1], axis[2], angle);
    dMultiply0_333(r, turn, t->r);
    memcpy(t->r, r, sizeof r);
    dVector3 rel = {t->p[0] - point[0], t->p[1] - point[1], t->p[2] - point[2], 0};
    dVector3 moved;
    dMultiply0_331(moved, turn, rel);
    for (int k = 0; k < 3; k++)
        t->p[k] = point[k] + moved[k];
}

// Angles are compared as turns of the wheel: pi and -pi are the same place.
double angle_gap(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 2 * kPi);
    return d > kPi ? 2 * kPi - d : d;
}

double quat_gap(const dReal* a, const dReal* b)
{
    double dot = 0;
    for (int k = 0; k < 4; k++)
        dot += a[k] * b[k];
    return 1.0 - std::fabs(dot);
}

struct JointReadings {
    double steer, swingarm, fork, front, rear;
};

class PoseTest : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    std::vector<Bike*> bikes;
    float saved_min_height = 0;
    FlatTerrain ground;
    static constexpr float extent = 4096.0f;
    static constexpr float min_height = -200.0f;

    void SetUp() override
    {
        static const bool ode_ready = (dInitODE2(0), true);
        (void)ode_ready;
        riders_data_dir();
        world = dWorldCreate();
        // A flat 9 x 9 field at height 0 for the feet to stand on, in a wider extent.
        flat_terrain_lay(&ground, terrain, 2, 4, 0.0f);
        terrain->extent = extent;
        saved_min_height = terrain->min_height;
        terrain->min_height = min_height;
        contact_set_current_tick(10);
        pose_history_clear_all();
    }
    void TearDown() override
    {
        for (Bike* bike : bikes)
            bike_destroy(bike);
        flat_terrain_lift(&ground);
        terrain->min_height = saved_min_height;
        contact_set_current_tick(0);
        pose_history_clear_all();
        dWorldDestroy(world);
    }
    Bike* make_bike()
    {
        Bike* bike = bike_create(world, "crf450(2011)", (int)bikes.size(), "1", nullptr, nullptr, nullptr, nullptr);
        bikes.push_back(bike);
        return bike;
    }

    static void place(Bike* bike, const PoseSpec& s)
    {
        bike_reset(bike);
        const BikeModel& m = bike->model;
        Placement t[BIKE_BODIES];
        const float* rest[BIKE_BODIES] = {m.frame_pos,      m.front.axle,     m.rear.axle, m.steering_pos,
                                          m.fork_lower_pos, m.swingarm_pos,   m.rider_pos};
        for (int i = 0; i < BIKE_BODIES; i++)
            place_identity(&t[i], rest[i]);
        const dReal x_axis[3] = {1, 0, 0}, back[3] = {-1, 0, 0};
        dReal fork_axis[3], u[3], steering[3], pivot[3];
        for (int k = 0; k < 3; k++) {
            fork_axis[k] = m.steering_pos[k] - m.fork_lower_pos[k];
            steering[k] = m.steering_pos[k];
            pivot[k] = m.pivot_pos[k];
        }
        double length = std::sqrt(fork_axis[0] * fork_axis[0] + fork_axis[1] * fork_axis[1] + fork_axis[2] * fork_axis[2]);
        for (int k = 0; k < 3; k++)
            u[k] = -fork_axis[k] / length;
        // Wheels turn about their own axles first, while those still lie along x.
        turn_about(&t[BIKE_FRONT_WHEEL], back, t[BIKE_FRONT_WHEEL].p, s.front_wheel);
        turn_about(&t[BIKE_REAR_WHEEL], back, t[BIKE_REAR_WHEEL].p, s.rear_wheel);
        // Fork compression moves the lower fork and the front wheel along the fork.
        for (int body : {BIKE_FORK_LOWER, BIKE_FRONT_WHEEL})
            for (int k = 0; k < 3; k++)
                t[body].p[k] += s.fork * u[k];
        for (int body : {BIKE_STEERING, BIKE_FORK_LOWER, BIKE_FRONT_WHEEL})
            turn_about(&t[body], fork_axis, steering, s.steer);
        for (int body : {BIKE_SWINGARM, BIKE_REAR_WHEEL})
            turn_about(&t[body], x_axis, pivot, s.swingarm);
        Placement rider;
        place_identity(&rider, m.rider_pos);
        turn_about(&rider, s.rider_axis, rider.p, s.rider_angle);
        // The whole bike about the frame body, then to its place.
        const dReal centre[3] = {m.frame_pos[0], m.frame_pos[1], m.frame_pos[2]};
        for (int i = 0; i < BIKE_BODIES; i++)
            if (i != BIKE_RIDER)
                turn_about(&t[i], s.axis, centre, s.angle);
        for (int i = 0; i < BIKE_BODIES; i++) {
            const Placement& body = i == BIKE_RIDER ? rider : t[i];
            double px = body.p[0] - m.frame_pos[0] + s.x, py = body.p[1] - m.frame_pos[1] + s.y,
                   pz = body.p[2] - m.frame_pos[2] + s.z;
            if (i == BIKE_RIDER) {
                px = s.x + s.rider_offset[0];
                py = s.y + s.rider_offset[1];
                pz = s.z + s.rider_offset[2];
            }
            dBodySetPosition(bike->bodies[i], px, py, pz);
            dBodySetRotation(bike->bodies[i], body.r);
        }
        bike->engine_speed = (float)(s.rpm / 9.549296);
    }

    static JointReadings readings(const Bike* bike)
    {
        return {dJointGetHingeAngle(bike->joints[BIKE_STEERING_HEAD]),
                dJointGetHingeAngle(bike->joints[BIKE_SWINGARM_PIVOT]),
                dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]),
                dJointGetHingeAngle(bike->joints[BIKE_FRONT_AXLE]), dJointGetHingeAngle(bike->joints[BIKE_REAR_AXLE])};
    }

    static void expect_finite(const Bike* bike)
    {
        for (int i = 0; i < BIKE_BODIES; i++) {
            const dReal* vectors[3] = {dBodyGetPosition(bike->bodies[i]), dBodyGetLinearVel(bike->bodies[i]),
                                       dBodyGetAngularVel(bike->bodies[i])};
            for (const dReal* v : vectors)
                for (int k = 0; k < 3; k++)
                    ASSERT_TRUE(std::isfinite(v[k])) << "body " << i;
            const dReal* q = dBodyGetQuaternion(bike->bodies[i]);
            double length = 0;
            for (int k = 0; k < 4; k++) {
                ASSERT_TRUE(std::isfinite(q[k])) << "body " << i;
                length += q[k] * q[k];
            }
            EXPECT_NEAR(length, 1.0, 1e-9) << "body " << i;
        }
        EXPECT_TRUE(std::isfinite(bike->engine_speed));
        EXPECT_TRUE(std::isfinite(bike->controls.throttle));
    }
};

double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

TEST_F(PoseTest, FrameSizesByVersion)
{
    const int cases[][2] = {{4, 26}, {5, 39}, {3, 0}, {6, 0}, {0, 0}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pose_frame_size(c[0]), c[1]) << "version " << c[0];
}

// Packing then unpacking onto a second bike reproduces the pose within one step of each
// field's encoding; values outside the packed ranges come back at the range's edge.
TEST_F(PoseTest, PackThenUnpackWithinOneStep)
{
    const double T = 0.55, S = 1.0;  // the row's swingarm travel angle and fork travel
    const PoseSpec table[] = {
        {"at rest", 100, 10, 200, {0, 1, 0}, 0, 0, 0, 0, 0, 0, {0, 2, 0.5}, {0, 1, 0}, 0, 0},
        {"compressed and steered", 2000, -150, 1000, {0, 1, 0}, 1.0, 0.5, -0.3, -0.6, 1.0, -2.0, {0.3, 2.1, 0.4}, {1, 0, 0}, 0.3, 9000},
        {"far corner, upside down", 4090, 3800, 4090, {0, 0, 1}, kPi, -0.7, -T, -S, 3.1, -3.1, {-1, -2, 1}, {0, 0, 1}, 2.5, 32768},
        {"full lock, wheels at half turn", 10, -199, 10, {1, 1, 0}, -2.0, kPi / 4, -T / 2, -S / 3, kPi - 1e-6, -kPi + 1e-6, {0, 1.5, 0}, {0, 1, 1}, -1.0, 1},
        {"pitched nose down", 3000, 500, 50, {1, 0, 0}, kPi / 2, 0.2, -0.01, -0.99, 0.01, 2.0, {0, 0, 3}, {1, 0, 0}, kPi / 2, 16000},
        {"past every limit", -50, -900, 9000, {0, 1, 0}, 0.3, 1.2, 0.4, 0.5, 0, 0, {20, -30, 16.5}, {0, 1, 0}, 0, 70000},
    };
    Bike* original = make_bike();
    Bike* copy = make_bike();
    for (const PoseSpec& s : table) {
        SCOPED_TRACE(s.name);
        place(original, s);
        JointReadings want = readings(original);
        uint8_t frame[POSE_FRAME_BYTES];
        pose_pack(original, frame);
        EXPECT_EQ(frame[18] & 1, 1);
        EXPECT_EQ(frame[19] & 1, 0);
        ASSERT_EQ(pose_unpack(copy, frame, sizeof frame, 5, 0), 1);
        JointReadings got = readings(copy);

        const dReal* p = dBodyGetPosition(original->bodies[BIKE_FRAME]);
        const dReal* q = dBodyGetPosition(copy->bodies[BIKE_FRAME]);
        const double lo[3] = {0, min_height, 0};
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(q[k], clampd(p[k], lo[k], lo[k] + extent), extent / 16777215.0 + 1e-6) << "axis " << k;
        EXPECT_LT(quat_gap(dBodyGetQuaternion(original->bodies[BIKE_FRAME]), dBodyGetQuaternion(copy->bodies[BIKE_FRAME])), 1e-8);
        EXPECT_NEAR(got.steer, clampd(want.steer, -kPi / 4, kPi / 4), kPi / 510 + 1e-6);
        EXPECT_NEAR(got.swingarm, clampd(want.swingarm, -T, 0), T / 255 + 1e-6);
        // Bit 0 of the fork byte is not part of the value: two steps.
        EXPECT_NEAR(got.fork, clampd(want.fork, -S, 0), 2 * S / 255 + 1e-6);
        EXPECT_LT(angle_gap(got.front, want.front), 2 * kPi / 255 + 1e-6);
        EXPECT_LT(angle_gap(got.rear, want.rear), 2 * kPi / 255 + 1e-6);

        const dReal* rider = dBodyGetPosition(copy->bodies[BIKE_RIDER]);
        const dReal* frame_body = dBodyGetPosition(copy->bodies[BIKE_FRAME]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(rider[k] - frame_body[k], clampd(s.rider_offset[k], -16, 16), 32.0 / 65535 + 1e-4) << "rider axis " << k;
        EXPECT_LT(quat_gap(dBodyGetQuaternion(original->bodies[BIKE_RIDER]), dBodyGetQuaternion(copy->bodies[BIKE_RIDER])), 1e-8);
        EXPECT_NEAR(copy->engine_speed * 9.549296, clampd(s.rpm, 0, 32768), 32768.0 / 65535 + 0.01);
        // Every body of the copy sits where the original's joints put it.
        for (int i = 0; i < BIKE_BODIES; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(copy->stored_pos[i][k], (float)dBodyGetPosition(copy->bodies[i])[k]);
        expect_finite(copy);
    }
}

TEST_F(PoseTest, ControlsByte)
{
    struct Case {
        const char* name;
        int gear;
        float throttle, foot_down;
        int crash_timer;
        uint8_t expected;
    };
    const Case table[] = {
        {"neutral idle", 0, 0.0f, 0.0f, 0, 0x00},
        {"third, half throttle, foot down", 3, 0.5f, 0.2f, 0, 0x80 | 0x08 | 3},
        {"full throttle", 4, 1.0f, 0.0f, 0, 0xf4},
        {"throttle past 1, gear past 6", 9, 1.7f, 0.0f, 0, 0xf6},
        {"negative gear and throttle", -2, -0.5f, 0.0f, 0, 0x00},
        {"crash start", 2, 1.0f, 1.0f, 512, 0xf7},
        {"crash nearly over", 2, 1.0f, 1.0f, 1, 0x07},
        {"crash at 128", 2, 1.0f, 1.0f, 128, 0xf7},
        {"crash at 127", 2, 1.0f, 1.0f, 127, 0xe7},
    };
    Bike* bike = make_bike();
    for (const Case& c : table) {
        bike->gear = c.gear;
        bike->controls.throttle = c.throttle;
        bike->controls.foot_down = c.foot_down;
        bike->crash_timer = c.crash_timer;
        uint8_t frame[POSE_FRAME_BYTES];
        pose_pack(bike, frame);
        EXPECT_EQ(frame[36], c.expected) << c.name;
    }
}

// A crashed frame throws the rider off; the next riding frame seats him again with the
// hinge-2 anchored where it was built, not where the frame put the rider.
TEST_F(PoseTest, CrashAndRemountThroughFrames)
{
    Bike* source = make_bike();
    Bike* bike = make_bike();
    PoseSpec riding = {"riding", 500, 20, 500, {0, 1, 0}, 0.5, 0, 0, 0, 0, 0, {0.2, 2.4, 0.6}, {1, 0, 0}, 0.2, 5000};
    place(source, riding);
    dJointID hinge = bike->joints[BIKE_RIDER_HINGE];
    // Read through the frame: the rider's end moves with the rider.
    dVector3 built_anchor;
    dJointGetHinge2Anchor2(hinge, built_anchor);
    dVector3 built_rel;
    dBodyGetPosRelPoint(bike->bodies[BIKE_FRAME], built_anchor[0], built_anchor[1], built_anchor[2], built_rel);

    source->crash_timer = 512;
    uint8_t frame[POSE_FRAME_BYTES];
    pose_pack(source, frame);
    ASSERT_EQ(pose_unpack(bike, frame, sizeof frame, 5, 1), 1);
    EXPECT_EQ(bike->crash_timer, 128);
    EXPECT_EQ(bike->controls.throttle, 0.0f);
    EXPECT_EQ(dJointGetBody(hinge, 0), nullptr);
    EXPECT_FLOAT_EQ(bike->controls.foot_down, 8.0f / 128.0f);

    source->crash_timer = 0;
    source->gear = 6;  // past the row's last real gear
    source->controls.throttle = 0.4f;
    pose_pack(source, frame);
    ASSERT_EQ(pose_unpack(bike, frame, sizeof frame, 5, 1), 1);
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(dJointGetBody(hinge, 0), bike->bodies[BIKE_RIDER]);
    EXPECT_EQ(dJointGetBody(hinge, 1), bike->bodies[BIKE_FRAME]);
    int highest = 5;
    while (highest > 0 && bike->model.gears[highest] <= 0.0f)
        highest--;
    EXPECT_EQ(bike->gear, highest);
    EXPECT_FLOAT_EQ(bike->controls.throttle, 6.0f / 15.0f);
    dVector3 anchor, rel;
    dJointGetHinge2Anchor2(hinge, anchor);
    dBodyGetPosRelPoint(bike->bodies[BIKE_FRAME], anchor[0], anchor[1], anchor[2], rel);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rel[k], built_rel[k], 1e-6) << "anchor axis " << k;
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    const dReal* frame_body = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rider[k] - frame_body[k], riding.rider_offset[k], 1e-3) << "rider stays unpacked, axis " << k;
}

TEST_F(PoseTest, VelocitiesFromThePreviousPose)
{
    Bike* source = make_bike();
    Bike* bike = make_bike();
    PoseSpec a = {"a", 1000, 10, 1000, {0, 1, 0}, 0.0, 0, 0, 0, 0, 0, {0, 2, 0}, {0, 1, 0}, 0, 0};
    PoseSpec b = a;
    b.z = 1000 - 0.25;  // a quarter foot forward
    b.angle = 0.01;     // and a little yaw
    uint8_t fa[POSE_FRAME_BYTES], fb[POSE_FRAME_BYTES];
    place(source, a);
    pose_pack(source, fa);
    place(source, b);
    pose_pack(source, fb);
    const double step = extent / 16777215.0;
    for (int n : {1, 4}) {
        SCOPED_TRACE(n);
        pose_unpack(bike, fa, sizeof fa, 5, 0);
        pose_unpack(bike, fb, sizeof fb, 5, n);
        const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
        EXPECT_NEAR(v[2], -0.25 * 128 / n, 2 * step * 128);
        EXPECT_NEAR(v[0], 0, 2 * step * 128);
        const dReal* w = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
        EXPECT_NEAR(w[1], 0.01 * 128 / n, 0.02 * 128 / n);
        EXPECT_NEAR(w[0], 0, 0.02 * 128);
    }
    // Before the first tick, and with n = 0, velocities are left alone.
    dBodySetLinearVel(bike->bodies[BIKE_FRAME], 1, 2, 3);
    contact_set_current_tick(0);
    pose_unpack(bike, fa, sizeof fa, 5, 1);
    EXPECT_EQ(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])[2], 3);
    contact_set_current_tick(10);
    pose_unpack(bike, fb, sizeof fb, 5, 0);
    EXPECT_EQ(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])[2], 3);
}

// Version 4: the rider sits on the frame's rotation at his place along the travel line,
// and the wheels, controls and engine speed come from the shorter layout.
TEST_F(PoseTest, VersionFourFrame)
{
    Bike* source = make_bike();
    Bike* bike = make_bike();
    PoseSpec s = {"v4", 800, 30, 900, {0, 1, 0}, 0.7, 0.1, -0.2, -0.4, 0, 0, {0, 2, 0}, {0, 1, 0}, 0, 0};
    place(source, s);
    uint8_t v5[POSE_FRAME_BYTES];
    pose_pack(source, v5);
    uint8_t v4[POSE_FRAME_V4_BYTES];
    memcpy(v4, v5, 20);
    v4[20] = 255;          // the far end of the rider's travel
    v4[21] = 191;          // front wheel a quarter turn past 0
    v4[22] = 64;           // rear wheel a quarter turn before 0
    v4[23] = 0x52;         // gear 2, throttle 5/15
    v4[24] = 0xff;         // RPM half way
    v4[25] = 0x7f;
    ASSERT_EQ(pose_unpack(bike, v4, sizeof v4, 4, 0), 1);

    const BikeModel& m = bike->model;
    EXPECT_LT(quat_gap(dBodyGetQuaternion(bike->bodies[BIKE_RIDER]), dBodyGetQuaternion(bike->bodies[BIKE_FRAME])), 1e-12);
    double dir[3] = {m.travel_dir[0], m.travel_dir[1], m.travel_dir[2]};
    double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    dReal seat[3];
    for (int k = 0; k < 3; k++)
        seat[k] = m.rider_pos[k] + m.rider_travel_b * dir[k] / length - m.frame_pos[k];
    dMatrix3 r;
    memcpy(r, dBodyGetRotation(bike->bodies[BIKE_FRAME]), sizeof r);
    const dReal* frame_body = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    for (int k = 0; k < 3; k++) {
        double expected = frame_body[k] + r[4 * k] * seat[0] + r[4 * k + 1] * seat[1] + r[4 * k + 2] * seat[2];
        EXPECT_NEAR(rider[k], expected, 1e-6) << "axis " << k;
    }
    JointReadings got = readings(bike);
    EXPECT_NEAR(got.front, (191 / 255.0) * 2 * kPi - kPi, 1e-6);
    EXPECT_NEAR(got.rear, (64 / 255.0) * 2 * kPi - kPi, 1e-6);
    EXPECT_EQ(bike->gear, 2);
    EXPECT_FLOAT_EQ(bike->controls.throttle, 5.0f / 15.0f);
    EXPECT_NEAR(bike->engine_speed * 9.549296, 32767.0 / 65535 * 32768, 0.05);
    // Bytes 0-19 mean the same in both versions.
    JointReadings want = readings(source);
    EXPECT_NEAR(got.steer, want.steer, kPi / 510 + 1e-6);
    EXPECT_NEAR(got.fork, want.fork, 2.0 / 255 + 1e-6);
}

// A frame shorter than its version, or of an unknown version, leaves the bike as it was.
TEST_F(PoseTest, ShortFramesAndOtherVersionsAreRefused)
{
    Bike* bike = make_bike();
    bike_translate(bike, 50, 60, 70);
    uint8_t frame[POSE_FRAME_BYTES];
    memset(frame, 0x55, sizeof frame);
    const int cases[][2] = {{5, 38}, {5, 26}, {5, 0}, {4, 25}, {4, -1}, {3, 39}, {6, 39}, {0, 39}};
    for (const auto& c : cases) {
        dVector3 before;
        memcpy(before, dBodyGetPosition(bike->bodies[BIKE_FRAME]), sizeof before);
        EXPECT_EQ(pose_unpack(bike, frame, c[1], c[0], 1), 0) << "version " << c[0] << " size " << c[1];
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(dBodyGetPosition(bike->bodies[BIKE_FRAME])[k], before[k]);
    }
    EXPECT_EQ(pose_unpack(bike, nullptr, 39, 5, 1), 0);
}

// Any bytes at all, in either version, on any terrain state, give finite bodies that ODE
// can step.
TEST_F(PoseTest, GarbageFramesStayFinite)
{
    std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(39, 0x00), std::vector<uint8_t>(39, 0xff),
        // Every quaternion component as near 0 as the encoding allows.
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f, 7, 0, 0, 0, 0, 0, 0, 0, 0,
         0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0x07, 0, 0},
    };
    std::mt19937 random(12345);
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> f(39);
        for (uint8_t& b : f)
            b = (uint8_t)random();
        frames.push_back(f);
    }
    Bike* bike = make_bike();
    const float terrains[][2] = {{extent, min_height}, {0, 0}, {NAN, NAN}, {INFINITY, -INFINITY}, {-5, 1e30f}};
    int count = 0;
    for (const auto& t : terrains) {
        terrain->extent = t[0];
        terrain->min_height = t[1];
        for (const auto& f : frames) {
            for (int version : {5, 4}) {
                ASSERT_EQ(pose_unpack(bike, f.data(), (int)f.size(), version, 1 + (count++ % 3)), 1);
                expect_finite(bike);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    terrain->extent = extent;
    terrain->min_height = min_height;
    dWorldStep(world, 1.0 / 128);
    expect_finite(bike);
}

// Fractions: position bytes 0-2 of a frame with x at fraction f.
void put_x(uint8_t* frame, uint32_t raw)
{
    frame[0] = (uint8_t)raw;
    frame[1] = (uint8_t)(raw >> 8);
    frame[2] = (uint8_t)(raw >> 16);
}

uint32_t get_x(const uint8_t* frame) { return frame[0] | frame[1] << 8 | frame[2] << 16; }

void put_quat(uint8_t* at, const double q[4])
{
    for (int k = 0; k < 4; k++) {
        uint32_t v = (uint32_t)std::floor((q[k] + 1) / 2 * 65535);
        at[2 * k] = (uint8_t)v;
        at[2 * k + 1] = (uint8_t)(v >> 8);
    }
}

void get_quat(const uint8_t* at, double q[4])
{
    for (int k = 0; k < 4; k++)
        q[k] = 2.0 * (at[2 * k] | at[2 * k + 1] << 8) / 65535 - 1;
}

TEST_F(PoseTest, InterpolateWheelsTurnForward)
{
    struct Case {
        uint8_t a, b;
        float t;
        uint8_t expected;
    };
    const Case table[] = {
        {250, 5, 0.5f, 0},     // forward through 255 and 0
        {250, 5, 0.25f, 252},
        {5, 250, 0.5f, 0},     // backward through 0 by 10 steps
        {5, 250, 0.25f, 2},
        {5, 200, 0.5f, 102},   // forward
        {100, 90, 0.5f, 95},   // a little backward
        {10, 10, 0.7f, 10},
        {0, 255, 1.0f, 0},
    };
    for (const Case& c : table) {
        uint8_t a[POSE_FRAME_BYTES] = {}, b[POSE_FRAME_BYTES] = {}, out[POSE_FRAME_BYTES];
        a[34] = a[35] = c.a;
        b[34] = b[35] = c.b;
        pose_interpolate(out, a, b, c.t);
        // 0 and 255 are the same place (half a turn), so compare around the circle.
        EXPECT_EQ(out[34] % 255, c.expected % 255) << (int)c.a << " to " << (int)c.b << " at " << c.t;
        EXPECT_EQ(out[35] % 255, c.expected % 255);
    }
}

TEST_F(PoseTest, InterpolateFields)
{
    uint8_t a[POSE_FRAME_BYTES], b[POSE_FRAME_BYTES], out[POSE_FRAME_BYTES];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    const double qa[4] = {0.6, 0.0, 0.8, 0.0};
    const double qb[4] = {-0.6, 0.0, -0.8, 0.0};  // the same rotation, opposite sign
    put_quat(a + 9, qa);
    put_quat(b + 9, qb);
    put_quat(a + 26, qa);
    put_quat(b + 26, qa);
    put_x(a, 0);
    put_x(b, 0xffffff);
    a[18] = 0x81;
    b[18] = 0x21;
    a[36] = 0x32;  // gear 2, throttle 3
    b[36] = 0x9c;  // gear 4 with the foot down, throttle 9
    b[37] = 0xff;
    b[38] = 0xff;

    pose_interpolate(out, a, b, 0.0f);
    EXPECT_EQ(memcmp(out, a, sizeof a), 0) << "t = 0 copies a, bit 0 of byte 18 included";

    pose_interpolate(out, a, b, 0.5f);
    EXPECT_EQ(get_x(out), 8388607u);
    EXPECT_EQ(out[18], 0x50);  // (0x81 + 0x21) / 2, bit 0 cleared
    // Gear 2 and gear 4 with the foot down must not blend to 7, which reads as crashed.
    EXPECT_EQ(out[36], 0x9c) << "the nearer frame's controls, whole";
    EXPECT_EQ(out[37] | out[38] << 8, 32767);
    double q[4], length = 0, dot = 0;
    get_quat(out + 9, q);
    for (int k = 0; k < 4; k++) {
        length += q[k] * q[k];
        dot += q[k] * qb[k];
    }
    EXPECT_NEAR(length, 1.0, 1e-3) << "nearly opposite quaternions must not cancel";
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-3);

    pose_interpolate(out, a, b, 1.0f);
    EXPECT_EQ(get_x(out), 0xffffffu);

    const struct {
        uint8_t a, b;
        float t;
        uint8_t expected;
    } controls[] = {
        {0x32, 0x9c, 0.25f, 0x32}, {0x32, 0x9c, 0.75f, 0x9c}, {0x32, 0xf7, 0.4f, 0x32},
        {0x32, 0xf7, 0.6f, 0xf7},  {0xf7, 0x03, 0.3f, 0xf7},  {0x02, 0x0c, 0.5f, 0x0c},
    };
    for (const auto& c : controls) {
        a[36] = c.a;
        b[36] = c.b;
        pose_interpolate(out, a, b, c.t);
        EXPECT_EQ(out[36], c.expected) << std::hex << (int)c.a << " to " << (int)c.b << " at " << c.t;
    }
    // Out and a may be the same frame.
    uint8_t same[POSE_FRAME_BYTES];
    memcpy(same, a, sizeof a);
    pose_interpolate(same, same, b, 0.5f);
    pose_interpolate(out, a, b, 0.5f);
    EXPECT_EQ(memcmp(same, out, sizeof out), 0);
}

// Frames that tell their tick by their x position.
void tick_frame(uint8_t* frame, int tick)
{
    memset(frame, 0, POSE_FRAME_BYTES);
    put_x(frame, (uint32_t)tick * 1000);
    frame[18] = 1;
}

TEST_F(PoseTest, HistorySampling)
{
    uint8_t f[POSE_FRAME_BYTES], out[POSE_FRAME_BYTES];
    tick_frame(f, 10);
    pose_history_add(3, f, 10);
    tick_frame(f, 20);
    pose_history_add(3, f, 20);
    struct Case {
        int tick;
        uint32_t x;
    };
    const Case table[] = {
        {15, 15000},  // half way between 10 and 20
        {12, 12000},
        {20, 20000},  // exactly the newest
        {25, 20000},  // after the newest: no extrapolation
        {10, 10000},
        {5, 10000},   // before the oldest: the oldest
        // Also for a tick below 0, where the empty entries' stamp -1 is no older frame.
        {0, 10000},
        {-1, 10000},
        {-127, 10000},
    };
    for (const Case& c : table) {
        pose_history_sample(3, nullptr, out, c.tick);
        EXPECT_EQ(get_x(out), c.x) << "tick " << c.tick;
        EXPECT_EQ(out[18] & 1, 0);
    }
    // A second frame for the newest tick is ignored.
    tick_frame(f, 99);
    pose_history_add(3, f, 20);
    pose_history_sample(3, nullptr, out, 30);
    EXPECT_EQ(get_x(out), 20000u);
}

TEST_F(PoseTest, HistoryRingWraps)
{
    // Frames at even ticks 0..398; the ring keeps the last 128, 144..398.
    uint8_t f[POSE_FRAME_BYTES], out[POSE_FRAME_BYTES];
    for (int tick = 0; tick < 400; tick += 2) {
        tick_frame(f, tick);
        pose_history_add(7, f, tick);
    }
    const int kept[][2] = {{301, 301000}, {398, 398000}, {145, 145000}, {146, 146000}, {500, 398000}, {217, 217000}};
    for (const auto& c : kept) {
        pose_history_sample(7, nullptr, out, c[0]);
        EXPECT_EQ(get_x(out), (uint32_t)c[1]) << "tick " << c[0];
    }
    // Every kept frame is at the tick or later (144 is the oldest kept): the live pose, or
    // zeros without a bike.
    for (int tick : {144, 143, 0}) {
        pose_history_sample(7, nullptr, out, tick);
        for (uint8_t byte : out)
            EXPECT_EQ(byte, 0) << "tick " << tick;
    }
    Bike* bike = make_bike();
    bike_translate(bike, 300, 0, 300);
    uint8_t live[POSE_FRAME_BYTES];
    pose_pack(bike, live);
    live[18] &= 0xfe;
    pose_history_sample(7, bike, out, 0);
    EXPECT_EQ(memcmp(out, live, sizeof out), 0);

    pose_history_clear(7);
    pose_history_sample(7, bike, out, 301);
    EXPECT_EQ(memcmp(out, live, sizeof out), 0) << "an empty slot of a present bike gives its live pose";
    pose_history_sample(7, bike, out, -5);
    EXPECT_EQ(memcmp(out, live, sizeof out), 0) << "also for a tick below 0";
    pose_history_sample(7, nullptr, out, 301);
    for (uint8_t byte : out)
        EXPECT_EQ(byte, 0);
}

TEST_F(PoseTest, HistorySlotsOutsideTheTableAreIgnored)
{
    uint8_t f[POSE_FRAME_BYTES], out[POSE_FRAME_BYTES];
    tick_frame(f, 5);
    for (int slot : {-1, 160, 65535, -2147483647 - 1}) {
        pose_history_add(slot, f, 5);
        memset(out, 0xaa, sizeof out);
        pose_history_sample(slot, nullptr, out, 5);
        for (uint8_t byte : out)
            EXPECT_EQ(byte, 0) << "slot " << slot;
        pose_history_clear(slot);
    }
    for (int slot = 0; slot < POSE_HISTORY_SLOTS; slot++)
        ASSERT_EQ(pose_history[slot].ticks[pose_history[slot].head], -1) << "slot " << slot;
}

TEST_F(PoseTest, AngularVelocity)
{
    struct Case {
        double axis[3];
        double angle;
    };
    const Case table[] = {
        {{0, 1, 0}, 0.01}, {{1, 0, 0}, -0.3}, {{0, 0, 1}, 1.5}, {{1, 2, 3}, 0.05}, {{-1, 1, 0.5}, 3.0}, {{0, 1, 0}, 1e-6},
    };
    for (const Case& c : table) {
        double length = std::sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        dQuaternion start, turn, end;
        dQFromAxisAndAngle(start, 0.3, -0.2, 0.9, 0.8);
        dQFromAxisAndAngle(turn, c.axis[0], c.axis[1], c.axis[2], c.angle);
        // A turn about a world axis comes first in the product.
        dQMultiply0(end, turn, start);
        dReal w[3];
        pose_angular_velocity(w, start, end);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w[k], c.axis[k] / length * c.angle * 128, 1e-6 + std::fabs(c.angle) * 128 * 1e-6)
                << "angle " << c.angle << " axis " << k;
    }
    dQuaternion q, minus;
    dQFromAxisAndAngle(q, 1, 1, 0, 0.7);
    for (int k = 0; k < 4; k++)
        minus[k] = -q[k];
    for (const dReal* other : {(const dReal*)q, (const dReal*)minus}) {
        dReal w[3] = {9, 9, 9};
        pose_angular_velocity(w, q, other);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w[k], 0, 1e-6);
    }
}

}  // namespace
