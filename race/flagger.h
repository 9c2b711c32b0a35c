// Flaggers: a start flagger that walks across the start, a lap flagger showing the
// half-race, last-lap and finish flags, and checkpoint flaggers that wave an alert while a
// fallen rider is heading for one of their checkpoints. Each stands on a billboard of
// race/billboard.h; the track's "flaggers" file places them. Main thread only.
#pragma once
#include <cstdint>

#include "engine/mem.h"

struct Stream;
struct StandingEntry;

enum { FLAGGER_RIDER_SLOTS = 160, FLAGGER_MAX_CHECKPOINTS = 256 };

struct StartFlagger {
    int billboard;           // -1 = none
    uint32_t textures[5];    // before the start, then the flag states in walking order
    float first[3];          // x, height above ground, z
    float second[3];
    float height, width_factor;
    float move_time;         // seconds to walk from the first point to the second
    const char* names[5];    // as read (interned); none after the last one read
};

struct LapFlagger {
    int billboard;           // -1 = none
    uint32_t textures[4];    // race on, half race, last lap, finished
    float position[3];       // x, height above ground, z
    float height, width_factor;
    const char* names[4];
};

struct Flagger {
    int billboard;
    uint32_t idle_texture;
    uint32_t alert_texture;
    int checkpoints[4];      // -1 = none, else 0 .. checkpoints - 1
    const char* idle_name;   // as read (interned)
    const char* alert_name;
};

extern StartFlagger flagger_start;
extern LapFlagger flagger_lap;
// Flagger records (checkpoint flaggers).
extern DynArray flaggers;

// No start or lap flagger (billboards -1, textures 0, points 0, move time 1); the
// checkpoint flaggers are left alone.
void flagger_reset();
// Reads a "flaggers" stream: the start flagger, the lap flagger, then checkpoint flaggers,
// stopping at the first incomplete read. Checkpoint indices are clamped to -1 ..
// checkpoint_count - 1. Returns the number of checkpoint flaggers added.
int flagger_read(Stream* stream, int checkpoint_count);
// flagger_reset and no checkpoint flaggers, then reads the file at path ("rb"); a missing
// file gives no flaggers.
int flagger_load(const char* path, int checkpoint_count);
// Writes the flaggers read (or since added) to path ("wb") in the reading format: 1 when
// the file landed, 0 after posting why (the old file is then kept).
int flagger_save_to(const char* path);
// flagger_save_to "@" + the current track folder + "/flaggers".
int flagger_save();
// Frees the checkpoint flaggers and resets the start and lap flaggers (track freeing).
void flagger_free_all();

// What the flaggers look at in one frame.
struct FlaggerRace {
    int tick;
    int five_seconds;        // the race reset's five-second span, ticks
    int final_lap;           // 1000000 = not yet known
    int half_race_lap;
    int first_lap_gates;
    int lap_gates;
    const int* gate_list;    // first_lap_gates + lap_gates entries
    int checkpoint_count;    // at most FLAGGER_MAX_CHECKPOINTS
    const StandingEntry* standings; // in standings order, the leader first
    int standings_count;
    unsigned char alerts[FLAGGER_RIDER_SLOTS]; // per slot: 1 when a rider down counts
};

// 1 when a rider flags its next checkpoint: it is down, unless it is an online remote rider
// (not the own slot) whose last frame is 1 s (128 ticks) old or more.
int flagger_rider_alerts(int down, int online, int remote, int own_slot, int frame_age_ticks);
// One frame's flagger state: moves the start flagger and picks every flagger's texture
// (restarting the animation of a texture that changes); writes per checkpoint 1 when a
// rider down heads for it, else 0, into flagged (checkpoint_count entries). Nothing at all
// when the layout has no gates.
void flagger_update(const FlaggerRace* race, int* flagged);
// flagger_update from the race state, the standings, the timing layout and the riders;
// hands the checkpoint flags to the timing layout. Called by the world drawing each frame.
void flagger_animate();
