// The race reset: (re)starts a race from a line-up of 160 codes. It takes every rider down,
// loads another track when needed (the only place that does), builds the riders slot by slot
// on the starting grid (the player, robots from a shuffled roster, demo riders, other
// players), starts demo recording or playback and sets the race length. Main thread only.
#pragma once
#include <cstdint>

struct Bike;

// Line-up codes per rider slot.
enum {
    LINEUP_EMPTY = 0,  // or, while a demo plays, the next demo rider
    LINEUP_PLAYER = 1,
    LINEUP_ROBOT = 2,
    LINEUP_ROBOT_125 = 3, // a robot preferably on a bike whose name holds "125"
    LINEUP_ROBOT_250 = 4, // ... "250"
    LINEUP_REMOTE = 5,
    LINEUP_ROBOT_NUMBER = 1000, // + n: the robot numbered n
};

enum { RACE_ROSTER_ROWS = 80 };

struct RosterRow {
    const char* number;
    const char* personality;
    const char* bike;
    const char* body_texture;   // none = the default skin
    const char* head_texture;
    const char* bike_texture;
    const char* wheels_texture;
};

// The robot roster; row r has the number 20 + r.
const RosterRow* race_roster_row(int row);

// The local player's frame-body position after placement (the false-start check reads it).
extern float race_start_position[3];
// Set by "forcereload": the next reset reloads the track even when it is the same.
extern int race_force_reload;
// The chosen lines file (0..2), -1 = none.
extern int race_lines_choice;
// The chosen lines file of the track, or none.
extern const char* lines_file_name;
// With learning on ("--learn"), writes the learned lines to the chosen lines file, but only
// when the store was loaded from it or has learned a line since; 1 when a file landed.
int race_save_lines();

// Restarts the race; the arguments are the line-up (160 codes; none = a time trial), demo
// playback and recording flags, the race length in ticks (0 = laps only), laps and the robot
// skill 0..2. 0 when the track cannot be loaded (the riders are gone), else 1.
int race_reset(const int* lineup, int demo_playback, int demo_recording, int length_ticks, int laps,
                     int robot_skill);
// Restarts a time-trial attempt in place: slot 0 back at the gate two before the end of the
// first lap, with the gates before it counted as passed; every other slot emptied.
void race_restart_attempt();

// The roster order for a seed: indices 0..79 shuffled by MT19937 seeded with it.
void race_roster_shuffle(uint32_t seed, int order[RACE_ROSTER_ROWS]);
// Moves the row for a robot code to order[cursor]: for 3, 4 and 1000 + n the last matching
// row after the cursor (searched from the end) is swapped in; otherwise nothing changes.
// Returns the row to use: order[cursor % 80] (past 80 robots the roster is used again from
// its start, without searching).
int race_roster_pick(int order[RACE_ROSTER_ROWS], int cursor, int code);
// The grid place of slot k: with n start gates (x, z, yaw as given) gate k mod n, row
// k div n, 10 (row + 0.0625) ft behind the gate along its yaw; without gates 5 ft apart
// from the middle of a terrain of extent e.
void race_grid_place(int k, int gate_count, const float* gate_x, const float* gate_z, const float* gate_yaw,
                     float extent, float* x, float* z, float* yaw);
// The watched slot for a line-up of 160 codes: the first rider given (slot 0 while a demo
// with riders plays), else watched as it was with a robot put in slot 0; then the first
// local player, every later code 1 becoming 0. demo_riders: a demo with riders plays.
int race_lineup_watched(int* codes, int demo_riders, int watched);
// Half-race lap and final lap for a race of length_ticks (0 = laps only) and laps.
void race_lap_marks(int length_ticks, int laps, int* half_race_lap, int* final_lap);
// Places bike at (x, z) facing yaw on the terrain, raising it 0.25 ft at a time from the
// ground height at the grid sample until no ground contact is found; empties the contact
// group. The height it stands at.
float race_place_bike(Bike* bike, float x, float z, float yaw);
