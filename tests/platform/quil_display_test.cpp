/*
 * Checks how a list of display modes is built from what the system reports, how a mode is chosen
 * from such a list for a requested size, and whether the choice calls for changing the display.
 * The functions take plain records, so literal tables stand in for a real display. Lists end with
 * a {0, 0, 0} record: the builder appends it, and the chooser gets a bare pointer with no count.
 */
#include "platform/quil_display.h"

#include <gtest/gtest.h>

namespace {

bool same(const QuilDisplayMode& a, int w, int h, int bits)
{
    return a.width == w && a.height == h && a.bits == bits;
}

TEST(QuilDisplayList, DesktopFirstThenNewModesWithUsableDepths)
{
    const QuilSystemMode desktop = {1024, 768, 32, 60};
    const QuilSystemMode modes[] = {
        {1280, 1024, 32, 60}, {1024, 768, 32, 75}, {1280, 1024, 32, 85},  // refresh only
        {800, 600, 4, 60},                                              // 4-bit: absent
        {800, 600, 16, 60},   {800, 600, 32, 60},  {640, 480, 15, 60}, {640, 480, 8, 60},
        {640, 480, 24, 60},   {320, 200, 12, 60},
    };
    // Duplicates are judged by size and depth, not refresh rate, so 1024x768x32 at 75 Hz is
    // dropped because the desktop already gave it. The 4-bit and 12-bit modes are left out; the
    // rest keep their order.
    std::vector<QuilDisplayMode> list =
        quil_display_build_list(&desktop, modes, (int)(sizeof modes / sizeof modes[0]));
    const QuilDisplayMode expected[] = {
        {1024, 768, 32}, {1280, 1024, 32}, {800, 600, 16}, {800, 600, 32},
        {640, 480, 15},  {640, 480, 8},    {640, 480, 24}, {0, 0, 0},
    };
    // Must hold before the loop, which indexes expected by the length of the list.
    ASSERT_EQ(list.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < list.size(); i++)
        EXPECT_TRUE(same(list[i], expected[i].width, expected[i].height, expected[i].bits)) << i;
}

TEST(QuilDisplayList, AnUnusableOrUnreadableDesktopModeIsLeftOut)
{
    const QuilSystemMode odd_desktop = {1024, 768, 4, 60};
    const QuilSystemMode modes[] = {{800, 600, 32, 60}};
    // The null pointer stands for a desktop mode that could not be read.
    for (const QuilSystemMode* desktop : {&odd_desktop, (const QuilSystemMode*)nullptr}) {
        std::vector<QuilDisplayMode> list = quil_display_build_list(desktop, modes, 1);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_TRUE(same(list[0], 800, 600, 32));
        EXPECT_TRUE(same(list[1], 0, 0, 0));
    }
    std::vector<QuilDisplayMode> empty = quil_display_build_list(nullptr, nullptr, 0);
    // Even without any mode the end record is there, so a walk over the list stops.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(same(empty[0], 0, 0, 0));
}

TEST(QuilDisplayChoice, TheSmallestModeAtLeastAsLargeWins)
{
    const QuilDisplayMode desktop = {1280, 1024, 32};
    const QuilDisplayMode list[] = {
        {1280, 1024, 32}, {1024, 768, 32}, {800, 600, 32}, {800, 600, 16},
        {900, 500, 32},   {640, 480, 32},  {0, 0, 0},
    };
    struct Case {
        const char* what;
        int w, h;
        int cw, ch, cbits;
        int change;
    };
    const Case cases[] = {
        {"an offered mode", 800, 600, 800, 600, 32, 1},
        {"between modes", 810, 610, 1024, 768, 32, 1},
        {"a narrow request", 850, 400, 900, 500, 32, 1},
        {"larger than every mode", 1600, 1200, 1280, 1024, 32, 0},
        {"wider than every mode", 2000, 100, 1280, 1024, 32, 0},
        {"equal to the desktop", 1280, 1024, 1280, 1024, 32, 0},
        {"no width", 0, 600, 1280, 1024, 32, 0},
        {"no height", 800, 0, 1280, 1024, 32, 0},
        {"smaller than every mode", 320, 200, 640, 480, 32, 1},
    };
    for (const Case& c : cases) {
        // Among modes at least as wide and as high, the least excess wins: for 850x400, 900x500
        // exceeds by 50 + 100. Of two depths at 800x600 the first listed is taken. When nothing
        // fits or a dimension is 0, the desktop mode comes back and no change is needed.
        QuilDisplayMode m = quil_display_choose(list, desktop, c.w, c.h);
        EXPECT_TRUE(same(m, c.cw, c.ch, c.cbits))
            << c.what << ": got " << m.width << "x" << m.height << "x" << m.bits;
        EXPECT_EQ(quil_display_needs_change(m, desktop, 1), c.change) << c.what;
    }
}

TEST(QuilDisplayChoice, TheEarliestOfEqualExcessesWins)
{
    const QuilDisplayMode desktop = {1920, 1080, 32};
    // Each exceeds 800x600 by 100 in width plus height: 100 + 0, 0 + 100 and 50 + 50.
    const QuilDisplayMode list[] = {{900, 600, 16}, {800, 700, 32}, {850, 650, 32}, {0, 0, 0}};
    QuilDisplayMode m = quil_display_choose(list, desktop, 800, 600);
    EXPECT_TRUE(same(m, 900, 600, 16));
}

TEST(QuilDisplayChoice, AnUnreadableDesktopModeAlwaysChangesTheDisplay)
{
    const QuilDisplayMode fallback = {640, 480, 0};
    const QuilDisplayMode list[] = {{640, 480, 32}, {0, 0, 0}};
    QuilDisplayMode m = quil_display_choose(list, fallback, 0, 0);
    // A request without a size returns the fallback as it is, depth 0 included, not the 32-bit
    // entry of the list.
    EXPECT_TRUE(same(m, 640, 480, 0));
    // The last argument says whether the desktop mode was read; with 0 the answer is 1 although
    // both modes are equal.
    EXPECT_EQ(quil_display_needs_change(m, fallback, 0), 1);
    // The depth takes no part in whether the display changes.
    EXPECT_EQ(quil_display_needs_change({640, 480, 16}, {640, 480, 32}, 1), 0);
}

}  // namespace
