// Placeholders: each does nothing until its owner lands.
#include "riders/gates_pending.h"

void lines_sample(Bike*) {}
void lines_fall_check(Bike*, int) {}
void lines_section_end(Bike*, int, int, int) {}
void autopilot_finish_line(Bike*) {}
