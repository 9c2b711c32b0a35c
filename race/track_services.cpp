// Placeholders: each does nothing and returns 0 until its owner lands.
#include "race/track_services.h"

int gate_checkpoint_count() { return 0; }
int gate_first_lap_gates() { return 0; }
int gate_lap_gates() { return 0; }
int gate_list_entry(int) { return 0; }
void gate_set_checkpoint_flagged(int, int) {}

int race_rider_down(Bike*) { return 0; }

void texture_anim_start(uint32_t, int) {}
void texture_anim_stop(uint32_t) {}
