// Placeholders: each does nothing and returns 0 until its owner lands.
#include "race/track_services.h"

int race_rider_down(Bike*) { return 0; }

