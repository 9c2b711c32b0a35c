/*
 * Exercises the growable array, heap sort, string table, message ring, skin lists and
 * out-of-memory exit, mostly with tables of cases. Some tables are sequences in which each row
 * acts on what the previous one left, so their rows can't be reordered. The ring, the game clock
 * and the logger are global state, which the fixture resets before each test that uses it. The
 * exit path ends the process, so it runs in a child whose exit code and stderr are checked.
 */
#include "engine/mem.h"

#include "platform/quil_log.h"
#include "support/file_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The second test is nested
// because a compiler without __has_feature couldn't parse the call on the same line as the defined
// check.
#define KESTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ASAN 1
#endif
#endif

namespace {

// ---------------------------------------------------------------------------------------
// DynArray

TEST(DynArray, FirstBlockOf16ThenDoubling)
{
    DynArray a = {};
    dynarray_init(&a, 3);
    EXPECT_EQ(a.capacity, 16);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.element_size, 3);
    for (int i = 0; i < 33; i++) {
        const unsigned char e[3] = {(unsigned char)i, (unsigned char)(i * 7), 0xa5};
        ASSERT_EQ(dynarray_append(&a, e), 1);
        // 33 appends cross both growth points: the 17th element takes the capacity from 16 to 32,
        // the 33rd from 32 to 64. Checking after each one also shows that it doesn't move in
        // between.
        EXPECT_EQ(a.capacity, i < 16 ? 16 : i < 32 ? 32 : 64) << "after " << i + 1;
    }
    for (int i = 0; i < 33; i++) {
        const unsigned char* e = (const unsigned char*)dynarray_at(&a, i);
        EXPECT_EQ(e[0], (unsigned char)i);
        EXPECT_EQ(e[1], (unsigned char)(i * 7));
        EXPECT_EQ(e[2], 0xa5);
    }
    // Initialising again leaves a live array alone.
    dynarray_init(&a, 3);
    EXPECT_EQ(a.count, 33);
    dynarray_free(&a);
    EXPECT_EQ(a.data, nullptr);
}

TEST(DynArray, RemoveKeepsTheOrderOfTheRest)
{
    DynArray a = {};
    dynarray_init(&a, (int)sizeof(int));
    for (int i = 0; i < 6; i++)
        dynarray_append(&a, &i);
    struct Case {
        int index;
        int result;
        std::vector<int> left;
    };
    // The rows share one array. After index 2 goes, five elements remain, so index 4 is the last;
    // by the fourth row three remain and index 3 equals count, which is refused with 0.
    const Case cases[] = {
        {2, 1, {0, 1, 3, 4, 5}},
        {4, 1, {0, 1, 3, 4}}, // the last one
        {0, 1, {1, 3, 4}},
        {3, 0, {1, 3, 4}}, // past the end
        {-1, 0, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dynarray_remove(&a, c.index), c.result) << "index " << c.index;
        std::vector<int> got((int*)a.data, (int*)a.data + a.count);
        EXPECT_EQ(got, c.left) << "index " << c.index;
    }
    dynarray_free(&a);
}

TEST(DynArray, AppendInitialisesAnArrayWithItsSizeSet)
{
    DynArray a = {nullptr, 0, 0, (int32_t)sizeof(double)};
    const double x = 2.5;
    ASSERT_EQ(dynarray_append(&a, &x), 1);
    EXPECT_EQ(a.capacity, 16);
    EXPECT_EQ(*(double*)dynarray_at(&a, 0), 2.5);
    dynarray_free(&a);

    // With an element size of zero no block can be sized, so the append reports 0 and leaves data
    // null.
    DynArray unsized = {};
    EXPECT_EQ(dynarray_append(&unsized, &x), 0);
    EXPECT_EQ(unsized.data, nullptr);
}

TEST(DynArray, GrowthThatCannotHappenDropsTheElement)
{
    // A capacity whose double does not fit: the element is dropped, nothing is touched.
    DynArray a = {};
    dynarray_init(&a, 1);
    // The counts are faked while the real block stays at 16 bytes. Doubling 0x40000000 gives
    // 0x80000000, one more than a signed 32-bit int can hold, so append has to refuse before it
    // writes at the claimed end.
    a.capacity = a.count = 0x40000000;
    const char e = 'x';
    EXPECT_EQ(dynarray_append(&a, &e), 0);
    EXPECT_EQ(a.count, 0x40000000);
    EXPECT_EQ(a.capacity, 0x40000000);
    a.count = 0;
    dynarray_free(&a);
}

