// The platform clock (time since the system started) and waits.
#pragma once

// Stores the current platform time; returns 1.
int quil_time_now(long* seconds, long* microseconds);
// Returns once the given positive duration has passed.
void quil_wait(long seconds, long microseconds);
