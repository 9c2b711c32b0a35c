// Robots riding the built tracks with the shipped lines: whole laps, a field of five, recovery,
// holding a line, and the lines files through the race reset.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_data.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/standings.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/autopilot.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "riders/lines.h"
#include "riders/rider_race.h"
#include "support/file_io.h"
#include "support/race_world.h"

namespace {

const int kTicksPerSecond = 128;

// The world, the links to the race and a track list of one track.
struct RideFixture : ::testing::Test {
    RaceWorld world{"testflat", "track"};
    int codes[RIDER_SLOT_COUNT] = {};
    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        world.open();
        race_link_riders();
        results_link_riders();
        game_run.learning = 0;
    }
    void TearDown() override
    {
        lines_file_name = nullptr;
        game_run.learning = 0;
        world.close();
        rider_race_clear();
    }
    void use_track(const char* folder) { world.folders[0] = folder; }
    // Races until every rider has passed gates gates, at most seconds of race time.
    void ride_until(int gates, int seconds)
    {
        for (int t = 0; t < seconds * kTicksPerSecond; t++) {
            race_tick();
            int done = 1;
            for (int i = 0; i < RIDER_SLOT_COUNT; i++)
                if (game_riders.bike[i] && game_riders.bike[i]->gates.passed < gates)
                    done = 0;
            if (done)
                return;
        }
    }
    int used_slots()
    {
        int used = 0;
        LineStore* store = gate_layout.line_store;
        for (int i = 0; store && i < store->sections * LINES_SLOTS; i++)
            used += store->slots[i].count > 0;
        return used;
    }
};

// The rider completed laps whole laps: every lap's last gate crossed, the crossings in race
// order, and at most missed_per_lap gates of a lap left out (a missed gate has no tick).
void expect_laps(const Bike* bike, int laps, int missed_per_lap, int slot)
{
    int gates = gate_layout.first_lap_gates + (laps - 1) * gate_layout.lap_gates;
    ASSERT_GE(bike->gates.passed, gates) << "slot " << slot;
    EXPECT_GE(gates_laps_completed(bike), laps) << "slot " << slot;
    int last = 0, missed = 0, lap_missed = 0;
    for (int g = 0; g < gates; g++) {
        int tick = gates_tick_at(bike, g);
        if (tick == -1) {
            missed++;
            lap_missed++;
            EXPECT_FALSE(gates_is_lap_end(g)) << "slot " << slot << " missed the lap's end, gate " << g;
        } else {
            EXPECT_GT(tick, last) << "slot " << slot << " gate " << g;
            last = tick;
        }
        if (gates_is_lap_end(g)) {
            EXPECT_LE(lap_missed, missed_per_lap) << "slot " << slot << " lap ending at gate " << g;
            lap_missed = 0;
        }
    }
    ::testing::Test::RecordProperty("missed gates slot " + std::to_string(slot), missed);
}

TEST_F(RideFixture, StartUpRobotRidesThreeLapsOfRabbithill)
{
    use_track("rabbithill");
    // The start-up line-up: no code given, so the first slot becomes a robot riding alone.
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    ASSERT_GT(gate_layout.checkpoint_count, 0);
    ASSERT_GT(used_slots(), 0);
    ASSERT_NE(game_riders.bike[0], nullptr);
    ASSERT_EQ(game_riders.control_kind[0], CONTROL_AUTOPILOT);
    int gates = gate_layout.first_lap_gates + 2 * gate_layout.lap_gates;
    ride_until(gates, 3 * 200);
    expect_laps(game_riders.bike[0], 3, 0, 0);
}

