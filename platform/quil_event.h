// The input event ring: 256 time-stamped events in arrival order, and the
// conversion of X server time stamps onto the platform clock.
#pragma once
#include <cstdint>

constexpr int QUIL_EVENT_RING_SIZE = 256;
constexpr uint32_t QUIL_EVENT_RELEASED = 0x80000000u;  // bit 31 of a stored code
constexpr uint32_t QUIL_KEY_BASE = 0x1000;  // 0x1000 + PC scan code (0x100 = extended key)
constexpr uint32_t QUIL_MOUSE_LEFT = 0x2000;
constexpr uint32_t QUIL_MOUSE_MIDDLE = 0x2001;
constexpr uint32_t QUIL_MOUSE_RIGHT = 0x2002;
constexpr uint32_t QUIL_CLOSE_EVENT = 0xdead;

// Zero-filled it is empty. The functions below take no lock: the window's
// event mutex must be held around every call on a shared ring.
struct QuilEventRing {
    int32_t head;   // index of the oldest event
    int32_t count;  // 0..256
    uint32_t code[QUIL_EVENT_RING_SIZE];
    int32_t seconds[QUIL_EVENT_RING_SIZE];
    int32_t microseconds[QUIL_EVENT_RING_SIZE];
};

// Appends an event; silently drops it when 256 are already waiting.
void quil_push_event(QuilEventRing* ring, uint32_t code, int pressed, long seconds, long microseconds);
// Appends an event stamped with quil_time_now.
void quil_push_event_now(QuilEventRing* ring, uint32_t code, int pressed);
// Takes the oldest event; 0 when the ring is empty.
int quil_pop_event(QuilEventRing* ring, uint32_t* code, int* pressed, long* seconds, long* microseconds);
// Takes the oldest event only when its stamp is not later than (seconds, microseconds);
// 0 otherwise, and the event stays. Only the oldest event is examined.
int quil_pop_event_until(QuilEventRing* ring, uint32_t* code, int* pressed, long seconds, long microseconds);

// Places a 32-bit X server time (CLOCK_MONOTONIC milliseconds, wrapping) on the
// platform clock, in microseconds, given the clock's current value; never later than now_us.
int64_t quil_x_time_to_us(uint32_t x_time_ms, int64_t now_us);
