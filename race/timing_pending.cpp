// Placeholders: each does nothing and returns none until its owner lands.
#include "race/timing_pending.h"

int statue_create(float, float, float, float, const char*, const char*, const char*) { return -1; }
LineStore* lines_store_create(int) { return nullptr; }
void lines_store_free(LineStore*) {}
