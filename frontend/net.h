// The race server client: connection, track check, pose frames, reliable messages.
// Main thread only. The online state the race reads is net_client (race/race_front.h).
#pragma once

struct NetRiderDescription;

// One step's network work: sends and reads packets, advances the connection.
void net_tick();
// Leaves the server.
void net_disconnect();
// Forgets the connection's state.
void net_reset();
// The slot's rider description; 0 when it has none.
int net_rider_description(int slot, NetRiderDescription* out);
// The server's track folder; none when not online.
const char* net_track_folder();
// The server's start tick; 0 when not online.
int net_start_tick();
