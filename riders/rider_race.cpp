/*
 * Holds the table of calls through which the riders reach the race, filled from the start so that
 * no caller has to test an entry for null.
 */
#include "riders/rider_race.h"

static const TimingLayout* no_layout() { return nullptr; }
static int zero() { return 0; }
static Bike* no_bike(int) { return nullptr; }
static int no_kind(int) { return 0; }
static int no_leader(int* gates_passed)
{
    *gates_passed = 0;
    return -1;
}
static void no_update() {}
static int no_standing(int) { return -1; }

// Entries go by position, and several share one signature, so a wrong order would still compile.
static const RiderRace placeholders = {no_layout, zero, zero, zero, zero, no_bike, no_kind, no_leader, no_update, zero,
                                           no_standing};

RiderRace rider_race = placeholders;

void rider_race_clear() { rider_race = placeholders; }
