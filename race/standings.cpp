/*
 * Orders the riders while a race runs, fixes the lap that ends it, and turns the finished race
 * into penalised results and a text file. results_link_riders hands the update to rider_race; an
 * update rebuilds race_standings from the gate ticks on the bikes, sorts it, and settle_laps reads
 * its leader to set the half-race and final laps in game_race. Once everyone_done holds,
 * results_final is built from the same ticks, charged against the riders of the live list, sorted
 * and written. Setting game_race.results_final then stops further updates.
 */
#include "race/standings.h"

#include <cstdint>
#include <ctime>

#include "engine/mem.h"
#include "engine/stream.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/series.h"
#include "race/race_front.h"
#include "race/timing.h"
#include "riders/bike.h"
#include "riders/gates.h"
#include "riders/rider_race.h"

StandingEntry race_standings[160];
int race_standings_count;

StandingEntry results_final[160];
int results_final_count;

static const int unknown_lap = 1000000;

static int online() { return net_client.socket_open != 0; }

// A local rider online without a grid position is watching, not racing.
static int not_racing(int slot)
{
    return online() && game_riders.control_kind[slot] == CONTROL_LOCAL && net_client.grid_position == 160;
}

static int first_lap_gates() { return gate_layout.first_lap_gates; }

// With 5 gates in the first lap and 8 in later ones, 4 gates give 0 laps, 5 to 12 give 1, and 13
// give (13 - 5) / 8 + 1 = 2.
static int laps_with(int gates)
{
    int f = gate_layout.first_lap_gates, p = gate_layout.lap_gates;
    if (p <= 0 || gates < f)
        return 0;
    return (gates - f) / p + 1;
}

// The gate index that ends lap k >= 1.
static int lap_end(int k)
{
    // Worked in 64 bits and clamped, because a large k or lap size can overflow an int.
    int64_t g = (int64_t)gate_layout.first_lap_gates + (int64_t)gate_layout.lap_gates * (k - 1) - 1;
    return g > INT32_MAX ? INT32_MAX : (g < INT32_MIN ? INT32_MIN : (int)g);
}

int race_compare_standing(const void* a, const void* b)
{
    const StandingEntry* x = (const StandingEntry*)a;
    const StandingEntry* y = (const StandingEntry*)b;
    if (x->gates_passed != y->gates_passed)
        return x->gates_passed > y->gates_passed ? -1 : 1;
    if (x->last_tick != y->last_tick)
        return x->last_tick < y->last_tick ? -1 : 1;
    // The slot settles full ties, so that a heapsort, which is not stable, gives the same order on
    // each update.
    return x->slot < y->slot ? -1 : (x->slot > y->slot ? 1 : 0);
}

// 1 when gates from .. to (both ends included) all have ticks.
static int span_recorded(const Bike* bike, int from, int to)
{
    for (int j = from; j <= to; j++)
        if (gates_tick_at(bike, j) == -1)
            return 0;
    return 1;
}

// Each rider adds one mean to the sum, however many laps it rode, so more laps do not give a rider
// more weight.
int race_average_span_ticks(int s, int e)
{
    int f = gate_layout.first_lap_gates, p = gate_layout.lap_gates;
    int64_t sum = 0;
    int counted = 0;
    for (int i = 0; i < race_standings_count; i++) {
        int slot = race_standings[i].slot;
        const Bike* bike = game_riders.bike[slot];
        if (!bike || not_racing(slot))
            continue;
        // A span that starts in the first lap happens once and is measured directly. A negative s
        // stands for the start, at tick 0; results_cut_penalty asks for it when the very first
        // gates were missed.
        if (s < f || p <= 0) {
            int c = s < 0 ? 0 : gates_tick_at(bike, s);
            int d = gates_tick_at(bike, e);
            if (c == -1 || d == -1 || !span_recorded(bike, s + 1, e - 1) || d - c < 0)
                continue;
            sum += d - c;
            counted++;
            continue;
        }
        int length = e - s;
        int64_t spans = 0;
        int n = 0;
        // Later spans recur each lap and are sampled at the same place in each. With 5 and 8
        // gates, s = 23 begins at 5 + 18 % 8 = 7, then 15, 23 and so on, while the end gate has
        // been passed.
        for (int b = f + (s - f) % p; b + length < bike->gates.passed; b += p) {
            if (!span_recorded(bike, b, b + length))
                continue;
            spans += gates_tick_at(bike, b + length) - gates_tick_at(bike, b);
            n++;
        }
        if (n > 0 && spans / n >= 0) {
            sum += spans / n;
            counted++;
        }
    }
    if (counted == 0)
        return (int)(60 / tick_length);
    return (int)(sum / counted);
}

