/*
 * Brings bikes into contact with the ground, statues and one another, and checks the contact
 * joints that result and the state the hits leave on the bikes. A test places bikes, calls a
 * contact function directly, and then reads the returned part mask, the recorded contacts and
 * fields such as crash_timer, bump and last_contact_tick. Recorded contacts pile up until they are
 * cleared, so loops that count them clear them first. Pair tests also depend on the current tick,
 * because a bike that has already touched another in the same tick is treated differently.
 */
#include "riders/collide.h"

#include "contact_world.h"
#include "riders/rider_crash.h"
#include "support/upright_bike.h"

#include <cmath>
#include <map>
#include <set>

namespace {

// A half turn about z: x and y change sign, so the body's own up direction points down. The fourth
// value of each row is padding in ODE's 3x4 layout.
const dMatrix3 kUpsideDown = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0};

// Keeps the bikes a test makes and destroys them before the base fixture cleans up. The current
// tick is global, so it goes back to 0 for the next test.
class BikeContacts : public ContactWorld {
protected:
    std::vector<Bike*> bikes;
    void TearDown() override
    {
        for (Bike* bike : bikes)
            bike_destroy(bike);
        contact_set_current_tick(0);
        ContactWorld::TearDown();
    }
    Bike* make_bike()
    {
        Bike* bike = bike_create(world, "crf450(2011)", (int)bikes.size(), "1", nullptr, nullptr, nullptr, nullptr);
        bikes.push_back(bike);
        return bike;
    }
    // An upright bike standing at (x, z) with its lowest tyre point at height y.
    Bike* bike_at(float x, float y, float z)
    {
        Bike* bike = make_bike();
        bike_translate(bike, x, y - upright_bike_tyre_bottom(bike), z);
        return bike;
    }
    static void clear_part_shapes(Bike* bike)
    {
        for (Shape** slot : {&bike->frame_shape, &bike->steering_shape, &bike->fork_lower_shape,
                             &bike->swingarm_shape, &bike->rider_shape, &bike->front_wheel_shape,
                             &bike->rear_wheel_shape})
            set_part_shape(slot, nullptr);
    }
    static void set_speed(Bike* bike, float speed)
    {
        // Bikes face -z, so a positive speed is forward. The other bodies keep their velocities,
        // as the frame's stands for the bike's speed in these tests.
        dBodySetLinearVel(bike->bodies[BIKE_FRAME], 0, 0, -speed);
    }
};

TEST_F(BikeContacts, BikeRestingOnItsWheelsTouchesTheGround)
{
    set_height(1.0f);
    // The lowest tyre point starts 0.05 below the ground at height 1, enough for both wheels to
    // touch without a step of the world.
    Bike* bike = bike_at(20, 1.0f - 0.05f, 20);
    EXPECT_NE(contact_bike_ground(bike), 0);
    EXPECT_GT(bike->wheels[0].depth, 0.0f);
    EXPECT_GT(bike->wheels[1].depth, 0.0f);
    EXPECT_EQ(contacts_of(bike->wheels[0].body).size(), 1u);
    EXPECT_EQ(contacts_of(bike->wheels[1].body).size(), 1u);
    EXPECT_EQ(bike->stopped, 0);

    // Raised clear of the ground, as the grid placement does, it reports nothing.
    recorded_contacts().clear();
    // From 0.05 below the ground, a lift of 0.1 leaves a gap of 0.05. The wheel depths must drop
    // back to 0 and not keep the values of the call before.
    bike_translate(bike, 0, 0.1f, 0);
    EXPECT_EQ(contact_bike_ground(bike), 0);
    EXPECT_EQ(bike->wheels[0].depth, 0.0f);
    EXPECT_EQ(bike->wheels[1].depth, 0.0f);
    EXPECT_TRUE(recorded_contacts().empty());
}

