// The player's bike rides with the settings table's defaults: Left turns it left and the
// gearbox shifts up by itself under throttle.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/widget.h"
#include "frontend/front_link.h"
#include "frontend/setup.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_loop.h"
#include "support/race_world.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/standings.h"
#include "race/track.h"
#include "race_data.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/contact.h"

namespace {

struct PlayerBike : ::testing::Test {
    RaceWorld world;
    void SetUp() override
    {
        widget_register_clear();
        front_link_race();
        race_link_riders();
        results_link_riders();
        world.open();
    }
    void TearDown() override
    {
        world.close();
        race_front_clear();
        widget_register_clear();
    }
};

TEST_F(PlayerBike, LeftTurnsLeftAndTheGearboxShiftsUp)
{
    setup_blend_stability(100); // as start-up does from the "Stability" default
    ASSERT_EQ(race_reset(nullptr, 0, 0, 0, 1000, 0), 1); // a time trial: the player alone
    Bike* bike = game_riders.bike[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_EQ(game_riders.control_kind[0], CONTROL_LOCAL);
    // Gate to the left of the riders' facing direction, in the ground plane.
    const dReal* r = dBodyGetRotation(bike_get_frame_body(bike));
    float forward[2] = {(float)-r[2], (float)-r[10]}, right[2] = {(float)r[0], (float)r[8]};
    const dReal* p0 = dBodyGetPosition(bike_get_frame_body(bike));
    float start[2] = {(float)p0[0], (float)p0[2]};

    int highest_gear = 0;
    for (int tick = 0; tick < 12 * 128; tick++) {
        bike_set_throttle(bike, 1);
        bike_set_clutch(bike, 1);
        // Straight for 8 s (the automatic shift waits for a rear wheel that grips), then
        // the Left control held.
        bike_set_steer(bike, game_local_steer(tick < 8 * 128 ? 0.0f : 1.0f));
        bike_shift(bike, 0);
        race_tick();
        highest_gear = bike_get_gear(bike) > highest_gear ? bike_get_gear(bike) : highest_gear;
    }
    EXPECT_GE(highest_gear, 1) << "the gearbox never shifted up by itself";
    const dReal* p = dBodyGetPosition(bike_get_frame_body(bike));
    float moved[2] = {(float)p[0] - start[0], (float)p[2] - start[1]};
    float ahead = moved[0] * forward[0] + moved[1] * forward[1];
    float to_right = moved[0] * right[0] + moved[1] * right[1];
    EXPECT_GT(ahead, 20) << "the rider did not ride forward";
    EXPECT_LT(to_right, -5) << "holding Left did not turn the bike left";
}

} // namespace
