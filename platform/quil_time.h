// The platform clock (CLOCK_MONOTONIC: time since the system started) and waits.
// Every event stamp, the log prefix and the main loop share this clock.
#pragma once
#include <cstdint>

// Stores the current platform time; returns 1. Any thread.
int quil_time_now(long* seconds, long* microseconds);
// The same clock in microseconds, kept in 64 bits.
int64_t quil_time_now_us();
// Returns once the given duration has passed: sleeps all but the last
// millisecond, then yields until the deadline. Returns at once when it is not positive.
void quil_wait(long seconds, long microseconds);