// ---------------------------------------------------------------------------------------
// Heap sort

int compare_first_byte(const void* a, const void* b)
{
    // Reading the bytes as unsigned keeps keys from 128 to 255 above the smaller ones, and the
    // difference of two bytes can't overflow an int.
    return (int)*(const unsigned char*)a - (int)*(const unsigned char*)b;
}

struct Counted {
    int key;
    int id;
};
int compare_key(const void* a, const void* b)
{
    return ((const Counted*)a)->key - ((const Counted*)b)->key;
}
int comparator_calls = 0;
int compare_key_counted(const void* a, const void* b)
{
    comparator_calls++;
    return compare_key(a, b);
}

// Elements of several sizes keyed by their first byte; the rest of each element names
// where it started, so the sort must move whole elements and lose none.
TEST(MemHeapsort, MatchesAReferenceSortForManyInputsAndSizes)
{
    std::mt19937 rng(12345);
    std::vector<std::vector<int>> inputs = {
        {}, {7}, {2, 1}, {1, 2}, {3, 3, 3}, {5, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5},
    };
    std::vector<int> ascending, descending, equal(100, 42), few_keys, wide;
    // Keys have to fit in one byte, so the 257th entry wraps: ascending ends with a second 0 and
    // descending with a second 255.
    for (int i = 0; i < 257; i++) {
        ascending.push_back(i % 256);
        descending.push_back(255 - i % 256);
    }
    for (int i = 0; i < 1000; i++) {
        few_keys.push_back((int)(rng() % 4));
        wide.push_back((int)(rng() % 256));
    }
    inputs.insert(inputs.end(), {ascending, descending, equal, few_keys, wide});

    for (int size : {1, 3, 4, 7, 16, 33}) {
        for (const std::vector<int>& keys : inputs) {
            SCOPED_TRACE("element size " + std::to_string(size) + ", count " +
                         std::to_string(keys.size()));
            int n = (int)keys.size();
            std::vector<unsigned char> original((size_t)n * size), data;
            for (int i = 0; i < n; i++) {
                unsigned char* e = &original[(size_t)i * size];
                e[0] = (unsigned char)keys[i];
                // Odd bytes carry the low half of the index and even bytes the high half, each
                // offset by b * 31. At i = 300, byte 1 is 44 + 31 = 75 and byte 2 is 1 + 62 = 63.
                for (int b = 1; b < size; b++)
                    e[b] = (unsigned char)((i >> (8 * ((b - 1) % 2))) + b * 31);
            }
            data = original;
            mem_heapsort(data.data(), n, size, compare_first_byte);

            std::vector<int> expected = keys, got;
            std::sort(expected.begin(), expected.end());
            for (int i = 0; i < n; i++)
                got.push_back(data[(size_t)i * size]);
            EXPECT_EQ(got, expected);
            // It takes two bytes after the key to hold an index up to 999, so one-byte elements
            // can't be traced back.
            if (size >= 3) {
                // Each original may be claimed once. A sort that duplicated one element and lost
                // another with the same key would pass the key check but fail here.
                std::vector<bool> seen(n, false);
                for (int i = 0; i < n; i++) {
                    const unsigned char* e = &data[(size_t)i * size];
                    int from = -1;
                    for (int j = 0; j < n && from < 0; j++)
                        if (!seen[j] && !memcmp(e, &original[(size_t)j * size], size))
                            from = j;
                    ASSERT_GE(from, 0) << "element " << i << " was not moved whole";
                    seen[from] = true;
                }
            }
        }
    }
}