// Say gate 2 is at tick 900, gates 3 and 4 are missed and gate 5 is at tick 1000. If the field
// averages 400 ticks from gate 2 to 5 and a second is 100 ticks, 500 are allowed, 100 were taken
// and the charge is 400. Missed gates with no recorded gate after them add nothing.
int results_cut_penalty(const Bike* bike, int gates)
{
    int penalty = 0, prev = 0, missed = 0;
    for (int m = 0; m < gates; m++) {
        int t = gates_tick_at(bike, m);
        if (t == -1) {
            missed++;
            continue;
        }
        if (missed > 0) {
            int allowed = race_average_span_ticks(m - missed - 1, m) + (int)(1 / tick_length);
            if (t - prev < allowed)
                penalty += allowed - (t - prev);
        }
        missed = 0;
        prev = t;
    }
    return penalty;
}

// The fastest of laps 2 .. laps completed (the first on a tie); 0 with fewer than two laps.
static int best_lap(const Bike* bike)
{
    int best = 0;
    float best_time = 0;
    int laps = gates_laps_completed(bike);
    for (int lap = 2; lap <= laps; lap++) {
        float t = gates_lap_time(bike, lap);
        if (t != 0 && (best == 0 || t < best_time)) {
            best = lap;
            best_time = t;
        }
    }
    return best;
}

// With a best lap of 3000 ticks, 8 gates a lap and a charge of 7000, an entry with 40 gates drops
// to 24 and gets the remaining 1000 on its tick. Without a timed lap from 2 on, the whole charge
// goes on the tick.
void results_apply_penalty(StandingEntry* entry, const Bike* bike, int penalty)
{
    int b = best_lap(bike);
    if (b >= 2) {
        int lap_ticks = gates_tick_at(bike, lap_end(b)) - gates_tick_at(bike, lap_end(b - 1));
        while (penalty > lap_ticks && entry->gates_passed > first_lap_gates()) {
            penalty -= lap_ticks;
            entry->gates_passed -= gate_layout.lap_gates;
        }
    }
    entry->last_tick += penalty;
}

// An entry per slot with a bike, in slot order, sorted.
static int build_entries(StandingEntry* out)
{
    int n = 0;
    for (int slot = 0; slot < RIDER_SLOT_COUNT; slot++) {
        const Bike* bike = game_riders.bike[slot];
        if (!bike)
            continue;
        int g = gates_count(bike);
        out[n++] = {slot, g, g > 0 ? gates_tick_at(bike, g - 1) : 0};
    }
    return n;
}

static void settle_laps()
{
    int leader_gates = race_standings_count > 0 ? race_standings[0].gates_passed : 0;
    RaceState* r = &game_race;
    if (r->half_race_lap == unknown_lap && r->tick >= r->length_ticks / 2)
        r->half_race_lap = laps_with(leader_gates) + 1;
    if (r->tick < r->length_ticks)
        return;
    // If the leader has 2 laps done when time runs out and there are 2 extra laps, this gives 2 +
    // 2 + 1 = 5: lap 3 in progress, then 4 and 5.
    if (r->final_lap == unknown_lap) {
        // The leader finishes the lap in progress, then the race's extra laps.
        r->final_lap = laps_with(leader_gates) + r->laps + 1;
        return;
    }
    if (r->length_ticks == 0)
        return;
    // Lap k is the one the leader was taken to be on at the limit. If a bike has a tick for its
    // end from before the limit, that lap was already over, so the final lap moves on by one; the
    // next update tests the following lap.
    int k = r->final_lap - r->laps;
    int g = k == 0 ? 0 : lap_end(k);
    for (int i = 0; i < race_standings_count; i++) {
        const Bike* bike = game_riders.bike[race_standings[i].slot];
        int t = bike ? gates_tick_at(bike, g) : -1;
        if (t > 0 && t < r->length_ticks) {
            r->final_lap++;
            return;
        }
    }
}

static int everyone_done()
{
    for (int i = 0; i < race_standings_count; i++) {
        int slot = race_standings[i].slot;
        Bike* bike = game_riders.bike[slot];
        if (bike && gates_check_finished(bike))
            continue;
        // Online, another rider whose frame tick is a second or more behind is not waited for, or
        // a lost connection could hold up the results.
        if (online() && slot != net_client.own_slot &&
            (double)(game_race.tick - net_client.frame_tick[slot]) * tick_length >= 1.0)
            continue;
        if (not_racing(slot))
            continue;
        return 0;
    }
    return 1;
}

