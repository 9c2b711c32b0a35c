/*
 * Checks, with Google Test against an ODE world, how wheels, spheres and sphere-built shapes meet
 * the terrain and each other: the measured point, normal and depth, the surface values given to
 * contact joints, and the forces put straight on bodies. A test lays ground or tiles, poses a
 * body, calls one contact function, then reads its results from the wheel, the output arguments,
 * the body's force accumulator or the list from recorded_contacts(). That list and ODE's
 * accumulators keep growing between calls, so loops that count joints or read forces reset them
 * first. The last test compares fast and exhaustive ground walks over random poses, bit for bit.
 */
#include "contact_world.h"

#include <cmath>

namespace {

// Ring radius and tube radius of the test wheel: an upright wheel reaches kR + kr = 1.3 below its
// centre, a wheel lying flat only kr = 0.3.
const float kR = 1.0f, kr = 0.3f;

// Adds one wheel to the base world. The body starts unrotated with its axle along x, so it stands
// upright in the y-z plane and rolls along z; the value-initialised record starts with zero depth,
// velocity and feedback.
class WheelGround : public ContactWorld {
protected:
    WheelContact wheel{};
    void SetUp() override
    {
        // The base set-up has to run first, because the body below is created in its world.
        ContactWorld::SetUp();
        wheel.body = dBodyCreate(world);
        dMass m;
        dMassSetSphereTotal(&m, 1.0, 1.0);
        dBodySetMass(wheel.body, &m);
        wheel.axle[0] = 1.0f;
        wheel.torus_radius = kR;
        wheel.tube_radius = kr;
    }
    // An upright wheel whose tube sinks depth into flat ground of height ground.
    void place(float x, float z, float ground, float depth)
    {
        set_height(ground);
        // The lowest tube point ends at ground - depth. With ground 2 and depth 0.1 the centre is
        // at 3.2 and the bottom at 1.9; a negative depth leaves a gap instead. Rotation, velocity
        // and accumulated force stay as they were, so a test that changes them must reset them
        // itself.
        dBodySetPosition(wheel.body, x, ground + kR + kr - depth, z);
    }
};

// kp and kd back from a contact's ERP and CFM.
void decode_soft(const dContact& c, double* kp, double* kd)
{
    // Inverts the spring-damper form of a soft constraint, ERP = h kp / (h kp + kd) and CFM = 1 /
    // (h kp + kd). For kp 4000 and kd 487.5, h kp is 31.25 and 1 / CFM is 518.75, and the
    // difference gives kd back. The step h must be the one the contact code assumes, and CFM must
    // not be zero.
    double h = 1.0 / 128;
    *kp = c.surface.soft_erp / (h * c.surface.soft_cfm);
    *kd = 1.0 / c.surface.soft_cfm - h * *kp;
}

TEST_F(WheelGround, OnFlatGroundTheTubeBottomIsTheContact)
{
    place(10.3f, 11.7f, 2.0f, 0.1f);
    ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 1);
    EXPECT_NEAR(wheel.depth, 0.1f, 1e-5);
    EXPECT_NEAR(wheel.point[0], 10.3f, 1e-5);
    EXPECT_NEAR(wheel.point[1], 1.9f, 1e-5);
    EXPECT_NEAR(wheel.point[2], 11.7f, 1e-5);
    // Compared exactly, unlike the point: level ground has to give a normal without any rounding
    // residue.
    EXPECT_EQ(wheel.normal[0], 0.0f);
    EXPECT_EQ(wheel.normal[1], 1.0f);
    EXPECT_EQ(wheel.normal[2], 0.0f);

    ASSERT_EQ(recorded_contacts().size(), 1u);
    const RecordedContact& r = recorded_contacts()[0];
    EXPECT_EQ(r.body1, wheel.body);
    EXPECT_EQ(r.body2, nullptr);
    // Without dContactMu2 the one mu applies to both friction directions.
    EXPECT_EQ(r.contact.surface.mode, dContactApprox1 | dContactSoftERP | dContactSoftCFM | dContactFDir1);
    EXPECT_EQ(r.contact.surface.mode & dContactMu2, 0);
    EXPECT_EQ(r.contact.surface.mu, 1.0);
    // The joint must carry the very floats stored in the wheel, merely widened to dReal, so these
    // comparisons need no tolerance.
    EXPECT_EQ(r.contact.geom.depth, (dReal)wheel.depth);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(r.contact.geom.pos[k], (dReal)wheel.point[k]);
        EXPECT_EQ(r.contact.geom.normal[k], (dReal)wheel.normal[k]);
    }
    EXPECT_EQ(r.contact.geom.g1, nullptr);
    EXPECT_EQ(r.contact.geom.g2, nullptr);
    EXPECT_EQ(dBodyGetNumJoints(wheel.body), 1);

    // The joint reports its force into the wheel's feedback record.
    dWorldStep(world, 1.0 / 128);
    // ODE fills the feedback during the step, and f1 is the force on the joint's first body. That
    // body is the wheel, so ground support shows as a positive y.
    EXPECT_GT(wheel.feedback.f1[1], 0.0);
}

