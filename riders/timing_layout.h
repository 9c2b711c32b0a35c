// The timing layout a track's "timing_gates" file gives: its start gates, its checkpoints
// (round timing gates) and the two ordered gate lists that time a lap, with the learned lines
// stored per timing section. The riders read it; the race loads it (race/timing.h).
#pragma once

struct LineStore;

enum {
    GATE_MAX_START_GATES = 160,
    GATE_MAX_CHECKPOINTS = 256,
    GATE_MAX_LIST = 256,     // entries per lap list
    GATE_NO_SWITCH = 100000, // entry offset: the gate does not end a timing section
    GATE_LINE_SLOTS = 45,    // learned-line slots per stored timing section
    GATE_ROUTE_TYPES = 3,
};

// A start position and its gate.
struct StartGate {
    float x, y, z; // y is a height above the ground
    float yaw;     // radians, -pi..pi
    float drop;    // 1 = standing; falls to 0 after the start
    int statue;    // index of the gate's statue, -1 = none
};

// A round timing gate: crossed within radius of the centre, on the side the direction faces.
struct Checkpoint {
    float centre[3];    // A
    float direction[3]; // B: the direction riders cross in; only x and z are used
    float radius;
    int flagged;        // set by the world drawing when a fallen rider heads for it
};

struct TimingLayout {
    Checkpoint checkpoints[GATE_MAX_CHECKPOINTS];
    int checkpoint_count; // 0 = the track is not timed (and every count below is 0)
    // The first lap's entries, then a normal lap's; every entry names an existing checkpoint.
    int gates[2 * GATE_MAX_LIST];
    int first_lap_gates;    // F
    int lap_gates;          // P
    int first_lap_sections; // SF: entries below GATE_NO_SWITCH among the first F
    int lap_sections;       // SL: the same among the P lap entries
    // The learned lines, SF + SL blocks of GATE_LINE_SLOTS slots; none until they exist.
    LineStore* line_store;
    // Route types 0, 1, 2: one line id per stored section each, type by type; none when untimed.
    int* route_tables;
    int line_id_counter; // the last line id given out; 0 after every load
};
