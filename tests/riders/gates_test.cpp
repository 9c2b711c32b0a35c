#include "riders/gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/stream.h"
#include "race/timing.h"
#include "riders/bike.h"
#include "riders/rider_race.h"
#include "riders_data.h"

static const std::string& gates_data = riders_data_dir();

namespace {

class OdeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { dInitODE2(0); }
    void TearDown() override { dCloseODE(); }
};

const ::testing::Environment* const ode_environment = ::testing::AddGlobalTestEnvironment(new OdeEnvironment);

// The race the riders see in these tests.
struct TestRace {
    const TimingLayout* layout;
    int tick, start_tick, final_lap;
    int leader_slot, leader_gates; // -1 = empty standings
    Bike* bikes[4];
    int kinds[4];
    int updates; // standings updates asked for
};
TestRace race;

const TimingLayout* race_layout() { return race.layout; }
int race_tick() { return race.tick; }
int race_start_tick() { return race.start_tick; }
int race_five_seconds() { return 640; }
int race_final_lap() { return race.final_lap; }
Bike* race_slot_bike(int slot) { return slot >= 0 && slot < 4 ? race.bikes[slot] : nullptr; }
int race_kind(int slot) { return slot >= 0 && slot < 4 ? race.kinds[slot] : 1; }
int race_leader(int* gates)
{
    *gates = race.leader_slot < 0 ? 0 : race.leader_gates;
    return race.leader_slot;
}
void race_update() { race.updates++; }

// Three first-lap gates (sections end at entries 0 and 2), then laps of four (sections end at
// entries 3, 5 and 6): SF = 2, SL = 3.
TimingLayout three_and_four()
{
    TimingLayout l = {};
    l.checkpoint_count = 7;
    const int gates[7] = {0, GATE_NO_SWITCH + 1, 2, 3, GATE_NO_SWITCH + 4, 5, 6};
    memcpy(l.gates, gates, sizeof gates);
    l.first_lap_gates = 3;
    l.lap_gates = 4;
    l.first_lap_sections = 2;
    l.lap_sections = 3;
    for (int i = 0; i < 7; i++) {
        l.checkpoints[i].centre[0] = 100.0f * (float)i;
        l.checkpoints[i].direction[0] = 1;
        l.checkpoints[i].radius = 10;
    }
    return l;
}

// A rider record holding only what the gate lists use: the gate list, the flags and a front
// wheel body.
struct GateRider {
    Bike* bike;
    explicit GateRider(dWorldID world, int slot = 0)
    {
        bike = new Bike();
        bike->slot = slot;
        bike->bodies[BIKE_FRONT_WHEEL] = dBodyCreate(world);
    }
    ~GateRider()
    {
        dynarray_free(&bike->gates.ticks);
        delete bike;
    }
    void at(float x, float z) { dBodySetPosition(bike->bodies[BIKE_FRONT_WHEEL], x, 0.5, z); }
    // Gives the rider n passed gates with ticks 100, 200, ... (-1 where missed).
    void passed(int n, const std::vector<int>& missed = {})
    {
        for (int i = 0; i < n; i++)
            gates_set_tick(bike, i, 100 * (i + 1));
        for (int i : missed)
            gates_set_tick(bike, i, -1);
        bike->gates.passed = n;
    }
};

class Gates : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    TimingLayout layout = three_and_four();
    void SetUp() override
    {
        world = dWorldCreate();
        race = TestRace();
        race.layout = &layout;
        race.leader_slot = -1;
        race.final_lap = 1000000;
        rider_race = {race_layout, race_tick,  race_start_tick, race_five_seconds, race_final_lap,
                      race_slot_bike, race_kind, race_leader,     race_update, [] { return 0; }, [](int) { return -1; }};
    }
    void TearDown() override
    {
        rider_race_clear();
        dWorldDestroy(world);
    }
};

