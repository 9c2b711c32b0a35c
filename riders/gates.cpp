/*
 * Keeps each rider's place in the race as a count of passed gates and a list of crossing ticks,
 * and works out laps, lap times, timing sections and the finish from these two.
 * rider_progress_step drives the flow: it feeds the learned lines, tests the front wheel against a
 * few gates around the expected one, then records the crossing, reports a section end, and checks
 * the finish before the standings are updated. The tick list may be longer than the passed count,
 * because a rider who goes back for a cut gate lowers the count but not the list.
 */
#include "riders/gates.h"

#include <cstdint>

#include "engine/mathlib.h"
#include "riders/timing_layout.h"
#include "riders/bike.h"
#include "riders/autopilot.h"
#include "riders/lines.h"
#include "riders/rider_race.h"

// The race's tick_length.

enum { CONTROL_KIND_AUTOPILOT = 2 };

// The helpers below divide by lap_gates and index the gate list without checks of their own, so
// they must be given a layout that came through here.
static const TimingLayout* timed_layout()
{
    const TimingLayout* l = rider_race.layout();
    if (!l || l->checkpoint_count <= 0 || l->first_lap_gates <= 0 || l->lap_gates <= 0)
        return nullptr;
    return l;
}

// With F = 5 and P = 4, gate 3 stays 3, while gate 10 becomes 5 + (10 - 5) % 4 = 6, the second
// entry of the lap list.
static int sequence_position(const TimingLayout* l, int j)
{
    int f = l->first_lap_gates;
    return j < f ? j : f + (j - f) % l->lap_gates;
}

// An entry at or above GATE_NO_SWITCH is a checkpoint index with that offset added; such a gate is
// timed but leaves the rider in the same section.
static int ends_section(int entry) { return entry < GATE_NO_SWITCH; }

// The gate that ends lap `lap` (gate F + (lap - 1) P - 1), or 0 for lap 0. Far laps (the
// unknown final lap, 1000000) are clamped so that the sum cannot overflow.
static int lap_end_gate(const TimingLayout* l, int lap)
{
    if (lap == 0)
        return 0;
    // With F = 5 and P = 4, lap 1 ends at gate 4 and lap 2 at gate 5 + 4 - 1 = 8.
    int64_t g = (int64_t)l->first_lap_gates + (int64_t)(lap - 1) * l->lap_gates - 1;
    if (g > INT32_MAX)
        return INT32_MAX;
    if (g < INT32_MIN)
        return INT32_MIN;
    return (int)g;
}

int gates_count(const Bike* bike) { return bike->gates.passed; }

int gates_tick_at(const Bike* bike, int i)
{
    const DynArray* ticks = &bike->gates.ticks;
    if (i < 0 || i >= ticks->count)
        return -1;
    return ((const int32_t*)ticks->data)[i];
}

void gates_set_tick(Bike* bike, int i, int tick)
{
    if (i < 0)
        return;
    DynArray* ticks = &bike->gates.ticks;
    if (!ticks->data)
        dynarray_init(ticks, (int)sizeof(int32_t));
    const int32_t missed = -1;
    // Gates the rider skipped get -1 here, which is how a later reader tells a missed gate from a
    // crossed one.
    while (ticks->count <= i)
        if (!dynarray_append(ticks, &missed))
            break;
    if (i < ticks->count)
        ((int32_t*)ticks->data)[i] = tick;
}

void gates_truncate(Bike* bike, int n)
{
    // A negative count would leave the array's count below 0, and the next append would
    // write in front of its block.
    if (n < 0)
        n = 0;
    if (bike->gates.passed > n)
        bike->finished = 0;
    if (bike->gates.ticks.count > n)
        bike->gates.ticks.count = n;
    bike->gates.passed = n;
    bike->stopped = 0;
}

static int laps_completed(const TimingLayout* l, int passed)
{
    // With F = 5 and P = 4, 4 passed gates give 0 laps, 5 give 1, 8 still give 1 and 9 give 2.
    if (passed < l->first_lap_gates)
        return 0;
    return (passed - l->first_lap_gates) / l->lap_gates + 1;
}

int gates_laps_completed(const Bike* bike)
{
    const TimingLayout* l = timed_layout();
    return l ? laps_completed(l, bike->gates.passed) : 0;
}

float gates_lap_time(const Bike* bike, int lap)
{
    const TimingLayout* l = timed_layout();
    if (!l)
        return 0;
    int laps = laps_completed(l, bike->gates.passed);
    if (lap < 0)
        lap = laps;
    if (lap <= 0 || lap > laps)
        return 0;
    int start = lap == 1 ? rider_race.start_tick() : gates_tick_at(bike, lap_end_gate(l, lap - 1));
    int end = gates_tick_at(bike, lap_end_gate(l, lap));
    if (start == -1 || end == -1)
        return 0;
    return (float)((double)(end - start) * tick_length);
}

// The gate that ends the race: the last gate of the final lap (0 while the final lap is 0).
static int race_end_gate(const TimingLayout* l) { return lap_end_gate(l, rider_race.final_lap()); }

