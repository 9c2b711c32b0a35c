#include "race/race_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "engine/random.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/timing.h"
#include "race/track.h"
#include "race_data.h"
#include "support/race_world.h"
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "terrain/terrain.h"

namespace {

TEST(RaceRoster, ShuffleIsAPermutationFixedBySeed)
{
    int a[RACE_ROSTER_ROWS], b[RACE_ROSTER_ROWS], c[RACE_ROSTER_ROWS];
    race_roster_shuffle(1234, a);
    // The generator's state before the shuffle does not matter.
    mt_seed(99);
    mt_next();
    race_roster_shuffle(1234, b);
    race_roster_shuffle(1235, c);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_NE(memcmp(a, c, sizeof a), 0);
    std::set<int> rows(a, a + RACE_ROSTER_ROWS);
    EXPECT_EQ(rows.size(), (size_t)RACE_ROSTER_ROWS);
    EXPECT_EQ(*rows.begin(), 0);
    EXPECT_EQ(*rows.rbegin(), RACE_ROSTER_ROWS - 1);
    // Every entry moves from the top down: the last one never keeps its own row.
    EXPECT_NE(a[RACE_ROSTER_ROWS - 1], RACE_ROSTER_ROWS - 1);
}

TEST(RaceRoster, RowsCarryTheirNumbers)
{
    for (int r = 0; r < RACE_ROSTER_ROWS; r++)
        EXPECT_EQ(std::string(race_roster_row(r)->number), std::to_string(20 + r));
    EXPECT_EQ(race_roster_row(RACE_ROSTER_ROWS), nullptr);
    EXPECT_STREQ(race_roster_row(64)->bike_texture, "@crf250-alt1.png");
    EXPECT_STREQ(race_roster_row(39)->bike, "yz250f_se(2006)");
}

TEST(RaceRoster, PickByCode)
{
    struct Case {
        int cursor, code;
        const char* want_bike_part; // none: the row at the cursor as it stood
        const char* want_number;
    };
    const Case cases[] = {
        {0, LINEUP_ROBOT, nullptr, nullptr},
        {0, LINEUP_ROBOT_125, "125", nullptr},
        {5, LINEUP_ROBOT_250, "250", nullptr},
        {0, LINEUP_ROBOT_NUMBER + 42, nullptr, "42"},
        {3, LINEUP_ROBOT_NUMBER + 99, nullptr, "99"},
    };
    for (const Case& c : cases) {
        int order[RACE_ROSTER_ROWS];
        race_roster_shuffle(7, order);
        int before = order[c.cursor];
        int row = race_roster_pick(order, c.cursor, c.code);
        EXPECT_EQ(row, order[c.cursor]) << c.code;
        if (c.want_bike_part) {
            EXPECT_NE(strstr(race_roster_row(row)->bike, c.want_bike_part), nullptr) << c.code;
        } else if (c.want_number) {
            EXPECT_STREQ(race_roster_row(row)->number, c.want_number);
        } else {
            EXPECT_EQ(row, before);
        }
        std::set<int> rows(order, order + RACE_ROSTER_ROWS);
        EXPECT_EQ(rows.size(), (size_t)RACE_ROSTER_ROWS) << c.code;
    }
}

TEST(RaceRoster, NoMatchAfterTheCursorTakesTheCursorRow)
{
    // Every "125" row (rows 0-19) before the cursor, the rest after it.
    int order[RACE_ROSTER_ROWS];
    for (int i = 0; i < RACE_ROSTER_ROWS; i++)
        order[i] = i;
    int row = race_roster_pick(order, 20, LINEUP_ROBOT_125);
    EXPECT_EQ(row, 20);
    EXPECT_EQ(order[20], 20);
    // A number no row has, and robots past the 80th, never read outside the order.
    EXPECT_EQ(race_roster_pick(order, 3, LINEUP_ROBOT_NUMBER + 7), 3);
    EXPECT_EQ(race_roster_pick(order, 80, LINEUP_ROBOT_125), order[0]);
    EXPECT_EQ(race_roster_pick(order, 161, LINEUP_ROBOT), order[1]);
}

TEST(RaceGrid, PlacesByGateAndRow)
{
    float gx[8], gz[8], gyaw[8];
    for (int i = 0; i < 8; i++) {
        gx[i] = 100.0f + 4.0f * (float)i;
        gz[i] = 50;
        gyaw[i] = 0.5f;
    }
    float x, z, yaw;
    race_grid_place(9, 8, gx, gz, gyaw, 512, &x, &z, &yaw);
    EXPECT_FLOAT_EQ(yaw, 0.5f);
    EXPECT_NEAR(std::hypot(x - gx[1], z - gz[1]), 10.625f, 1e-4);
    EXPECT_NEAR(x, gx[1] + 10.625f * sinf(0.5f), 1e-4);
    EXPECT_NEAR(z, gz[1] + 10.625f * cosf(0.5f), 1e-4);
    race_grid_place(3, 8, gx, gz, gyaw, 512, &x, &z, &yaw);
    EXPECT_NEAR(std::hypot(x - gx[3], z - gz[3]), 0.625f, 1e-5);
    // Without start gates: 5 ft apart from the middle of the field.
    race_grid_place(0, 0, gx, gz, gyaw, 512, &x, &z, &yaw);
    EXPECT_FLOAT_EQ(x, 256);
    EXPECT_FLOAT_EQ(z, 256);
    EXPECT_FLOAT_EQ(yaw, 0);
    race_grid_place(3, 0, gx, gz, gyaw, 512, &x, &z, &yaw);
    EXPECT_FLOAT_EQ(x, 271);
}

TEST(RaceLineup, WatchedSlotAndSingleLocalPlayer)
{
    int codes[RIDER_SLOT_COUNT] = {};
    // Nothing given: a robot rides alone and the watched slot stays.
    EXPECT_EQ(race_lineup_watched(codes, 0, 17), 17);
    EXPECT_EQ(codes[0], LINEUP_ROBOT);

    memset(codes, 0, sizeof codes);
    codes[3] = LINEUP_ROBOT;
    codes[5] = LINEUP_PLAYER;
    codes[9] = LINEUP_PLAYER;
    EXPECT_EQ(race_lineup_watched(codes, 0, 0), 5);
    EXPECT_EQ(codes[9], LINEUP_EMPTY);
    EXPECT_EQ(codes[3], LINEUP_ROBOT);

    memset(codes, 0, sizeof codes);
    codes[4] = LINEUP_ROBOT;
    EXPECT_EQ(race_lineup_watched(codes, 0, 0), 4);
    // A demo with riders and no codes watches slot 0, and no robot is added.
    memset(codes, 0, sizeof codes);
    EXPECT_EQ(race_lineup_watched(codes, 1, 12), 0);
    EXPECT_EQ(codes[0], LINEUP_EMPTY);
}

TEST(RaceLineup, LapMarks)
{
    const int cases[][4] = {{0, 5, 3, 5}, {0, 4, 2, 4}, {0, 1, 1, 1}, {12800, 5, 1000000, 1000000}};
    for (const auto& c : cases) {
        int half = -1, final_lap = -1;
        race_lap_marks(c[0], c[1], &half, &final_lap);
        EXPECT_EQ(half, c[2]) << c[1];
        EXPECT_EQ(final_lap, c[3]) << c[1];
    }
}

// The ODE world, the contact group and a track list holding only testflat.
struct ResetFixture : ::testing::Test {
    RaceWorld world;
    int codes[RIDER_SLOT_COUNT] = {};
    void SetUp() override
    {
        world.open();
    }
    void TearDown() override
    {
        world.close();
    }
};

TEST_F(ResetFixture, GridStandsAtTheStartGatesClearOfTheGround)
{
    codes[0] = LINEUP_PLAYER;
    for (int i = 1; i < 6; i++)
        codes[i] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 1), 1);
    ASSERT_STREQ(game_track_folder, "testflat");
    ASSERT_EQ(gate_start_count, 4);
    EXPECT_EQ(game_riders.watched, 0);
    EXPECT_EQ(game_riders.control_kind[0], CONTROL_LOCAL);
    const dReal* own = dBodyGetPosition(game_riders.bike[0]->bodies[BIKE_FRAME]);
    EXPECT_FLOAT_EQ(race_start_position[0], (float)own[0]);
    EXPECT_FLOAT_EQ(race_start_position[1], (float)own[1]);
    EXPECT_FLOAT_EQ(race_start_position[2], (float)own[2]);
    for (int k = 0; k < 6; k++) {
        Bike* bike = game_riders.bike[k];
        ASSERT_NE(bike, nullptr) << k;
        if (k > 0) {
            EXPECT_EQ(game_riders.control_kind[k], CONTROL_AUTOPILOT) << k;
        }
        const StartGate& g = gate_starts[k % 4];
        float x, z, yaw;
        float gx[4], gz[4], gyaw[4];
        for (int i = 0; i < 4; i++) {
            gx[i] = gate_starts[i].x;
            gz[i] = gate_starts[i].z;
            gyaw[i] = gate_starts[i].yaw;
        }
        race_grid_place(k, 4, gx, gz, gyaw, terrain->extent, &x, &z, &yaw);
        const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        double px = p[0], pz = p[2];
        // Facing the gate's yaw: the front wheel lies ahead of the rear one along (-sin, -cos).
        const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
        const dReal* r = dBodyGetPosition(bike->bodies[BIKE_REAR_WHEEL]);
        double dx = f[0] - r[0], dz = f[2] - r[2], len = std::hypot(dx, dz);
        ASSERT_GT(len, 1.0) << k;
        EXPECT_NEAR(dx / len, -sin(g.yaw), 1e-3) << k;
        EXPECT_NEAR(dz / len, -cos(g.yaw), 1e-3) << k;
        // Clear of the ground, and raised no more than one step of 0.25 ft.
        EXPECT_EQ(contact_bike_ground(bike), 0) << k;
        dJointGroupEmpty(game_contact_group);
        bike_translate(bike, 0, -0.25f, 0);
        EXPECT_NE(contact_bike_ground(bike), 0) << k;
        dJointGroupEmpty(game_contact_group);
        // At the grid place: the frame stands where the reset pose, turned by the yaw and
        // moved to (x, z), puts it.
        bike_reset(bike);
        const dReal* m = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        EXPECT_NEAR(px, x + m[0] * cos(yaw) + m[2] * sin(yaw), 1e-3) << k;
        EXPECT_NEAR(pz, z - m[0] * sin(yaw) + m[2] * cos(yaw), 1e-3) << k;
    }
    for (int k = 6; k < RIDER_SLOT_COUNT; k++)
        EXPECT_EQ(game_riders.bike[k], nullptr) << k;
}