TEST_F(BikeContacts, DroppedBikeIsHeldUpByItsContacts)
{
    dWorldSetGravity(world, 0, -32, 0);
    set_height(1.0f);
    // The tyres start half a foot above the ground. At 32 ft/s^2 that fall takes about 0.18 s,
    // some 23 of the 128 ticks, so more than 96 touching ticks leaves a little room for bounces.
    Bike* bike = bike_at(30, 1.5f, 30);
    contact_recorder = nullptr;
    float deepest[2] = {0, 0};
    int touching_ticks = 0;
    // One second: without seat springs and suspension motors (the per-rider step) the
    // loose rider swings the bike about after that.
    for (int tick = 0; tick < 128; tick++) {
        if (contact_bike_ground(bike))
            touching_ticks++;
        for (int w = 0; w < 2; w++) {
            float d = bike->wheels[w].depth;
            deepest[w] = d > deepest[w] ? d : deepest[w];
        }
        step();
    }
    EXPECT_GT(touching_ticks, 96);
    for (int w = 0; w < 2; w++) {
        const WheelContact& wheel = bike->wheels[w];
        // The tube never sinks through, and the wheel ends up resting on the ground.
        EXPECT_LT(deepest[w], wheel.tube_radius) << "wheel " << w;
        const dReal* p = dBodyGetPosition(wheel.body);
        EXPECT_GT(p[1], 1.0 + wheel.torus_radius * 0.5) << "wheel " << w;
        const dReal* v = dBodyGetLinearVel(wheel.body);
        EXPECT_LT(std::fabs(v[1]), 1.0) << "wheel " << w;
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(p[k]));
    }
}

// The same drop twice gives bit-identical bodies: nothing in the contacts depends on
// memory left over from before.
TEST_F(BikeContacts, DropIsRepeatableBitForBit)
{
    dWorldSetGravity(world, 0, -32, 0);
    set_height(1.0f);
    contact_recorder = nullptr;
    std::vector<dReal> runs[2];
    for (auto& run : runs) {
        Bike* bike = bike_at(30, 1.3f, 30);
        // A small spin about all three axes makes the bike land unevenly, so the two runs compare
        // more than a straight drop.
        dBodySetAngularVel(bike->bodies[BIKE_FRAME], 0.2, 0.1, 0.4);
        for (int tick = 0; tick < 96; tick++) {
            contact_bike_ground(bike);
            step();
        }
        for (dBodyID body : bike->bodies) {
            run.insert(run.end(), dBodyGetPosition(body), dBodyGetPosition(body) + 3);
            run.insert(run.end(), dBodyGetLinearVel(body), dBodyGetLinearVel(body) + 3);
        }
        // Taken off the list first, because TearDown would otherwise destroy the same bike again.
        bikes.pop_back();
        bike_destroy(bike);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // memcmp compares the bits, so it tells 0.0 from -0.0, which == does not. The size check
    // before it keeps the read within both buffers.
    EXPECT_EQ(memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(dReal)), 0);
}

TEST_F(BikeContacts, OnlyPartsOtherThanTheFrameMarkTheRiderFallen)
{
    struct Case {
        int body;
        int stopped;
    } cases[] = {
        {BIKE_FRAME, 0}, {BIKE_STEERING, 1}, {BIKE_FORK_LOWER, 1}, {BIKE_SWINGARM, 1}, {BIKE_RIDER, 1},
    };
    for (const Case& c : cases) {
        recorded_contacts().clear();
        Bike* bike = bike_at(20, 30, 20);
        set_part_shape(&bike->rider_shape, make_shape({{0, 0, 0, 0.5f, 1, 100, 10}}));
        // Moves one body to the ground and leaves the rest of the bike about 30 up, so that the
        // part under test is what touches. The stretched joints do no harm because the world is
        // not stepped.
        dBodySetPosition(bike->bodies[c.body], 20, 0.2, 20);
        EXPECT_NE(contact_bike_ground(bike), 0) << c.body;
        EXPECT_EQ(bike->stopped, c.stopped) << c.body;
        EXPECT_FALSE(contacts_of(bike->bodies[c.body]).empty()) << c.body;
        EXPECT_EQ(bike->crash_timer, 0) << c.body;  // an upright rider at rest
    }
}