TEST_F(Gates, LapsCompleted)
{
    GateRider r(world);
    const int cases[][2] = {{0, 0}, {2, 0}, {3, 1}, {6, 1}, {7, 2}, {10, 2}, {11, 3}};
    for (const auto& c : cases) {
        r.bike->gates.passed = c[0];
        EXPECT_EQ(gates_laps_completed(r.bike), c[1]) << c[0] << " gates";
    }
}

TEST_F(Gates, LapTimes)
{
    GateRider r(world);
    race.start_tick = 40;
    r.passed(11); // gate i at tick 100 (i + 1)
    // Lap 1 from the start to gate 2, lap 2 from gate 2 to gate 6, lap 3 from gate 6 to gate 10.
    EXPECT_FLOAT_EQ(gates_lap_time(r.bike, 1), (300 - 40) / 128.0f);
    EXPECT_FLOAT_EQ(gates_lap_time(r.bike, 2), 400 / 128.0f);
    EXPECT_FLOAT_EQ(gates_lap_time(r.bike, 3), 400 / 128.0f);
    EXPECT_FLOAT_EQ(gates_lap_time(r.bike, -1), gates_lap_time(r.bike, 3));
    EXPECT_EQ(gates_lap_time(r.bike, 0), 0);
    EXPECT_EQ(gates_lap_time(r.bike, 4), 0);

    // A skipped lap end leaves both laps it bounds without a time; gates inside a lap do not.
    gates_set_tick(r.bike, 6, -1);
    gates_set_tick(r.bike, 8, -1);
    EXPECT_EQ(gates_lap_time(r.bike, 2), 0);
    EXPECT_EQ(gates_lap_time(r.bike, 3), 0);
    EXPECT_FLOAT_EQ(gates_lap_time(r.bike, 1), (300 - 40) / 128.0f);
}

TEST_F(Gates, TickListGrowsWithMissedGates)
{
    GateRider r(world);
    EXPECT_EQ(gates_tick_at(r.bike, 0), -1);
    gates_set_tick(r.bike, 20, 77);
    EXPECT_EQ(r.bike->gates.ticks.count, 21);
    EXPECT_GE(r.bike->gates.ticks.capacity, 21);
    EXPECT_EQ(gates_tick_at(r.bike, 20), 77);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(gates_tick_at(r.bike, i), -1) << i;
    EXPECT_EQ(gates_tick_at(r.bike, -1), -1);
    EXPECT_EQ(gates_tick_at(r.bike, 21), -1);
    EXPECT_EQ(gates_count(r.bike), 0); // gates passed is not the list's business here
    gates_set_tick(r.bike, -5, 9);
    EXPECT_EQ(r.bike->gates.ticks.count, 21);
    gates_set_tick(r.bike, 3, 12);
    EXPECT_EQ(gates_tick_at(r.bike, 3), 12);
    EXPECT_EQ(r.bike->gates.ticks.count, 21);
}

TEST_F(Gates, Truncate)
{
    struct Case {
        int passed, finished, n;
        int finished_after, count_after, passed_after;
    };
    const Case cases[] = {
        {8, 1, 5, 0, 5, 5},   // rewinding below the finish clears it
        {5, 1, 5, 1, 5, 5},   // rewinding to where it is keeps it
        {5, 1, 9, 1, 5, 9},   // a larger n moves gates passed but adds no ticks
        {5, 0, 0, 0, 0, 0},
        {5, 1, -1, 0, 0, 0},  // a negative n is 0, never a negative list count
    };
    for (const Case& c : cases) {
        GateRider r(world);
        r.passed(c.passed);
        r.bike->finished = c.finished;
        r.bike->stopped = 2;
        gates_truncate(r.bike, c.n);
        EXPECT_EQ(r.bike->finished, c.finished_after) << c.n;
        EXPECT_EQ(r.bike->gates.ticks.count, c.count_after) << c.n;
        EXPECT_EQ(gates_count(r.bike), c.passed_after) << c.n;
        EXPECT_EQ(r.bike->stopped, 0);
        // The list still grows from where it was cut.
        gates_set_tick(r.bike, c.count_after, 5);
        EXPECT_EQ(gates_tick_at(r.bike, c.count_after), 5);
        if (c.count_after > 0) {
            EXPECT_EQ(gates_tick_at(r.bike, c.count_after - 1), 100 * c.count_after);
        }
    }
}

