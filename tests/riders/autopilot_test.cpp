#include "riders/autopilot.h"

#include "contact_world.h"
#include "race/timing.h"
#include "riders/bike_step.h"
#include "riders/collide.h"
#include "riders/rider_race.h"
#include "riders/route.h"
#include "riders/steering.h"
#include "support/upright_bike.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(AutopilotPersonality, Table)
{
    struct Row {
        const char* name;
        int near_type, far_type;
        float gap, min, max;
    };
    const Row rows[AUTOPILOT_PERSONALITIES] = {
        {"empty", 0, 0, 0, 0, 0},     {"kilo", 0, 0, 1, 0.2f, 0.4f},    {"tango", 2, 1, 10, 0.2f, 0.4f},
        {"delta", 1, 0, 10, 0, 0.1f}, {"tester", 3, 3, 1, 0.2f, 0.4f},
    };
    for (int i = 0; i < AUTOPILOT_PERSONALITIES; i++) {
        const Personality& p = autopilot_personalities[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(p.name, rows[i].name);
        EXPECT_EQ(p.near_type, rows[i].near_type);
        EXPECT_EQ(p.far_type, rows[i].far_type);
        EXPECT_FLOAT_EQ(p.gap, rows[i].gap);
        EXPECT_FLOAT_EQ(p.reaction_min, rows[i].min);
        EXPECT_FLOAT_EQ(p.reaction_max, rows[i].max);
    }
}

TEST(AutopilotPersonality, ByName)
{
    // "empty" is never matched by name: like any unknown name it gives row 1.
    const std::pair<const char*, int> cases[] = {{"kilo", 1}, {"tango", 2}, {"delta", 3}, {"tester", 4},
                                                 {"empty", 1}, {"Tango", 1}, {"", 1},     {"delta ", 1}};
    for (const auto& c : cases) {
        Bike bike;
        std::memset(&bike, 0, sizeof bike);
        bike.personality = 7;
        autopilot_set_personality(&bike, c.first);
        EXPECT_EQ(bike.personality, c.second) << "'" << c.first << "'";
    }
}

LinePoint pt(float x, float z, float speed = 30) { return LinePoint{x, 0, z, speed, 0}; }

TEST(AutopilotTurnRadius, Arcs)
{
    struct Case {
        float x, f, a, radius;
    };
    const Case cases[] = {
        {5, 0, 100, 10},       // abreast: the tightest turn toward it
        {-5, -3, 100, -10},    // behind to the left
        {0, -1, 100, 10},      // behind: 0 counts as right
        // Riding straight (a = 0) the target is pushed out to three times its offset.
        {10, 10, 0, 30},
        {-10, 10, 0, -30},
        {0, 10, 0, 4.5e8f},    // straight ahead: |x'| raised to 10^-6
        // A target on the current turn's circle keeps its radius.
        {20, 20, 20, 20},
    };
    for (const Case& c : cases) {
        float r = autopilot_turn_radius(c.x, c.f, c.a);
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_NEAR(r, c.radius, std::fabs(c.radius) * 1e-3f) << c.x << " " << c.f << " " << c.a;
    }
}

TEST(RouteCircle, Centres)
{
    struct Case {
        LinePoint a, b, c;
        float x, z;
    };
    const Case cases[] = {
        // A quarter of the circle of radius 10 about the origin.
        {pt(10, 0), pt(7.0710678f, 7.0710678f), pt(0, 10), 0, 0},
        {pt(5, 0), pt(0, 5), pt(-5, 0), 0, 0},
        // Collinear along -z: the far point on the bisector, 10^6 x (D.z, -D.x) from the middle.
        {pt(0, 0), pt(0, -1), pt(0, -2), -1e6f, -0.5f},
    };
    for (const Case& c : cases) {
        LinePoint o = lines_circle_center(&c.a, &c.b, &c.c);
        EXPECT_NEAR(o.x, c.x, std::fabs(c.x) * 1e-5f + 1e-3f);
        EXPECT_NEAR(o.z, c.z, std::fabs(c.z) * 1e-5f + 1e-3f);
    }
}

LineSlot slot_of(std::vector<LinePoint>* keep, std::vector<LinePoint> points, int runs, int failures,
                 int own_sum, int id)
{
    *keep = std::move(points);
    LineSlot s;
    std::memset(&s, 0, sizeof s);
    s.points = keep->data();
    s.count = (int)keep->size();
    s.runs = runs;
    s.failures = failures;
    s.own_sum = own_sum;
    s.id = id;
    return s;
}

TEST(RouteCost, ByType)
{
    struct Case {
        int runs, failures, own_sum, type, cost;
    };
    const Case cases[] = {
        {5, 0, 500, 0, 100},  {4, 0, 400, 0, ROUTE_UNUSABLE}, {5, 5, 500, 0, 420},
        {5, 5, 500, 1, 465},  {4, 0, 400, 1, ROUTE_UNUSABLE}, {1, 1, 100, 2, 740},
        {0, 1, 0, 2, ROUTE_UNUSABLE},                         {0, 0, 0, 3, 0},
        {1, 0, 0, 3, 5000},   {1, 1, 0, 3, 7000},             {1, 5, 0, 3, 100000},
        {0, 0, 0, 9, 0},
    };
    for (const Case& c : cases) {
        std::vector<LinePoint> pts;
        LineSlot s = slot_of(&pts, {pt(0, 0)}, c.runs, c.failures, c.own_sum, 1);
        EXPECT_EQ(route_line_cost(&s, c.type), c.cost) << c.runs << " " << c.failures << " type " << c.type;
    }
}

TEST(RouteConnect, Continuation)
{
    std::vector<LinePoint> a, b;
    // A straight line along -z ending at (0, -2): its circle is 10^6 ft away.
    LineSlot first = slot_of(&a, {pt(0, 0), pt(0, -1), pt(0, -2)}, 5, 0, 100, 1);
    struct Case {
        std::vector<LinePoint> next;
        int connects;
    };
    const Case cases[] = {
        {{pt(0, -3), pt(0, -4)}, 1},
        {{pt(2, -3), pt(2, -4)}, 1},
        {{pt(3, -3), pt(3, -4)}, 0},          // off the continuation by more than 2.5 ft
        {{pt(0, -3), pt(3, -4)}, 0},          // heading away by 3 ft
        {{pt(0, -3, 10), pt(0, -4, 10)}, 0},  // 20 ft/s slower
        {{pt(0, -3)}, 0},                     // one point cannot follow
    };
    for (const Case& c : cases) {
        LineSlot second = slot_of(&b, c.next, 5, 0, 100, 2);
        EXPECT_EQ(route_connects(&first, &second), c.connects) << c.next[0].x << " " << c.next.back().x;
    }
    LineSlot short_line = slot_of(&a, {pt(0, 0), pt(0, -1)}, 5, 0, 100, 1);
    LineSlot next = slot_of(&b, {pt(0, -3), pt(0, -4)}, 5, 0, 100, 2);
    EXPECT_EQ(route_connects(&short_line, &next), 0);
}

// A store of up to two sections of empty slots, filled slot by slot.
struct TwoSectionStore {
    std::vector<std::vector<LinePoint>> keep;
    std::vector<LineSlot> slots;
    LineStore store;
    TwoSectionStore() : keep(2 * LINES_SLOTS), slots(2 * LINES_SLOTS)
    {
        for (LineSlot& s : slots)
            std::memset(&s, 0, sizeof s);
        store.sections = 2;
        store.slots = slots.data();
    }
    void set(int section, int slot, std::vector<LinePoint> points, int runs, int failures, int own_sum, int id)
    {
        slots[section * LINES_SLOTS + slot] =
            slot_of(&keep[section * LINES_SLOTS + slot], std::move(points), runs, failures, own_sum, id);
    }
};

// Points along x = x0 from z0 in steps of -1 ft: a straight line connects to any line that
// starts on its continuation (within 2.5 ft of the same x).
std::vector<LinePoint> straight(float x0, float z0, int n, float speed = 30)
{
    std::vector<LinePoint> p;
    for (int i = 0; i < n; i++)
        p.push_back(pt(x0, z0 - i, speed));
    return p;
}

TEST(RoutePlan, CheapestConnectedChain)
{
    // One lap section folding onto itself (SF 0, SL 1): each straight line continues into
    // itself, slot 0 (id 11) on x = 0, slot 2 (id 13) on x = 10 and faster; they do not chain
    // into each other.
    struct Case {
        int slow_runs, fast_runs, type;
        int32_t expected, lap;
    };
    const Case cases[] = {
        {5, 5, 0, 13, 100},           // both usable: the fast line
        {5, 4, 0, 11, 300},           // the fast line has too few runs for type 0
        {5, 4, 1, 11, 300},
        {5, 1, 2, 0, 100},            // type 2 rides a line of one run, but the table holds
                                      // only lines of more than 4 runs
        {4, 4, 0, 0, ROUTE_UNUSABLE}, // nothing usable: the lowest slot
    };
    for (const Case& c : cases) {
        TwoSectionStore s;
        s.store.sections = 1;
        s.set(0, 0, straight(0, 0, 3), c.slow_runs, 0, 300 * c.slow_runs, 11);
        s.set(0, 2, straight(10, 0, 3), c.fast_runs, 0, 100 * c.fast_runs, 13);
        int32_t table[1] = {-1};
        int32_t first = -1, lap = -1;
        lines_plan_route(table, &s.store, 0, 1, c.type, &first, &lap);
        EXPECT_EQ(table[0], c.expected) << c.slow_runs << " " << c.fast_runs << " type " << c.type;
        EXPECT_EQ(lap, c.lap) << c.slow_runs << " " << c.fast_runs << " type " << c.type;
    }
}

TEST(RoutePlan, TwoSectionLapWalksBack)
{
    // Only the x = 0 lines chain round the lap; the cheap x = 20 line of section 0 has no
    // successor and section 1's x = 30 line no predecessor.
    TwoSectionStore s;
    s.set(0, 0, straight(0, 0, 3), 5, 0, 500, 21);
    s.set(0, 1, straight(20, 0, 3), 5, 0, 100, 22);  // cheap, but nothing follows it
    s.set(1, 0, straight(30, -3, 3), 5, 0, 100, 31); // follows nothing
    s.set(1, 1, straight(0, -3, 3), 5, 0, 500, 32);
    int32_t table[2] = {-1, -1};
    int32_t first = -1, lap = -1;
    lines_plan_route(table, &s.store, 0, 2, 0, &first, &lap);
    EXPECT_EQ(table[0], 21);
    EXPECT_EQ(table[1], 32);
    EXPECT_EQ(lap, 200);
}

}  // namespace