// A crash needs a rider who is upside down and faster than 5 ft/s: 6 is enough, while 5 itself is
// not. The velocity here is sideways, so the speed counts and not just the fall. A rider who has
// already crashed keeps his running timer and is not detached again.
TEST_F(BikeContacts, HeadImpactCrashesOnlyUpsideDownAndFast)
{
    struct Case {
        const char* name;
        bool upside_down;
        float speed;
        int timer_before, timer_after;
    } cases[] = {
        {"upright and fast", false, 100, 0, 0},
        {"upside down at 6 ft/s", true, 6, 0, rider_crash_ticks},
        {"upside down at 5 ft/s", true, 5, 0, 0},
        {"upside down at 4 ft/s", true, 4, 0, 0},
        {"already crashed", true, 6, 100, 100},
    };
    for (const Case& c : cases) {
        Bike* bike = bike_at(20, 30, 20);
        set_part_shape(&bike->rider_shape, make_shape({{0, 0, 0, 0.5f, 1, 100, 10}}));
        dBodyID rider = bike->bodies[BIKE_RIDER];
        dBodySetPosition(rider, 20, 0.2, 20);
        if (c.upside_down)
            dBodySetRotation(rider, kUpsideDown);
        dBodySetLinearVel(rider, c.speed, 0, 0);
        // The spin makes the velocity differ from point to point, so foot velocities copied
        // straight from the rider's centre would fail the checks below.
        dBodySetAngularVel(rider, 0, 0, 2);
        bike->crash_timer = c.timer_before;
        const float foot[3] = {21, 0.5f, 20.5f};
        memcpy(bike->left_foot_pos, foot, sizeof foot);
        memcpy(bike->right_foot_pos, foot, sizeof foot);
        contact_bike_ground(bike);
        EXPECT_EQ(bike->crash_timer, c.timer_after) << c.name;
        dJointID hinge = bike->joints[BIKE_RIDER_HINGE];
        // A joint attached to nothing reports null for both of its bodies.
        bool detached = !dJointGetBody(hinge, 0) && !dJointGetBody(hinge, 1);
        EXPECT_EQ(detached, c.timer_after == rider_crash_ticks) << c.name;
        if (detached) {
            // The crash feet start at the foot targets with the rider's velocity there.
            float left[3], right[3];
            int timer = bike->crash_timer;
            // The expected targets are worked out with the timer at 0, as it stood when the crash
            // began, and the timer is then put back.
            bike->crash_timer = 0;
            rider_foot_targets(bike, left, right, nullptr, nullptr);
            bike->crash_timer = timer;
            dVector3 vl, vr;
            dBodyGetPointVel(rider, left[0], left[1], left[2], vl);
            dBodyGetPointVel(rider, right[0], right[1], right[2], vr);
            for (int k = 0; k < 3; k++) {
                EXPECT_FLOAT_EQ(bike->left_foot_pos[k], left[k]) << c.name;
                EXPECT_FLOAT_EQ(bike->right_foot_pos[k], right[k]) << c.name;
                EXPECT_FLOAT_EQ(bike->left_foot_vel[k], (float)vl[k]) << c.name;
                EXPECT_FLOAT_EQ(bike->right_foot_vel[k], (float)vr[k]) << c.name;
            }
        }
    }
}

// The grip falls in a straight line with the size of the lean, from 1 upright to 0.625 at 45
// degrees, and stays there beyond. At 22.5 degrees it is 1 - 0.375 / 2 = 0.8125, to either side.
// With the tile's 0.8 that makes a friction of 0.65. Without the arcade option the lean changes
// nothing.
TEST_F(BikeContacts, ArcadeTyresLoseGripWithLean)
{
    struct Case {
        bool arcade;
        float lean, scale;
    } cases[] = {
        {true, 0, 1}, {true, (float)M_PI / 8, 0.8125f}, {true, (float)-M_PI / 8, 0.8125f},
        {true, (float)M_PI / 4, 0.625f}, {true, (float)M_PI / 3, 0.625f}, {false, (float)M_PI / 4, 1},
    };
    set_tile(0, {{1, 0.8f}}, {});
    for (const Case& c : cases) {
        recorded_contacts().clear();
        Bike* bike = make_bike();
        if (c.arcade)
            bike->options |= BIKE_OPT_ARCADE;
        // Leaned before it is moved, because bike_rotate turns about the world origin.
        bike_rotate(bike, 0, 0, 1, c.lean);
        bike_translate(bike, 20, 10, 20);
        // Sink the lower tyre 0.05 into the ground.
        float lowest = 1e9f;
        for (const WheelContact& w : bike->wheels) {
            // The lowest point of a leaning torus: the ring reaches down by its radius times the
            // cosine of the lean, and the tube adds its full radius.
            float y = (float)dBodyGetPosition(w.body)[1] - w.torus_radius * std::cos(c.lean) - w.tube_radius;
            lowest = y < lowest ? y : lowest;
        }
        set_height(lowest + 0.05f);
        contact_bike_ground(bike);
        int wheel_contacts = 0;
        for (const WheelContact& w : bike->wheels)
            for (const RecordedContact& r : contacts_of(w.body)) {
                EXPECT_FLOAT_EQ((float)r.contact.surface.mu, 0.8f * c.scale) << c.lean;
                wheel_contacts++;
            }
        EXPECT_GT(wheel_contacts, 0) << c.lean;
    }
}

