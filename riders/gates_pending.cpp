// Placeholders: each does nothing until its owner lands.
#include "riders/gates_pending.h"

void autopilot_finish_line(Bike*) {}