TEST_F(RideFixture, FiveRobotsFinishThreeLaps)
{
#if defined(__SANITIZE_ADDRESS__)
    const int laps = 1; // three laps of five robots take minutes in the sanitised build
#else
    const int laps = 3;
#endif
    use_track("rabbithill");
    for (int i = 0; i < 5; i++)
        codes[i] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, laps, 2), 1);
    int gates = gate_layout.first_lap_gates + (laps - 1) * gate_layout.lap_gates;
    ride_until(gates, 100 + laps * 200);
    for (int i = 0; i < 5; i++) {
        ASSERT_NE(game_riders.bike[i], nullptr);
        // In a field, a robot that falls in the whoops below the hill may cut the gate after
        // them on its way back to its line.
        expect_laps(game_riders.bike[i], laps, 2, i);
    }
}

// Horizontal distance from (x, z) to the polyline of the followed line.
float distance_to_line(const Bike* bike, float x, float z)
{
    float best = 1e30f;
    const LinePoint* p = (const LinePoint*)bike->line.data;
    for (int k = 0; k + 1 < bike->line.count; k++) {
        float ax = p[k].x, az = p[k].z, dx = p[k + 1].x - ax, dz = p[k + 1].z - az;
        float len2 = dx * dx + dz * dz;
        float u = len2 > 0 ? ((x - ax) * dx + (z - az) * dz) / len2 : 0;
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        float ex = ax + u * dx - x, ez = az + u * dz - z;
        best = std::fmin(best, std::sqrt(ex * ex + ez * ez));
    }
    return best;
}

TEST_F(RideFixture, RecoveryBringsARobot25FeetOffItsLineBackWithin19Seconds)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 5, 0), 1);
    Bike* bike = game_riders.bike[0];
    ASSERT_NE(bike, nullptr);
    // Riding round the ring 10 s after the start.
    ride_until(1000, (game_race.start_tick + 10 * kTicksPerSecond) / kTicksPerSecond);
    ASSERT_GE(bike->gates.passed, 1);
    ASSERT_EQ(bike->autopilot_mode, 0);
    // Put down 25 ft outward of the ring, at rest, in recovery.
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    float rx = (float)p[0] - 256, rz = (float)p[2] - 256, r = std::hypot(rx, rz);
    float off = distance_to_line(bike, (float)p[0], (float)p[2]);
    bike_translate(bike, 25 * rx / r, 0.5f, 25 * rz / r);
    for (int b = 0; b < BIKE_BODIES; b++) {
        dBodySetLinearVel(bike->bodies[b], 0, 0, 0);
        dBodySetAngularVel(bike->bodies[b], 0, 0, 0);
    }
    p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    ASSERT_GT(distance_to_line(bike, (float)p[0], (float)p[2]), 25 - off - 1);
    bike->autopilot_mode = 3;
    bike->advance_tick = game_race.tick;
    int back = -1;
    for (int t = 0; t < 19 * kTicksPerSecond && back < 0; t++) {
        race_tick();
        p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        if (bike->autopilot_mode == 0 && distance_to_line(bike, (float)p[0], (float)p[2]) < 4)
            back = t;
    }
    EXPECT_GE(back, 0) << "still off its line after 19 s";
}

// A robot holding a line laid out for it on flat grass: the worst lateral error while it rides
// at the line's speed.
struct LineCase {
    const char* name;
    float radius; // 0 = straight
    float speed;  // ft/s
    float tolerance; // ft
};