// What counts is the speed of the rider relative to the statue. A rider at 25 beside a statue
// going the same way at 20 closes at 5 and stays on, while a still rider hit by a statue at 25
// crashes.
TEST_F(BikeContacts, StatueHitAbove20FtPerSecondCrashesTheRider)
{
    struct Case {
        const char* name;
        float rider_speed;
        bool statue_body;
        float statue_speed;
        int timer_after;
    } cases[] = {
        {"rider at 25 into a fixed statue", 25, false, 0, rider_crash_ticks},
        {"rider at 15", 15, false, 0, 0},
        {"statue moving along at 20", 25, true, 20, 0},
        {"statue moving into a still rider at 25", 0, true, -25, rider_crash_ticks},
    };
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Case& c : cases) {
        recorded_contacts().clear();
        Bike* bike = bike_at(20, 30, 20);
        set_part_shape(&bike->rider_shape, make_shape({{0, 0, 0, 0.5f, 1, 100, 10}}));
        dBodyID rider = bike->bodies[BIKE_RIDER];
        dBodySetLinearVel(rider, c.rider_speed, 0, 0);
        const dReal* p = dBodyGetPosition(rider);
        // The statue's sphere of radius 1.0 is set 1.2 from the rider's of radius 0.5, so they
        // overlap by 0.3.
        float position[3] = {(float)p[0] + 1.2f, (float)p[1], (float)p[2]};
        dBodyID body = nullptr;
        if (c.statue_body) {
            body = dBodyCreate(world);
            dBodySetPosition(body, position[0], position[1], position[2]);
            dBodySetLinearVel(body, c.statue_speed, 0, 0);
        }
        Shape* statue = make_shape({{0, 0, 0, 1.0f, 0.5f, 1000, 100}});
        int mask = contact_bike_shape(bike, statue, body, position, identity);
        EXPECT_TRUE(mask & CONTACT_PART_RIDER) << c.name;
        EXPECT_EQ(bike->crash_timer, c.timer_after) << c.name;
        std::vector<RecordedContact> r = contacts_of(rider);
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].body1, body);  // the statue's body first
        EXPECT_EQ(r[0].body2, rider);
        EXPECT_EQ(r[0].contact.surface.mode, contact_surface_mode);
        shape_free(statue);
    }
}

// With the flag set, a touch by the front wheel, steering or fork lower still shows in the mask
// but makes no joint. The rear wheel, frame, swingarm and rider are jointed either way.
TEST_F(BikeContacts, DetectOnlyFlagSparesOnlyTheFrontEnd)
{
    struct Case {
        int body, bit;
        bool jointed_when_flagged;
    } cases[] = {
        {BIKE_FRONT_WHEEL, CONTACT_PART_FRONT_WHEEL, false}, {BIKE_REAR_WHEEL, CONTACT_PART_REAR_WHEEL, true},
        {BIKE_FRAME, CONTACT_PART_FRAME, true},              {BIKE_STEERING, CONTACT_PART_STEERING, false},
        {BIKE_FORK_LOWER, CONTACT_PART_FORK_LOWER, false},   {BIKE_SWINGARM, CONTACT_PART_SWINGARM, true},
        {BIKE_RIDER, CONTACT_PART_RIDER, true},
    };
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Shape* ball = make_shape({{0, 0, 0, 0.25f, 1, 1000, 100}});
    dBodyID other = dBodyCreate(world);
    for (const Case& c : cases)
        for (int flag = 0; flag < 2; flag++) {
            recorded_contacts().clear();
            Bike* bike = bike_at(20, 30, 20);
            set_part_shape(&bike->rider_shape, make_shape({{0, 0, 0, 0.5f, 1, 100, 10}}));
            dBodyID part = bike->bodies[c.body];
            const dReal* p = dBodyGetPosition(part);
            float position[3] = {(float)p[0], (float)p[1], (float)p[2]};
            // A tyre is a tube around an open centre, so a ball of 0.25 at the axle would miss it.
            // Lowering the ball by the torus radius puts it on the tube.
            if (c.body == BIKE_FRONT_WHEEL || c.body == BIKE_REAR_WHEEL)
                position[1] -= bike->wheels[c.body == BIKE_REAR_WHEEL].torus_radius;  // on the tube
            int mask = contact_bike_parts(bike, ball, other, position, identity, CONTACT_JOINT, flag);
            EXPECT_TRUE(mask & c.bit) << c.body << " flag " << flag;
            bool jointed = !contacts_of(part).empty();
            EXPECT_EQ(jointed, flag ? c.jointed_when_flagged : true) << c.body << " flag " << flag;
        }
    shape_free(ball);
}