// Far or non-finite positions find no ground and come back at once (the cell range
// used to come from an unchecked float-to-int conversion).
TEST_F(ContactWorld, FarAndNonFiniteSpheresFindNoGround)
{
    set_height(2.0f);
    const float inf = INFINITY, nan = NAN;
    // Covers a NaN or infinity in a single coordinate, finite values far outside any integer cell
    // index, and a centre with no finite coordinate.
    const float centres[][3] = {{nan, 2.0f, 10.0f}, {10.0f, 2.0f, inf}, {1e30f, 2.0f, -1e30f}, {-inf, nan, inf}};
    for (const auto& c : centres) {
        float point[3], normal[3], depth = -5;
        EXPECT_EQ(contact_sphere_ground_test(terrain, c, 0.5f, point, normal, &depth), 0);
        // The -5 set before the call must survive: on a miss the sphere test leaves the caller's
        // depth alone.
        EXPECT_EQ(depth, -5);
    }
}

TEST_F(WheelGround, OffTheGroundOnlyTheDepthIsCleared)
{
    // A negative depth lifts the tube 0.01 clear of the ground. The values set next stand for a
    // previous step's contact: depth must drop to 0, which is how other code sees a wheel off the
    // ground, while the old point and normal stay.
    place(10.0f, 10.0f, 0.0f, -0.01f);
    wheel.depth = 0.2f;
    wheel.point[0] = 42.0f;
    wheel.normal[2] = 42.0f;
    EXPECT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 0);
    EXPECT_EQ(wheel.depth, 0.0f);
    EXPECT_EQ(wheel.point[0], 42.0f);
    EXPECT_EQ(wheel.normal[2], 42.0f);
    EXPECT_TRUE(recorded_contacts().empty());
    EXPECT_EQ(dBodyGetForce(wheel.body)[2], 0.0);
}

TEST_F(WheelGround, StiffnessFollowsTheTubeCompression)
{
    // The expected values fit kp = 1000 + 24000 t^3 and kd = 200 + 2300 t^3, with t = depth / tube
    // radius held at 1. Half the tube gives t^3 = 0.125, hence 4000 and 487.5. At depth 0.45 the
    // stiffness stays at its maximum although the reported depth is not clamped.
    struct Case {
        float depth;
        double kp, kd;
    } cases[] = {
        {0.003f, 1000.024, 200.0023},  // barely touching
        {0.15f, 4000.0, 487.5},        // half the tube
        {0.3f, 25000.0, 2500.0},       // the whole tube
        {0.45f, 25000.0, 2500.0},      // the core circle below the ground
    };
    for (const Case& c : cases) {
        // Each pass expects exactly one record, so the previous case's joint must be dropped from
        // the list.
        recorded_contacts().clear();
        place(10.0f, 10.0f, 0.0f, c.depth);
        ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 1) << c.depth;
        EXPECT_NEAR(wheel.depth, c.depth, 2e-5);
        ASSERT_EQ(recorded_contacts().size(), 1u);
        double kp, kd;
        decode_soft(recorded_contacts()[0].contact, &kp, &kd);
        // The tolerance is relative because the values range from 200 to 25000.
        EXPECT_NEAR(kp, c.kp, c.kp * 1e-3) << "depth " << c.depth;
        EXPECT_NEAR(kd, c.kd, c.kd * 1e-3) << "depth " << c.depth;
    }
}

TEST_F(WheelGround, FrictionIsKeyedBySpeedSquaredAndClampedAtTheEnds)
{
    // Keys are written as plain speeds, but interpolation runs on their squares. At speed 15 the
    // fraction is (225 - 100) / (400 - 100) = 125 / 300, giving about 0.917; at 25 it is (625 -
    // 400) / (900 - 400), giving 0.71.
    set_tile(0, {{10, 1.0f}, {20, 0.8f}, {30, 0.6f}}, {});
    struct Case {
        float speed, friction;
    } cases[] = {
        {0, 1.0f}, {5, 1.0f}, {10, 1.0f},
        {15, 1.0f - 0.2f * 125.0f / 300.0f},  // not the 0.9 of a curve by speed
        {20, 0.8f}, {25, 0.8f - 0.2f * 225.0f / 500.0f}, {30, 0.6f}, {45, 0.6f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(contact_friction(terrain, 0, c.speed * c.speed), c.friction) << c.speed;

    // Eight points: past the last key the last value.
    std::vector<std::pair<float, float>> full;
    for (int k = 0; k < 8; k++)
        full.push_back({1.0f + k, 8.0f - k});
    set_tile(1, full, {});
    // The lookup takes a squared speed: 0.25 means speed 0.5, below the first key 1, and 100 means
    // speed 10, beyond the last key 8.
    EXPECT_FLOAT_EQ(contact_friction(terrain, 1, 0.25f), 8.0f);
    EXPECT_FLOAT_EQ(contact_friction(terrain, 1, 100.0f), 1.0f);

    // Through a wheel: the contact-point speed, times the caller's scale.
    place(10.0f, 10.0f, 0.0f, 0.1f);
    // The body does not spin, so the contact point moves at the body's own 15 and the friction is
    // the 0.917 from the table above, halved by the scale argument to about 0.458.
    dBodySetLinearVel(wheel.body, 0, 0, -15);
    ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 0.5f), 1);
    ASSERT_EQ(recorded_contacts().size(), 1u);
    EXPECT_FLOAT_EQ((float)recorded_contacts()[0].contact.surface.mu, 0.5f * (1.0f - 0.2f * 125.0f / 300.0f));
    EXPECT_FLOAT_EQ(wheel.velocity[2], -15.0f);
}

