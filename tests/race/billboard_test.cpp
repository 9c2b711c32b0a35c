// Billboards: colour prefixes, standing on the ground, reading and writing "billboards".
#include "race/billboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/file.h"
#include "race/race_data.h"
#include "support/file_io.h"
#include "support/flat_terrain.h"
#include "support/temp_dir.h"
#include "terrain/terrain.h"

namespace {

// The static local makes the directory on the first call and returns the same path afterwards.
// Tests in one process therefore share it, and a file written again under the same name replaces
// the earlier one.
std::string scratch_dir()
{
    static const std::string dir = support_process_temp_dir("kestrel_billboard_");
    return dir;
}

// ASSERT_TRUE returns from this helper only. A failed write marks the test as failed, but the
// calling test still runs on to its next line.
void write_file(const std::string& path, const std::string& text) { ASSERT_TRUE(support_write_file(path, text)); }

// The cast gives the element inside the global array, not a copy, so a change to the array shows
// through the reference. `i` must be below `billboards.count`.
const Billboard& board(int i) { return *(const Billboard*)dynarray_at(&billboards, i); }

// A 3 x 3 field of one height, 10 ft between samples, standing in for the track's terrain.
class FlatGround : public ::testing::Test {
protected:
    static constexpr float ground = 7.5f;
    FlatTerrain field;
    // The billboard array is global and outlives a test, so it is emptied here to make indices
    // start at 0. The field has to be down before a test creates a billboard, because creation
    // takes the ground height from it.
    void SetUp() override
    {
        flat_terrain_lay(&field, terrain, 0, 10, ground);
        billboard_free_all();
    }
    // Billboards go first, while the ground they were placed on is still there, and then the field
    // is lifted.
    void TearDown() override
    {
        billboard_free_all();
        flat_terrain_lift(&field);
    }
};

TEST(BillboardColourPrefix, Table)
{
    // For a decoded name, `rest` points just past the second '#'. In "#ff8000#tree.png" the pairs
    // ff, 80 and 00 give 255, 128 and 0, and the rest begins at character 8. Only one prefix is
    // taken, so a second one stays in the rest.
    struct Case {
        const char* name;
        int decoded;
        unsigned char rgb[3];
        const char* rest;
    } cases[] = {
        {"#ff8000#tree.png", 1, {255, 128, 0}, "tree.png"},
        {"#FF8000#tree.png", 1, {255, 128, 0}, "tree.png"},
        {"#aBcDeF#x", 1, {0xab, 0xcd, 0xef}, "x"},
        {"#abcdef#", 1, {0xab, 0xcd, 0xef}, ""},
        {"#000000##00ff00#x", 1, {0, 0, 0}, "#00ff00#x"},
        {"#ff80zz#tree.png", 0, {1, 2, 3}, "#ff80zz#tree.png"},
        {"#abcde#", 0, {1, 2, 3}, "#abcde#"},    // 7 characters
        {"#abcdefx", 0, {1, 2, 3}, "#abcdefx"},  // no second '#'
        {"#-12345#x", 0, {1, 2, 3}, "#-12345#x"}, // a sign is not a digit
        {"#0x1234#x", 0, {1, 2, 3}, "#0x1234#x"},
        {"tree.png", 0, {1, 2, 3}, "tree.png"},
        {"", 0, {1, 2, 3}, ""},
    };
    for (const Case& c : cases) {
        // The colour starts as 1, 2, 3, so the rejected rows also prove that a bad prefix leaves
        // the caller's colour untouched, even where its first digits were valid, as in "#ff80zz#".
        unsigned char rgb[3] = {1, 2, 3};
        const char* rest = nullptr;
        EXPECT_EQ(billboard_colour_prefix(c.name, rgb, &rest), c.decoded) << c.name;
        EXPECT_EQ(std::string(rest), c.rest) << c.name;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rgb[k], c.rgb[k]) << c.name << " channel " << k;
    }
}

TEST_F(FlatGround, BillboardsStandOnTheGround)
{
    // The stored y is ground plus offset: 7.5 + 2 = 9.5 in the second row and 7.5 - 1.5 = 6 in the
    // third. The point (-100, 400) lies outside the 20 ft field and must still get a height,
    // giving 10.5.
    struct Case {
        float x, offset, z;
    } cases[] = {{5, 0, 5}, {5, 2, 15}, {0, -1.5f, 0}, {-100, 3, 400}, {19.9f, 0.25f, 0.1f}};
    for (const Case& c : cases) {
        int i = billboard_create(c.x, c.offset, c.z, 4, 0.5f, "tree.png");
        const Billboard& b = board(i);
        EXPECT_FLOAT_EQ(b.y, ground + c.offset) << c.x << " " << c.z;
        EXPECT_FLOAT_EQ(b.x, c.x);
        EXPECT_FLOAT_EQ(b.z, c.z);
        EXPECT_FLOAT_EQ(b.height_offset, c.offset);
        EXPECT_FLOAT_EQ(b.height, 4);
        EXPECT_FLOAT_EQ(b.width_factor, 0.5f);
    }
}

