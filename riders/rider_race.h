// What the riders read from the race, and the race's services they call: the timing layout,
// the race state, the rider slots and the standings. The race side fills rider_race before
// the first race (race_link_riders in race/rider_link.h); until then every slot is a
// placeholder that answers 0 or none, so the riders see an untimed race at tick 0 with no
// standings. Main thread only.
#pragma once

struct Bike;
struct TimingLayout;

struct RiderRace {
    // The loaded track's timing layout; none = no track (untimed).
    const TimingLayout* (*layout)();
    // The race's tick counter, the tick the race starts at and the 5 s span in ticks (640).
    int (*tick)();
    int (*start_tick)();
    int (*five_seconds)();
    // The lap that ends the race; 1000000 while it is not yet known.
    int (*final_lap)();
    // The bike in a rider slot; none for an empty slot or one outside 0..159.
    Bike* (*slot_bike)(int slot);
    // The slot's ControlKind: 0 local, 1 network or demo frames, 2 auto pilot.
    int (*slot_control_kind)(int slot);
    // The first entry of the live standings: its rider slot, and its gates passed in
    // *gates_passed; -1 (and *gates_passed 0) while the standings are empty.
    int (*leader)(int* gates_passed);
    // Rebuilds the standings after a timing gate was passed.
    void (*results_update)();
    // The debug level: above 0 the riders log what only helps debugging.
    int (*debug_level)();
    // The standings entry at rank (0 = the leader): its rider slot, -1 past the entries.
    int (*standing)(int rank);
};

extern RiderRace rider_race;

// Puts every slot back to its placeholder.
void rider_race_clear();
