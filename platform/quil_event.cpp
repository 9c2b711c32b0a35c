/*
 * Holds stamped input events in a fixed ring and converts X server times to the platform clock.
 * Events leave in arrival order whatever their stamps, and the bounded pop checks the oldest stamp
 * before handing over to the plain pop. The release flag is packed into the stored code and split
 * off again on the way out.
 */
#include "platform/quil_event.h"

#include "platform/quil_time.h"

void quil_push_event(QuilEventRing* ring, uint32_t code, int pressed, long seconds, long microseconds)
{
    if (ring->count >= QUIL_EVENT_RING_SIZE)
        return;
    // The mask wraps because the size is a power of two: head 250 with 10 waiting gives slot 4.
    int i = (ring->head + ring->count) & (QUIL_EVENT_RING_SIZE - 1);
    ring->code[i] = pressed ? (code & ~QUIL_EVENT_RELEASED) : (code | QUIL_EVENT_RELEASED);
    ring->seconds[i] = (int32_t)seconds;
    ring->microseconds[i] = (int32_t)microseconds;
    ring->count++;
}

void quil_push_event_now(QuilEventRing* ring, uint32_t code, int pressed)
{
    long s, us;
    quil_time_now(&s, &us);
    quil_push_event(ring, code, pressed, s, us);
}

int quil_pop_event(QuilEventRing* ring, uint32_t* code, int* pressed, long* seconds, long* microseconds)
{
    if (ring->count <= 0)
        return 0;
    int i = ring->head;
    *code = ring->code[i] & ~QUIL_EVENT_RELEASED;
    *pressed = (ring->code[i] & QUIL_EVENT_RELEASED) ? 0 : 1;
    *seconds = ring->seconds[i];
    *microseconds = ring->microseconds[i];
    ring->head = (ring->head + 1) & (QUIL_EVENT_RING_SIZE - 1);
    ring->count--;
    return 1;
}

int quil_pop_event_until(QuilEventRing* ring, uint32_t* code, int* pressed, long seconds, long microseconds)
{
    if (ring->count <= 0)
        return 0;
    int i = ring->head;
    bool not_later = ring->seconds[i] < seconds ||
                     (ring->seconds[i] == seconds && ring->microseconds[i] <= microseconds);
    if (!not_later)
        return 0;
    long s, us;
    return quil_pop_event(ring, code, pressed, &s, &us);
}

int64_t quil_x_time_to_us(uint32_t x_time_ms, int64_t now_us)
{
    // Extend to 64 bits by taking the candidate nearest to now: the X count
    // wraps every 49.7 days, and events are never that far from the pump.
    int64_t now_ms = now_us / 1000;
    // Borrows the upper half of now. With now 0x100000005 and stamp 0xfffffff0 the candidate is
    // 0x1fffffff0, far ahead, so one wrap is subtracted, leaving 21 ms ago.
    int64_t ms = (now_ms & ~(int64_t)0xffffffff) | x_time_ms;
    if (ms > now_ms + 0x80000000LL)
        ms -= 0x100000000LL;
    else if (ms < now_ms - 0x80000000LL)
        ms += 0x100000000LL;
    int64_t us = ms * 1000;
    return us > now_us ? now_us : us;
}
