// Collision drivers: which contacts a bike gets each tick, against the ground, a
// statue's shape and another bike, and what they mean for the race: head impacts and
// hard statue hits start crashes, a body part on the ground marks the rider fallen,
// riders running into each other get a bump that upsets their steering.
//
// - The race tick calls these once per tick before the world step, after giving the
//   contact generators the world and the per-step group (contact_set_world).
// - Bike against bike: a pair makes contact joints only when neither bike touched
//   another bike earlier in the tick; later pairs use penalty forces. A bike is thus
//   jointed to at most one other bike per step, which keeps ODE's solver islands to
//   two bikes.
// Main thread only.
#pragma once
#include <ode/ode.h>

struct Bike;
struct Shape;

// Part masks: the same bit for a part everywhere.
enum {
    CONTACT_PART_FRAME = 1,
    CONTACT_PART_FRONT_WHEEL = 2,
    CONTACT_PART_REAR_WHEEL = 4,
    CONTACT_PART_STEERING = 8,
    CONTACT_PART_FORK_LOWER = 16,
    CONTACT_PART_SWINGARM = 32,
    CONTACT_PART_RIDER = 64
};

// The race state's tick counter as the race tick last handed it down (0 at start);
// riders never reach up into the race state for it.
int contact_current_tick();
// Called by the race tick before its contacts with the tick being simulated.
void contact_set_current_tick(int tick);

// All ground contacts of the bike for this tick on the track's terrain: both wheels,
// then the part shapes. Starts a crash on a head impact, marks the rider fallen when
// a part other than the frame touches. Non-zero when anything touched.
int contact_bike_ground(Bike* bike);
// The bike's parts against one shape on body (or none) at position and rotation
// (3 x 3 by rows): wheels by their tori, the other parts by their shapes; parts
// without a shape take part in nothing. Mode as contact_sphere_pair; with
// detect_only set the front wheel, steering and fork lower only detect. The mask of
// the bike's parts that touched.
int contact_bike_parts(Bike* bike, Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                       int mode, int detect_only);
// The bike against a statue's shape with contact joints; a rider hit at more than
// 20 ft/s relative to the shape's body crashes. The mask of the bike's parts touched.
int contact_bike_shape(Bike* bike, Shape* shape, dBodyID body, const float position[3], const float rotation[9]);
// A's parts against B's; detect_only makes B's front end only detect A's rear wheel,
// frame, swingarm and rider. Sets the bump values and both bikes' contact ticks. The
// mask of B's parts touched by A, 0 when none.
int contact_bike_bike(Bike* a, Bike* b, int detect_only);
// Every pair (i < j) of the n bikes through contact_bike_bike, in that order; with the
// early-outs on, only the pairs whose bounding spheres meet are tested (a sweep along x
// finds them), which gives the same contacts at near-linear cost.
void contact_bike_pairs(Bike* const* bikes, int n, int detect_only);
// A sphere about the frame body that holds every reach the part tests use (each part's
// body position with its shape's radius, each wheel's centre with R + r); its radius.
double contact_bike_bounds(const Bike* bike, double centre[3]);
// A soft pull of A's point a (A's frame) toward B's point b (B's frame) when they are
// farther apart than radius; one joint in the per-step group, A attached first.
void contact_leash(dBodyID body_a, const float a[3], dBodyID body_b, const float b[3], float radius);
