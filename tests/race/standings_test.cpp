/*
 * Puts bikes with hand-written gate times into game_riders and checks the race order, the charge
 * for cut gates, the lap limits of a timed race, the results file and the moment the results
 * become final. Most tests set the clock and laps in game_race and then call
 * results_update_standings, which fills race_standings; penalties are asked for or applied to an
 * entry directly. These are globals shared by the tests, so the fixture resets them before and
 * after each one.
 */
#include "race/standings.h"
#include "race/race_front.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/rider_link.h"
#include "race/timing.h"
#include "riders/bike.h"
#include "riders/gates.h"
#include "race/hud.h"
#include "riders/rider_race.h"
#include "race_data.h"
#include "support/file_io.h"

namespace {

const int second = 128;

// Bikes holding only what the standings read: slot, number, model name, gate list, finish.
class Standings : public ::testing::Test {
protected:
    // Owns the bikes that rider() makes. The slots in game_riders hold borrowed pointers, and a
    // test may replace or clear a slot, so bikes are deleted from this list and not from the
    // slots.
    std::vector<Bike*> made;
    void SetUp() override
    {
        // The first lap has 2 gates and later laps have 3. Counting gates from 0, laps end at
        // gates 1, 4, 7 and so on, and a rider with n >= 2 gates has done 1 + (n - 2) / 3 laps: 8
        // gates make 3 laps.
        memset(&gate_layout, 0, sizeof gate_layout);
        gate_layout.checkpoint_count = 1;
        gate_layout.first_lap_gates = 2;
        gate_layout.lap_gates = 3;
        gate_layout.first_lap_sections = 1;
        gate_layout.lap_sections = 1;
        game_race = RaceState();
        // 1000000 stands for a lap not yet decided. No rider here gets near it, so the race stays
        // open until a real number is set.
        game_race.half_race_lap = 1000000;
        game_race.final_lap = 1000000;
        memset(&game_riders, 0, sizeof game_riders);
        race_standings_count = 0;
        race_link_riders();
        results_link_riders();
    }
    void TearDown() override
    {
        // The tick list is freed before the bike that holds it. The slots are cleared afterwards
        // because they would still point at deleted bikes.
        for (Bike* b : made) {
            dynarray_free(&b->gates.ticks);
            delete b;
        }
        memset(&game_riders, 0, sizeof game_riders);
        memset(&gate_layout, 0, sizeof gate_layout);
        race_standings_count = 0;
        rider_race_clear();
    }
    // A rider in slot with these crossing ticks (-1 = missed); gates passed = ticks.size().
    Bike* rider(int slot, const std::vector<int>& ticks, const char* number = "1", const char* model = "KX 125")
    {
        Bike* b = new Bike();
        made.push_back(b);
        b->slot = slot;
        snprintf(b->number, sizeof b->number, "%s", number);
        b->model.name = model;
        // A missed gate is stored as -1 but still counts as passed: ticks {10, -1, 12} give passed
        // = 3 with a hole at gate 1.
        for (size_t i = 0; i < ticks.size(); i++)
            gates_set_tick(b, (int)i, ticks[i]);
        b->gates.passed = (int)ticks.size();
        game_riders.bike[slot] = b;
        return b;
    }
};

// Tests the comparison alone. Heapsort does not keep equal entries in their given order, so the
// slot has to settle a full tie; without it, riders level on gates and tick could swap places
// between calls.
TEST(StandingOrder, MoreGatesThenEarlierTickThenLowerSlot)
{
    struct Case {
        const char* name;
        std::vector<StandingEntry> in;
        std::vector<int> slots; // expected order
    } cases[] = {
        {"more gates first", {{0, 3, 900}, {1, 5, 1000}, {2, 4, 100}}, {1, 2, 0}},
        {"equal gates: earlier last gate first", {{0, 4, 900}, {1, 4, 300}, {2, 4, 600}}, {1, 2, 0}},
        {"equal gates and tick: lower slot first", {{7, 4, 500}, {2, 4, 500}, {5, 4, 500}}, {2, 5, 7}},
        {"nobody past a gate", {{3, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1, 2, 3}},
        {"mixed", {{9, 2, 50}, {4, 6, 700}, {1, 2, 50}, {6, 6, 650}}, {6, 4, 1, 9}},
    };
    for (Case& c : cases) {
        mem_heapsort(c.in.data(), (int)c.in.size(), (int)sizeof(StandingEntry), race_compare_standing);
        std::vector<int> got;
        for (const StandingEntry& e : c.in)
            got.push_back(e.slot);
        EXPECT_EQ(got, c.slots) << c.name;
    }
}

// Slots 5 and 0 have two gates each, so the tick of the last one decides: 180 comes before 200.
// Slot 8 has passed nothing and is still listed, at the end and with tick 0.
TEST_F(Standings, LiveStandingsComeFromTheGateLists)
{
    rider(0, {100, 200});
    rider(3, {100, 180, 400});
    rider(5, {90, 180});
    rider(8, {});
    results_update_standings();
    ASSERT_EQ(race_standings_count, 4);
    int expect[4][3] = {{3, 3, 400}, {5, 2, 180}, {0, 2, 200}, {8, 0, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(race_standings[i].slot, expect[i][0]);
        EXPECT_EQ(race_standings[i].gates_passed, expect[i][1]);
        EXPECT_EQ(race_standings[i].last_tick, expect[i][2]);
    }
    int gates = 0;
    EXPECT_EQ(rider_race.leader(&gates), 3);
    EXPECT_EQ(gates, 3);
    EXPECT_FALSE(game_race.results_final); // nobody has finished
}

TEST_F(Standings, CutPenaltyIsTheFieldsTimePlusASecondLessOwn)
{
    // Gates 2 to 5: the field takes 30 s, the cutter 20 s over missed gates 3 and 4.
    rider(0, {10 * second, 20 * second, 30 * second, 40 * second, 50 * second, 60 * second});
    rider(1, {10 * second, 20 * second, 30 * second, 45 * second, 55 * second, 60 * second});
    Bike* cutter = rider(2, {10 * second, 20 * second, 30 * second, -1, -1, 50 * second});
    results_update_standings();
    // Both clean riders take 60 - 30 = 30 s. The cutter's own 20 s stays out of the average, which
    // would otherwise fall below 27 s. Its charge is 30 + 1 - 20 = 11 s, or 11 x 128 = 1408 ticks.
    EXPECT_EQ(race_average_span_ticks(2, 5), 30 * second);
    EXPECT_EQ(results_cut_penalty(cutter, 6), 1408);
    EXPECT_EQ(results_cut_penalty(game_riders.bike[0], 6), 0);
}

// The one rider missed gate 1, so nobody supplies a time from gate 0 to gate 2 and 60 s is used.
// The cutter took 12 - 10 = 2 s and is charged 60 + 1 - 2 = 59 s.
TEST_F(Standings, WithoutACleanSpanTheFieldAveragesSixtySeconds)
{
    Bike* cutter = rider(0, {10 * second, -1, 12 * second});
    results_update_standings();
    EXPECT_EQ(race_average_span_ticks(0, 2), 60 * second);
    EXPECT_EQ(results_cut_penalty(cutter, 3), 61 * second - 2 * second);
}

TEST_F(Standings, APenaltyLongerThanTheBestLapCostsWholeLaps)
{
    // F = 2, P = 3: laps end at gates 1, 4, 7; laps 2 and 3 take 60 s each.
    Bike* b = rider(0, {10 * second, 20 * second, 40 * second, 60 * second, 80 * second, 100 * second,
                        120 * second, 140 * second});
    StandingEntry e = {0, 8, 140 * second};
    // With a best lap of 60 s, 130 s is two laps and 10 s. Each lap takes 3 gates off the entry, 8
    // - 6 = 2, and the rest goes on the tick: 140 + 10 = 150 s.
    results_apply_penalty(&e, b, 130 * second);
    EXPECT_EQ(e.gates_passed, 2);
    EXPECT_EQ(e.last_tick, 150 * second);

    // Within the first lap no lap can be taken: the whole charge goes on the time.
    StandingEntry early = {0, 2, 20 * second};
    // The entry's 2 gates, not the bike's 8, limit how many laps can be taken.
    results_apply_penalty(&early, b, 130 * second);
    EXPECT_EQ(early.gates_passed, 2);
    EXPECT_EQ(early.last_tick, 150 * second);
}

// The results board's penalty line follows what the charge did to the entry.
TEST_F(Standings, PenaltyLinesNameTheLapsAndTheSecondsAdded)
{
    Bike* b = rider(0, {10 * second, 20 * second, 40 * second, 60 * second, 80 * second, 100 * second,
                        120 * second, 140 * second},
                    "7");
    struct Case {
        const char* what;
        int penalty;
        const char* line; // none: not penalised
    };
    const Case cases[] = {
        {"no charge", 0, nullptr},
        {"seconds only", 5 * second / 2, "  7 penalized 2.50 seconds for cutting track"},
        {"two laps and the rest", 130 * second, "  7 penalized 2 laps 10.00 seconds for cutting track"},
        {"one lap exactly and a little", 61 * second, "  7 penalized 1 lap 1.00 seconds for cutting track"},
    };
    for (const Case& c : cases) {
        StandingEntry e = {0, 8, 140 * second};
        results_apply_penalty(&e, b, c.penalty);
        char text[160];
        // The line is worked out from the gap between the charged entry and the bike's own gates.
        // After 130 s the entry has 2 gates of 8, so 6 / 3 = 2 laps, and 150 - 140 = 10 s.
        int penalised = hud_penalty_text(&e, b, text, sizeof text);
        EXPECT_EQ(penalised, c.line != nullptr) << c.what;
        EXPECT_STREQ(text, c.line ? c.line : "") << c.what;
    }
}

TEST_F(Standings, TimedRaceLaps)
{
    // F = 2, P = 3: 7 laps completed = 2 + 6 x 3 = 20 gates.
    std::vector<int> ticks;
    for (int i = 0; i < 20; i++)
        ticks.push_back((i + 1) * 200);
    rider(0, ticks);
    game_race.length_ticks = 600 * second;
    game_race.laps = 2;
    // One tick before half the length nothing is decided. At 300 s the rider has 7 laps, so lap 8,
    // the one being ridden, becomes the half-race lap.
    game_race.tick = 300 * second - 1;
    results_update_standings();
    EXPECT_EQ(game_race.half_race_lap, 1000000);
    game_race.tick = 300 * second;
    results_update_standings();
    EXPECT_EQ(game_race.half_race_lap, 8);
    EXPECT_EQ(game_race.final_lap, 1000000);
    game_race.tick = 600 * second;
    results_update_standings();
    EXPECT_EQ(game_race.final_lap, 10); // 7 + 2 + 1
    // Lap k = final lap - laps = 8 ends at gate 22, not yet passed: no growth.
    results_update_standings();
    EXPECT_EQ(game_race.final_lap, 10);
}

TEST_F(Standings, ALapEndedBeforeTheTimeRanOutAddsOneLap)
{
    game_race.length_ticks = 1000;
    game_race.laps = 1;
    game_race.final_lap = 3; // k = 2: the gate that ends lap 2 is 4
    game_race.tick = 1000;
    rider(0, {100, 200, 300, 400, 900});
    rider(1, {100, 200, 300, 400, 950});
    // The clock has run out and both riders reached gate 4 before tick 1000, at 900 and 950, so
    // one lap is added. The next call looks at lap 3, which nobody has ended.
    results_update_standings();
    EXPECT_EQ(game_race.final_lap, 4); // once per call, though both riders qualify
    results_update_standings();
    EXPECT_EQ(game_race.final_lap, 4); // lap 3 ends at gate 7, not reached
}

TEST_F(Standings, ARaceOfLapsOnlyKeepsItsLaps)
{
    // No length_ticks is set here, so the clock has no say: at tick 5000, with two laps done, both
    // lap numbers stay as they were.
    game_race.laps = 5;
    game_race.half_race_lap = 3;
    game_race.final_lap = 5;
    rider(0, {100, 200, 300, 400, 500});
    game_race.tick = 5000;
    results_update_standings();
    EXPECT_EQ(game_race.half_race_lap, 3);
    EXPECT_EQ(game_race.final_lap, 5);
}

TEST_F(Standings, ResultsFileGolden)
{
    game_track_folder = "testflat";
    game_race.laps = 2;
    game_race.final_lap = 2;
    game_race.half_race_lap = 1;
    game_race.start_tick = 640;
    game_race.tick = 20000;
    // F = 2, P = 3. Slot 0 is first on the road but cut gate 2: 11 s where slot 1 took 20 s
    // costs it 10 s and the win. Slot 2 stopped after one gate; the results wait for it.
    Bike* a = rider(0, {640 + 10 * second, 640 + 20 * second, -1, 640 + 31 * second, 640 + 41 * second}, "7",
                    "KX 125");
    Bike* b = rider(1, {640 + 11 * second, 640 + 21 * second, 640 + 31 * second, 640 + 41 * second,
                        640 + 51 * second + 64},
                    "12", "CRF 450");
    a->finished = 1;
    b->finished = 1;
    rider(2, {640 + 15 * second}, "99", "YZ 250");
    // A results file left by an earlier run could otherwise satisfy the comparison below without a
    // new one being written.
    std::remove((race_test_home() + "results.txt").c_str());
    results_update_standings();
    EXPECT_FALSE(game_race.results_final); // slot 2 is still riding
    game_riders.bike[2]->finished = 1;
    results_update_standings();
    ASSERT_TRUE(game_race.results_final);

    std::string text = support_read_file(race_test_home() + "results.txt");
    // The date is the calendar time of the write.
    std::string masked = std::regex_replace(text, std::regex("Date=[0-9]+\r\n"), "Date=MASKED\r\n");
    std::string golden = support_read_file(std::string(KESTREL_SOURCE_DIR) + "/tests/race/golden/results.txt");
    EXPECT_EQ(masked, golden);
    EXPECT_NE(text, masked) << "the date field was not found";

    // Final: later calls change nothing, not even the live standings.
    game_riders.bike[0] = nullptr;
    // Slot 0 is now empty, so standings built afresh would count 2 riders; the count stays 3.
    results_update_standings();
    EXPECT_EQ(race_standings_count, 3);
    game_riders.bike[0] = a;
    game_track_folder = nullptr;
}

// Slot 0 has finished and slot 1 has not, so the outcome depends on whether slot 1 is still waited
// for. A remote rider is given up after 128 ticks, 1 s, without a frame. The local rider is not
// judged by frame age: at 500 ticks it still holds the results open, unless its grid position says
// it is watching.
TEST_F(Standings, OnlineStaleAndWatchingRidersCountAsDone)
{
    struct Case {
        const char* name;
        int frame_age; // ticks since slot 1's latest frame
        int kind1;     // slot 1's ControlKind
        int grid;      // the local grid position, 160 = warm-up
        int final_results;
    } cases[] = {
        {"remote rider still sending", 127, CONTROL_FRAMES, 3, 0},
        {"remote rider silent for 1 s", 128, CONTROL_FRAMES, 3, 1},
        {"local rider racing", 500, CONTROL_LOCAL, 3, 0},
        {"local rider watching", 0, CONTROL_LOCAL, 160, 1},
    };
    NetClient saved = net_client;
    for (const Case& c : cases) {
        // Once the results are final the update changes nothing, so the flag left by the previous
        // case has to be cleared.
        game_race.results_final = 0;
        game_race.final_lap = 1;
        game_race.tick = 10000;
        Bike* a = rider(0, {100, 200});
        a->finished = 1;
        rider(1, {150});
        game_riders.control_kind[0] = CONTROL_FRAMES;
        game_riders.control_kind[1] = c.kind1;
        net_client.socket_open = 1;
        net_client.own_slot = c.kind1 == CONTROL_LOCAL ? 1 : 160;
        net_client.grid_position = c.grid;
        net_client.frame_tick[0] = game_race.tick;
        net_client.frame_tick[1] = game_race.tick - c.frame_age;
        results_update_standings();
        EXPECT_EQ(game_race.results_final, c.final_results) << c.name;
    }
    net_client = saved;
}

// A layout of zeros has no gates and so no lap to complete. The riders are listed, but a final lap
// of 1 must not count as reached.
TEST_F(Standings, AnUntimedRaceNeverEnds)
{
    memset(&gate_layout, 0, sizeof gate_layout);
    rider(0, {});
    rider(1, {});
    game_race.final_lap = 1;
    results_update_standings();
    EXPECT_EQ(race_standings_count, 2);
    EXPECT_FALSE(game_race.results_final);
}

} // namespace
