// Gate-crossing lists: which timing gates a rider has passed and when, laps, lap times, the
// finish and the timing section a rider is in.
//
// Gate numbers count over the whole race: gate 0 is the first gate after the start, the F
// first-lap gates come first, then lap after lap of P gates. Gate j's entry in the layout's
// gate list is j below F, else F + (j - F) mod P; j ends a lap when j + 1 - F is a multiple
// of P (and not negative). A rider crosses a gate when its front wheel stands inside the
// half disc in front of the gate's checkpoint, so no gate line has to be hit exactly in one
// tick; a gate may be missed (its tick stays -1), but not the last gate of a lap.
//
// The layout comes from rider_race.layout(). A layout is timed when it has checkpoints and
// both lap lists have gates; every function here answers 0 (or does nothing) otherwise.
// Main thread only, inside the race tick.
#pragma once

struct Bike;
struct Checkpoint;

// The gates the rider has passed in sequence.
int gates_count(const Bike* bike);
// The crossing tick of gate i; -1 when it was missed or i is outside the list.
int gates_tick_at(const Bike* bike, int i);
// Grows the list with -1 entries until it holds gate i (it stops growing when the array
// cannot grow), then stores tick when i is within it. Gates passed is not changed; a
// negative i is ignored.
void gates_set_tick(Bike* bike, int i, int tick);
// Rewinds the list to n gates (a negative n counts as 0): the finished flag is cleared when
// more than n gates were passed, the list keeps at most n ticks, gates passed becomes n and
// the stopped state 0.
void gates_truncate(Bike* bike, int n);
// Laps completed: 0 while fewer than F gates are passed, else (passed - F) / P + 1.
int gates_laps_completed(const Bike* bike);
// The time of a lap in seconds (a negative lap: the last completed one); 0 for a lap that is
// not completed or whose end gates were missed. Lap 1 starts at the race's start tick.
float gates_lap_time(const Bike* bike, int lap);
// 1 when the rider has finished: at once when its finished flag is set; otherwise when the
// leader has passed the gate that ends the final lap and the rider ended its last lap (or
// passed gate 0, before its first lap is done) no earlier than the leader ended the race.
// Sets the finished flag then.
int gates_check_finished(Bike* bike);
// The timing section a rider is in after n crossings, counted over the whole race.
int gates_section_after(int n);
// A race section folded onto the stored ones: s below SF, else SF + (s - SF) mod SL.
int gates_fold_section(int s);
// 1 when gate j is the last gate of a lap.
int gates_is_lap_end(int j);
// The layout entry of gate j (j >= 0), offset included.
int gates_entry(int j);
// 1 when (x, z) lies inside the half disc of radius c->radius in front of c's centre
// (borders included).
int gates_checkpoint_crossed(const Checkpoint* c, float x, float z);
// The per-rider step after the bike step: the learned lines' sampling and fall check, then
// the crossing search and, after a crossing, the tick, the learned lines, the finish and the
// standings update. Does nothing on an untimed track or for a finished rider.
void rider_progress_step(Bike* bike);
