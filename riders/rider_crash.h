// Crashes and the rider's feet: the start of a crash, shared by every rule that throws
// the rider off (the contact drivers' head impact and statue hit, the per-rider crash
// check), the pull back onto the bike while the crash timer runs, and the feet, which
// are free points while crashed and dab targets at low speed.
//
// Crash timer: 0 riding; rider_crash_ticks at a crash; it only counts down on ticks on
// which the rider body moves slower than 2 ft/s; below rider_crash_ticks the remount
// leashes pull rider and bike together; at 0 the rider is seated again.
#pragma once
#include <ode/ode.h>

struct Bike;

// Crash timer value at the start of a crash: 4 s of ticks.
const int rider_crash_ticks = 512;

// Throws the rider off: detaches the rider hinge-2, puts the crash feet at the foot
// targets with the rider body's velocity at those points, and sets the crash timer
// to rider_crash_ticks. The caller checks that the rider is not already crashed.
void rider_crash_start(Bike* bike);
// Starts a crash when the rider body moves over 31 ft/s against the frame at its
// position, or its four-tick acceleration (gravity removed) exceeds 1376 ft/s^2.
// Does nothing while crashed.
void rider_crash_check(Bike* bike);
// The three remount leashes between frame and rider, shrinking to nothing at timer
// 128; from timer 319 down the lower side's foot is lifted over the bike.
void rider_remount(Bike* bike);
// Decays the foot-down amount; while crashed moves the free feet under gravity, above
// the ground, within leg's reach of the hips and at least 1 ft below them.
void rider_feet_step(Bike* bike);
// World points where the feet should be (pegs, dab points on the ground, crash feet),
// and their weights (0 = on the peg) when asked for.
void rider_foot_targets(Bike* bike, float left[3], float right[3], float* left_weight, float* right_weight);
// Keeps point p within radius of the centre c: outside it, p goes onto the sphere and
// v's radial part becomes that of the body's velocity at c.
void rider_limit_distance(dBodyID body, const float c[3], float radius, float p[3], float v[3]);
// Keeps point p on the positive side of the plane through q with unit normal n: below
// it, p goes onto the plane and v's normal part becomes the body's velocity there.
void rider_limit_plane(dBodyID body, const float n[3], const float q[3], float p[3], float v[3]);