TEST_F(FlatGround, CreationAppendsInOrderWithTwoScratchEntriesEach)
{
    // The return value is the index of the new entry, equal to the count before the call. Odd
    // entries get no name, which is why board 1 is the one checked for a null name and texture 0.
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(billboard_create((float)i, 0, 0, 1, 1, i % 2 ? nullptr : "a.png"), i);
    EXPECT_EQ(billboards.count, 40);
    EXPECT_EQ(billboard_scratch.count, 80);
    // Each creation adds two 32-bit entries to the scratch array, so 40 billboards give 80, and
    // each must start at zero.
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(*(const int32_t*)dynarray_at(&billboard_scratch, i), 0);
    EXPECT_FLOAT_EQ(board(39).x, 39);
    EXPECT_EQ(board(1).texture_name, nullptr);
    EXPECT_EQ(board(1).texture, 0u);
}

TEST_F(FlatGround, ColourPrefixSetsTheColourAndStripsTheName)
{
    // A bad prefix keeps the colour white and the whole string as the name. "#abcdef#" sets the
    // colour but leaves nothing after it, and that is kept as a null name, not as an empty string.
    struct Case {
        const char* name;
        unsigned char rgba[4];
        const char* texture_name; // none: no name kept
    } cases[] = {
        {"#ff8000#tree.png", {255, 128, 0, 255}, "tree.png"},
        {"#ff80zz#tree.png", {255, 255, 255, 255}, "#ff80zz#tree.png"},
        {"#abcdef#", {0xab, 0xcd, 0xef, 255}, nullptr},
        {"bush.png", {255, 255, 255, 255}, "bush.png"},
        {nullptr, {255, 255, 255, 255}, nullptr},
    };
    for (const Case& c : cases) {
        const Billboard& b = board(billboard_create(0, 0, 0, 1, 1, c.name));
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(b.colour[k], c.rgba[k]) << (c.name ? c.name : "(none)") << " channel " << k;
        // Building a std::string from a null pointer is undefined, so a missing name is swapped
        // for "(none)" and the comparison fails cleanly.
        if (c.texture_name)
            EXPECT_EQ(std::string(b.texture_name ? b.texture_name : "(none)"), c.texture_name);
        else
            EXPECT_EQ(b.texture_name, nullptr);
    }
}

TEST_F(FlatGround, ReadingStopsAtTheFirstItemThatDoesNotMatch)
{
    // Line breaks do not matter between items, but each field does. In the fourth row "b.png"
    // stands where the width factor should be, so reading ends there and the valid third item is
    // not added: count 1. The number 1e999 overflows and ends reading in the same way.
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"", 0},
        {"[ 1 0 2 ] 3 0.5 a.png\n[4 1 5] 6 1 b.png\n", 2},
        {"[ 1 0 2 ] 3 0.5 a.png [ 4 1 5 ] 6 1 b.png", 2},
        {"[ 1 0 2 ] 3 0.5 a.png\n[ 4 1 5 ] 6 b.png\n[ 7 0 8 ] 1 1 c.png\n", 1},
        {"[ 1 0 2 ] 3 0.5 a.png\n[ 4 1 ] 6 1 b.png\n", 1},
        {"[ 1 0 2 ] 3 0.5\n", 0},
        {" [ 1 0 2 ] 3 0.5 a.png\n", 0}, // the item begins with its bracket
        {"[ 1 0 2 ] 3 0.5 a.png\n[ 1e999 0 2 ] 3 0.5 b.png\n[ 1 0 2 ] 3 0.5 c.png\n", 1},
        {"[ 1 0 2 ] 3 0.5 a.png\ngarbage\n[ 1 0 2 ] 3 0.5 c.png\n", 1},
    };
    for (const Case& c : cases) {
        // Loading appends to what is already there, so without this the counts of earlier rows
        // would add up.
        billboard_free_all();
        std::string path = scratch_dir() + "/billboards";
        write_file(path, c.text);
        EXPECT_EQ(billboard_load(path.c_str()), c.count) << c.text;
        EXPECT_EQ(billboards.count, c.count) << c.text;
    }
    billboard_free_all();
    std::string path = scratch_dir() + "/billboards";
    // The second number is the offset, not the height above zero: y becomes 7.5 + 0.5 = 8. The
    // prefix is split from the name during loading just as in direct creation.
    write_file(path, "[ 1 0.5 2 ] 3 0.25 #102030#a.png\n");
    ASSERT_EQ(billboard_load(path.c_str()), 1);
    const Billboard& b = board(0);
    EXPECT_FLOAT_EQ(b.x, 1);
    EXPECT_FLOAT_EQ(b.height_offset, 0.5f);
    EXPECT_FLOAT_EQ(b.y, ground + 0.5f);
    EXPECT_FLOAT_EQ(b.z, 2);
    EXPECT_FLOAT_EQ(b.height, 3);
    EXPECT_FLOAT_EQ(b.width_factor, 0.25f);
    EXPECT_EQ(b.colour[0], 0x10);
    EXPECT_EQ(b.colour[1], 0x20);
    EXPECT_EQ(b.colour[2], 0x30);
    EXPECT_EQ(std::string(b.texture_name), "a.png");
}

