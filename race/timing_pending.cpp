// Placeholders: each does nothing and returns none until its owner lands.
#include "race/timing_pending.h"

int statue_create(float, float, float, float, const char*, const char*, const char*) { return -1; }