namespace {

int field_tick = 0;
const TimingLayout* field_layout = nullptr;
int field_current_tick() { return field_tick; }
int field_start = 0;
int field_start_tick() { return field_start; }
int field_five_seconds() { return 640; }
int field_final_lap() { return 1000000; }
const TimingLayout* field_race_layout() { return field_layout; }
int field_leader(int* gates)
{
    *gates = 0;
    return -1;
}

// A robot on a flat field of 256 x 256 ft under gravity, run as the race tick runs it:
// ground contacts, world step, the auto pilot, then the per-rider step.
class AutopilotField : public ContactWorld {
protected:
    static constexpr int big_level = 6;
    Bike* bike = nullptr;
    TimingLayout layout;

    void SetUp() override
    {
        ContactWorld::SetUp();
        make_flat_field(big_level);
        contact_recorder = nullptr;
        dWorldSetGravity(world, 0, -32, 0);
        std::memset(&layout, 0, sizeof layout);
        field_tick = 0;
        field_start = 0;
        field_layout = &layout;
        rider_race.tick = field_current_tick;
        rider_race.start_tick = field_start_tick;
        rider_race.five_seconds = field_five_seconds;
        rider_race.final_lap = field_final_lap;
        rider_race.layout = field_race_layout;
        rider_race.leader = field_leader;
    }
    void TearDown() override
    {
        bike_destroy(bike);
        rider_race_clear();
        field_layout = nullptr;
        contact_set_current_tick(0);
        ContactWorld::TearDown();
    }
    // An upright robot facing -z with its lowest tyre point on the ground at (x, z).
    Bike* place(float x = 128, float z = 200)
    {
        bike = upright_bike_create(world, "crf450(2011)", 0, "1", x, 0, z);
        autopilot_set_personality(bike, "kilo");
        return bike;
    }
    // One checkpoint, the only gate of the first lap and of every lap.
    void one_gate(float x, float z)
    {
        layout.checkpoint_count = 1;
        layout.checkpoints[0].centre[0] = x;
        layout.checkpoints[0].centre[2] = z;
        layout.checkpoints[0].direction[2] = -1;
        layout.checkpoints[0].radius = 10;
        layout.gates[0] = 0;
        layout.gates[1] = 0;
        layout.first_lap_gates = 1;
        layout.lap_gates = 1;
    }
    void tick()
    {
        contact_set_current_tick(field_tick);
        contact_bike_ground(bike);
        step();
        autopilot_step(bike);
        bike_step(bike, 1);
        field_tick++;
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
    // Angle from the frame's heading to the point, positive when the point is to the left.
    float bearing_to(float x, float z) const
    {
        dVector3 f;
        dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, f);
        const dReal* p = frame_pos();
        float h = (float)std::atan2(-f[0], -f[2]);
        float b = (float)std::atan2(-(x - p[0]), -(z - p[2]));
        float d = b - h;
        while (d > (float)M_PI)
            d -= 2 * (float)M_PI;
        while (d < -(float)M_PI)
            d += 2 * (float)M_PI;
        return d;
    }
    void add_line_point(float x, float z, float speed)
    {
        LinePoint p = {x, 0, z, speed, 0};
        dynarray_append(&bike->line, &p);
    }
};

// Without a line the robot stands with both brakes on. Only a stopped, fallen bike is turned
// toward the next checkpoint (by the balance assist), so an upright one keeps its heading.
TEST_F(AutopilotField, WithoutLinesTheRobotHoldsBeforeItsNextCheckpoint)
{
    struct Case {
        float x, z; // the checkpoint
    };
    const Case cases[] = {{80, 160}, {176, 160}, {128, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        bike_destroy(bike);
        place();
        one_gate(c.x, c.z);
        float before = std::fabs(bearing_to(c.x, c.z));
        float start[3] = {(float)frame_pos()[0], 0, (float)frame_pos()[2]};
        for (int i = 0; i < 3 * 128; i++) {
            tick();
            ASSERT_TRUE(finite()) << "tick " << i;
        }
        // No line: the controls hold the bike with both brakes.
        EXPECT_EQ(bike->controls.throttle, 0.0f);
        EXPECT_EQ(bike->controls.front_brake, 1.0f);
        EXPECT_EQ(bike->controls.rear_brake, 1.0f);
        EXPECT_NEAR(std::fabs(bearing_to(c.x, c.z)), before, 0.05f);
        EXPECT_EQ(bike->line.count, 0);
        float dx = (float)frame_pos()[0] - start[0], dz = (float)frame_pos()[2] - start[2];
        EXPECT_LT(dx * dx + dz * dz, 4.0f * 4.0f) << "a held robot stays near its place";
    }
}

TEST_F(AutopilotField, FollowsALineTowardItsPoints)
{
    place();
    // A line straight ahead at 20 ft/s for 100 ft.
    for (int k = 0; k < 40; k++)
        add_line_point(128, 195 - 2.5f * k, 20);
    bike->line_point = 1;
    bike->section = 1; // the first pick is behind it
    field_tick = 6 * 128; // past the start procedure
    bike->advance_tick = field_tick;
    float z0 = (float)frame_pos()[2];
    for (int i = 0; i < 4 * 128; i++) {
        tick();
        ASSERT_TRUE(finite()) << "tick " << i;
    }
    EXPECT_LT((float)frame_pos()[2], z0 - 20) << "it rode along the line";
    EXPECT_LT(std::fabs((float)frame_pos()[0] - 128), 6.0f);
}

TEST_F(AutopilotField, FinishingSlowsTheRestOfTheLine)
{
    place(128, 200);
    // Points every 5 ft from z 210 past the rider (facing -z) to z 150; the frame body sits
    // between the points at z 200 and 195, so the line position lies between 2 and 3.
    for (int k = 0; k < 13; k++)
        add_line_point(128, 210 - 5.0f * k, k == 12 ? -40.0f : 40.0f);
    bike->line_point = 5;
    float position = autopilot_line_position(bike);
    ASSERT_GE(position, 2.0f);
    ASSERT_LT(position, 3.0f);
    autopilot_finish_line(bike);
    const int n = 13, i = 2;
    for (int j = 0; j < n; j++) {
        float base = j == 12 ? -40.0f : 40.0f;
        float expected = j < i ? base : base * (0.25f + 0.75f * (float)(n - j) / (float)(n - i));
        EXPECT_FLOAT_EQ(((LinePoint*)dynarray_at(&bike->line, j))->speed, expected) << "point " << j;
    }
}

TEST_F(AutopilotField, PedalsOnTheGround)
{
    place();
    for (int i = 0; i < 64; i++)
        tick(); // settles onto both wheels (no line: held)
    ASSERT_GT(bike->wheels[1].depth, 0.0f);
    struct Case {
        float s, t, throttle, brake;
    };
    const Case cases[] = {
        {0, 20, 1, 0}, {19.5f, 20, 0.5f, 0}, {20, 20, 0, 0}, {20.5f, 20, 0, 0.5f}, {30, 20, 0, 1},
    };
    for (const Case& c : cases) {
        autopilot_pedals(bike, c.s, c.t);
        EXPECT_FLOAT_EQ(bike->controls.throttle, c.throttle) << c.s << " toward " << c.t;
        EXPECT_FLOAT_EQ(bike->controls.front_brake, c.brake) << c.s << " toward " << c.t;
        EXPECT_FLOAT_EQ(bike->controls.rear_brake, c.brake) << c.s << " toward " << c.t;
    }
}

TEST_F(AutopilotField, StartGate)
{
    place();
    for (int k = 0; k < 40; k++)
        add_line_point(128, 195 - 2.5f * k, 20);
    bike->line_point = 1;
    bike->section = 1;
    field_start = 6 * 128;
    const float kilo_min = 0.2f, kilo_max = 0.4f;
    int released = -1, full = -1, blips = 0;
    float last_throttle = 0;
    for (field_tick = 0; field_tick < field_start + 128; field_tick++) {
        autopilot_step(bike);
        const BikeControls& c = bike->controls;
        if (field_tick < field_start) {
            // Held in the gate: first gear, clutch out, both brakes.
            ASSERT_EQ(bike->gear, bike->model.gears[1] > 0 ? 1 : 0) << field_tick;
            ASSERT_EQ(c.clutch, 0.0f) << field_tick;
            ASSERT_EQ(c.front_brake, 1.0f) << field_tick;
            ASSERT_EQ(c.rear_brake, 1.0f) << field_tick;
            if (field_tick < 640 && c.throttle == 1 && last_throttle == 0)
                blips++;
        } else {
            if (released < 0 && c.clutch > 0)
                released = field_tick;
            if (full < 0 && c.clutch >= 1)
                full = field_tick;
        }
        last_throttle = c.throttle;
    }
    EXPECT_GT(blips, 0) << "the engine is blipped in the gate";
    ASSERT_GE(released, 0);
    float reaction = (released - field_start) / 128.0f;
    EXPECT_GE(reaction, kilo_min);
    EXPECT_LE(reaction, kilo_max + 1.0f / 128);
    ASSERT_GE(full, 0);
    EXPECT_NEAR((full - released) / 128.0f, 0.25f, 2.0f / 128);
}

TEST_F(AutopilotField, FirstPickTakesTheLineStartingNearest)
{
    // Two lap sections; the robot at (128, 200) facing -z picks among section 0's lines by how
    // near their first points lie (the planned route gives no bonus in the first 40 s).
    struct Case {
        float start_a, start_b; // z of the first points of slots 0 (id 1) and 1 (id 2), x 128
        int32_t id;
    };
    const Case cases[] = {{190, 60, 1}, {60, 190, 2}, {195, 150, 1}, {150, 195, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_a << " " << c.start_b);
        bike_destroy(bike);
        place();
        one_gate(128, 0);
        TwoSectionStore store;
        store.set(0, 0, straight(128, c.start_a, 30), 5, 0, 500, 1);
        store.set(0, 1, straight(128, c.start_b, 30), 5, 0, 500, 2);
        store.set(1, 0, straight(128, c.start_a - 40, 30), 5, 0, 500, 3);
        int32_t tables[3 * 2] = {};
        layout.line_store = &store.store;
        layout.route_tables = tables;
        layout.first_lap_sections = 0;
        layout.lap_sections = 2;
        autopilot_step(bike);
        EXPECT_EQ(bike->recent_lines[0], c.id);
        EXPECT_EQ(bike->section, 1);
        // Five copies of the first point lead in, then the picked line; the lead-in between
        // them is bent into a curve from the rider to the line's start.
        float z0 = c.id == 1 ? c.start_a : c.start_b;
        float zr = (float)frame_pos()[2];
        ASSERT_EQ(bike->line.count, 5 + 30);
        EXPECT_FLOAT_EQ(((LinePoint*)dynarray_at(&bike->line, 0))->z, z0);
        EXPECT_FLOAT_EQ(((LinePoint*)dynarray_at(&bike->line, 5))->z, z0);
        for (int k = 1; k < 5; k++) {
            float z = ((LinePoint*)dynarray_at(&bike->line, k))->z;
            EXPECT_TRUE(std::isfinite(z));
            EXPECT_GE(z, std::min(zr, z0) - 1) << k;
            EXPECT_LE(z, std::max(zr, z0) + 1) << k;
        }
        EXPECT_FLOAT_EQ(((LinePoint*)dynarray_at(&bike->line, 34))->z, z0 - 29);
        layout.line_store = nullptr;
        layout.route_tables = nullptr;
    }
}

}  // namespace
