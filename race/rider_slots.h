// The rider slots: who rides in each of the race's places and how each is driven.
#pragma once

struct Bike;
struct QuilSound;

enum { RIDER_SLOT_COUNT = 160 };

// How a slot's rider is driven. An empty slot is FRAMES.
enum ControlKind { CONTROL_LOCAL = 0, CONTROL_FRAMES = 1, CONTROL_AUTOPILOT = 2 };

struct RiderSlots {
    Bike* bike[RIDER_SLOT_COUNT];
    int control_kind[RIDER_SLOT_COUNT];
    int lineup_code[RIDER_SLOT_COUNT];
    // The slot's engine sound voice (a QuilSound) or none.
    QuilSound* sound_voice[RIDER_SLOT_COUNT];
    // Set by demo playback: 1 when this tick's frame was read whole, else 0.
    float frame_present[RIDER_SLOT_COUNT];
    int watched;
};

// Per race: the race reset fills the slots when a race or demo starts; they are freed at
// the next reset and at the end of the run. The watched slot follows the player's keys and
// the standings.
extern RiderSlots game_riders;
