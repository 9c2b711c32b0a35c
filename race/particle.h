// Roost particles thrown by the wheels, and the ruts they cut. Main thread only.
#pragma once

struct Bike;

// Throws the bike's roost for this tick; simulated is 0 for riders driven by frames.
void particle_emit_bike(Bike* bike, int simulated);
// Moves every live particle one tick and retires those that landed or faded.
void particle_step();
// Deepens the ground under the bike's wheels where they dig ("--erode").
void track_apply_ruts(Bike* bike);
// No particle active; all on the free list in order, their billboards hidden.
void particle_reset_all();
