// Timing gates: a track's start gates, its checkpoints (round timing gates) and the two
// ordered gate lists that time a lap, read from and written to the track's "timing_gates".
//
// The file is text read item by item; every list ends at the first item that does not read
// as its pattern, and that item must then be the next keyword:
//
//   startinggate:  [ x y z ] yaw  ...            optional, at most 160
//   checkpoints:   radius [ A ] [ B ]  ...       required for anything after it, at most 256
//   firstlap:      entry entry ...               at most 256
//   normallap:     entry entry ...               at most 256
//
// An entry is a checkpoint index, plus GATE_NO_SWITCH when passing that gate does not end a
// timing section (it is not a switch point of the auto pilot's lines). A track is timed only
// when it has checkpoints and both lists hold gates and at least one section each; otherwise
// it keeps its start gates and has no timing at all. A number that is not finite (an overflow
// such as 1e39) ends the reading there: it would place a start gate or a checkpoint nowhere.
// Main thread only.
#pragma once

#include "riders/timing_layout.h"

struct Stream;

// What one reading of a file gives, before it is made the track's.
struct GateFile {
    TimingLayout layout; // line store and route tables none
    StartGate starts[GATE_MAX_START_GATES]; // statues -1
    int start_count;
    // A message for the log when the file was malformed, else none; it stays valid until the
    // next reading.
    const char* problem;
};

// The loaded track's layout and start gates.
extern TimingLayout gate_layout;
extern StartGate gate_starts[GATE_MAX_START_GATES];
extern int gate_start_count;

// Clears the layout, then reads path ("rb") into it: start gates with their statues, and,
// when the file times the track, the layout with its line store and route tables. A missing
// file leaves an untimed track without start gates; a malformed one posts its problem and
// keeps what the rules above keep. Out of memory ends the program.
void gate_load(const char* path);
// Writes "@" + the current track folder + "/timing_gates". 1 when the file landed; 0 (after
// posting "Can't open 'timing_gates'") when it could not be opened, no track is loaded or a
// write failed (the old file is then kept).
int gate_save();
// Frees the line store and route tables and clears the layout and the start gates.
void gate_free();

// Reads a whole "timing_gates" text from stream into out. Touches nothing else: no statues, no
// allocation, no messages. Returns 1 when the track is timed, else 0.
int gate_read(Stream* stream, GateFile* out);
// Writes the layout and start gates in the file's format; entries keep their offsets, so
// reading the text back gives the same layout (to the precision of "%f"). 1, or 0 when a
// write failed.
int gate_write(Stream* stream, const TimingLayout* layout, const StartGate* starts, int start_count);
// The stored timing sections of a layout: SF + SL (0 when untimed).
int gate_section_total(const TimingLayout* layout);
