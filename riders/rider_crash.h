// The start of a crash, shared by every rule that throws the rider off: the contact
// drivers (head impact, statue hit) and the per-rider crash check.
#pragma once

struct Bike;

// Crash timer value at the start of a crash: 4 s of ticks.
const int rider_crash_ticks = 512;

// Throws the rider off: detaches the rider hinge-2, puts the crash feet at the foot
// targets with the rider body's velocity at those points, and sets the crash timer
// to rider_crash_ticks. The caller checks that the rider is not already crashed.
void rider_crash_start(Bike* bike);

// World points where the feet should be, and their weights when asked for.
// Placeholder until the per-rider step lands: writes nothing.
void rider_foot_targets(Bike* bike, float left[3], float right[3], float* left_weight, float* right_weight);

// Decays the foot-down amount and moves the free feet while crashed; run for riders
// driven by frames too. Placeholder until the per-rider step lands: changes nothing.
void rider_feet_step(Bike* bike);
