#include "race/rider_link.h"

#include <gtest/gtest.h>

#include "race/game.h"
#include "race/rider_slots.h"
#include "race/timing.h"
#include "riders/rider_race.h"

namespace {

// Each of the riders' accessors reads its own field of the game state.
TEST(RiderLink, RidersReadTheRaceState)
{
    race_link_riders();
    EXPECT_EQ(rider_race.layout(), &gate_layout);
    RaceState saved = game_race;
    game_race.tick = 11;
    game_race.start_tick = 22;
    game_race.five_seconds = 640;
    game_race.final_lap = 33;
    EXPECT_EQ(rider_race.tick(), 11);
    EXPECT_EQ(rider_race.start_tick(), 22);
    EXPECT_EQ(rider_race.five_seconds(), 640);
    EXPECT_EQ(rider_race.final_lap(), 33);
    game_race = saved;

    Bike* bike = reinterpret_cast<Bike*>(&saved); // only compared, never used
    game_riders.bike[159] = bike;
    game_riders.control_kind[159] = CONTROL_AUTOPILOT;
    EXPECT_EQ(rider_race.slot_bike(159), bike);
    EXPECT_EQ(rider_race.slot_control_kind(159), CONTROL_AUTOPILOT);
    EXPECT_EQ(rider_race.slot_bike(160), nullptr);
    EXPECT_EQ(rider_race.slot_bike(-1), nullptr);
    EXPECT_EQ(rider_race.slot_control_kind(160), CONTROL_FRAMES);
    game_riders.bike[159] = nullptr;
    game_riders.control_kind[159] = CONTROL_LOCAL;

    // The standings are not there yet: an empty leader.
    int gates = 5;
    EXPECT_EQ(rider_race.leader(&gates), -1);
    EXPECT_EQ(gates, 0);
    rider_race_clear();
    EXPECT_EQ(rider_race.layout(), nullptr);
}

} // namespace
