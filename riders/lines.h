// Learned lines: the auto pilot's store of lines recorded from riders, one block of
// LINES_SLOTS slots per stored timing section, with their statistics and the "ct03" file.
//
// A race section s folds onto the stored sections as s below SF, else SF + (s - SF) mod SL.
// Riders sample a point every 32 ticks into the buffer of their section's parity; the line of
// section Z - 1 is judged when section Z ends, so its two-section time covers the section
// after it. A lines file is outside input: any text reads without a crash, a wrong section
// count loads nothing, a short slot record stays empty and reading stops at the first section
// count that does not read. Main thread only.
#pragma once
#include <cstdint>

#include "riders/bike.h"

struct Stream;
struct TimingLayout;

// x, y, z (ft), speed (ft/s, negative when airborne), lean (rad): the bike's own line point.
typedef BikeLinePoint LinePoint;
static_assert(sizeof(LinePoint) == 20, "a line point is five floats");

enum {
    LINES_SLOTS = 45,
    LINES_NO_TIME = 1000000,   // the times of an empty slot
    LINES_SAMPLE_TICKS = 32,   // one sample every 32 ticks
    LINES_MAX_SUM = 100000000, // statistics read from a file are rescaled below these
    LINES_MAX_COUNT = 65535,
};

struct LineSlot {
    LinePoint* points; // owned; none when empty
    int32_t count;     // 0 = empty slot
    int32_t own_time;  // ticks through its own section
    int32_t two_time;  // ticks through its own section and the next
    int32_t runs;
    int32_t best_own;
    int32_t best_two;
    int32_t own_sum;
    int32_t two_sum;
    int32_t failures;
    int32_t last_picked; // tick the auto pilot last picked it
    int32_t id;          // 0 = no line
};

struct LineStore {
    int32_t sections; // SF + SL
    LineSlot* slots;  // sections blocks of LINES_SLOTS
};

// The lines file names by robot skill 0..2.
extern const char* const lines_file_names[3];

// A store of sections blocks of empty slots; out of memory ends the program.
LineStore* lines_store_alloc(int sections);
// Frees a store and every slot's points; none is ignored.
void lines_store_destroy(LineStore* store);
// Empties every slot of the store (none is ignored).
void lines_store_clear(LineStore* store);
// The block of a stored section, or none outside the store.
LineSlot* lines_block(LineStore* store, int folded_section);
// Frees a slot's points and makes it empty; the tick last picked is kept.
void lines_slot_clear(LineSlot* slot);
// Expected ticks of a slot: failures x 640 / (runs + failures) + mean two-section time with
// runs, else two-section time x 5 / 4 (+ 640 with failures).
int lines_expected_time(const LineSlot* slot);
// The slot of a full block to replace: the first with the greatest expected time (isolated
// lines count 3/4), skipping reliable lines while fewer than 23 are reliable; -1 when none.
int lines_pick_evict_slot(const LineSlot* block);
// 1 when Q1 and Q2 lie on different sides of the line through P1 and P2 (x/z plane).
int lines_segments_cross(const LinePoint* p1, const LinePoint* p2, const LinePoint* q1, const LinePoint* q2);
// Reads one slot record and its points into slot (none reads and discards). A short record or
// an incomplete point leaves the slot empty. A filled slot gets ++*id_counter and its
// statistics rescaled into range. 1 when a whole record was read.
int lines_read_slot(Stream* stream, LineSlot* slot, int32_t* id_counter);
// Reads a "ct03" text into the layout's (emptied) store; 1 when its section count matched.
int lines_read(Stream* stream, TimingLayout* layout, int debug_level);
// Writes the store as a "ct03" text; 1 when every write succeeded.
int lines_write(Stream* stream, const LineStore* store);
// Empties the store, then loads "@" + folder + "/" + name; 1 when a file was loaded.
int lines_load(TimingLayout* layout, const char* track_folder, const char* name, int debug_level);
// Writes "@" + folder + "/" + name through a temporary; 1 when it landed, 0 (old file kept)
// when it could not be opened or written.
int lines_save_to(const LineStore* store, const char* track_folder, const char* name);

// Step "sample" of the progress step: every 32 ticks a rider of personality row 0 adds a
// point to the buffer of its section's parity (dropped when the buffer cannot grow).
void lines_sample(Bike* bike);
// Step "fall": a rider that just stopped or fell (state 1) goes to state 2; a robot's recent
// lines are charged a failure and forgotten.
void lines_fall_check(Bike* bike, int robot);
// At a gate that ends a timing section (gate = its number in the race, gates passed already
// set to it; expected = the rider's next gate): a robot's line statistics, or for a rider of
// personality row 0 the line of the section before is stored unless it is spoiled, a
// duplicate or too slow.
void lines_section_end(Bike* bike, int gate, int expected, int robot);

// Thins every first-lap section holding 44 or more used slots: per round the line crossing the
// most others (x/z plane) and then the eviction choice are emptied.
void lines_thin_first_lap(LineStore* store, int first_lap_sections);
// Every slot's tick last picked becomes -1000000 (none is ignored).
void lines_clear_last_use(LineStore* store);
