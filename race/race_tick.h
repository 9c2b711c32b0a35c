// The race tick: one step of 1/128 s of the whole race, and the tests that serve it.
#pragma once

struct Bike;
struct StandingEntry;

// Frees the tick's scratch lists (at shutdown).
void race_tick_free();
// Advances the race by one tick (contacts, world step, riders, gates, demos, time-trial laps).
void race_tick();
// -1 when a's frame body is faster than b's, 1 when slower, 0 when equal (fastest sorts first).
int race_compare_speed(Bike* a, Bike* b);
// Ground contacts of the bike, then its contacts with the statues within 6 ft; the result of
// the last statue test (0 without one).
int statue_collide_bike(Bike* bike);
// 1 when the rider no longer takes part in collisions with riders still racing.
int race_rider_out(Bike* bike);

// What the out rule asks about the riders of the standings.
struct RiderGateQuery {
    void* context;
    int (*has_bike)(int slot, void* context);
    int (*tick_at)(int slot, int gate, void* context); // crossing tick, or -1
};
// The out rule: g gates passed, t the tick of the last crossing (the start tick without one).
int race_rider_out_rule(int g, int t, int tick, int finished, const StandingEntry* standings, int count,
                        const RiderGateQuery* query);
extern float race_out_wait;   // W: seconds a rider is never out after a gate (10)
extern float race_out_factor; // F: share of the leader's gate time allowed (1.5)

// Statue grid cell along one axis for coordinate c on a terrain of extent e (0..7).
int race_statue_cell(float c, float extent);
// Merges two ascending lists into out without duplicates; returns the count.
int race_merge_sorted(const int* a, int na, const int* b, int nb, int* out);
// The next drop value of a start gate this tick.
float race_start_gate_drop(float drop, int tick, int start_tick, int touched);
// The rotation (rows) of a gate standing at ground orientation g tipped by its drop.
void race_start_gate_rotation(const float ground[9], float drop, float out[9]);
// Ticks to extrapolate a remote rider whose latest frame is age ticks old (0 = none).
int race_extrapolation_ticks(int age);
// 1 when a move of (dx, dz, dy) before the start is a false start (3 ft or more).
int race_false_start(float dx, float dy, float dz);
// The false-start hold in ticks: until 15 s after the start.
int race_false_start_hold(int tick, int start_tick);
// Whether the lap just recorded replaces the fastest-lap demo: always when there is none,
// else when the player passed more gates than the ghost (gate counts -1 = no bike) on a timed lap.
int race_keep_as_fastest(int fast_exists, int player_gates, int ghost_gates, int lap_ticks);
// Lap ticks of a gate list: tick(F+P-1) - tick(F-1), or 0 when a gate of that span has no tick.
int race_lap_ticks(Bike* bike, int first_lap_gates, int lap_gates);
// Time trial: best lap, last lap (ticks; 0 = none).
extern int race_best_lap, race_last_lap;
// Online: ticks of false-start hold left.
extern int race_false_start_ticks;