TEST_F(ResetFixture, RaceStateAfterReset)
{
    codes[0] = LINEUP_ROBOT;
    game_race.tick = 5000;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 5, 0), 1);
    EXPECT_EQ(game_race.tick, 0);
    EXPECT_EQ(game_race.five_seconds, 640);
    EXPECT_GE(game_race.start_tick, 13 * 128);
    EXPECT_LT(game_race.start_tick, 15 * 128);
    EXPECT_EQ(game_race.laps, 5);
    EXPECT_EQ(game_race.length_ticks, 0);
    EXPECT_EQ(game_race.half_race_lap, 3);
    EXPECT_EQ(game_race.final_lap, 5);
    EXPECT_EQ(game_race.time_trial, 0);
    EXPECT_EQ(game_race.results_final, 0);
    for (int i = 0; i < gate_start_count; i++)
        EXPECT_EQ(gate_starts[i].drop, 1.0f);
    EXPECT_STREQ(lines_file_name, "lines_novice");

    // The same tick gives the same start tick; a race length leaves the laps open.
    int start = game_race.start_tick;
    game_race.tick = 5000;
    ASSERT_EQ(race_reset(codes, 0, 0, 12800, 5, 2), 1);
    EXPECT_EQ(game_race.start_tick, start);
    EXPECT_EQ(game_race.length_ticks, 12800);
    EXPECT_EQ(game_race.final_lap, 1000000);
    EXPECT_STREQ(lines_file_name, "lines_expert");

    // A time trial: the local player alone, the clock at 300 s.
    ASSERT_EQ(race_reset(nullptr, 0, 0, 0, 1, 0), 1);
    EXPECT_EQ(game_race.time_trial, 1);
    EXPECT_EQ(game_race.tick, 300 * 128);
    EXPECT_EQ(game_riders.lineup_code[0], LINEUP_PLAYER);
    EXPECT_NE(game_riders.bike[0], nullptr);
    for (int k = 1; k < RIDER_SLOT_COUNT; k++) {
        EXPECT_EQ(game_riders.lineup_code[k], 0) << k;
        EXPECT_EQ(game_riders.bike[k], nullptr) << k;
    }
    // The attempt starts two gates before the end of the first lap, those gates passed;
    // testflat's entry there carries the no-switch offset.
    Bike* bike = game_riders.bike[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_EQ(gate_layout.first_lap_gates, 8);
    ASSERT_GE(gate_layout.gates[6], GATE_NO_SWITCH);
    EXPECT_EQ(gates_count(bike), 6);
    const Checkpoint& c = gate_layout.checkpoints[gate_layout.gates[6] - GATE_NO_SWITCH];
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    EXPECT_LT(std::hypot(p[0] - c.centre[0], p[2] - c.centre[2]), 5.0);
    const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    const dReal* r = dBodyGetPosition(bike->bodies[BIKE_REAR_WHEEL]);
    double dx = f[0] - r[0], dz = f[2] - r[2], len = std::hypot(dx, dz);
    double bl = std::hypot(c.direction[0], c.direction[2]);
    EXPECT_NEAR(dx / len, c.direction[0] / bl, 1e-3);
    EXPECT_NEAR(dz / len, c.direction[2] / bl, 1e-3);
    EXPECT_EQ(contact_bike_ground(bike), 0);
    dJointGroupEmpty(game_contact_group);
}