int gates_check_finished(Bike* bike)
{
    if (bike->finished)
        return 1;
    const TimingLayout* l = timed_layout();
    if (!l)
        return 0;
    int end_gate = race_end_gate(l);
    int leader_gates = 0;
    int leader = rider_race.leader(&leader_gates);
    // leader_gates is a count and end_gate an index, so the leader has crossed the end gate once
    // the count is greater than the index.
    if (leader_gates <= end_gate)
        return 0;
    const Bike* leader_bike = rider_race.slot_bike(leader);
    int leader_tick = leader_bike ? gates_tick_at(leader_bike, end_gate) : -1;
    if (leader_tick == -1)
        return 0;
    int f = l->first_lap_gates, p = l->lap_gates, passed = bike->gates.passed;
    // The rider's latest lap end: with F = 5, P = 4 and 11 gates passed it is gate 5 + (6 / 4) * 4
    // - 1 = 8. If that gate has no tick, the -1 is below the leader's tick and the rider is not
    // finished.
    int reference = passed < f ? gates_tick_at(bike, 0) : gates_tick_at(bike, f + ((passed - f) / p) * p - 1);
    if (reference >= leader_tick) {
        bike->finished = 1;
        return 1;
    }
    return 0;
}

static int count_section_ends(const int* entries, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        count += ends_section(entries[i]);
    return count;
}

int gates_section_after(int n)
{
    const TimingLayout* l = timed_layout();
    if (!l || n <= 0)
        return 0;
    int f = l->first_lap_gates, p = l->lap_gates;
    if (n < f)
        return count_section_ends(l->gates, n);
    // The crossings of the lap in progress are the lap entries 0 .. r - 1.
    int r = (n - f) % p;
    // Whole laps add their section totals, and just the unfinished lap is counted entry by entry.
    // With F = 5, P = 4 and n = 11, that is the first lap, one full lap and the first two lap
    // entries.
    return l->first_lap_sections + ((n - f) / p) * l->lap_sections + count_section_ends(l->gates + f, r);
}

int gates_fold_section(int s)
{
    const TimingLayout* l = timed_layout();
    if (!l)
        return 0;
    int sf = l->first_lap_sections;
    // With 3 first-lap sections and 2 per lap, race section 6 folds to 3 + (6 - 3) % 2 = 4, so
    // later laps share the same stored lines.
    return s < sf ? s : sf + (s - sf) % l->lap_sections;
}

int gates_is_lap_end(int j)
{
    const TimingLayout* l = timed_layout();
    if (!l)
        return 0;
    int after = j + 1 - l->first_lap_gates;
    return after >= 0 && after % l->lap_gates == 0;
}

int gates_entry(int j)
{
    const TimingLayout* l = timed_layout();
    return l && j >= 0 ? l->gates[sequence_position(l, j)] : 0;
}

int gates_checkpoint_crossed(const Checkpoint* c, float x, float z)
{
    float dx = x - c->centre[0], dz = z - c->centre[2];
    // The first test is the circle, on squared lengths to avoid a root; the dot product then keeps
    // the half that direction points into. Height plays no part.
    return dx * dx + dz * dz <= c->radius * c->radius && dx * c->direction[0] + dz * c->direction[2] >= 0;
}

void rider_progress_step(Bike* bike)
{
    const TimingLayout* l = timed_layout();
    if (!l || bike->finished)
        return;
    int robot = rider_race.slot_control_kind(bike->slot) == CONTROL_KIND_AUTOPILOT;
    // Both calls come before the crossing search, so this tick's sample and a fall are booked on
    // the section the rider was in before a gate is passed.
    lines_sample(bike);
    lines_fall_check(bike, robot);

    dBodyID wheel = bike->bodies[BIKE_FRONT_WHEEL];
    if (!wheel)
        return;
    const dReal* at = dBodyGetPosition(wheel);
    float x = (float)at[0], z = (float)at[2];

    // k = -1, the gate just passed, is never tried: a rider standing in it would pass it again.
    // The gates behind count only once a gap shows that the rider cut one of them.
    static const int offsets[5] = {-3, -2, 0, 1, 2};
    int passed = bike->gates.passed;
    int gap = 0, gate = -1, k = 0;
    // The order matters: gap builds up from the oldest gate on. If passed - 3 was missed, passed -
    // 2 may be taken again even though it has a tick.
    for (int offset : offsets) {
        int g = passed + offset;
        if (g < 0)
            continue;
        int recorded = gates_tick_at(bike, g) != -1;
        if (!recorded)
            gap = 1;
        int entry = l->gates[sequence_position(l, g)];
        const Checkpoint* c = &l->checkpoints[entry >= GATE_NO_SWITCH ? entry - GATE_NO_SWITCH : entry];
        if (gates_checkpoint_crossed(c, x, z)) {
            if (offset < 0 && !gap)
                continue;
            gate = g;
            k = offset;
            break;
        }
        if (gates_is_lap_end(g) && !recorded)
            break; // the last gate of a lap cannot be skipped
    }
    if (gate < 0)
        return;

    if (bike->stopped != 0)
        bike->learn_flags |= 1 << (gates_section_after(passed) & 1); // this section's samples are spoiled
    // lines_section_end reads this count to find the section that this gate closes, so it must
    // stand at gate during the call and move to gate + 1 afterwards.
    bike->gates.passed = gate;
    gates_set_tick(bike, gate, rider_race.tick());
    if (ends_section(l->gates[sequence_position(l, gate)]))
        lines_section_end(bike, gate, k == 0, robot);
    bike->gates.passed = gate + 1;

    int lap_done = gate + 1 - l->first_lap_gates;
    if (lap_done >= 0 && lap_done % l->lap_gates == 0 && !bike->finished) {
        int leader_gates = 0;
        rider_race.leader(&leader_gates);
        // A rider finishes at a lap end once the leader has ended the race, even with laps still
        // to go, or on completing the final lap.
        if (leader_gates > race_end_gate(l) || laps_completed(l, gate + 1) >= rider_race.final_lap()) {
            bike->finished = 1;
            if (robot)
                autopilot_finish_line(bike);
        }
    }
    rider_race.results_update();
    // Leaves the fallen state, so that the next fall is charged afresh by lines_fall_check.
    bike->stopped = 0;
}
