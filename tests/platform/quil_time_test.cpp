/*
 * Checks that quil_wait lasts at least as long as asked and that the two ways of reading the clock
 * agree. The waiting tests bracket a wait between two quil_time_now calls and reduce the two split
 * readings to one difference with elapsed_us. They set only a lower bound, since a busy machine
 * may wake the thread late.
 */
#include "platform/quil_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The microsecond part may be negative when a second boundary falls between the readings: 1 s
// 990000 us to 2 s 10000 us gives 1000000 - 980000 = 20000.
long elapsed_us(long s0, long us0, long s1, long us1)
{
    return (s1 - s0) * 1000000 + (us1 - us0);
}

TEST(QuilTime, WaitAdvancesTheClock)
{
    long s0, us0, s1, us1;
    quil_time_now(&s0, &us0);
    quil_wait(0, 20000);
    quil_time_now(&s1, &us1);
    EXPECT_GE(elapsed_us(s0, us0, s1, us1), 20000);
}

TEST(QuilTime, WaitsShorterThanTwoMillisecondsStillLastTheirDuration)
{
    const long durations[] = {1, 999, 1000, 1500, 2000, 2500};
    for (long d : durations) {
        long s0, us0, s1, us1;
        quil_time_now(&s0, &us0);
        quil_wait(0, d);
        quil_time_now(&s1, &us1);
        EXPECT_GE(elapsed_us(s0, us0, s1, us1), d) << d;
    }
}

TEST(QuilTime, MicrosecondsBeyondASecondCarry)
{
    long s0, us0, s1, us1;
    quil_time_now(&s0, &us0);
    quil_wait(0, 1050000);
    quil_time_now(&s1, &us1);
    EXPECT_GE(elapsed_us(s0, us0, s1, us1), 1050000);
}

TEST(QuilTime, WaitsWithNoTimeLeftReturn)
{
    // A negative duration once made the sleep fail with EINVAL and retry forever;
    // run the waits on a thread of their own so that a hang fails instead of stalling.
    static std::atomic<int> done{0};
    // The detached thread can outlive this test if a wait hangs, so the flag it writes has to be
    // static.
    std::thread([] {
        quil_wait(0, 0);
        quil_wait(0, -5);
        quil_wait(-1, 0);
        quil_wait(0, -1500);
        done = 1;
    }).detach();
    // Gives the four waits up to about 5 s, 500 naps of 10 ms.
    for (int i = 0; i < 500 && !done; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done.load(), 1) << "quil_wait did not return";
}

TEST(QuilTime, TheSplitTimeMatchesTheMicrosecondClock)
{
    long s, us;
    int64_t before = quil_time_now_us();
    EXPECT_EQ(quil_time_now(&s, &us), 1);
    int64_t after = quil_time_now_us();
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 1000000);
    int64_t t = (int64_t)s * 1000000 + us;
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
}

}  // namespace