// A file of 200,000 billboards costs time in proportion to the caps: distinct names stop at
// billboard_max_names, one name at billboard_max_count; each with a message.
TEST_F(FlatGround, HugeFilesStopAtTheirCaps)
{
    struct Case {
        bool distinct;
        int loaded;
        const char* message;
    } cases[] = {
        {true, billboard_max_names, "texture names"},
        {false, billboard_max_count, "billboards, the rest"},
    };
    for (const Case& c : cases) {
        std::string text;
        // With `distinct` the names run from tree0.png to tree199999.png and the name cap is met
        // first. Otherwise each line names tree0.png, so only the billboard cap can stop the load.
        for (int i = 0; i < 200000; i++)
            text += "[1 0 1] 2 1 tree" + std::to_string(c.distinct ? i : 0) + ".png\n";
        // The text is served from memory under this name, so the load reads it without a file on
        // disk.
        file_memory_set("@huge/billboards", text.data(), text.size());
        billboard_free_all();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(billboard_load("@huge/billboards"), c.loaded);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A hang guard, not a speed figure: the whole file read with a lookup per name took
        // minutes before the caps.
        EXPECT_LT(seconds, 20.0);
        // `head` is the slot for the next message, so the newest one is just before it. Adding
        // MSG_LINES before taking 1 away keeps the index from going negative when `head` is 0.
        EXPECT_NE(std::string(msg_ring.lines[(msg_ring.head + MSG_LINES - 1) % MSG_LINES]).find(c.message),
                  std::string::npos);
        file_memory_clear();
    }
    billboard_free_all();
}

TEST_F(FlatGround, MissingFileAddsNone)
{
    // The existing billboard must survive the failed load. `billboard_first_own` still moves to
    // the count at the time of loading, 1, so that billboard does not count as the track's own.
    billboard_create(0, 0, 0, 1, 1, nullptr);
    EXPECT_EQ(billboard_load("@no_such_track/billboards"), 0);
    EXPECT_EQ(billboards.count, 1);
    EXPECT_EQ(billboard_first_own, 1);
}

