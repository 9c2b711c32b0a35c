// Stand-in until engine sound lands: no voice is made.
#include "race/engine_sound.h"

void engine_sound_create(QuilSound**, Bike*, const char*) {}
void engine_sound_update(Bike*, QuilSound*, float) {}
void engine_sound_free_tables() {}
