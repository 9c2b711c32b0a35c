// Stand-in until the race server client lands: never online.
#include "frontend/net.h"

#include "race/race_front.h"

void net_tick() {}
void net_disconnect() {}
void net_reset() {}
int net_rider_description(int, NetRiderDescription*) { return 0; }
const char* net_track_folder() { return nullptr; }
int net_start_tick() { return 0; }
