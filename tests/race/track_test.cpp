/*
 * Loads tracks through track_load and checks the globals it leaves behind: the digest, terrain,
 * billboards, gates and flares. To see what one file contributes, copy_testflat writes a variant
 * of testflat to the home folder, and the test loads it by folder name and compares digests. The
 * tests share one set of globals, so the fixture's load frees the previous track first and
 * TearDown frees the last one. The final test needs no track and checks only a lookup from setting
 * to method.
 */
#include "race/track.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/lighting.h"
#include "race/timing.h"
#include "race_data.h"
#include "terrain/ground_draw.h"
#include "terrain/terrain.h"

namespace {

// A file that cannot be opened gives an empty text, the same as an empty file.
// DigestCoversTheTerrainFilesInOrder relies on this for the absent statues file.
std::string read_all(const std::string& path)
{
    std::string text;
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return text;
    char block[4096];
    int n;
    // Appending by count keeps zero bytes, which a binary file such as map.png can hold.
    while ((n = stream_read(s, block, sizeof block)) > 0)
        text.append(block, n);
    stream_close(s);
    return text;
}

// Returns void because ASSERT macros need it. A failed one leaves only this function: the test is
// marked failed, but its caller runs on.
void write_all(const std::string& path, const std::string& text)
{
    Stream* s = stream_open(path.c_str(), "wb");
    ASSERT_NE(s, nullptr) << path;
    stream_write(s, text.data(), (int)text.size());
    ASSERT_TRUE(stream_close_checked(s)) << path;
}

const char* const testflat_files[] = {"desc", "lighting", "tileinfo", "timing_gates", "terrain.hf", "tilemap",
                                      "shadingx2.ppm", "map.png"};

// A copy of testflat in the home folder under another name, with one file replaced.
void copy_testflat(const char* folder, const char* replaced = nullptr, const std::string& text = "")
{
    for (const char* f : testflat_files) {
        // A null replaced copies every file as it is; the null check must come before strcmp.
        std::string body = replaced && strcmp(f, replaced) == 0 ? text : read_all(std::string("@testflat/") + f);
        write_all(std::string("@") + folder + "/" + f, body);
    }
}

struct TrackFixture : ::testing::Test {
    // Runs after a failed ASSERT too, so a test that stops halfway leaves no track to the next
    // one.
    void TearDown() override
    {
        track_free();
        game_track_folder = nullptr;
    }
    // Loads folder; its digest, or an empty text when the load failed.
    std::string load(const char* folder)
    {
        track_free();
        game_track_folder = folder;
        if (!track_load())
            return "";
        // The digest is raw bytes and may contain zeros, so the length is given. A size of 20
        // therefore means the load succeeded.
        return std::string((const char*)track_digest, 20);
    }
};

TEST_F(TrackFixture, BuiltTracksLoadWithAStableDigest)
{
    for (const char* folder : {"rabbithill", "testflat"}) {
        std::string first = load(folder);
        ASSERT_EQ(first.size(), 20u) << folder;
        EXPECT_STREQ(game_track_folder, folder);
        EXPECT_NE(terrain->heights, nullptr);
        EXPECT_GT(gate_start_count, 0) << folder;
        // The roost particles' billboards come first.
        EXPECT_GE(billboards.count, TRACK_PARTICLES);
        // The second load starts after a track_free, so anything left over from the first that
        // reached the digest would show here.
        EXPECT_EQ(load(folder), first) << folder;
    }
    EXPECT_NE(load("rabbithill"), load("testflat"));
}

// The ground's level of detail follows the run's terrain detail ("--detail", or 0.125 over
// "Ground Geometric Detail"): a finer tolerance activates more of the ground.
TEST_F(TrackFixture, GroundToleranceIsTheTerrainDetail)
{
    const float saved = game_render_detail.terrain_detail;
    int last = 0;
    // The tolerances must run from coarse to fine (0.125, about 0.0018, 0.0005), since each count
    // has to exceed the one before.
    for (float detail : {0.125f, 0.125f / 70.0f, 0.0005f}) {
        game_render_detail.terrain_detail = detail;
        ASSERT_EQ(load("rabbithill").size(), 20u) << detail;
        EXPECT_FLOAT_EQ(terrain->lod_tolerance, detail);
        terrain->camera[0] = terrain->camera[2] = terrain->extent * 0.5f;
        terrain_activate_nodes(terrain);
        int active = 0;
        // One bit per node, 32 to a word: node 37 is bit 5 of word 1.
        for (int s = 0; s < terrain_node_count(terrain->level); s++)
            active += (terrain->active_nodes[s >> 5] >> (s & 31)) & 1;
        EXPECT_GT(active, last) << detail;
        last = active;
    }
    game_render_detail.terrain_detail = saved;
}

TEST_F(TrackFixture, DigestFollowsTheCourseFilesOnly)
{
    std::string base = load("testflat");
    // Without this check, two failed loads would compare equal as empty texts.
    ASSERT_EQ(base.size(), 20u);
    std::string hf = read_all("@testflat/terrain.hf");
    ASSERT_GT(hf.size(), 100u);

    // A copy under another folder name digests the same bytes.
    copy_testflat("digest_same");
    EXPECT_EQ(load("digest_same"), base);
    // A folder the track list does not hold is its own display name.
    EXPECT_STREQ(track_display_name, "digest_same");

    std::string raised = hf;
    raised[raised.size() - 2] ^= 1; // one height sample near the far corner
    copy_testflat("digest_height", "terrain.hf", raised);
    std::string d = load("digest_height");
    // Shows that the altered height field still loads, so the difference below is not just the
    // empty text of a failure.
    ASSERT_EQ(d.size(), 20u);
    EXPECT_NE(d, base);

    std::string tilemap = read_all("@testflat/tilemap");
    ASSERT_FALSE(tilemap.empty());
    tilemap[0] ^= 1;
    copy_testflat("digest_tilemap", "tilemap", tilemap);
    EXPECT_NE(load("digest_tilemap"), base);

    // One added newline changes the file's bytes, so an equal digest means they are not hashed.
    std::string lighting = read_all("@testflat/lighting") + "\n";
    copy_testflat("digest_lighting", "lighting", lighting);
    EXPECT_EQ(load("digest_lighting"), base);
    copy_testflat("digest_billboards");
    // The name is not in testflat_files, so copy_testflat would ignore it as a replacement; the
    // file is added once the folder has been copied.
    write_all("@digest_billboards/billboards", "@tree.png [ 10 0 10 ] 5 1\n");
    EXPECT_EQ(load("digest_billboards"), base);
}

TEST_F(TrackFixture, DigestCoversTheTerrainFilesInOrder)
{
    // testflat has no statues file: the terrain files, the timing gates, then the shape of
    // its start-gate statues, read once.
    static const char* const files[] = {"@testflat/terrain.hf", "@testflat/terrain.png", "@testflat/texturelist",
                                        "@testflat/tilemap",    "@testflat/tileinfo",    "@testflat/timing_gates",
                                        "@testflat/statues",    "@startgate.shp",        nullptr};
    Ripemd160 state;
    ripemd160_init(&state);
    // The bytes are hashed back to back with no names or lengths between them, so a missing file
    // adds nothing.
    for (int i = 0; files[i]; i++) {
        std::string bytes = read_all(files[i]);
        ripemd160_update(&state, (const unsigned char*)bytes.data(), bytes.size());
    }
    ripemd160_final(&state);
    std::string d = load("testflat");
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(memcmp(d.data(), state.digest, 20), 0);
    unsigned char expected[20];
    static const char* const swapped[] = {"/tilemap", "/terrain.hf", "/tileinfo", "/timing_gates", nullptr};
    track_digest_files("testflat", swapped, expected);
    EXPECT_NE(memcmp(d.data(), expected, 20), 0);
}

TEST_F(TrackFixture, FailedLoadLeavesNoTrackAndKeepsTheDigest)
{
    std::string good = load("testflat");
    ASSERT_EQ(good.size(), 20u);
    copy_testflat("broken_hf", "terrain.hf", "not a height field\n");
    for (const char* folder : {"no_such_track", "broken_hf"}) {
        track_free();
        game_track_folder = folder;
        EXPECT_EQ(track_load(), 0) << folder;
        EXPECT_EQ(game_track_folder, nullptr) << folder;
        EXPECT_EQ(track_display_name, nullptr);
        EXPECT_EQ(terrain->heights, nullptr);
        EXPECT_EQ(billboards.count, 0);
        EXPECT_EQ(billboards.data, nullptr);
        EXPECT_EQ(lighting_flares.count, 0);
        EXPECT_EQ(gate_start_count, 0);
        // Neither track_free nor a failed track_load clears the digest, so it cannot tell whether
        // a track is loaded. That is why the fixture's load returns an empty text on failure.
        EXPECT_EQ(memcmp(track_digest, good.data(), 20), 0);
    }
    // The program goes on: the next track loads.
    EXPECT_EQ(load("testflat"), good);
}

TEST(TrackMethod, TableOfRenderingMethods)
{
    // Pairs of setting and resulting method. Settings outside 0 to 4, here -1 and 5, give 1, the
    // same as setting 0.
    const int expected[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {4, 3}, {-1, 1}, {5, 1}};
    for (const auto& c : expected)
        EXPECT_EQ(track_terrain_method(c[0]), c[1]) << c[0];
}

} // namespace