TEST_F(Gates, SectionsAndTheirFold)
{
    // After n crossings: first-lap entries 0 and 2 end sections 0 and 1; each lap ends three.
    const int after[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3},
                            {5, 3},  {6, 4}, {7, 5}, {8, 6}, {10, 7}, {11, 8}};
    for (const auto& c : after)
        EXPECT_EQ(gates_section_after(c[0]), c[1]) << c[0] << " crossings";
    // Race sections fold onto SF + SL = 5 stored ones.
    const int fold[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {6, 3}, {7, 4}, {8, 2}, {301, 4}};
    for (const auto& c : fold)
        EXPECT_EQ(gates_fold_section(c[0]), c[1]) << "section " << c[0];
    const int lap_end[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {5, 0}, {6, 1}, {10, 1}, {14, 1}, {15, 0}};
    for (const auto& c : lap_end)
        EXPECT_EQ(gates_is_lap_end(c[0]), c[1]) << "gate " << c[0];
    EXPECT_EQ(gates_entry(1), GATE_NO_SWITCH + 1);
    EXPECT_EQ(gates_entry(7), 3);
    EXPECT_EQ(gates_entry(12), GATE_NO_SWITCH + 4);
}

TEST_F(Gates, CheckFinished)
{
    // Final lap 2 ends at gate 3 + 4 - 1 = 6; the leader (slot 1) crossed it at tick 700.
    race.final_lap = 2;
    GateRider leader(world, 1);
    leader.passed(8);
    race.bikes[1] = leader.bike;
    race.leader_slot = 1;
    race.leader_gates = 8;
    struct Case {
        const char* what;
        int passed;
        std::vector<int> missed;
        int reference_gate, reference_tick; // the rider's tick there
        int leader_gates, leader_end_tick;
        int finished;
    };
    const Case cases[] = {
        {"ended its lap with the leader", 7, {}, 6, 700, 8, 700, 1},
        {"ended its lap before the leader ended the race", 8, {}, 6, 650, 8, 700, 0},
        {"lapped, ends lap 1 after the leader", 5, {}, 2, 750, 8, 700, 1},
        {"lapped, ended lap 1 before", 5, {}, 2, 600, 8, 700, 0},
        {"first lap not done: gate 0 counts", 2, {}, 0, 900, 8, 700, 1},
        {"first lap not done, gate 0 missed", 2, {0}, 0, -1, 8, 700, 0},
        {"leader has not ended the race", 7, {}, 6, 700, 6, 700, 0},
        {"leader's end gate missed", 7, {}, 6, 700, 8, -1, 0},
    };
    for (const Case& c : cases) {
        GateRider r(world, 2);
        r.passed(c.passed, c.missed);
        if (c.reference_tick >= 0)
            gates_set_tick(r.bike, c.reference_gate, c.reference_tick);
        gates_set_tick(leader.bike, 6, c.leader_end_tick);
        race.leader_gates = c.leader_gates;
        EXPECT_EQ(gates_check_finished(r.bike), c.finished) << c.what;
        EXPECT_EQ(r.bike->finished, c.finished) << c.what;
    }
    // The flag is sticky, whatever the standings say.
    GateRider done(world, 2);
    done.bike->finished = 1;
    race.leader_slot = -1;
    EXPECT_EQ(gates_check_finished(done.bike), 1);
    // An unknown final lap ends nothing.
    race.final_lap = 1000000;
    race.leader_slot = 1;
    race.leader_gates = 8;
    GateRider r(world, 2);
    r.passed(8);
    EXPECT_EQ(gates_check_finished(r.bike), 0);
}