// Write then read: the own billboards come back the same, the earlier ones (particles,
// flaggers) are never written.
TEST_F(FlatGround, SaveThenLoadRoundTrips)
{
    // The third one has a name on purpose. Nameless billboards are skipped by the writer anyway,
    // so only this one would show up in the file if saving started before `billboard_first_own`.
    for (int i = 0; i < 3; i++) // stand-ins for particle and flagger billboards
        billboard_create(0, 0, 0, 1, 1, i == 2 ? "flagger.png" : nullptr);
    std::string path = scratch_dir() + "/billboards";
    write_file(path, "[ 1.5 0 2 ] 3 0.5 tree.png\n"
                     "[ -4 1.25 5 ] 6 1 #ff8000#bush.png\n");
    ASSERT_EQ(billboard_load(path.c_str()), 2);
    EXPECT_EQ(billboard_first_own, 3);
    billboard_create(8, 0.5f, 9, 2, 2, "#000000#sign.png"); // as the editor adds one
    billboard_create(8, 0.5f, 9, 2, 2, "#abcdef#");         // no texture name: not written
    // A white billboard whose own name reads as a prefix must keep a prefix to come back.
    billboard_create(1, 0, 1, 1, 1, "#ffffff##00ff00#odd.png");
    Billboard* white = (Billboard*)dynarray_at(&billboards, 4);
    white->colour[3] = 10; // alpha plays no part in the file

    std::string saved = scratch_dir() + "/saved_billboards";
    ASSERT_EQ(billboard_save_to(saved.c_str()), 1);
    // Numbers are written with six decimals. White boards get no prefix unless their name itself
    // starts like one: without "#ffffff", the last name would come back as green with the name
    // "odd.png". The nameless board has no line, which leaves four.
    EXPECT_EQ(support_read_file(saved), "[1.500000 0.000000 2.000000] 3.000000 0.500000 tree.png\n"
                                "[-4.000000 1.250000 5.000000] 6.000000 1.000000 #ff8000#bush.png\n"
                                "[8.000000 0.500000 9.000000] 2.000000 2.000000 #000000#sign.png\n"
                                "[1.000000 0.000000 1.000000] 1.000000 1.000000 #ffffff##00ff00#odd.png\n");

    std::vector<Billboard> before;
    // Nameless boards are left out here because they were not written. That keeps entry i of
    // `before` in step with board i after reloading into an empty array.
    for (int i = billboard_first_own; i < billboards.count; i++)
        if (board(i).texture_name)
            before.push_back(board(i));
    billboard_free_all();
    ASSERT_EQ(billboard_load(saved.c_str()), 4);
    ASSERT_EQ(before.size(), 4u);
    for (int i = 0; i < 4; i++) {
        const Billboard& a = before[(size_t)i];
        const Billboard& b = board(i);
        EXPECT_FLOAT_EQ(b.x, a.x) << i;
        EXPECT_FLOAT_EQ(b.y, a.y) << i;
        EXPECT_FLOAT_EQ(b.z, a.z) << i;
        EXPECT_FLOAT_EQ(b.height, a.height) << i;
        EXPECT_FLOAT_EQ(b.height_offset, a.height_offset) << i;
        EXPECT_FLOAT_EQ(b.width_factor, a.width_factor) << i;
        // Alpha is left out of the comparison, since the file carries only red, green and blue.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(b.colour[k], a.colour[k]) << i;
        EXPECT_EQ(std::string(b.texture_name), a.texture_name) << i;
    }
}

// While no texture loads, a saved track must not lose its billboards.
TEST_F(FlatGround, BillboardWhoseTextureDidNotLoadIsStillWritten)
{
    // Texture 0 means none was loaded. The writer must go by the name, not by the texture.
    int i = billboard_create(1, 0, 1, 1, 1, "missing_texture.png");
    ASSERT_EQ(board(i).texture, 0u);
    std::string saved = scratch_dir() + "/missing_texture";
    ASSERT_EQ(billboard_save_to(saved.c_str()), 1);
    EXPECT_EQ(support_read_file(saved), "[1.000000 0.000000 1.000000] 1.000000 1.000000 missing_texture.png\n");
}

TEST_F(FlatGround, SaveThatCannotLandReportsFailureAndKeepsTheOldFile)
{
    billboard_create(1, 0, 1, 1, 1, "a.png");
    // The parent of the target path is a plain file, so nothing can be opened below it. The
    // message gives only the last part of the path.
    std::string blocked = scratch_dir() + "/not_a_folder";
    write_file(blocked, "plain file");
    EXPECT_EQ(billboard_save_to((blocked + "/billboards").c_str()), 0);
    EXPECT_EQ(std::string(msg_line(0)), "Can't open 'billboards'\n");

    // A folder that cannot take the temporary file: the old file stays.
    std::string dir = scratch_dir() + "/read_only";
    mkdir(dir.c_str(), 0700);
    write_file(dir + "/billboards", "old\n");
    // Mode 0500 allows listing and entering the folder but not creating files in it.
    chmod(dir.c_str(), 0500);
    if (geteuid() != 0) { // root writes anyway
        EXPECT_EQ(billboard_save_to((dir + "/billboards").c_str()), 0);
        EXPECT_EQ(support_read_file(dir + "/billboards"), "old\n");
    }
    // Write permission is given back so that the folder and its file can be deleted later.
    chmod(dir.c_str(), 0700);
}

TEST_F(FlatGround, SaveWithoutATrackFails)
{
    // This call takes no path, and the fixture lays only terrain without opening a track, so it
    // has to return 0.
    EXPECT_EQ(billboard_save(), 0);
}

}  // namespace
