// Stand-in until roost and ruts land: nothing is thrown or dug.
#include "race/particle.h"

void particle_emit_bike(Bike*, int) {}
void particle_step() {}
void track_apply_ruts(Bike*) {}
void particle_reset_all() {}