TEST_F(WheelGround, RollingResistanceOpposesTravelAlongTheGround)
{
    // Each resistance entry is a speed followed by the values for a light and a full tube
    // compression. This curve is linear in speed itself, not its square: speed 4 lies half-way
    // between 2 and 6 and gives 6 and 15. Outside the keys the end values hold.
    set_tile(0, {{1, 1.0f}}, {{2, 4, 10}, {6, 8, 20}});
    struct Pair {
        float speed, light, full;
    } pairs[] = {{0, 4, 10}, {1, 4, 10}, {2, 4, 10}, {4, 6, 15}, {6, 8, 20}, {50, 8, 20}};
    for (const Pair& p : pairs) {
        float out[2];
        contact_roll_resist(terrain, 0, p.speed, out);
        EXPECT_FLOAT_EQ(out[0], p.light) << p.speed;
        EXPECT_FLOAT_EQ(out[1], p.full) << p.speed;
    }

    // Half the tube compressed: the force is half-way between the pair's members.
    struct Case {
        float v[3];
        float force_z;
    } cases[] = {
        {{0, 0, -4}, 10.5f},     // full curve value above 1 ft/s
        {{0, -3, -4}, 10.5f},    // the part along the normal does not count
        {{0, 0, -0.5f}, 3.5f},   // proportional to the speed below 1 ft/s
        {{0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        place(10.0f, 10.0f, 0.0f, 0.15f);
        // No step runs in this loop to empty ODE's force accumulator, so without this reset each
        // case would add to the one before.
        dBodySetForce(wheel.body, 0, 0, 0);
        dBodySetLinearVel(wheel.body, c.v[0], c.v[1], c.v[2]);
        ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 1);
        const dReal* f = dBodyGetForce(wheel.body);
        EXPECT_NEAR(f[0], 0.0, 1e-9);
        EXPECT_NEAR(f[1], 0.0, 1e-9);
        EXPECT_NEAR(f[2], c.force_z, 2e-3) << c.v[1] << " " << c.v[2];
    }
}

TEST_F(WheelGround, FrictionDirectionFromSlipThenAxleThenNone)
{
    // The expected direction is the unit vector of normal x slip velocity: (0,1,0) x (0,0,-5)
    // points to -x. When the slip along the ground is too small it is normal x axle, which is -z
    // here; creeping at 0.01 would otherwise give +x. Lying flat, axle and normal are parallel,
    // that product vanishes too, and no direction is set.
    struct Case {
        const char* name;
        float v[3];
        bool lying;
        bool has_direction;
        float fdir[3];
    } cases[] = {
        {"rolling forward", {0, 0, -5}, false, true, {-1, 0, 0}},
        {"sliding sideways", {3, 0, 0}, false, true, {0, 0, -1}},
        {"moving along the normal", {0, -2, 0}, false, true, {0, 0, -1}},
        {"creeping below the threshold", {0, 0, 0.01f}, false, true, {0, 0, -1}},
        {"at rest", {0, 0, 0}, false, true, {0, 0, -1}},
        {"lying flat at rest", {0, 0, 0}, true, false, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        recorded_contacts().clear();
        // Exact matrices: a quarter turn about z puts the axle exactly along the normal.
        const dMatrix3 upright = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        // ODE matrices are three rows of four, the fourth entry being padding. The first column is
        // where the body's x axis goes, here (0, 1, 0).
        const dMatrix3 lying = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
        dBodySetRotation(wheel.body, c.lying ? lying : upright);
        set_height(0.0f);
        if (c.lying) {
            // Cells of 8 ft, so that the whole ring lies over one triangle's face and
            // the normal is exactly (0, 1, 0).
            terrain->spacing = 8.0f;
            // The reciprocal has to change together with the spacing so that the two agree on the
            // cell size. These larger cells stay for the rest of the test, so the lying case comes
            // last.
            terrain->inv_spacing = 1.0f / 8.0f;
            // The wheel reaches 1.3 sideways from its centre. The centre is 2 and 4 into the cell
            // from 8 to 16, about 1.41 from either diagonal, so the whole wheel stays over one
            // triangle. The height puts the tube bottom 0.05 under the ground.
            dBodySetPosition(wheel.body, 10, kr - 0.05, 12);
        } else {
            dBodySetPosition(wheel.body, 10.3, kR + kr - 0.1, 10.1);
        }
        dBodySetLinearVel(wheel.body, c.v[0], c.v[1], c.v[2]);
        ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 1) << c.name;
        ASSERT_EQ(recorded_contacts().size(), 1u) << c.name;
        const dContact& k = recorded_contacts()[0].contact;
        EXPECT_EQ((k.surface.mode & dContactFDir1) != 0, c.has_direction) << c.name;
        // With the direction flag masked out, the mode must be the common one whether or not a
        // direction was found.
        EXPECT_EQ(k.surface.mode & ~dContactFDir1, contact_surface_mode) << c.name;
        if (c.has_direction) {
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(k.fdir1[i], c.fdir[i], 1e-6) << c.name << " " << i;
        }
    }
}

TEST(ContactNormal, DownwardNormalsAreMadeHorizontalOrStraightUp)
{
    // An upward normal is only scaled to unit length. A downward one loses its y and the rest is
    // scaled, so (0.6, -0.8, 0) becomes (1, 0, 0). If x^2 + z^2 is under 1/1024, about 0.000977,
    // there is too little left to give a direction and the result is straight up: 0.03 squared is
    // 0.0009, 0.032 squared is 0.001024.
    struct Case {
        float in[3], out[3];
    } cases[] = {
        {{0, 1, 0}, {0, 1, 0}},
        {{0, 2, 0}, {0, 1, 0}},                 // scaled to unit length
        {{0.6f, 0.8f, 0}, {0.6f, 0.8f, 0}},     // upward normals keep their slope
        {{0, -1, 0}, {0, 1, 0}},
        {{0.6f, -0.8f, 0}, {1, 0, 0}},
        {{0, -0.6f, -0.8f}, {0, 0, -1}},
        {{0.03f, -0.99955f, 0}, {0, 1, 0}},     // x^2 + z^2 just under 1/1024
        {{0.032f, -0.99949f, 0}, {1, 0, 0}},    // just over
        {{0.3f, -0.0f, 0.4f}, {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        // The function cleans the array in place, so it works on a copy and the failure message
        // can still show the input.
        float n[3] = {c.in[0], c.in[1], c.in[2]};
        contact_clean_normal(n);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(n[k], c.out[k], 1e-6) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

TEST_F(WheelGround, TileUnderTheContactIsClampedToTheMapEdges)
{
    int n = 1 << level;
    // Every tile stores its own index, so the value read back tells which column and row were
    // chosen. The expected last column 15 means n is 16, and the largest index, 255, still fits an
    // unsigned char.
    for (int tz = 0; tz < n; tz++)
        for (int tx = 0; tx < n; tx++)
            field.tiles[tz * n + tx] = (unsigned char)(tx + n * tz);
    // Tiles are 4 ft wide here: 3.99 falls in column 0 and 4.01 in row 1. Coordinates off the map
    // take the nearest edge tile, and NaN takes index 0.
    struct Case {
        float x, z;
        int tx, tz;
    } cases[] = {
        {5, 9, 1, 2},    {3.99f, 4.01f, 0, 1}, {-3, 9, 0, 2},    {70, 9, 15, 2},
        {5, -1e9f, 1, 0}, {1e9f, 1e9f, 15, 15}, {63.9f, 0, 15, 0}, {NAN, 9, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contact_tile_index(terrain, c.x, c.z), c.tx + n * c.tz) << c.x << ", " << c.z;

    // A wheel beyond the field's edge rides on the continued edge heights and takes
    // the friction of the edge column's tile.
    set_tile(2 * n, {{1, 0.37f}}, {});
    // x = -3 is held to column 0 and z = 9 lies in row 2, so the tile is 2 * n, the one given
    // friction 0.37. Its curve has a single point, so the value is the same at any speed.
    place(-3.0f, 9.0f, 0.0f, 0.1f);
    ASSERT_EQ(contact_wheel_ground(terrain, &wheel, 1.0f), 1);
    ASSERT_EQ(recorded_contacts().size(), 1u);
    EXPECT_FLOAT_EQ((float)recorded_contacts()[0].contact.surface.mu, 0.37f);
}

TEST_F(WheelGround, ProbeMeasuresLikeTheTestAndMakesNothing)
{
    place(10.3f, 11.7f, 1.0f, 0.1f);
    float point[3], normal[3], depth = 0;
    // The probe and the test are both given separate output arguments; the results must be
    // identical, not just close.
    ASSERT_EQ(contact_wheel_ground_probe(terrain, &wheel, point, normal, &depth), 1);
    float tpoint[3], tnormal[3], tdepth = 0;
    ASSERT_EQ(contact_wheel_ground_test(terrain, &wheel, tpoint, tnormal, &tdepth), 1);
    EXPECT_EQ(depth, tdepth);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(point[k], tpoint[k]);
        EXPECT_EQ(normal[k], tnormal[k]);
    }
    // Neither call may leave a trace: no joint, and the wheel's own depth still at its initial 0.
    EXPECT_TRUE(recorded_contacts().empty());
    EXPECT_EQ(wheel.depth, 0.0f);
    EXPECT_EQ(dBodyGetNumJoints(wheel.body), 0);

    // Raises the tube bottom 0.01 above the ground at height 1; a miss must leave the caller's
    // depth as it was.
    dBodySetPosition(wheel.body, 10.3, 1.0 + kR + kr + 0.01, 11.7);
    depth = -5;
    EXPECT_EQ(contact_wheel_ground_probe(terrain, &wheel, point, normal, &depth), 0);
    EXPECT_EQ(depth, -5);
}

TEST_F(ContactWorld, SphereAgainstTheGround)
{
    set_height(2.0f);
    // The sphere's bottom is at 2.4 - 0.5 = 1.9, which is 0.1 under the ground at 2. The second
    // centre puts it at 2.1, clear of the ground.
    float centre[3] = {10.0f, 2.4f, 10.0f}, point[3], normal[3], depth = 0;
    ASSERT_EQ(contact_sphere_ground_test(terrain, centre, 0.5f, point, normal, &depth), 1);
    EXPECT_NEAR(depth, 0.1f, 1e-6);
    EXPECT_NEAR(point[1], 1.9f, 1e-6);
    EXPECT_EQ(normal[1], 1.0f);
    centre[1] = 2.6f;
    depth = -5;
    EXPECT_EQ(contact_sphere_ground_test(terrain, centre, 0.5f, point, normal, &depth), 0);
    EXPECT_EQ(depth, -5);
}

TEST_F(ContactWorld, ShapeSpheresMoveToWorldAndEachTouchingOneMakesAJoint)
{
    set_height(2.0f);
    // A sphere is its centre, radius, friction, spring and damping. With the shape at height 2.3
    // the first two reach down to 1.8, 0.2 into the ground, while the third sits 3 higher and
    // misses.
    Shape* shape = make_shape({{0, 0, 0, 0.5f, 0.7f, 9, 9}, {2, 0, 0, 0.5f, 0.4f, 9, 9}, {0, 3, 0, 0.5f, 1, 9, 9}});
    dBodyID body = dBodyCreate(world);
    const float position[3] = {10, 2.3f, 10};
    const float turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // a quarter turn about y
    // The result says whether anything touched, not how many spheres did: two joints are made, yet
    // it is 1.
    ASSERT_EQ(contact_shape_ground(shape, body, position, turn, terrain), 1);
    EXPECT_FLOAT_EQ(shape->spheres[1].x, 10.0f);
    EXPECT_FLOAT_EQ(shape->spheres[1].y, 2.3f);
    // The turn takes the local offset (2, 0, 0) to (0, 0, -2), so z is 10 - 2. The world position
    // goes into the shape's own spheres, and the source keeps its local 2 so that later calls
    // start from unmoved values.
    EXPECT_FLOAT_EQ(shape->spheres[1].z, 8.0f);
    EXPECT_EQ(shape->source->spheres[1].x, 2.0f);

    const std::vector<RecordedContact>& r = recorded_contacts();
    ASSERT_EQ(r.size(), 2u);
    const float friction[2] = {0.7f, 0.4f};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(r[i].body1, body);
        EXPECT_EQ(r[i].body2, nullptr);
        EXPECT_EQ(r[i].contact.surface.mode, contact_surface_mode);
        EXPECT_FLOAT_EQ((float)r[i].contact.surface.mu, friction[i]);
        EXPECT_NEAR(r[i].contact.geom.depth, 0.2, 1e-6);
        expect_soft(r[i].contact, 2500, 250);  // not the spheres' own 9 and 9
    }

    // Without a body it only detects.
    recorded_contacts().clear();
    ASSERT_EQ(contact_shape_ground(shape, nullptr, position, turn, terrain), 1);
    EXPECT_TRUE(recorded_contacts().empty());
    const float high[3] = {10, 3, 10};
    EXPECT_EQ(contact_shape_ground(shape, body, high, turn, terrain), 0);
    shape_free(shape);
}

// Two unit spheres 1.5 apart, overlapping by 0.5 and closing at 2 - (-1) = 3 along x. Each sphere
// centre matches its body's position, but the contact code is handed the two separately, so a test
// that moves a sphere does not move its body.
class SpherePair : public ContactWorld {
protected:
    dBodyID a = nullptr, b = nullptr;
    ShapeSphere sa{0, 0, 0, 1.0f, 0.9f, 300, 30}, sb{1.5f, 0, 0, 1.0f, 0.5f, 100, 10};
    void SetUp() override
    {
        ContactWorld::SetUp();
        a = dBodyCreate(world);
        b = dBodyCreate(world);
        dBodySetPosition(b, 1.5, 0, 0);
        dBodySetLinearVel(a, 2, 0, 0);
        dBodySetLinearVel(b, -1, 0, 0);
    }
    // Reads ODE's accumulator, which holds the total since the last reset because no SpherePair
    // test steps the world.
    double force_x(dBodyID body) { return dBodyGetForce(body)[0]; }
};

TEST_F(SpherePair, DetectionOnlyTouchesNothing)
{
    ContactResult out{};
    out.depth = -7;
    // With no bodies the overlap is still reported, but nothing is written to the result, even in
    // joint mode.
    EXPECT_EQ(contact_sphere_pair(&sa, nullptr, &sb, nullptr, CONTACT_JOINT, &out), 1);
    EXPECT_EQ(out.depth, -7);

    EXPECT_EQ(contact_sphere_pair(&sa, a, &sb, b, CONTACT_DETECT, &out), 1);
    EXPECT_FLOAT_EQ(out.depth, 0.5f);
    // A ends at x = 1 and B begins at 0.5, so the middle is 0.75. The velocity checked below is
    // A's own 2, not the closing speed 3.
    EXPECT_FLOAT_EQ(out.point[0], 0.75f);  // the middle of the overlap
    EXPECT_FLOAT_EQ(out.normal[0], 1.0f);  // from A toward B
    EXPECT_FLOAT_EQ(out.velocity[0], 2.0f);
    EXPECT_EQ(out.feedback.f1[0], 0.0);
    EXPECT_TRUE(recorded_contacts().empty());
    EXPECT_EQ(force_x(a), 0.0);
    EXPECT_EQ(force_x(b), 0.0);

    ShapeSphere far = sb;
    // The distance now equals the sum of the radii: spheres that just touch do not count as a
    // contact.
    far.x = 2.0f;
    EXPECT_EQ(contact_sphere_pair(&sa, a, &far, b, CONTACT_JOINT, nullptr), 0);
    EXPECT_TRUE(recorded_contacts().empty());
}

TEST_F(SpherePair, JointIsAttachedToBFirstWithTheLowerSurfaceValues)
{
    EXPECT_EQ(contact_sphere_pair(&sa, a, &sb, b, CONTACT_JOINT, nullptr), 1);
    ASSERT_EQ(recorded_contacts().size(), 1u);
    const RecordedContact& r = recorded_contacts()[0];
    // ODE expects a contact normal to point into the joint's first body. The normal runs from A to
    // B, so B has to be attached first; swapping the bodies alone would pull them together.
    EXPECT_EQ(r.body1, b);
    EXPECT_EQ(r.body2, a);
    EXPECT_EQ(r.contact.surface.mode, contact_surface_mode);
    EXPECT_FLOAT_EQ((float)r.contact.surface.mu, 0.5f);
    // Friction, spring and damping are each the lower of the two spheres' values, all of them B's
    // here.
    expect_soft(r.contact, 100, 10);
    EXPECT_FLOAT_EQ((float)r.contact.geom.normal[0], 1.0f);
    EXPECT_FLOAT_EQ((float)r.contact.geom.depth, 0.5f);
    EXPECT_EQ(force_x(a), 0.0);
    EXPECT_EQ(dBodyGetNumJoints(a), 1);
}

TEST_F(SpherePair, PenaltyForceIsClampedAndSkipsDisabledBodies)
{
    // The force is closing speed * damping + overlap * spring, 3 * 10 + 0.5 * 100 = 80 in the soft
    // case, held to 1000 either way. The stiff case would reach 50030. Parting at 99 gives -9850,
    // so the damper may also pull the bodies together.
    struct Case {
        const char* name;
        float spring, damping, va;
        bool disable_b;
        double force_b;
    } cases[] = {
        {"soft", 100, 10, 2, false, 3 * 10 + 0.5 * 100},
        {"stiff", 1e5f, 10, 2, false, 1000},
        {"pulled apart fast", 100, 100, -100, false, -1000},
        {"disabled B", 100, 10, 2, true, 0},
    };
    for (const Case& c : cases) {
        dBodySetForce(a, 0, 0, 0);
        dBodySetForce(b, 0, 0, 0);
        // Undoes a disable left by an earlier case, so the order of the table does not matter.
        dBodyEnable(b);
        dBodySetLinearVel(a, c.va, 0, 0);
        ShapeSphere s1 = sa, s2 = sb;
        s1.spring = s2.spring = c.spring;
        s1.damping = s2.damping = c.damping;
        if (c.disable_b)
            dBodyDisable(b);
        EXPECT_EQ(contact_sphere_pair(&s1, a, &s2, b, CONTACT_PENALTY, nullptr), 1) << c.name;
        // Disabling B removes only B's share; A still receives the full reaction of -80.
        double f = c.disable_b ? 3 * 10 + 0.5 * 100 : c.force_b;
        EXPECT_NEAR(force_x(b), c.force_b, 1e-3) << c.name;
        EXPECT_NEAR(force_x(a), -f, 1e-3) << c.name;
    }
    EXPECT_TRUE(recorded_contacts().empty());

    // Both disabled: nobody moves.
    dBodySetForce(a, 0, 0, 0);
    dBodyDisable(a);
    dBodyDisable(b);
    contact_sphere_pair(&sa, a, &sb, b, CONTACT_PENALTY, nullptr);
    EXPECT_EQ(force_x(a), 0.0);
}

TEST_F(SpherePair, CoincidentCentresGiveAFiniteUpwardNormal)
{
    ShapeSphere same = sb;
    // Moves the sphere alone onto A's centre while body B stays at 1.5. The zero distance gives no
    // direction to normalise, so straight up is used, and the depth is the sum of the radii, 2.
    same.x = 0;
    ContactResult out{};
    EXPECT_EQ(contact_sphere_pair(&sa, a, &same, b, CONTACT_JOINT, &out), 1);
    ASSERT_EQ(recorded_contacts().size(), 1u);
    const dContact& c = recorded_contacts()[0].contact;
    EXPECT_EQ(c.geom.normal[0], 0.0);
    EXPECT_EQ(c.geom.normal[1], 1.0);
    EXPECT_EQ(c.geom.normal[2], 0.0);
    EXPECT_FLOAT_EQ((float)c.geom.depth, 2.0f);
    EXPECT_TRUE(std::isfinite(c.geom.pos[1]));
    EXPECT_TRUE(std::isfinite(out.point[1]));

    EXPECT_EQ(contact_sphere_pair(&sa, a, &same, b, CONTACT_PENALTY, nullptr), 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_TRUE(std::isfinite(dBodyGetForce(a)[k]));
        EXPECT_TRUE(std::isfinite(dBodyGetTorque(b)[k]));
    }
    EXPECT_GT(dBodyGetForce(b)[1], 0.0);
}

TEST_F(SpherePair, SpheresWithoutSpringOrDamperMakeNoJoint)
{
    ShapeSphere limp = sb;
    // With the lower spring and damping both zero, h kp + kd is zero and the CFM, its reciprocal,
    // would not be finite. The overlap is still reported as a hit.
    limp.spring = 0;
    limp.damping = 0;
    EXPECT_EQ(contact_sphere_pair(&sa, a, &limp, b, CONTACT_JOINT, nullptr), 1);
    EXPECT_TRUE(recorded_contacts().empty());
    EXPECT_EQ(dBodyGetNumJoints(a), 0);
}

TEST_F(ContactWorld, ShapeAgainstShapeTestsEveryPairInOrder)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Shape* sa = make_shape({{0, 0, 0, 0.5f, 1, 100, 10}, {0, 2, 0, 0.5f, 1, 100, 10}});
    Shape* sb = make_shape({{0, 0, 0, 0.5f, 1, 100, 10}, {0, 2.5f, 0, 0.5f, 1, 100, 10}});
    dBodyID a = dBodyCreate(world), b = dBodyCreate(world);
    const float pa[3] = {5, 5, 5}, pb[3] = {5.8f, 5, 5};
    ASSERT_EQ(contact_shape_shape(sa, a, pa, identity, sb, b, pb, identity, CONTACT_JOINT), 1);
    // (A0, B0) and (A1, B1) overlap; A1 and B0 are 2.15 apart.
    const std::vector<RecordedContact>& r = recorded_contacts();
    // The A1 and B1 centres are 0.94 apart, under the radii sum of 1. Their heights of 7 and 7.5
    // put the second contact at 7.25, and the records follow the order of the spheres.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].contact.geom.pos[1], 5.0, 1e-6);
    EXPECT_NEAR(r[1].contact.geom.pos[1], 7.25, 1e-5);
    EXPECT_EQ(r[0].body1, b);

    recorded_contacts().clear();
    const float far[3] = {5, 5, 9};
    EXPECT_EQ(contact_shape_shape(sa, a, pa, identity, sb, b, far, identity, CONTACT_JOINT), 0);
    EXPECT_TRUE(recorded_contacts().empty());
    shape_free(sa);
    shape_free(sb);
}

TEST_F(WheelGround, ShapeAgainstTheTubeFillsOnlyAWheelOffTheGround)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    dBodySetPosition(wheel.body, 10, 5, 10);
    dBodyID body = dBodyCreate(world);
    // The wheel's ring runs through z = 9 and y = 6. The first sphere's centre is 0.5 from it
    // against a reach of 0.4 + 0.3, so depth 0.2; the second is also 0.5 away with a reach of 0.8,
    // so depth 0.3.
    Shape* shape = make_shape({{0, 0, 0, 0.4f, 1, 100, 10}, {0, 1.5f, 1.5f, 0.5f, 1, 100, 10}});
    const float position[3] = {10, 5, 8.5f};

    // Zero depth marks a wheel off the ground, which lets the shape contact fill the wheel's
    // result. Both spheres get joints, but only the deeper one is kept there.
    wheel.depth = 0;
    ASSERT_EQ(contact_shape_wheel(shape, body, position, identity, &wheel, CONTACT_JOINT), 1);
    // The deeper sphere (0.3 into the tube at the top of the wheel) is the wheel's contact.
    EXPECT_NEAR(wheel.depth, 0.3f, 1e-5);
    EXPECT_NEAR(wheel.normal[1], 1.0f, 1e-6);  // from the wheel toward the shape
    // Half-way between the tube's top at 6.3 and the sphere's bottom at 6.0.
    EXPECT_NEAR(wheel.point[1], 6.15f, 1e-5);
    const std::vector<RecordedContact>& r = recorded_contacts();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].body1, body);
    EXPECT_EQ(r[0].body2, wheel.body);
    EXPECT_NEAR(r[0].contact.geom.depth, 0.2, 1e-5);
    expect_soft(r[0].contact, 100, 10);

    // A wheel that touches the ground keeps the ground contact as its result.
    wheel.depth = 0.05f;
    wheel.normal[1] = 1.0f;
    wheel.point[1] = 4.0f;
    ASSERT_EQ(contact_shape_wheel(shape, body, position, identity, &wheel, CONTACT_JOINT), 1);
    EXPECT_EQ(wheel.depth, 0.05f);
    EXPECT_EQ(wheel.point[1], 4.0f);

    const float far[3] = {10, 5, 6};
    EXPECT_EQ(contact_shape_wheel(shape, body, far, identity, &wheel, CONTACT_JOINT), 0);
    shape_free(shape);
}

}  // namespace