// Ten bikes tested pair by pair in order, as the race tick does; the partners each
// bike is jointed to in one tick.
class TenBikes : public BikeContacts {
protected:
    std::map<dBodyID, int> owner;
    void build(float (*x)(int))
    {
        for (int i = 0; i < 10; i++) {
            Bike* bike = bike_at(x(i), 30, 20);
            for (dBodyID body : bike->bodies)
                owner[body] = i;
        }
    }
    // Runs one tick of pair tests; returns the jointed partners and counts touches.
    std::map<int, std::set<int>> tick(int tick, int* touched_pairs)
    {
        recorded_contacts().clear();
        // The world is not stepped between ticks, so ODE does not clear the penalty forces and
        // those of the last tick would add to this one.
        for (Bike* bike : bikes)
            dBodySetForce(bike->bodies[BIKE_FRAME], 0, 0, 0);
        contact_set_current_tick(tick);
        *touched_pairs = 0;
        // The order matters: a touch stamps both bikes, and the stamp decides whether a later pair
        // in this tick is jointed or pushed.
        for (int i = 0; i < 10; i++)
            for (int j = i + 1; j < 10; j++)
                if (contact_bike_bike(bikes[i], bikes[j], 0))
                    (*touched_pairs)++;
        std::map<int, std::set<int>> partners;
        for (const RecordedContact& r : recorded_contacts()) {
            EXPECT_TRUE(owner.count(r.body1) && owner.count(r.body2));
            int a = owner[r.body1], b = owner[r.body2];
            partners[a].insert(b);
            partners[b].insert(a);
        }
        return partners;
    }
};

TEST_F(TenBikes, ARowOfTouchingBikesJoinsOnlyItsFirstPair)
{
    // Neighbours are 1.0 apart and touch, as their radii sum to 1.6. Bikes two places apart are
    // 2.0 away and do not, which leaves nine touching pairs.
    build([](int i) { return 20.0f + 1.0f * i; });  // frame spheres of 0.8 overlap their neighbours'
    // The second round shows that a stamp from the tick before does not count: the first pair is
    // jointed again.
    for (int t = 7; t < 9; t++) {
        int touched = 0;
        std::map<int, std::set<int>> partners = tick(t, &touched);
        EXPECT_EQ(touched, 9);
        // Once a bike touched another in this tick, every later pair with it pushes; the
        // chain (1, 2), (2, 3) ... thus pushes all the way along.
        std::map<int, std::set<int>> expected = {{0, {1}}, {1, {0}}};
        EXPECT_EQ(partners, expected) << "tick " << t;
        for (Bike* bike : bikes)
            EXPECT_EQ(bike->last_contact_tick, t);
        // Penalty forces: the inner bikes are pushed equally from both sides, the ends
        // of the pushing chain only from one; bike 0 has only its joint.
        EXPECT_LT(dBodyGetForce(bikes[1]->bodies[BIKE_FRAME])[0], 0.0);
        EXPECT_GT(dBodyGetForce(bikes[9]->bodies[BIKE_FRAME])[0], 0.0);
        EXPECT_EQ(dBodyGetForce(bikes[0]->bodies[BIKE_FRAME])[0], 0.0);
    }
}

TEST_F(TenBikes, SeparatePairsAreEachJointed)
{
    // The integer division keeps two bikes together and sets the pairs apart: 20, 21, 25, 26, 30
    // and so on. The gap of 4 between pairs is too wide for a touch.
    build([](int i) { return 20.0f + 1.0f * i + 3.0f * (i / 2); });
    int touched = 0;
    std::map<int, std::set<int>> partners = tick(3, &touched);
    EXPECT_EQ(touched, 5);
    std::map<int, std::set<int>> expected = {{0, {1}}, {1, {0}}, {2, {3}}, {3, {2}}, {4, {5}},
                                             {5, {4}}, {6, {7}}, {7, {6}}, {8, {9}}, {9, {8}}};
    EXPECT_EQ(partners, expected);
}

