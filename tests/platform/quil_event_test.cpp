/*
 * Checks the event ring and the placing of X time stamps on the clock. A push appends a code, a
 * pressed flag and a time; a plain pop takes the oldest event, and a timed pop takes it only if
 * its stamp is no later than the given time. Each ring test starts from a zeroed ring, which
 * counts as empty. The last test is separate and turns 32-bit milliseconds into 64-bit
 * microseconds.
 */
#include "platform/quil_event.h"

#include <gtest/gtest.h>

namespace {

struct QuilEventRingTest : ::testing::Test {
    QuilEventRing ring{};

    struct Popped {
        uint32_t code;
        int pressed;
        long s, us;
    };
    bool pop(Popped* p) { return quil_pop_event(&ring, &p->code, &p->pressed, &p->s, &p->us) != 0; }
    bool pop_until(long s, long us, uint32_t* code)
    {
        int pressed;
        return quil_pop_event_until(&ring, code, &pressed, s, us) != 0;
    }
};

TEST_F(QuilEventRingTest, The257thUnreadEventIsDroppedAndTheFirst256ArriveInOrder)
{
    for (uint32_t i = 0; i < 257; i++)
        quil_push_event(&ring, 0x1000 + i, 1, 5, (long)i);
    // When full, the ring refuses the newest event instead of overwriting the oldest.
    EXPECT_EQ(ring.count, 256);
    Popped p;
    for (uint32_t i = 0; i < 256; i++) {
        ASSERT_TRUE(pop(&p)) << i;
        EXPECT_EQ(p.code, 0x1000 + i);
        EXPECT_EQ(p.us, (long)i);
    }
    EXPECT_FALSE(pop(&p));
    // Room again once read.
    quil_push_event(&ring, 0x2000, 1, 6, 0);
    ASSERT_TRUE(pop(&p));
    EXPECT_EQ(p.code, 0x2000u);
}

TEST_F(QuilEventRingTest, OrderHoldsAcrossTheEndOfTheArrays)
{
    Popped p;
    // 200 events pushed and read move the start to place 200 of 256, so the next 100 fill places
    // 200 to 255 and go on from 0 to 43.
    for (int i = 0; i < 200; i++)
        quil_push_event(&ring, 1, 1, 0, 0);
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(pop(&p));
    for (uint32_t i = 0; i < 100; i++)
        quil_push_event(&ring, 0x3000 + i, i & 1, 7, (long)i);
    for (uint32_t i = 0; i < 100; i++) {
        ASSERT_TRUE(pop(&p));
        EXPECT_EQ(p.code, 0x3000 + i);
        EXPECT_EQ(p.pressed, (int)(i & 1));
        EXPECT_EQ(p.s, 7);
        EXPECT_EQ(p.us, (long)i);
    }
    EXPECT_FALSE(pop(&p));
}

TEST_F(QuilEventRingTest, AReleaseKeepsTheCodeOfItsPress)
{
    quil_push_event(&ring, 0x111d, 1, 1, 0);
    quil_push_event(&ring, 0x111d, 0, 1, 10);
    Popped down, up;
    ASSERT_TRUE(pop(&down));
    ASSERT_TRUE(pop(&up));
    EXPECT_EQ(down.code, 0x111du);
    EXPECT_EQ(down.pressed, 1);
    EXPECT_EQ(up.code, 0x111du);
    EXPECT_EQ(up.pressed, 0);
}

TEST_F(QuilEventRingTest, AStepTakesOnlyEventsStampedNoLaterThanItsTime)
{
    quil_push_event(&ring, 0xa, 1, 10, 0);
    quil_push_event(&ring, 0xb, 1, 10, 20000);
    uint32_t code = 0;
    // Seconds are compared before microseconds: 9.999999 is too early although its microseconds
    // are larger.
    EXPECT_FALSE(pop_until(9, 999999, &code));
    EXPECT_TRUE(pop_until(10, 10000, &code));
    EXPECT_EQ(code, 0xau);
    EXPECT_FALSE(pop_until(10, 10000, &code));
    EXPECT_FALSE(pop_until(10, 19999, &code));
    // A stamp equal to the limit is taken.
    EXPECT_TRUE(pop_until(10, 20000, &code));
    EXPECT_EQ(code, 0xbu);
    EXPECT_FALSE(pop_until(99, 0, &code));  // empty
}

TEST_F(QuilEventRingTest, OnlyTheOldestEventIsExaminedByATimedPop)
{
    // A device event stamped earlier than a key queued before it waits behind the key.
    quil_push_event(&ring, 0x1010, 1, 10, 500000);
    quil_push_event(&ring, 0x10000, 1, 10, 100000);
    uint32_t code = 0;
    // The second event, stamped 10.1 s, would be due at 10.2 s, but the one in front is stamped
    // 10.5 s, so both stay.
    EXPECT_FALSE(pop_until(10, 200000, &code));
    EXPECT_EQ(ring.count, 2);
    EXPECT_TRUE(pop_until(10, 500000, &code));
    EXPECT_EQ(code, 0x1010u);
    EXPECT_TRUE(pop_until(10, 500000, &code));
    EXPECT_EQ(code, 0x10000u);
}

TEST(QuilXTime, StampsArePlacedOnTheClockAndNeverLaterThanNow)
{
    struct Case {
        const char* what;
        uint32_t x_ms;
        int64_t now_us;
        int64_t expected_us;
    };
    // The 32-bit millisecond count starts over here, after a little under 50 days.
    const int64_t wrap = 0x100000000LL;
    const Case cases[] = {
        {"50 ms ago", 1000000 - 50, 1000000LL * 1000 + 123, (1000000LL - 50) * 1000},
        {"this millisecond", 1000000, 1000000LL * 1000 + 999, 1000000LL * 1000},
        {"in the future", 1000010, 1000000LL * 1000 + 5, 1000000LL * 1000 + 5},
        {"before the count wrapped", 0xfffffff0u, (wrap + 0x10) * 1000, (wrap - 0x10) * 1000},
        {"after the count wrapped", 0x5u, (wrap + 0x10) * 1000, (wrap + 0x5) * 1000},
        {"just ahead across the wrap", 0x5u, (wrap - 0x10) * 1000, (wrap - 0x10) * 1000},
        {"second epoch", 0x20u, (3 * wrap + 0x30) * 1000 + 7, (3 * wrap + 0x20) * 1000},
    };
    // A stamp carries only the low 32 bits, so the rest comes from now. With now 0x10 ms after the
    // wrap, 0xfffffff0 lies 0x20 ms back, before it. With now 0x10 ms before the wrap, 0x5 would
    // be 0x15 ms ahead and is cut to now.
    for (const Case& c : cases)
        EXPECT_EQ(quil_x_time_to_us(c.x_ms, c.now_us), c.expected_us) << c.what;
}

}  // namespace