// The order of equal keys is fixed by the sift rule (the left child wins a tie, and a
// child equal to its parent stays below it); standings depend on it being the same.
TEST(MemHeapsort, EqualKeysComeOutInTheHeapsOrder)
{
    struct Case {
        std::vector<int> keys;
        std::vector<int> ids_after;
    };
    // First row: taking the root swaps ids 0 and 2, giving 2 1 0. The equal child doesn't rise, so
    // the next swap, of 2 and 1, gives 1 2 0.
    const Case cases[] = {
        {{1, 1, 1}, {1, 2, 0}},
        {{1, 1, 1, 1}, {1, 2, 3, 0}},
        {{2, 1, 2, 1, 2}, {1, 3, 2, 4, 0}},
        {{3, 1, 2, 3, 1, 2, 3}, {4, 1, 5, 2, 6, 3, 0}},
    };
    for (const Case& c : cases) {
        std::vector<Counted> v;
        for (size_t i = 0; i < c.keys.size(); i++)
            v.push_back({c.keys[i], (int)i});
        mem_heapsort(v.data(), (int)v.size(), (int)sizeof(Counted), compare_key);
        std::vector<int> ids;
        for (const Counted& e : v)
            ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids_after);
    }
}

TEST(MemHeapsort, NoneOrOneElementIsLeftAlone)
{
    Counted one = {5, 9};
    comparator_calls = 0;
    mem_heapsort(nullptr, 0, (int)sizeof(Counted), compare_key_counted);
    mem_heapsort(&one, 1, (int)sizeof(Counted), compare_key_counted);
    EXPECT_EQ(comparator_calls, 0);
    EXPECT_EQ(one.key, 5);
    EXPECT_EQ(one.id, 9);
}

// ---------------------------------------------------------------------------------------
// String table

TEST(MemIntern, SameTextSamePointerCaseMatters)
{
    // A writable array, so that changing it later shows whether the table kept its own copy or
    // just this pointer.
    char buffer[] = "rider_body-red";
    const char* a = mem_intern(buffer);
    EXPECT_NE(a, buffer);
    EXPECT_EQ(mem_intern("rider_body-red"), a);
    const char* upper = mem_intern("Rider_body-red");
    EXPECT_NE(upper, a);
    buffer[0] = 'X';
    EXPECT_STREQ(a, "rider_body-red");

    // Enough texts to grow the table several times; each keeps its first pointer.
    std::vector<const char*> first;
    // The std::string behind each c_str() is gone at the end of the statement, so the table must
    // own the text, and growth must not move texts already handed out.
    for (int i = 0; i < 100; i++)
        first.push_back(mem_intern(("intern-" + std::to_string(i)).c_str()));
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(mem_intern(("intern-" + std::to_string(i)).c_str()), first[i]);
    EXPECT_EQ(mem_intern("rider_body-red"), a);
    EXPECT_EQ(mem_intern("Rider_body-red"), upper);
}

// ---------------------------------------------------------------------------------------
// Message ring: a fresh ring and clock for every test, logging to a file of its own.

class MessageRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&msg_ring, 0, sizeof msg_ring);
        game_clock = 0.0;
        // mkstemp writes the unique suffix into this array, so it can't be a string literal. It
        // also leaves the file open, and only the path is wanted.
        char name[] = "/tmp/mem_test_log.XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        log_path = name;
        quil_log_reset_for_tests();
        setenv("QUIL_LOGFILE", log_path.c_str(), 1);
    }
    void TearDown() override
    {
        quil_log_reset_for_tests();
        unsetenv("QUIL_LOGFILE");
        unlink(log_path.c_str());
    }
    std::string log_text()
    {
        // The log is closed before the file is read, so tests call this after their last post.
        quil_log_close();
        return support_read_file(log_path);
    }
    std::string log_path;
};

TEST_F(MessageRingTest, TheThousandAndFirstOverwritesTheFirst)
{
    for (int i = 1; i <= 1001; i++)
        msg_post(("message " + std::to_string(i)).c_str());
    EXPECT_STREQ(msg_ring.lines[0], "message 1001");
    EXPECT_STREQ(msg_ring.lines[1], "message 2");
    EXPECT_STREQ(msg_ring.lines[999], "message 1000");
    EXPECT_EQ(msg_ring.head, 1);
    EXPECT_STREQ(msg_line(0), "message 1001");
    EXPECT_STREQ(msg_line(1), "message 1000");
    EXPECT_STREQ(msg_line(999), "message 2");
    EXPECT_STREQ(msg_line(1000), "");
    EXPECT_STREQ(msg_line(-1), "");
}