TEST_F(Gates, UntimedTrackAnswersZero)
{
    static TimingLayout unusable[3];
    unusable[1] = three_and_four();
    unusable[1].lap_gates = 0; // checkpoints but no lap: no lap arithmetic
    unusable[2] = three_and_four();
    unusable[2].checkpoint_count = 0;
    const TimingLayout* const layouts[] = {nullptr, &unusable[0], &unusable[1], &unusable[2]};
    for (const TimingLayout* l : layouts) {
        race.layout = l;
        GateRider r(world);
        r.passed(9);
        race.final_lap = 1;
        race.leader_slot = 0;
        race.leader_gates = 9;
        race.bikes[0] = r.bike;
        EXPECT_EQ(gates_laps_completed(r.bike), 0);
        EXPECT_EQ(gates_lap_time(r.bike, 1), 0);
        EXPECT_EQ(gates_lap_time(r.bike, -1), 0);
        EXPECT_EQ(gates_section_after(9), 0);
        EXPECT_EQ(gates_fold_section(9), 0);
        EXPECT_EQ(gates_check_finished(r.bike), 0);
        // Standing on every checkpoint's centre crosses nothing.
        r.at(0, 0);
        rider_progress_step(r.bike);
        EXPECT_EQ(gates_count(r.bike), 9);
        EXPECT_EQ(race.updates, 0);
    }
}

// One gate, a lap of one gate: the rider's front wheel moves from one point to another in
// steps, one tick each; the gate's tick is the first step inside its half disc.
TEST_F(Gates, CrossingGeometry)
{
    struct Case {
        const char* what;
        float cx, cz, dx, dz, radius; // the checkpoint
        float x0, z0, x1, z1;         // the path, in `steps` equal steps after its start
        int steps;
        int tick; // -1 = never crossed
    };
    const Case cases[] = {
        {"forward through the centre", 0, 0, 1, 0, 4, -5, 0, 5, 0, 10, 5},
        {"forward off centre", 0, 0, 1, 0, 4, -5, 3, 5, 3, 10, 5},
        {"forward, direction not unit", 0, 0, 5, 0, 4, -5, 0, 5, 0, 10, 5},
        {"diagonal gate", 10, 10, 1, 1, 4, 5, 5, 15, 15, 10, 5},
        {"backward: counted on entering the front half", 0, 0, 1, 0, 4, 5, 0, -5, 0, 10, 1},
        {"along the gate line", 0, 0, 1, 0, 4, 0, -8, 0, 8, 16, 4},
        {"beside the gate", 0, 0, 1, 0, 4, -5, 4.5f, 5, 4.5f, 10, -1},
        {"behind it only", 0, 0, 1, 0, 4, -5, 0, -0.5f, 0, 9, -1},
        {"through the end point", 0, 0, 1, 0, 4, -2, 4, 2, 4, 4, 2},
        {"just past the end point", 0, 0, 1, 0, 4, -2, 4.001f, 2, 4.001f, 4, -1},
        {"to the rim in front", 0, 0, 1, 0, 4, 8, 0, 4, 0, 4, 4},
        {"stops short of the rim", 0, 0, 1, 0, 4, 8, 0, 4.01f, 0, 4, -1},
        {"a zero radius needs the centre", 0, 0, 1, 0, 0, -2, 0, 2, 0, 4, 2},
        {"gate on the z axis", 3, 7, 0, -1, 2, 3, 10, 3, 4, 6, 3},
    };
    for (const Case& c : cases) {
        TimingLayout one = {};
        one.checkpoint_count = 1;
        one.checkpoints[0].centre[0] = c.cx;
        one.checkpoints[0].centre[2] = c.cz;
        one.checkpoints[0].direction[0] = c.dx;
        one.checkpoints[0].direction[2] = c.dz;
        one.checkpoints[0].radius = c.radius;
        one.first_lap_gates = one.lap_gates = 1;
        one.first_lap_sections = one.lap_sections = 1;
        one.gates[0] = one.gates[1] = 0;
        race.layout = &one;
        GateRider r(world);
        int tick = -1;
        for (race.tick = 0; race.tick <= c.steps; race.tick++) {
            float t = (float)race.tick / (float)c.steps;
            r.at(c.x0 + (c.x1 - c.x0) * t, c.z0 + (c.z1 - c.z0) * t);
            rider_progress_step(r.bike);
            if (gates_count(r.bike) > 0) {
                tick = gates_tick_at(r.bike, 0);
                break;
            }
        }
        EXPECT_EQ(tick, c.tick) << c.what;
    }
}