TEST_F(ResetFixture, AllZerosGivesOneRobotAndTheSameTrackStays)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1000, 0), 1);
    EXPECT_EQ(game_riders.lineup_code[0], LINEUP_ROBOT);
    EXPECT_EQ(game_riders.control_kind[0], CONTROL_AUTOPILOT);
    ASSERT_NE(game_riders.bike[0], nullptr);
    for (int k = 1; k < RIDER_SLOT_COUNT; k++)
        EXPECT_EQ(game_riders.bike[k], nullptr);

    // A mark in the loaded heights survives a reset on the same track...
    terrain->heights[0] = 123;
    ASSERT_EQ(race_reset(game_riders.lineup_code, 0, 0, 0, 1000, 0), 1);
    EXPECT_EQ(terrain->heights[0], 123);
    // ...until a reload is forced.
    race_force_reload = 1;
    ASSERT_EQ(race_reset(game_riders.lineup_code, 0, 0, 0, 1000, 0), 1);
    EXPECT_NE(terrain->heights[0], 123);
    EXPECT_EQ(race_force_reload, 0);
}

TEST_F(ResetFixture, TrackThatFailsLeavesNoRidersAndNoTrack)
{
    codes[0] = LINEUP_PLAYER;
    codes[1] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    world.folders[0] = "no_such_track";
    EXPECT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 0);
    EXPECT_EQ(game_track_folder, nullptr);
    EXPECT_EQ(terrain->heights, nullptr);
    EXPECT_EQ(gate_start_count, 0);
    for (int k = 0; k < RIDER_SLOT_COUNT; k++)
        EXPECT_EQ(game_riders.bike[k], nullptr);
    // And the next reset on a good track works.
    world.folders[0] = "testflat";
    EXPECT_EQ(race_reset(codes, 0, 0, 0, 3, 0), 1);
    EXPECT_NE(game_riders.bike[1], nullptr);
}

} // namespace

namespace {

TEST_F(ResetFixture, PlacementFarOffTheFieldStartsFromTheBorderHeight)
{
    codes[0] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
    Bike* bike = game_riders.bike[0];
    ASSERT_NE(bike, nullptr);
    int last = terrain->size - 1;
    terrain->heights[last + terrain->size * last] = 7.5f;
    terrain->heights[0] = -3.0f;
    struct Case {
        float x, z, want;
    };
    // Far off the field no ground is found, so the bike stays at the border sample's height.
    const Case cases[] = {{1e20f, 1e20f, 7.5f}, {-1e20f, -1e20f, -3.0f}, {1e20f, -1e20f, terrain->heights[last]}};
    for (const Case& c : cases)
        EXPECT_EQ(race_place_bike(bike, c.x, c.z, 0), c.want) << c.x << " " << c.z;
    // A place that is not a number ends too, at a finite height.
    EXPECT_TRUE(std::isfinite(race_place_bike(bike, NAN, NAN, 0)));
}

} // namespace