// Two bikes whose only shapes are spheres of radius 0.2 on chosen wheel bodies.
class BikeBump : public BikeContacts {
protected:
    Bike* a = nullptr;
    Bike* b = nullptr;
    Shape* ball() { return make_shape({{0, 0, 0, 0.2f, 1, 1000, 100}}); }
    // Starts a case with two new bikes, leaving those of earlier cases to TearDown. Clearing the
    // part shapes leaves the tyres, so a ball put on one wheel can meet nothing but the other
    // bike's tyres.
    void make_pair()
    {
        a = make_bike();
        b = make_bike();
        clear_part_shapes(a);
        clear_part_shapes(b);
    }
    // Both facing -z; b follows a with its front axle gap behind a's rear axle.
    void nose_to_tail(float gap)
    {
        const BikeModel& m = a->model;
        bike_translate(a, 20, 30, 20);
        // Puts b's front axle at 20 + rear.axle[2] + gap, which is gap behind a's rear axle, since
        // +z points backwards.
        bike_translate(b, 20, 30, 20 + m.rear.axle[2] - m.front.axle[2] + gap);
    }
};

// Either bike is judged by its own speed and not by the closing speed. At 12 and 8 only the faster
// one gets the bump of 192, and at 9 and 9 neither does although they close at 18.
TEST_F(BikeBump, HeadToHeadTakesTheStabilityAwayAboveTenFeetPerSecond)
{
    struct Case {
        float speed_a, speed_b, bump_a, bump_b;
    } cases[] = {{12, 12, 192, 192}, {12, 8, 192, 0}, {9, 9, 0, 0}};
    for (const Case& c : cases) {
        make_pair();
        set_part_shape(&a->front_wheel_shape, ball());
        set_part_shape(&b->front_wheel_shape, ball());
        const BikeModel& m = a->model;
        float gap = m.front.torus_radius + m.front.tube_radius + 0.1f;
        bike_translate(a, 20, 30, 20);
        bike_rotate(b, 0, 1, 0, (float)M_PI);
        // The half turn puts b's front axle at -front.axle[2], so this move brings it to gap in
        // front of a's. The gap is the tyre's outer radius plus 0.1, and the ball's radius of 0.2
        // therefore overlaps the tyre by 0.1.
        bike_translate(b, 20, 30, 20 + 2 * m.front.axle[2] - gap);
        set_speed(a, c.speed_a);
        set_speed(b, -c.speed_b);
        contact_set_current_tick(50);
        EXPECT_EQ(contact_bike_bike(a, b, 0), CONTACT_PART_FRONT_WHEEL);
        EXPECT_EQ(a->bump, c.bump_a) << c.speed_a << " " << c.speed_b;
        EXPECT_EQ(b->bump, c.bump_b) << c.speed_a << " " << c.speed_b;
    }
}

// The bike behind gets a bump of 256 if it is fast enough, 12 but not 8, and the bike ahead is
// still moving, 6 but not 4, and has not crashed. The bike ahead gets none. Both argument orders
// are tried, as either bike may be the one that runs in.
TEST_F(BikeBump, RunningIntoARiderInvertsTheRunnersStability)
{
    struct Case {
        const char* name;
        bool front_runner_is_a;  // which side of contact_bike_bike runs into the other
        float speed_ahead, speed_behind;
        int ahead_crash_timer;
        float bump_ahead, bump_behind;
    } cases[] = {
        {"B runs into A", false, 6, 12, 0, 0, 256},
        {"B runs into A, A nearly still", false, 4, 12, 0, 0, 0},
        {"B runs into A slowly", false, 6, 8, 0, 0, 0},
        {"B runs into a crashed A", false, 6, 12, 100, 0, 0},
        {"A runs into B", true, 6, 12, 0, 0, 256},
        {"A runs into B slowly", true, 6, 8, 0, 0, 0},
        {"A runs into a crashed B", true, 6, 12, 100, 0, 0},
    };
    for (const Case& c : cases) {
        make_pair();
        Bike* ahead = a;
        Bike* behind = b;
        const BikeModel& m = a->model;
        float gap;
        // The ball goes on a wheel of the first argument and meets a tyre of the second. The
        // returned mask names the part of the second bike, which is why the expected bit below is
        // the rear wheel when a runs into b and the front wheel otherwise.
        if (c.front_runner_is_a) {
            // A's front wheel ball touches B's rear tyre.
            set_part_shape(&behind->front_wheel_shape, ball());
            gap = m.rear.torus_radius + m.rear.tube_radius + 0.1f;
        } else {
            // B's front tyre touches A's rear wheel ball.
            set_part_shape(&ahead->rear_wheel_shape, ball());
            gap = m.front.torus_radius + m.front.tube_radius + 0.1f;
        }
        nose_to_tail(gap);
        set_speed(ahead, c.speed_ahead);
        set_speed(behind, c.speed_behind);
        ahead->crash_timer = c.ahead_crash_timer;
        contact_set_current_tick(60);
        int hits = c.front_runner_is_a ? contact_bike_bike(behind, ahead, 0) : contact_bike_bike(ahead, behind, 0);
        EXPECT_EQ(hits, c.front_runner_is_a ? CONTACT_PART_REAR_WHEEL : CONTACT_PART_FRONT_WHEEL) << c.name;
        EXPECT_EQ(ahead->bump, c.bump_ahead) << c.name;
        EXPECT_EQ(behind->bump, c.bump_behind) << c.name;
    }
}