// The built "testflat" timing gates, read from the base archive.
class Testflat : public Gates {
protected:
    GateFile* file = nullptr;
    Bike* bike = nullptr;
    int updates_seen = 0;
    void SetUp() override
    {
        Gates::SetUp();
        file = new GateFile();
        static const std::string text = archive_member("testflat/timing_gates");
        ASSERT_FALSE(text.empty());
        std::string path = riders_data_dir() + "/testflat_timing_gates";
        riders_write_file(path, text.c_str());
        Stream* s = stream_open(path.c_str(), "rb");
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(gate_read(s, file), 1);
        stream_close(s);
        race.layout = &file->layout;
        bike = bike_create(world, "crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        race.bikes[0] = bike;
        race.kinds[0] = 0;
    }
    void TearDown() override
    {
        bike_destroy(bike);
        delete file;
        Gates::TearDown();
    }
    static std::string archive_member(const char* name)
    {
        std::string qpk = std::string(KESTREL_BUILD_DIR) + "/zzzz.qpk";
        FILE* f = fopen(qpk.c_str(), "rb");
        if (!f)
            return "";
        fseeko(f, 0, SEEK_END);
        int64_t size = ftello(f);
        fclose(f);
        Stream* s = stream_open(qpk.c_str(), "rb");
        std::vector<ArchiveEntry> entries;
        int ok = s && file_read_archive(s, qpk.c_str(), size, 0, &entries);
        stream_close(s);
        std::string text;
        for (const ArchiveEntry& e : entries) {
            if (ok && strcmp(e.name, name) == 0 && (f = fopen(qpk.c_str(), "rb"))) {
                text.resize((size_t)e.size);
                if (fseeko(f, e.offset, SEEK_SET) != 0 || fread(&text[0], 1, text.size(), f) != text.size())
                    text.clear();
                fclose(f);
            }
            free((void*)e.name); // the entries' names are the caller's
        }
        return text;
    }
    // Puts the front wheel at angle a (degrees, from +x toward +z) on a circle about the
    // ring's centre, then runs one tick of the step.
    void ride(float degrees, float radius = 120)
    {
        const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
        double a = degrees * 3.14159265358979 / 180;
        bike_translate(bike, (float)(256 + radius * cos(a) - p[0]), 0, (float)(256 + radius * sin(a) - p[2]));
        rider_progress_step(bike);
        race.tick++;
    }
    // Rides counter-clockwise from `from` to `to` degrees, one degree a tick. The tests ride
    // half-degree angles, so that no step ends exactly on a gate line.
    void ride_arc(float from, float to, float radius = 120)
    {
        for (float a = from; a <= to; a += 1)
            ride(a, radius);
    }
};

// The checkpoints stand at -45, 0, 45, ... 270 degrees; the finish is gate 7 at -90 degrees.
TEST_F(Testflat, ALapRecordsIncreasingTicks)
{
    race.start_tick = 0;
    ride_arc(-99.5f, 280.5f);
    ASSERT_EQ(gates_count(bike), 8);
    EXPECT_EQ(race.updates, 8);
    int previous = -1;
    for (int i = 0; i < 8; i++) {
        int t = gates_tick_at(bike, i);
        EXPECT_GT(t, previous) << "gate " << i;
        previous = t;
    }
    EXPECT_EQ(gates_laps_completed(bike), 1);
    // Gate 7 (-90 degrees) is crossed on the first step past its line, at 270.5 degrees.
    EXPECT_EQ(gates_tick_at(bike, 7), 370);
    EXPECT_FLOAT_EQ(gates_lap_time(bike, 1), 370 / 128.0f);
    EXPECT_EQ(gates_section_after(8), 4);

    ride_arc(281.5f, 640.5f);
    EXPECT_EQ(gates_count(bike), 16);
    EXPECT_EQ(gates_laps_completed(bike), 2);
    EXPECT_FLOAT_EQ(gates_lap_time(bike, 2), 360 / 128.0f);
    EXPECT_EQ(gates_fold_section(gates_section_after(16)), 4);
    EXPECT_EQ(bike->finished, 0); // the final lap is not known
}

TEST_F(Testflat, StandingInAGateCrossesItOnce)
{
    ride_arc(-59.5f, -44.5f);
    ASSERT_EQ(gates_count(bike), 1);
    int tick = gates_tick_at(bike, 0);
    for (int i = 0; i < 50; i++)
        ride(-44.5f);
    EXPECT_EQ(gates_count(bike), 1);
    EXPECT_EQ(gates_tick_at(bike, 0), tick);
    EXPECT_EQ(race.updates, 1);
}

TEST_F(Testflat, ACutGateStaysMissedUntilRiddenBack)
{
    // Round gate 2 (45 degrees) wide of its half disc, back on the ring for gate 3.
    ride_arc(-59.5f, 30.5f);
    ride_arc(31.5f, 60.5f, 150);
    ride_arc(61.5f, 95.5f);
    ASSERT_EQ(gates_count(bike), 4);
    EXPECT_EQ(gates_tick_at(bike, 2), -1);
    EXPECT_GT(gates_tick_at(bike, 3), gates_tick_at(bike, 1));

    // Back along the ring through gate 2: it gets its tick, and the rider is just after it.
    bike->stopped = 1;
    for (float a = 95.5f; a >= 40; a -= 1)
        ride(a);
    EXPECT_EQ(gates_count(bike), 3);
    EXPECT_GT(gates_tick_at(bike, 2), gates_tick_at(bike, 3));
    // The crossing was made with the stopped state set: the samples of the section the rider
    // was in (section 2 after four gates, even) are spoiled, and the state is cleared.
    EXPECT_EQ(bike->learn_flags, 1);
    EXPECT_EQ(bike->stopped, 0);
}

TEST_F(Testflat, TheLastGateOfALapCannotBeSkipped)
{
    ride_arc(-59.5f, 230.5f);
    ASSERT_EQ(gates_count(bike), 7);
    // Wide round the finish (-90 = 270 degrees), then on through gate 0 of the next lap.
    ride_arc(231.5f, 300.5f, 150);
    ride_arc(301.5f, 330.5f);
    EXPECT_EQ(gates_count(bike), 7);
    EXPECT_EQ(gates_tick_at(bike, 8), -1);
    EXPECT_EQ(gates_laps_completed(bike), 0);
}

TEST_F(Testflat, FinishingTheFinalLap)
{
    race.final_lap = 1;
    race.leader_slot = 0;
    ride_arc(-99.5f, 279.5f);
    race.leader_gates = gates_count(bike);
    ASSERT_EQ(gates_count(bike), 8);
    EXPECT_EQ(bike->finished, 1);
    EXPECT_EQ(gates_check_finished(bike), 1);
    // A finished rider's step does nothing more.
    ride_arc(280.5f, 330.5f);
    EXPECT_EQ(gates_count(bike), 8);
    EXPECT_EQ(race.updates, 8);
}

} // namespace
