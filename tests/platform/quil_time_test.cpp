#include "platform/quil_time.h"

#include <gtest/gtest.h>

TEST(QuilTime, WaitAdvancesTheClock)
{
    long s0, us0, s1, us1;
    quil_time_now(&s0, &us0);
    quil_wait(0, 20000);
    quil_time_now(&s1, &us1);
    long elapsed = (s1 - s0) * 1000000 + (us1 - us0);
    EXPECT_GE(elapsed, 20000);
}
