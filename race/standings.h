// Standings, penalties and results: the live order of the race, the laps that end a race
// with a time limit, and, once everyone is done, the cutting penalties, the final order and
// "@results.txt".
//
// An entry is {slot, gates passed, tick of the last gate}; both lists are ordered by more
// gates, then the earlier tick, then the lower slot. A rider who skipped gates is charged,
// for each run of missed gates, what the field took over that span plus one second, less
// what it took itself; a charge longer than its best lap costs whole laps instead. The live
// standings are race_standings / race_standings_count. Main thread only.
#pragma once

struct Bike;
struct Stream;

// One rider's place: ordered by more gates, then the earlier tick, then the lower slot.
struct StandingEntry {
    int slot;
    int gates_passed;
    int last_tick;
};
extern StandingEntry race_standings[160];
extern int race_standings_count;

// The final results (valid while game_race.results_final is set).
extern StandingEntry results_final[160];
extern int results_final_count;

// Comparator for mem_heapsort over StandingEntry: > 0 when a sorts after b.
int race_compare_standing(const void* a, const void* b);
// The mean ticks the riders of the live standings took from gate s to gate e over clean
// spans (every gate recorded); 60 s in ticks when no rider has one.
int race_average_span_ticks(int s, int e);
// The cutting penalty in ticks of a rider's gates 0 .. gates - 1.
int results_cut_penalty(const Bike* bike, int gates);
// Charges penalty ticks to a final entry: a whole lap per best lap (of laps 2 on) while the
// charge exceeds one and the entry is past the first lap, then the rest on its tick.
void results_apply_penalty(StandingEntry* entry, const Bike* bike, int penalty);
// Rebuilds the live standings, settles the half-race and final laps and, when every rider is
// done, makes the final results, writes "@results.txt" and records the series event. Does
// nothing once the results are final.
void results_update_standings();
// Writes the results text of the final results; 1 when every write succeeded.
int results_write(Stream* stream, long date);
// Writes "@results.txt" through a temporary; 1 when it landed (the old file stays otherwise).
int results_write_file();
// Lets the riders read the leader and ask for the standings update (riders/rider_race.h).
void results_link_riders();