TEST_F(RideFixture, HoldsAStraightAndA60FootArc)
{
    const LineCase cases[] = {
        {"straight", 0, 30, 0.75f},
        {"60 ft arc", 60, 25, 2.5f},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(race_reset(codes, 0, 0, 0, 5, 0), 1);
        Bike* bike = game_riders.bike[0];
        ASSERT_NE(bike, nullptr);
        // Past the start procedure, with a gate passed so that the robot reads its line ahead.
        game_race.tick = game_race.start_tick + 6 * kTicksPerSecond;
        gates_set_tick(bike, 0, 1);
        bike->gates.passed = 1;
        // Straight: along +x on the grass south of the ring. Arc: round the field's centre,
        // anticlockwise from its south point, inside the ring.
        float x0 = c.radius > 0 ? 256 : 30, z0 = c.radius > 0 ? 256 - c.radius : 40;
        int personality = bike->personality;
        race_place_bike(bike, x0, z0, -(float)M_PI / 2); // facing +x; the reset clears the robot
        bike->personality = personality;
        bike->gear = 1;
        bike->line.count = 0;
        float step = c.speed * 0.25f;
        for (int k = 0; k < 160; k++) {
            float s = k * step, x, z;
            if (c.radius > 0) {
                float a = s / c.radius - (float)M_PI / 2;
                x = 256 + c.radius * std::cos(a);
                z = 256 + c.radius * std::sin(a);
            } else {
                x = x0 + s;
                z = z0;
            }
            LinePoint lp = {x, 2.5f, z, c.speed, 0};
            dynarray_append(&bike->line, &lp);
        }
        bike->line_point = 1;
        bike->advance_tick = game_race.tick;
        bike->section = 1000; // no line is picked onto this one
        float worst = 0;
        int settled = game_race.tick + 7 * kTicksPerSecond, end = game_race.tick + 15 * kTicksPerSecond;
        while (game_race.tick < end) {
            race_tick();
            ASSERT_EQ(bike->crash_timer, 0) << "fell at tick " << game_race.tick;
            if (game_race.tick < settled)
                continue;
            const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
            float error = c.radius > 0 ? std::fabs(std::hypot((float)p[0] - 256, (float)p[2] - 256) - c.radius)
                                       : std::fabs((float)p[2] - z0);
            worst = std::fmax(worst, error);
        }
        const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
        float speed = std::sqrt((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        EXPECT_NEAR(speed, c.speed, 0.2f * c.speed);
        EXPECT_LT(worst, c.tolerance) << "worst lateral error " << worst << " ft";
        RecordProperty(std::string(c.name) + " error", std::to_string(worst));
    }
}

TEST_F(RideFixture, ResetLoadsTheTracksLinesFile)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 1), 1);
    ASSERT_NE(gate_layout.line_store, nullptr);
    EXPECT_STREQ(lines_file_name, "lines_amateur");
    // Every stored section of testflat has a shipped line, and every loaded line an id.
    for (int s = 0; s < gate_layout.line_store->sections; s++) {
        int used = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            used += lines_block(gate_layout.line_store, s)[i].count > 0;
        EXPECT_GT(used, 0) << "section " << s;
    }
    EXPECT_EQ(gate_layout.line_id_counter, used_slots());
}

TEST_F(RideFixture, LearningKeepsTheLinesThroughASecondReset)
{
    game_run.learning = 1;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    int shipped = used_slots();
    ASSERT_GT(shipped, 0);
    // The second reset saves what the first loaded, into the home folder, and loads it back.
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    EXPECT_EQ(used_slots(), shipped);
    std::string saved = support_read_file(race_test_home() + "testflat/lines_novice");
    EXPECT_EQ(saved.rfind("ct03 ", 0), 0u);
    EXPECT_EQ(saved, support_read_file(std::string(KESTREL_BUILD_DIR) + "/testflat/lines_novice"));
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    EXPECT_EQ(used_slots(), shipped);
}

TEST_F(RideFixture, LearningNeverSavesAStoreThatWasNotLoaded)
{
    // A lines file in the home folder for other sections shadows the shipped one and loads
    // nothing; the resets must leave it as it is rather than write the empty store over it.
    std::string path = race_test_home() + "testflat/lines_expert";
    {
        std::error_code ignored;
        std::filesystem::create_directories(race_test_home() + "testflat", ignored);
        std::ofstream(path) << "ct03 99\n";
    }
    game_run.learning = 1;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 2), 1);
    EXPECT_EQ(used_slots(), 0);
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 2), 1);
    EXPECT_EQ(support_read_file(path), "ct03 99\n");
    EXPECT_EQ(race_save_lines(), 0);
    EXPECT_EQ(support_read_file(path), "ct03 99\n");
    std::filesystem::remove(path);
}

} // namespace