namespace {

// Rough ground with walls: rolling heights with every seventh or so sample raised by up
// to wall ft, so that many triangles stand steep, and with a small spacing some are slivers.
// (Beyond slopes of about 1000:1 the exact tests' own rounding can put a centre above a
// wall's top under its plane, so the walls stay below that.)
void lay_rough(std::vector<float>* heights, int size, unsigned seed, float wall)
{
    for (int z = 0; z < size; z++)
        for (int x = 0; x < size; x++) {
            // Unsigned arithmetic wraps by definition, so one seed gives the same ground
            // everywhere. The low bits of such a generator repeat quickly, hence the shifts below.
            seed = seed * 1664525u + 1013904223u;
            float spike = (seed >> 8) % 7 == 0 ? (float)((seed >> 16) % 1000) * 0.001f * wall : 0.0f;
            (*heights)[(size_t)z * size + x] = 0.6f * std::sin(0.4f * x) * std::cos(0.3f * z) + spike;
        }
}

// The walk with its early-outs and the exhaustive walk on the same pose: the same answer,
// bit for bit.
struct GroundAnswer {
    int hit;
    float point[3], normal[3], depth;
    bool operator==(const GroundAnswer& o) const
    {
        // On a miss the remaining fields are never set, so they are not read. Comparing bytes also
        // tells 0 from -0, which == would not.
        return hit == o.hit && (!hit || std::memcmp(point, o.point, sizeof point) == 0) &&
               (!hit || std::memcmp(normal, o.normal, sizeof normal) == 0) && (!hit || std::memcmp(&depth, &o.depth, sizeof depth) == 0);
    }
};

}  // namespace

