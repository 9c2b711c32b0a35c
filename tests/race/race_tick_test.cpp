#include "race/standings.h"
#include "race/race_tick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/statue.h"
#include "race/timing.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

namespace {

TEST(StatueGrid, CellOfACoordinate)
{
    struct Case {
        float c, extent;
        int cell;
    };
    // Cells cover the middle three quarters of the field in eighths.
    const Case cases[] = {
        {-50, 1024, 0}, {0, 1024, 0}, {128, 1024, 0}, {223.9f, 1024, 0}, {224, 1024, 1},
        {512, 1024, 4}, {895, 1024, 7}, {5000, 1024, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(race_statue_cell(c.c, c.extent), c.cell) << c.c << " of " << c.extent;
}

TEST(StatueGrid, MergeKeepsOrderAndDropsDuplicates)
{
    const int a[] = {1, 3, 5, 9}, b[] = {2, 3, 9, 12};
    int out[8];
    int n = race_merge_sorted(a, 4, b, 4, out);
    ASSERT_EQ(n, 6);
    const int expected[] = {1, 2, 3, 5, 9, 12};
    for (int i = 0; i < n; i++)
        EXPECT_EQ(out[i], expected[i]);
    EXPECT_EQ(race_merge_sorted(a, 0, b, 0, out), 0);
    EXPECT_EQ(race_merge_sorted(a, 4, b, 0, out), 4);
    EXPECT_EQ(out[3], 9);
}

TEST(StartGate, DropRule)
{
    EXPECT_FLOAT_EQ(race_start_gate_drop(1, 10, 10, 0), 1);        // at the start tick: stays
    EXPECT_FLOAT_EQ(race_start_gate_drop(1, 9, 10, 0), 1);         // before it
    EXPECT_FLOAT_EQ(race_start_gate_drop(1, 11, 10, 0), 1 - 8.0f / 128);
    EXPECT_FLOAT_EQ(race_start_gate_drop(1, 11, 10, 1), 1);        // touched in this tick
    EXPECT_FLOAT_EQ(race_start_gate_drop(0.01f, 11, 10, 0), 0);    // not below 0
}

TEST(StartGate, RotationTipsAboutX)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float r[9];
    race_start_gate_rotation(identity, 1, r);
    float a = 3 * 3.14159265f / 16;
    EXPECT_NEAR(r[4], cosf(a), 1e-6);
    EXPECT_NEAR(r[5], sinf(a), 1e-6);
    EXPECT_NEAR(r[7], -sinf(a), 1e-6);
    EXPECT_NEAR(r[0], 1, 1e-6);
    // The gate's own orientation is kept and tipped on the right.
    const float yawed[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    race_start_gate_rotation(yawed, 0, r);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(r[i], yawed[i], 1e-6);
}

TEST(RemoteRiders, ExtrapolationTicks)
{
    const int cases[][2] = {{63, 63}, {64, 64}, {100, 64}, {1, 1}, {0, 0}, {-5, 0}};
    for (auto& c : cases)
        EXPECT_EQ(race_extrapolation_ticks(c[0]), c[1]) << c[0];
}

TEST(FalseStart, ThreeFeetOrMore)
{
    EXPECT_EQ(race_false_start(3, 0, 0), 1);
    EXPECT_EQ(race_false_start(0, 0, -3), 1);
    EXPECT_EQ(race_false_start(2.9f, 0, 0), 0);
    EXPECT_EQ(race_false_start(2, 2, 1), 1); // 3 ft along a diagonal
    // The hold lasts until 15 s after the start.
    EXPECT_EQ(race_false_start_hold(100, 740), 15 * 128 + 640);
}

TEST(TimeTrial, WhichLapBecomesTheFastestLapDemo)
{
    struct Case {
        int exists, player, ghost, lap, keep;
    };
    const Case cases[] = {
        {0, 5, -1, 0, 1},    // the first lap with no demo yet, even untimed
        {0, 5, 9, 900, 1},
        {1, 5, -1, 900, 1},  // no ghost on the track
        {1, 5, 5, 900, 0},   // the ghost got as far
        {1, 6, 5, 900, 1},
        {1, 6, 5, 0, 0},     // no lap time
    };
    for (const Case& c : cases)
        EXPECT_EQ(race_keep_as_fastest(c.exists, c.player, c.ghost, c.lap), c.keep)
            << c.exists << " " << c.player << " " << c.ghost << " " << c.lap;
}

// Gate ticks of a few riders for the out rule.
struct OutFixture : ::testing::Test {
    std::map<int, std::vector<int>> gates;
    std::vector<StandingEntry> standings;
    RiderGateQuery query = {this, has_bike, tick_at};

    static int has_bike(int slot, void* c) { return ((OutFixture*)c)->gates.count(slot) != 0; }
    static int tick_at(int slot, int gate, void* c)
    {
        auto& g = ((OutFixture*)c)->gates[slot];
        return gate >= 0 && gate < (int)g.size() ? g[gate] : -1;
    }
    int out(int g, int t, int tick, int finished = 0)
    {
        return race_rider_out_rule(g, t, tick, finished, standings.data(), (int)standings.size(), &query);
    }
};

TEST_F(OutFixture, WaitAfterTheLastGateAndFinish)
{
    standings = {{0, 5, 1000}, {1, 2, 400}};
    gates[0] = {100, 200, 300, 400, 1000};
    gates[1] = {100, 200, 400};
    // Within W = 10 s (1280 ticks) of its last gate a rider is never out, finished or not.
    EXPECT_EQ(out(2, 400, 400 + 1279, 1), 0);
    EXPECT_EQ(out(2, 400, 400 + 1280, 1), 1);
}

TEST_F(OutFixture, LeaderDecides)
{
    // The leader took 100 ticks from gate 1 to gate 2; F = 1.5 gives 150 more ticks.
    standings = {{0, 5, 1000}, {1, 2, 400}};
    gates[0] = {100, 200, 300, 400, 1000};
    gates[1] = {100, 200};
    EXPECT_EQ(out(2, 200, 200 + 1280 + 149), 0);
    EXPECT_EQ(out(2, 200, 200 + 1280 + 150), 1);
}

TEST_F(OutFixture, SkippedEntriesAndNoDecision)
{
    // Slot 7 has no bike, slot 3 lacks the ticks; slot 0 decides.
    standings = {{7, 9, 10}, {3, 6, 50}, {0, 5, 1000}, {1, 2, 400}};
    gates[3] = {-1, -1, -1};
    gates[0] = {100, 200, 300};
    gates[1] = {100, 200};
    EXPECT_EQ(out(2, 200, 200 + 1280 + 150), 1);
    // A rider level with the first bike in the standings is racing.
    EXPECT_EQ(out(6, 200, 100000), 0);
    // Fewer than two entries: never out.
    standings = {{1, 2, 400}};
    EXPECT_EQ(out(2, 200, 100000), 0);
    // Nobody ahead has the ticks: no decision.
    standings = {{3, 6, 50}, {1, 2, 400}};
    EXPECT_EQ(out(2, 200, 100000), 0);
}

// A race with the ODE world up and no riders.
struct TickFixture : ::testing::Test {
    Statue statue = {};
    // A flat 9 x 9 field at height 0 stands in for a loaded track.
    FlatTerrain ground;
    void SetUp() override
    {
        flat_terrain_lay(&ground, terrain, 2, 4, 0.0f);
        dInitODE2(0);
        game_world = dWorldCreate();
        dWorldSetGravity(game_world, 0, -32, 0);
        game_contact_group = dJointGroupCreate(0);
        game_race = RaceState{};
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            game_riders.bike[i] = nullptr;
    }
    void TearDown() override
    {
        statues = nullptr;
        statue_count = 0;
        gate_start_count = 0;
        dJointGroupDestroy(game_contact_group);
        dWorldDestroy(game_world);
        dCloseODE();
        game_world = nullptr;
        game_contact_group = nullptr;
        flat_terrain_lift(&ground);
    }
    void gate(float drop)
    {
        statue.contact_tick = -1;
        statues = &statue;
        statue_count = 1;
        gate_starts[0] = StartGate{0, 0, 0, 0, drop, 0};
        gate_start_count = 1;
    }
};

TEST_F(TickFixture, AdvancesTheTickAndStepsTheWorld)
{
    dBodyID body = dBodyCreate(game_world);
    game_race.tick = 41;
    race_tick();
    EXPECT_EQ(game_race.tick, 42);
    // One step of 1/128 s under gravity.
    EXPECT_NEAR(dBodyGetLinearVel(body)[1], -32.0 / 128, 1e-9);
    dBodyDestroy(body);
}

TEST_F(TickFixture, StartGateIsFlatSixteenTicksAfterTheStart)
{
    gate(1);
    game_race.start_tick = game_race.tick = 100;
    race_tick(); // the start tick itself: the gate still stands
    EXPECT_FLOAT_EQ(gate_starts[0].drop, 1);
    for (int i = 0; i < 15; i++)
        race_tick();
    EXPECT_GT(gate_starts[0].drop, 0);
    race_tick();
    EXPECT_FLOAT_EQ(gate_starts[0].drop, 0);
    EXPECT_NEAR(statue.rotation[4], 1, 1e-6);
}

TEST_F(TickFixture, TouchedGateKeepsItsDropInThatTick)
{
    gate(1);
    game_race.start_tick = 100;
    game_race.tick = 105;
    statue.contact_tick = 105;
    race_tick();
    EXPECT_FLOAT_EQ(gate_starts[0].drop, 1);
    race_tick();
    EXPECT_FLOAT_EQ(gate_starts[0].drop, 1 - 1.0f / 16);
    // Tipped by the remaining drop.
    EXPECT_NEAR(statue.rotation[4], cosf((1 - 1.0f / 16) * 3 * 3.14159265f / 16), 1e-6);
}

TEST_F(TickFixture, GatesStopMovingTenSecondsAfterTheStart)
{
    gate(1);
    game_race.start_tick = 100;
    game_race.tick = 100 + 10 * 128 + 1;
    race_tick();
    EXPECT_FLOAT_EQ(gate_starts[0].drop, 1);
}

} // namespace
