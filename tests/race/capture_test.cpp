/*
 * Covers writing a video frame to a stream, choosing the next screenshot number and clearing up
 * after an interrupted write. Numbers come from a null-terminated list of file names, and a
 * counter kept by the caller carries them on from shot to shot.
 */
#include "race/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file.h"
#include "race_data.h"

namespace {

TEST(VideoFrame, HeaderThenRowsTopFirst)
{
    // Two rows stored bottom first: the bottom row is 1,2,3,4,5,6.
    const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    char* text = nullptr;
    size_t size = 0;
    // The buffer and its size are only settled once the stream is closed, and the buffer then
    // belongs to the test, which frees it.
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(capture_write_video_frame(out, rgb, 2, 2), 1);
    fclose(out);
    const char header[] = "P6\n2 2\n255\n";
    ASSERT_EQ(size, strlen(header) + 12);
    EXPECT_EQ(std::string(text, strlen(header)), header);
    const unsigned char expected[] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(memcmp(text + strlen(header), expected, 12), 0);
    free(text);
}

TEST(VideoFrame, WriteFailureIsReported)
{
    FILE* full = fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail as on a full disk. The frame is 12288 bytes, since a tiny one could
    // wait in the stream's buffer without an error.
    std::vector<unsigned char> rgb(64 * 64 * 3, 7);
    EXPECT_EQ(capture_write_video_frame(full, rgb.data(), 64, 64), 0);
    fclose(full);
}

TEST(Screenshots, NumberAfterTheLargestInTheIndex)
{
    const char* none[] = {"demos/a.ksdemo", nullptr};
    EXPECT_EQ(capture_first_screenshot_number(none), 1);
    // The largest number is 7, so the next is 8. "screenshotx" has no digits and "shot9" has
    // another prefix.
    const char* some[] = {"screenshot007.png", "screenshot003.ppm", "screenshotx.png", "shot9.png", nullptr};
    EXPECT_EQ(capture_first_screenshot_number(some), 8);
    // The index is read once per run; later shots count on.
    int counter = 0;
    EXPECT_EQ(capture_next_screenshot_number(&counter, some), 8);
    // Reading this list afresh would give 1, so 9 proves that the counter is used.
    EXPECT_EQ(capture_next_screenshot_number(&counter, none), 9);
    EXPECT_EQ(capture_next_screenshot_number(&counter, none), 10);
}

// A write killed mid-way leaves "screenshot005.png.tmp-<pid>-<n>": start-up removes it, and
// numbering never counts such a name.
TEST(Screenshots, LeftoverTemporaryIsRemovedAndNotCounted)
{
    // Linux process ids stop far below 2147483000, so no live process can own this file.
    std::string temp = race_test_home() + "screenshot005.png.tmp-2147483000-0";
    file_make_folders(temp.c_str());
    FILE* f = fopen(temp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const char* names[] = {"screenshot005.png.tmp-2147483000-0", "screenshot004.png~", nullptr};
    EXPECT_EQ(capture_first_screenshot_number(names), 1);
    file_remove_dead_temporaries();
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
}

} // namespace