TEST_F(BikeBump, DetectOnlyFlagStillStampsBothBikes)
{
    make_pair();
    set_part_shape(&a->rear_wheel_shape, ball());
    const BikeModel& m = a->model;
    nose_to_tail(m.front.torus_radius + m.front.tube_radius + 0.1f);
    // Non-zero entries on both bikes, so that the clearing done by a touch can be seen.
    a->recent_lines[2] = 9;
    b->recent_lines[0] = 4;
    contact_set_current_tick(70);
    // B's front end on A's rear wheel is only detected.
    EXPECT_EQ(contact_bike_bike(a, b, 1), CONTACT_PART_FRONT_WHEEL);
    EXPECT_TRUE(recorded_contacts().empty());
    for (Bike* bike : {a, b}) {
        EXPECT_EQ(bike->last_contact_tick, 70);
        for (int id : bike->recent_lines)
            EXPECT_EQ(id, 0);
    }
    // Without the flag the same touch is a joint.
    contact_set_current_tick(71);
    // The tick has moved on to 71, so the stamp from the detected touch at 70 no longer turns this
    // pair into a push.
    EXPECT_EQ(contact_bike_bike(a, b, 0), CONTACT_PART_FRONT_WHEEL);
    EXPECT_EQ(recorded_contacts().size(), 1u);

    // Apart: nothing touched, nothing stamped.
    bike_translate(b, 0, 0, 5);
    // A tick later than the last stamp, so that a stamp set without a touch would show.
    contact_set_current_tick(72);
    EXPECT_EQ(contact_bike_bike(a, b, 0), 0);
    EXPECT_EQ(a->last_contact_tick, 71);
}

// The attachment points are given relative to the bodies: (0, 1, 0) on a, and b's own centre at
// (3, 4, 0). The gap is then (3, 3, 0), about 4.24 long. A leash of 5 is slack and makes no
// contact, while one of 2 is overstretched by about 2.24, which becomes the contact depth.
TEST_F(ContactWorld, LeashPullsAlongTheGapItself)
{
    dBodyID a = dBodyCreate(world), b = dBodyCreate(world);
    dBodySetPosition(b, 3, 4, 0);
    const float pa[3] = {0, 1, 0}, pb[3] = {0, 0, 0};
    contact_leash(a, pa, b, pb, 5.0f);
    EXPECT_TRUE(recorded_contacts().empty());
    contact_leash(a, pa, b, pb, 2.0f);
    ASSERT_EQ(recorded_contacts().size(), 1u);
    const RecordedContact& r = recorded_contacts()[0];
    EXPECT_EQ(r.body1, a);
    EXPECT_EQ(r.body2, b);
    EXPECT_EQ(r.contact.surface.mode, dContactSoftERP | dContactSoftCFM);
    EXPECT_EQ(r.contact.surface.mu, 0.0);
    EXPECT_EQ(r.contact.geom.pos[1], 1.0);
    // The normal is the whole gap from a's point to b's, with its length left in.
    EXPECT_EQ(r.contact.geom.normal[0], 3.0);  // not unit length
    EXPECT_EQ(r.contact.geom.normal[1], 3.0);
    EXPECT_NEAR(r.contact.geom.depth, std::sqrt(18.0) - 2.0, 1e-6);
    expect_soft(r.contact, 5000, 500);
}

}  // namespace