TEST_F(MessageRingTest, LinesAreCutTo127Characters)
{
    struct Case {
        std::string text;
        std::string stored;
    };
    const Case cases[] = {
        {std::string(200, 'a'), std::string(127, 'a')},
        {std::string(127, 'b'), std::string(127, 'b')},
        {std::string(127, 'c') + "\n", std::string(127, 'c')},
        {std::string(126, 'd') + "\n", std::string(126, 'd') + "\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        msg_post(c.text.c_str());
        EXPECT_EQ(std::string(msg_line(0)), c.stored);
    }
    // The log gets the whole text.
    EXPECT_NE(log_text().find("] " + std::string(200, 'a') + "\n"), std::string::npos);
}

TEST_F(MessageRingTest, LoggedWithExactlyOneLineEnd)
{
    msg_post("plain");
    msg_post("ended\n");
    std::string text = log_text();
    EXPECT_NE(text.find("] plain\n["), std::string::npos);
    EXPECT_NE(text.find("] ended\n"), std::string::npos);
    EXPECT_EQ(text.find("ended\n\n"), std::string::npos);
}

TEST_F(MessageRingTest, AtMostFiveVisibleAndTheExpiryRules)
{
    game_clock = 10.0;
    for (int i = 0; i < 6; i++)
        msg_post("hello");
    // Six posts count as five, and a post sets the expiry to the clock plus 2: 10 + 2 = 12.
    EXPECT_EQ(msg_ring.visible, 5);
    EXPECT_DOUBLE_EQ(msg_ring.expiry, 12.0);

    struct Step {
        double clock;
        int visible;
        double expiry;
    };
    // Once the clock is past the expiry, a pass hides one line and sets the expiry to the clock
    // plus 5, so 12.5 gives 17.5. The last row shows that the timer restarts even with nothing
    // visible.
    const Step steps[] = {
        {11.0, 5, 12.0},
        {12.0, 5, 12.0}, // not yet passed
        {12.5, 4, 17.5},
        {17.0, 4, 17.5},
        {17.6, 3, 22.6},
        {30.0, 2, 35.0}, // one line per pass, however late
        {36.0, 1, 41.0},
        {42.0, 0, 47.0},
        {48.0, 0, 53.0},
    };
    for (const Step& s : steps) {
        game_clock = s.clock;
        msg_update();
        EXPECT_EQ(msg_ring.visible, s.visible) << "at " << s.clock;
        EXPECT_DOUBLE_EQ(msg_ring.expiry, s.expiry) << "at " << s.clock;
    }
    // The expiry stood at 53 from the last pass. A post replaces it with 50 + 2, even though that
    // is earlier.
    game_clock = 50.0;
    msg_post("again");
    EXPECT_EQ(msg_ring.visible, 1);
    EXPECT_DOUBLE_EQ(msg_ring.expiry, 52.0);
}

// ---------------------------------------------------------------------------------------
// Skin lists

std::vector<std::string> texts_of(const DynArray& a)
{
    std::vector<std::string> out;
    for (int i = 0; i < a.count; i++) {
        const char* t = *(const char**)dynarray_at(&a, i);
        out.push_back(t ? t : "(null)");
    }
    return out;
}

TEST(SkinList, TakesPngsWhoseBaseNameBeginsWithThePrefix)
{
    const char* const all[] = {
        "bikes/wheels-blue_spec.png",
        "bikes/wheels-red.png",
        "bikes/wheels-red_norm.png",
        "bikes/wheels-silver.PNG", // the extension is matched exactly
        "bikes/xwheels-gold.png",
        "wheels-.png",
        "wheels-/black.png", // the prefix only in a folder part
        "wheels-green.png",
        "wheels-green.png.txt",
        "wheels.png",
        nullptr,
    };
    struct Case {
        const char* prefix;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    // Each list begins with a null path named default. A match is stored with @ in front, and its
    // name is the base name without prefix and extension: wheels-red.png gives red. For wheels.p,
    // prefix and .png need 12 characters but wheels.png has 10, so it is no match.
    const Case cases[] = {
        {"wheels-",
         {"(null)", "@bikes/wheels-red.png", "@wheels-.png", "@wheels-green.png"},
         {"default", "red", "", "green"}},
        {"rider_body-", {"(null)"}, {"default"}},
        {"wheels.p", {"(null)"}, {"default"}}, // prefix and extension overlap
        {"", {"(null)", "@bikes/wheels-red.png", "@bikes/xwheels-gold.png", "@wheels-.png",
              "@wheels-/black.png", "@wheels-green.png", "@wheels.png"},
         {"default", "wheels-red", "xwheels-gold", "wheels-", "black", "wheels-green", "wheels"}},
    };
    DynArray paths = {}, names = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("prefix '") + c.prefix + "'");
        // The arrays still hold the previous row's entries; each build has to replace them, not
        // add to them.
        skin_build_list_from(&paths, &names, c.prefix, all);
        EXPECT_EQ(texts_of(paths), c.paths);
        EXPECT_EQ(texts_of(names), c.names);
    }
    // Entries are interned: a rebuild hands out the same pointers.
    skin_build_list_from(&paths, &names, "wheels-", all);
    const char* red = *(const char**)dynarray_at(&paths, 1);
    EXPECT_EQ(red, mem_intern("@bikes/wheels-red.png"));
    EXPECT_EQ(*(const char**)dynarray_at(&names, 1), mem_intern("red"));
}