TEST_F(WheelGround, EarlyOutsKeepEveryBitOnRoughGround)
{
    struct Ground {
        float spacing, wall;
        // The least number of touches each kind of test must exceed, so that agreement on misses
        // alone cannot pass.
        int trials, min_touches;
    } grounds[] = {{2.0f, 3.0f, 20000, 5000}, {0.25f, 40.0f, 5000, 1000}};
    // A global switch shared with other tests; it is put back before the assertions, because a
    // failing ASSERT returns from the function at once.
    const int saved = contact_culling;
    for (const Ground& g : grounds) {
        flat_terrain_lay(&field, terrain, level, g.spacing, 0.0f, FLAT_TILES);
        int size = terrain->size;
        float extent = (float)(size - 1) * g.spacing;
        lay_rough(&field.heights, size, 12345u, g.wall);
        unsigned seed = 99u;
        auto uniform = [&seed](float lo, float hi) {
            seed = seed * 1664525u + 1013904223u;
            return lo + (hi - lo) * (float)(seed >> 8) / (float)(1u << 24);
        };
        int touches[3] = {0, 0, 0};
        for (int trial = 0; trial < g.trials; trial++) {
            float x = uniform(0.1f, 0.9f) * extent, z = uniform(0.1f, 0.9f) * extent;
            // Heights from 1.5 below to 2 above the local ground mix deep contacts, grazes and
            // misses.
            float y = terrain_height_at(terrain, x, z) + uniform(-1.5f, 2.0f);
            dBodySetPosition(wheel.body, x, y, z);
            dQuaternion q = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
            // ODE quaternions are w, x, y, z. Shrinking x and z leaves mostly a turn about the
            // vertical, which keeps the axle close to level.
            if (trial % 3 == 0)
                q[1] = q[3] = 0.05f * q[1];  // nearly upright, as wheels ride
            dNormalize4(q);
            dBodySetQuaternion(wheel.body, q);
            float centre[3] = {x, y, z}, radius = uniform(0.1f, 1.2f);
            // First index the kind of test, second the culling setting; both settings see exactly
            // the same pose.
            GroundAnswer answers[3][2];
            for (int culling = 0; culling < 2; culling++) {
                contact_culling = culling;
                GroundAnswer* a = answers[0] + culling;
                a->hit = contact_wheel_ground_test(terrain, &wheel, a->point, a->normal, &a->depth);
                a = answers[1] + culling;
                a->hit = contact_wheel_ground_probe(terrain, &wheel, a->point, a->normal, &a->depth);
                a = answers[2] + culling;
                a->hit = contact_sphere_ground_test(terrain, centre, radius, a->point, a->normal, &a->depth);
            }
            contact_culling = saved;
            const char* names[3] = {"wheel", "probe", "sphere"};
            for (int k = 0; k < 3; k++) {
                ASSERT_TRUE(answers[k][0] == answers[k][1])
                    << names[k] << " spacing " << g.spacing << " trial " << trial << " at " << x << ", " << y << ", " << z;
                touches[k] += answers[k][0].hit;
            }
        }
        for (int k = 0; k < 3; k++)
            EXPECT_GT(touches[k], g.min_touches) << "spacing " << g.spacing << " kind " << k;
    }
}
