#include "platform/quil_time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

int64_t quil_time_now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int quil_time_now(long* seconds, long* microseconds)
{
    int64_t us = quil_time_now_us();
    *seconds = (long)(us / 1000000);
    *microseconds = (long)(us % 1000000);
    return 1;
}

static void sleep_ms(int64_t ms)
{
    timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000;
    // Only an interrupted sleep is resumed; any other failure would loop forever.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void quil_wait(long seconds, long microseconds)
{
    int64_t start = quil_time_now_us();
    int64_t duration = (int64_t)seconds * 1000000 + microseconds;
    if (duration <= 0)
        return;
    int64_t ms = duration / 1000;
    // The sleep may overshoot by a timer tick; the yielding loop covers the last millisecond.
    if (ms >= 2)
        sleep_ms(ms - 1);
    else if (ms > 0)
        sleep_ms(ms);
    int64_t deadline = start + duration;
    while (quil_time_now_us() < deadline)
        sched_yield();
}