void results_update_standings()
{
    if (game_race.results_final)
        return;
    race_standings_count = build_entries(race_standings);
    mem_heapsort(race_standings, race_standings_count, (int)sizeof(StandingEntry), race_compare_standing);
    settle_laps();
    if (!everyone_done())
        return;

    // A separate list, so the charges leave the live standings as they were. Charges change both
    // leading sort keys, hence the sort after they are all applied.
    results_final_count = build_entries(results_final);
    for (int i = 0; i < results_final_count; i++)
    {
        const Bike* bike = game_riders.bike[results_final[i].slot];
        results_apply_penalty(&results_final[i], bike, results_cut_penalty(bike, results_final[i].gates_passed));
    }
    mem_heapsort(results_final, results_final_count, (int)sizeof(StandingEntry), race_compare_standing);
    if (race_standings_count > 0 && results_final_count > 0) {
        Bike* first = game_riders.bike[results_final[0].slot];
        if (first && gates_check_finished(first))
            results_write_file();
    }
    // Set before the series is recorded, since results_final counts as valid only while this is
    // set.
    game_race.results_final = 1;
    series_record_event();
}

// Seconds as "%3d:%02d.%03d" fields: minutes, seconds, milliseconds.
static int write_time(Stream* stream, int ms)
{
    return stream_printf(stream, "%3d:%02d.%03d", ms / 60000, (ms / 1000) % 60, ms % 1000) >= 0;
}

static int lap_index(int gate)
{
    int f = gate_layout.first_lap_gates, p = gate_layout.lap_gates;
    return gate < f || p <= 0 ? 0 : (gate - f) / p + 1;
}

// Goes over the finished riders twice in final order: first the table, then each rider's gate
// times. A failed write clears ok, but the rest is still attempted.
int results_write(Stream* stream, long date)
{
    int ok = stream_printf(stream, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", game_race.length_ticks * tick_length,
                           game_race.laps, game_track_folder ? game_track_folder : "", date) >= 0;
    ok &= stream_printf(stream, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                        "BLap", "Best Time") >= 0;
    for (int i = 0; i < results_final_count; i++) {
        const StandingEntry* e = &results_final[i];
        Bike* bike = game_riders.bike[e->slot];
        if (!bike || !gates_check_finished(bike))
            continue;
        // last_tick includes penalty ticks, so the total does too, while the gate times further
        // down are as ridden.
        float s = (float)((e->last_tick - game_race.start_tick) * tick_length);
        ok &= stream_printf(stream, "%4s | %12s | %4d | ", bike->number, bike_get_model_name(bike),
                            laps_with(e->gates_passed)) >= 0;
        ok &= write_time(stream, (int)(s * 1000.0f));
        int b = best_lap(bike);
        ok &= stream_printf(stream, " | %4d | ", b) >= 0;
        ok &= write_time(stream, b ? (int)(gates_lap_time(bike, b) * 1000.0f) : 0);
        ok &= stream_puts(stream, "\r\n") >= 0;
    }
    for (int i = 0; i < results_final_count; i++) {
        const StandingEntry* e = &results_final[i];
        Bike* bike = game_riders.bike[e->slot];
        if (!bike || !gates_check_finished(bike))
            continue;
        ok &= stream_printf(stream, "\r\n%d\r\n", e->gates_passed) >= 0;
        for (int j = 0; j < e->gates_passed; j++) {
            int t = gates_tick_at(bike, j);
            if (t == -1)
                ok &= stream_printf(stream, "%8d", -1) >= 0;
            else
                ok &= stream_printf(stream, "%8.3f", (t - game_race.start_tick) * tick_length) >= 0;
            int same_lap = j + 1 < e->gates_passed && lap_index(j + 1) == lap_index(j);
            ok &= stream_puts(stream, same_lap ? " " : "\r\n") >= 0;
        }
    }
    return ok;
}

int results_write_file()
{
    Stream* stream = stream_open("@results.txt", "wb");
    if (!stream)
        return 0;
    int written = results_write(stream, (long)time(nullptr));
    // The close comes first, so that it happens even when a write failed.
    return stream_close_checked(stream) && written;
}

static int standings_leader(int* gates_passed)
{
    if (race_standings_count <= 0) {
        *gates_passed = 0;
        return -1;
    }
    *gates_passed = race_standings[0].gates_passed;
    return race_standings[0].slot;
}

void results_link_riders()
{
    rider_race.leader = standings_leader;
    rider_race.results_update = results_update_standings;
}
