// Roost particles thrown by the wheels, and the ruts they cut. Main thread only.
//
// 2000 particles, particle i drawn by billboard i (the track loader makes those first).
// Each tick a wheel touching the ground throws particles by the roost types of the tile
// under it; they fly with drag and gravity, grow, fade, and die when they come down
// below the ground. With a positive rut depth ("--erode") the wheels also leave rut
// entries in the bike's ring, which dig the ground once the bike has moved on.
#pragma once

struct Bike;
struct RoostType;
struct WheelContact;

enum { PARTICLE_COUNT = 2000 };

struct Particle {
    float position[3];
    float velocity[3];
    int billboard;
    const RoostType* type;
    Particle* next;
};

// Throws the bike's roost for this tick; simulated is 0 for riders driven by frames.
void particle_emit_bike(Bike* bike, int simulated);
// Throws up to count particles per roost slot from one wheel; spread caps the roost angle.
void particle_emit_wheel(WheelContact* wheel, int simulated, int count, float spread);
// Takes a free particle for the roost type at position with velocity: 1, or 0 when none is free.
int particle_spawn(const float position[3], const float velocity[3], const RoostType* type);
// Moves every live particle one tick and retires those that came down below the ground.
void particle_step();
// Records a rut entry for the wheel's contact when it pushes hard enough and the ring has room.
void track_push_rut(Bike* bike, WheelContact* wheel);
// Deepens the ground under the bike's wheels where they dig ("--erode").
void track_apply_ruts(Bike* bike);
// No particle active; all on the free list in order, their billboards hidden.
void particle_reset_all();
// Live particles (on the active list).
int particle_active_count();
// Particles thrown since the last particle_reset_all.
long particle_thrown_count();
