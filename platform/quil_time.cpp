#include "platform/quil_time.h"

#include <ctime>

int quil_time_now(long* seconds, long* microseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *seconds = (long)ts.tv_sec;
    *microseconds = (long)(ts.tv_nsec / 1000);
    return 1;
}

void quil_wait(long seconds, long microseconds)
{
    timespec ts;
    ts.tv_sec = seconds;
    ts.tv_nsec = microseconds * 1000;
    while (nanosleep(&ts, &ts) != 0) {
    }
}
