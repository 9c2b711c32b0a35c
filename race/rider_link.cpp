/*
 * Gives the riders' code its view of the race by putting small reader functions into rider_race.
 * Each one looks at the game state when it is called, so the riders see the current tick or slot
 * and no copy can go stale.
 */
#include "race/rider_link.h"

#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/standings.h"
#include "race/timing.h"
#include "riders/rider_race.h"

static const TimingLayout* link_layout() { return &gate_layout; }
static int link_tick() { return game_race.tick; }
static int link_start_tick() { return game_race.start_tick; }
static int link_five_seconds() { return game_race.five_seconds; }
static int link_final_lap() { return game_race.final_lap; }
static Bike* link_slot_bike(int slot)
{
    return slot >= 0 && slot < RIDER_SLOT_COUNT ? game_riders.bike[slot] : nullptr;
}
// An out-of-range slot reads like an empty one.
static int link_control_kind(int slot)
{
    return slot >= 0 && slot < RIDER_SLOT_COUNT ? game_riders.control_kind[slot] : CONTROL_FRAMES;
}

static int link_debug_level() { return game_render_detail.debug_level; }
// Turns a rank counted from 0 into a rider slot, or -1 past the end of the standings, for which
// link_slot_bike gives no bike.
static int link_standing(int rank)
{
    return rank >= 0 && rank < race_standings_count ? race_standings[rank].slot : -1;
}

void race_link_riders()
{
    rider_race_clear();
    rider_race.layout = link_layout;
    rider_race.tick = link_tick;
    rider_race.start_tick = link_start_tick;
    rider_race.five_seconds = link_five_seconds;
    rider_race.final_lap = link_final_lap;
    rider_race.slot_bike = link_slot_bike;
    rider_race.slot_control_kind = link_control_kind;
    rider_race.debug_level = link_debug_level;
    rider_race.standing = link_standing;
}