// ---------------------------------------------------------------------------------------
// The fatal exit path

void close_audio_for_test() { fputs("audio closed\n", stderr); }
void close_window_for_test() { fputs("window closed\n", stderr); }

TEST(MemFatalExit, ClosesAudioThenTheWindowThenShowsTheBox)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
    // The hooks are set inside the statement, so only the child has them. Anchoring the pattern at
    // both ends pins the order and rules out extra output.
    EXPECT_EXIT(
        {
            quil_close_audio_hook = close_audio_for_test;
            quil_close_window_hook = close_window_for_test;
            mem_fatal_exit();
        },
        ::testing::ExitedWithCode(1),
        "^audio closed\nwindow closed\nError: Out of virtual memory\n$");
    EXPECT_EXIT(
        {
            quil_close_audio_hook = nullptr;
            quil_close_window_hook = nullptr;
            mem_fatal_exit();
        },
        ::testing::ExitedWithCode(1), "^Error: Out of virtual memory\n$");
}

TEST(MemFatalExit, FailedAllocationEndsTheProgram)
{
#ifdef KESTREL_ASAN
    GTEST_SKIP() << "the sanitizer's allocator reports huge requests itself";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
    // volatile hides the value from the compiler, which could otherwise warn about the size or
    // drop an allocation whose result is unused.
    volatile size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(mem_alloc(huge), ::testing::ExitedWithCode(1), "Error: Out of virtual memory");
    // By the C standard malloc(0) may return null, so a null for size zero doesn't by itself mean
    // that memory ran out. Callers here still get a pointer they can free.
    void* p = mem_alloc(0);
    EXPECT_NE(p, nullptr);
    free(p);
#endif
}

} // namespace

TEST_F(MessageRingTest, FormattedPostsAreCutBelowTheFormatSize)
{
    msg_postf("Can't open '%.950s' (%d)", "track", 7);
    EXPECT_STREQ(msg_line(0), "Can't open 'track' (7)");

    std::string long_name(2000, 'n');
    msg_postf("x%s", long_name.c_str());
    // One of the MSG_FORMAT_SIZE bytes goes to the terminator and one character is the x, which
    // leaves MSG_FORMAT_SIZE - 2 of the n's. The second search adds one more n and must fail; the
    // ring cuts its own copy to 127.
    std::string logged = "] x" + std::string(MSG_FORMAT_SIZE - 2, 'n') + "\n";
    std::string text = log_text();
    EXPECT_NE(text.find(logged), std::string::npos);
    EXPECT_EQ(text.find(logged.substr(0, logged.size() - 1) + "n"), std::string::npos);
    EXPECT_EQ(std::string(msg_line(0)), "x" + std::string(126, 'n'));
}
