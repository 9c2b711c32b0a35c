/*
 * Exercises a Terrain from the outside: loading, saving, choosing a draw method, height and normal
 * queries, orientation and deformation. The load and save tests write a whole track folder to a
 * temporary directory, run terrain_load on it and compare the filled record with numbers worked
 * out by hand. The query and deformation tests need no files and point the record at a small
 * vector of heights instead. A global object redirects the home folders before any test runs, and
 * the save tests depend on that for their '@' paths. Two small owners, Loaded and Field, tie a
 * record to a test's scope and differ in who releases the heights.
 */
#include "terrain/terrain.h"

#include <gtest/gtest.h>
#include "engine/mem.h"
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/image.h"
#include "track_fixture.h"

namespace {

// A level L field has 2^(L+1) + 1 samples a side, so level 7 gives 257 samples, 256 cells between
// them and 128 tiles of two cells each.
const int kSize = 257;  // level 7

// '@' paths resolve through the home folder; it must exist, with the files the save
// test overwrites, before the first stream of the process opens.
struct HomeFolder {
    // An '@' path is looked up below this folder: "@saved" becomes home + "/saved".
    std::string home;
    HomeFolder()
    {
        std::string root = fixture_temp_dir("terrain_home");
        // The last argument makes setenv replace a value that is already set, so the tests do not
        // write into the data folder of whoever runs them.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        std::string ks = fixture_temp_dir("terrain_ks");
        setenv("KS_HOME", ks.c_str(), 1);
        home = root + "/Kestrel";
        mkdir(home.c_str(), 0755);
        std::vector<uint16_t> samples(kSize * kSize, 0);
        TrackFiles files = fixture_track(samples, 0.0f, 1.0f);
        // One folder for each save test that succeeds, so the two cannot read each other's
        // results.
        for (const char* dir : {"/saved", "/flat"}) {
            fixture_write_track(home + dir, files);
            // The text is no PNG. The file just has to exist under this name; a later load gets
            // real heights from it only if the save replaced it.
            support_write_file(home + dir + "/terrain.png", "placeholder");
            support_write_file(home + dir + "/shadingx2.ppm", files.shading);
        }
    }
};
// A namespace-scope object is constructed before main, hence before the first test can open a
// stream.
HomeFolder home_folder;

// The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated
// with the same samples on another machine.
std::vector<uint16_t> random_samples(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(kSize * kSize);
    for (uint16_t& s : v)
        s = (uint16_t)(rng() & 0xffff);
    return v;
}

// Owns a record filled by terrain_load. The destructor first releases what the load allocated,
// then the record itself. It also runs after a refused load, so terrain_free has to accept a
// record that is already freed.
struct Loaded {
    Terrain* t = fixture_terrain();
    ~Loaded()
    {
        terrain_free(t);
        free(t);
    }
};

std::string track_dir(const char* tag, const TrackFiles& files)
{
    std::string dir = fixture_temp_dir(tag) + "/track";
    fixture_write_track(dir, files);
    return dir;
}

// A refused load must null these pointers as well as release them, because the destructor of
// Loaded calls terrain_free on the same record again.
void expect_freed(const Terrain* t)
{
    EXPECT_EQ(t->heights, nullptr);
    EXPECT_EQ(t->shading, nullptr);
    EXPECT_EQ(t->shadows, nullptr);
    EXPECT_EQ(t->tile_map, nullptr);
    EXPECT_EQ(t->lod_distances, nullptr);
    EXPECT_EQ(t->active_nodes, nullptr);
    EXPECT_EQ(t->block_textures, nullptr);
}

}  // namespace

TEST(TerrainLoad, InlineAndPngSamplesGiveIdenticalHeights)
{
    std::vector<uint16_t> samples = random_samples(7);
    TrackFiles files = fixture_track(samples, -12.5f, 80.25f);
    std::string inline_dir = track_dir("inline", files);

    // With no samples passed, the height file is a header alone and the heights have to come from
    // terrain.png. Level, spacing and range stay equal to those of the inline track.
    files.hf = fixture_hf(7, 2.0f, -12.5f, 80.25f, nullptr);
    std::string png_dir = track_dir("png", files);
    ASSERT_EQ(image_write_png_gray16((png_dir + "/terrain.png").c_str(), samples.data(), kSize, kSize), 1);

    Loaded a, b;
    ASSERT_EQ(terrain_load(a.t, inline_dir.c_str(), 1), 1);
    ASSERT_EQ(terrain_load(b.t, png_dir.c_str(), 1), 1);
    ASSERT_EQ(a.t->size, kSize);
    // A comparison of bytes, not of nearly equal floats: both sources must go through the same
    // arithmetic to pass.
    EXPECT_EQ(0, memcmp(a.t->heights, b.t->heights, sizeof(float) * kSize * kSize));
    // The two terrain.hf files differ, so equal digests mean that the digest does not depend on
    // how the samples were stored.
    EXPECT_EQ(0, memcmp(a.t->digest, b.t->digest, 20));
    // The extent counts cells, not samples: 256 cells of 2.0 make 512.
    EXPECT_FLOAT_EQ(a.t->extent, 2.0f * 256);
    EXPECT_EQ(a.t->heights_generation, 1);
}

TEST(TerrainLoad, SampleRangeMapsOntoMinimumAndMaximum)
{
    // Sample s becomes min + (max - min) * s / 65535. For 32768 that is 10 + 20 * 0.500008, about
    // 20.00015, which is why the middle value is compared with a tolerance.
    std::vector<uint16_t> samples(kSize * kSize, 32768);
    samples[0] = 0;
    samples[1] = 65535;
    Loaded l;
    ASSERT_EQ(terrain_load(l.t, track_dir("range", fixture_track(samples, 10.0f, 30.0f)).c_str(), 1), 1);
    // Sample 0 adds nothing to the minimum, so this one can be compared exactly.
    EXPECT_EQ(l.t->heights[0], 10.0f);
    EXPECT_FLOAT_EQ(l.t->heights[1], 30.0f);
    EXPECT_NEAR(l.t->heights[2], 20.0f, 0.001f);
}

TEST(TerrainLoad, SmallerPngRepeatsItsLastRowAndColumn)
{
    // Each pixel gets its own value, as z stays below the factor 300, so a swapped or shifted
    // index shows up. The largest is 99 * 300 + 99 = 29799, which fits in 16 bits.
    std::vector<uint16_t> png(100 * 100);
    for (int z = 0; z < 100; z++)
        for (int x = 0; x < 100; x++)
            png[x + 100 * z] = (uint16_t)(x * 300 + z);
    // A range of 0 to 65535 makes a height equal to its sample number.
    TrackFiles files = fixture_track({}, 0.0f, 65535.0f);
    files.hf = fixture_hf(7, 1.0f, 0.0f, 65535.0f, nullptr);
    std::string dir = track_dir("small_png", files);
    ASSERT_EQ(image_write_png_gray16((dir + "/terrain.png").c_str(), png.data(), 100, 100), 1);
    Loaded l;
    ASSERT_EQ(terrain_load(l.t, dir.c_str(), 1), 1);
    // The picked points lie inside the image, on its last row or column and beyond it. At x = 150,
    // z = 50 the column is held at 99, giving 99 * 300 + 50 = 29750.
    for (int z : {0, 50, 99, 100, 256})
        for (int x : {0, 42, 99, 150, 256}) {
            int px = x < 99 ? x : 99, pz = z < 99 ? z : 99;
            EXPECT_FLOAT_EQ(l.t->heights[x + kSize * z], (float)(px * 300 + pz)) << x << "," << z;
        }
}

TEST(TerrainLoad, MissingPngLeavesTheMinimumHeight)
{
    TrackFiles files = fixture_track({}, 4.0f, 9.0f);
    // Header only, and no terrain.png is written, so there is no source of samples at all. The
    // load still succeeds.
    files.hf = fixture_hf(7, 1.0f, 4.0f, 9.0f, nullptr);
    Loaded l;
    ASSERT_EQ(terrain_load(l.t, track_dir("no_png", files).c_str(), 1), 1);
    EXPECT_EQ(l.t->heights[0], 4.0f);
    EXPECT_EQ(l.t->heights[kSize * kSize - 1], 4.0f);
    // The flat field is not silent.
    bool said = false;
    for (const auto& line : msg_ring.lines)
        said |= strstr(line, "No height samples") != nullptr;
    EXPECT_TRUE(said);
}

TEST(TerrainLoad, ShadingIsHalvedAndShadowsInverted)
{
    std::vector<uint16_t> samples(kSize * kSize, 0);
    TrackFiles files = fixture_track(samples, 0.0f, 1.0f);
    // Shadows are stored as 255 minus the file's value, so 55 becomes 200.
    files.shadows = fixture_pgm(kSize, 55);
    Loaded a;
    ASSERT_EQ(terrain_load(a.t, track_dir("shade", files).c_str(), 1), 1);
    EXPECT_EQ(a.t->shading[0], 100);
    // Three bytes a sample: this is the last byte of the array and shows that the halving reaches
    // the end.
    EXPECT_EQ(a.t->shading[kSize * kSize * 3 - 1], 100);
    EXPECT_EQ(a.t->shadows[0], 200);

    // The plain shading file is still in the folder, so a result of 100 here would mean that the
    // wrong one had been taken.
    files.shadingx2 = fixture_ppm(kSize, 200);
    files.shadows.clear();
    Loaded b;
    ASSERT_EQ(terrain_load(b.t, track_dir("shadex2", files).c_str(), 1), 1);
    EXPECT_EQ(b.t->shading[0], 200);  // "shadingx2.ppm" wins and is kept as it is
    EXPECT_EQ(b.t->shadows[0], 0);    // no shadow file: fully lit
}

TEST(TerrainLoad, TileMapIsClampedToTheLastTileType)
{
    std::vector<uint16_t> samples(kSize * kSize, 0);
    TrackFiles files = fixture_track(samples, 0.0f, 1.0f);
    // Every tile asks for type 7 while the track defines two types, so 7 is lowered to 1, the last
    // valid index. The 0 put at entry 5 is in range and has to survive.
    files.tilemap = fixture_tilemap(7, 7);
    files.tilemap[5] = 0;
    Loaded a;
    ASSERT_EQ(terrain_load(a.t, track_dir("clamp", files).c_str(), 1), 1);
    EXPECT_EQ(a.t->tile_count, 2);
    EXPECT_EQ(a.t->tile_map[0], 1);
    EXPECT_EQ(a.t->tile_map[5], 0);

    // A texture line without a closing "addtile" defines no tile. With a count of zero there is no
    // last type to clamp to, and the map entries become 255.
    files.tileinfo = "texture never-committed.png\n";
    Loaded b;
    ASSERT_EQ(terrain_load(b.t, track_dir("notiles", files).c_str(), 1), 1);
    EXPECT_EQ(b.t->tile_count, 0);
    EXPECT_EQ(b.t->tile_map[0], 255);
    EXPECT_EQ(b.t->friction_values[255][0], 1.0f);  // row 255 holds the defaults
}

TEST(TerrainLoad, RefusedInputLeavesAFreedRecord)
{
    std::vector<uint16_t> samples(kSize * kSize, 0);
    // One sample fewer than the level calls for, the smallest possible shortage.
    std::vector<uint16_t> short_samples(kSize * kSize - 1, 0);
    // A complete set that loads. Each case below copies it and changes a single file, so the
    // refusal can be traced to that change.
    const TrackFiles good = fixture_track(samples, 0.0f, 1.0f);
    struct Case {
        const char* what;
        TrackFiles files;
    };
    // Takes the change as a callable and returns a modified copy, leaving the good set intact for
    // the next case.
    auto with = [&](auto change) {
        TrackFiles f = good;
        change(f);
        return f;
    };
    // Several headers hold finite numbers whose derived values are not. 1e-45 is stored as about
    // 1.4e-45, and its reciprocal, near 7e44, exceeds the largest float, about 3.4e38. A spacing
    // of 3e38 overflows once multiplied by 256 cells, and the range from -3e38 to 3e38 is 6e38
    // wide. Spacings such as 1e6 and 1e-3 overflow nowhere in this way and are refused for their
    // size alone. The short tile map lacks one byte of 128 * 128.
    const Case cases[] = {
        {"missing terrain.hf", with([](TrackFiles& f) { f.hf.clear(); })},
        {"header without numbers", with([](TrackFiles& f) { f.hf = "seven 2 0 1\n"; })},
        {"level 6", with([&](TrackFiles& f) { f.hf = fixture_hf(6, 2, 0, 1, nullptr); })},
        {"level 12", with([&](TrackFiles& f) { f.hf = fixture_hf(12, 2, 0, 1, nullptr); })},
        {"level -3", with([&](TrackFiles& f) { f.hf = "-3 2 0 1\n"; })},
        {"spacing 0", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 0, 0, 1, &samples); })},
        {"negative spacing", with([&](TrackFiles& f) { f.hf = fixture_hf(7, -2, 0, 1, &samples); })},
        {"spacing nan", with([&](TrackFiles& f) { f.hf = "7 nan 0 1\n:"; })},
        {"spacing inf", with([&](TrackFiles& f) { f.hf = "7 inf 0 1\n:"; })},
        {"spacing without reciprocal", with([&](TrackFiles& f) { f.hf = "7 1e-45 0 1\n:"; })},
        {"extent overflows", with([&](TrackFiles& f) { f.hf = "7 3e38 0 1\n:"; })},
        {"max inf", with([&](TrackFiles& f) { f.hf = "7 2 0 inf\n:"; })},
        {"min nan", with([&](TrackFiles& f) { f.hf = "7 2 nan 1\n:"; })},
        {"range overflows", with([&](TrackFiles& f) { f.hf = "7 2 -3e38 3e38\n:"; })},
        {"spacing 1e12", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 1e12f, 0, 1, &samples); })},
        {"spacing 1e6", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 1e6f, 0, 1, &samples); })},
        {"spacing 1e-3", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 1e-3f, 0, 1, &samples); })},
        {"heights 1e12", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 2, -1e12f, 1e12f, &samples); })},
        {"short inline samples", with([&](TrackFiles& f) { f.hf = fixture_hf(7, 2, 0, 1, &short_samples); })},
        {"missing shading", with([](TrackFiles& f) { f.shading.clear(); })},
        {"unreadable shading", with([](TrackFiles& f) { f.shading = "P6\n257 257\n255\nxyz"; })},
        {"shading of another size", with([](TrackFiles& f) { f.shading = fixture_ppm(256, 1); })},
        {"shadows of another size", with([](TrackFiles& f) { f.shadows = fixture_pgm(255, 1); })},
        {"unreadable shadows", with([](TrackFiles& f) { f.shadows = "P5 257 257 255 "; })},
        {"no tileinfo nor texturelist", with([](TrackFiles& f) { f.tileinfo.clear(); })},
        {"missing tilemap", with([](TrackFiles& f) { f.tilemap.clear(); })},
        {"short tilemap", with([](TrackFiles& f) { f.tilemap.resize(128 * 128 - 1); })},
    };
    for (const Case& c : cases) {
        // A new record for each case, so nothing left by an earlier refusal can hide a pointer
        // that was not cleared.
        Loaded l;
        EXPECT_EQ(terrain_load(l.t, track_dir("refused", c.files).c_str(), 1), 0) << c.what;
        expect_freed(l.t);
    }
}

TEST(TerrainLoad, MethodAndBlockSizeFollowTheRequest)
{
    // Method 3 needs fbo and falls back to 1 without it, while method 2 is kept either way.
    // Methods 1 and 2 take blocks of 256 or the given size if that is smaller, so 128 gives 128.
    // Method 3 takes the whole size, as 1024 gives 1024.
    struct Case {
        int requested, fbo, size, method, block;
    } cases[] = {
        {1, 1, 512, 1, 256}, {2, 1, 512, 2, 256}, {3, 1, 512, 3, 512},
        {3, 0, 512, 1, 256}, {2, 0, 128, 2, 128}, {3, 1, 1024, 3, 1024},
    };
    for (const Case& c : cases) {
        // Zero is no valid answer, so a call that leaves the block unset fails the comparison.
        int block = 0;
        EXPECT_EQ(terrain_choose_method(c.requested, c.fbo, c.size, &block), c.method);
        EXPECT_EQ(block, c.block);
    }
}

TEST(TerrainSave, SavedFilesLoadBackWithinOneQuantisationStep)
{
    std::vector<uint16_t> samples = random_samples(3);
    std::string dir = track_dir("tosave", fixture_track(samples, -3.0f, 40.0f));
    Loaded a;
    ASSERT_EQ(terrain_load(a.t, dir.c_str(), 1), 1);
    // The save writes to the folder named in the record, so changing the name after the load sends
    // the output to the prepared home folder and leaves the source track alone.
    snprintf(a.t->folder, sizeof a.t->folder, "@saved");
    a.t->heights[77] = -5.5f;  // outside the loaded range: min and max are recomputed
    // Saving to shading.ppm doubles a value and caps it at 255: 200 would be 400 and becomes 255,
    // 3 becomes 6. The file shadingx2.ppm takes the 200 as it is.
    a.t->shading[0] = 200;
    a.t->shading[1] = 3;
    ASSERT_EQ(terrain_save(a.t), 1);
    EXPECT_EQ(a.t->min_height, -5.5f);
    std::string saved = home_folder.home + "/saved";
    // The header is 3 + 8 + 4 = 15 characters long, so the first shading byte sits at index 15 in
    // both files.
    EXPECT_EQ(support_read_file(saved + "/shading.ppm").substr(0, 15), "P6\n257 257\n255\n");
    EXPECT_EQ((unsigned char)support_read_file(saved + "/shading.ppm")[15], 255);
    EXPECT_EQ((unsigned char)support_read_file(saved + "/shading.ppm")[16], 6);
    EXPECT_EQ((unsigned char)support_read_file(saved + "/shadingx2.ppm")[15], 200);
    EXPECT_EQ(support_read_file(saved + "/tilemap"), fixture_tilemap(7, 1));

    Loaded b;
    ASSERT_EQ(terrain_load(b.t, "@saved", 1), 1);
    // The range is now about 45.5 wide, which makes one step roughly 0.0007. The small extra term
    // below allows for float rounding.
    float step = (a.t->max_height - a.t->min_height) / 65535.0f;
    for (int k = 0; k < kSize * kSize; k++)
        ASSERT_NEAR(b.t->heights[k], a.t->heights[k], step + 1e-5f) << k;
    // Had the capped shading.ppm been read instead, halving its 255 would have given about 127.
    EXPECT_EQ(b.t->shading[0], 200);  // "shadingx2.ppm" is read back unchanged
}

TEST(TerrainSave, FlatFieldSavesZeros)
{
    std::vector<uint16_t> samples(kSize * kSize, 0);
    Loaded a;
    // Minimum and maximum are equal, so the range is zero and a height cannot be divided by it to
    // get a sample. The save has to write 0 instead, which loads back as the minimum.
    ASSERT_EQ(terrain_load(a.t, track_dir("flat", fixture_track(samples, 7.0f, 7.0f)).c_str(), 1), 1);
    snprintf(a.t->folder, sizeof a.t->folder, "@flat");
    ASSERT_EQ(terrain_save(a.t), 1);
    int w = 0, h = 0;
    uint16_t* png = image_read_png_gray16((home_folder.home + "/flat/terrain.png").c_str(), &w, &h);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, kSize);
    for (int k = 0; k < kSize * kSize; k++)
        ASSERT_EQ(png[k], 0);
    // The reader hands over a buffer that the caller releases with free.
    free(png);
    Loaded b;
    ASSERT_EQ(terrain_load(b.t, "@flat", 1), 1);
    EXPECT_EQ(b.t->heights[1000], 7.0f);
}

TEST(TerrainSave, UnwritableFolderFails)
{
    std::vector<uint16_t> samples(kSize * kSize, 0);
    Loaded a;
    // The source track is good and the load succeeds, so the later failure comes from the
    // destination alone.
    ASSERT_EQ(terrain_load(a.t, track_dir("nowrite", fixture_track(samples, 0.0f, 1.0f)).c_str(), 1), 1);
    // A plain file where the track folder should be, in every search folder: the
    // folder cannot be created anywhere.
    support_write_file(home_folder.home + "/blocked", "not a folder");
    support_write_file(std::string(getenv("KS_HOME")) + "/blocked", "not a folder");
    // A path that leads through a plain file cannot be created by any user, root included, whereas
    // a folder without write permission would not stop root.
    snprintf(a.t->folder, sizeof a.t->folder, "@blocked/track");
    EXPECT_EQ(terrain_save(a.t), 0);
}

// Height queries on small fields built in memory.
namespace {

// A record whose heights live in a vector owned by this struct. The destructor therefore frees
// just the record and leaves out terrain_free, as the samples belong to h.
struct Field {
    Terrain* t = fixture_terrain();
    // Must keep its size after construction: growing it could move the storage and leave
    // t->heights pointing at freed memory. Changing values is fine.
    std::vector<float> h;
    Field(int size, float spacing)
    {
        h.assign((size_t)size * size, 0.0f);
        t->heights = h.data();
        t->size = size;
        t->level = 1;
        t->spacing = spacing;
        // The queries multiply by this instead of dividing, so it has to be set together with the
        // spacing.
        t->inv_spacing = 1.0f / spacing;
    }
    ~Field() { free(t); }
    // Rows run along x, so sample (x, z) is at x + size * z. A write through this reference is
    // seen by the queries at once, since both use the same memory.
    float& at(int x, int z) { return h[x + t->size * z]; }
};

}  // namespace

TEST(TerrainHeight, SamplesAndDiagonals)
{
    Field f(5, 1.0f);
    f.at(1, 1) = 1.0f;  // cell (0,0): same parity, diagonal (0,0)-(1,1)
    // The middle of the cell lies on the diagonal, halfway between 0 and 1. Cut along the other
    // diagonal, whose ends are both 0, the cell would give 0.
    EXPECT_FLOAT_EQ(terrain_height_at(f.t, 0.5f, 0.5f), 0.5f);
    EXPECT_EQ(terrain_height_at(f.t, 1.0f, 1.0f), 1.0f);

    Field g(5, 1.0f);
    g.at(2, 1) = 1.0f;  // cell (1,0): mixed parity, diagonal (2,0)-(1,1)
    // The reverse check: the diagonal used here joins two zeros. The other one would end at the
    // raised sample and give 0.5.
    EXPECT_EQ(terrain_height_at(g.t, 1.5f, 0.5f), 0.0f);
    EXPECT_EQ(terrain_height_at(g.t, 2.0f, 1.0f), 1.0f);

    // 2.5 has the reciprocal 0.4, which binary floats cannot hold exactly, so this spacing brings
    // out the rounding.
    Field r(9, 2.5f);
    std::mt19937 rng(1);
    for (float& v : r.h)
        v = (float)(rng() % 1000) / 10.0f;
    for (int z = 0; z < 9; z++)
        for (int x = 0; x < 9; x++)
            // x * s * (1/s) may land a rounding step off the sample: near, not equal.
            ASSERT_NEAR(terrain_height_at(r.t, x * 2.5f, z * 2.5f), r.at(x, z), 1e-4f) << x << "," << z;
}

TEST(TerrainHeight, OutsideAndNonFinitePointsReadTheBorder)
{
    // Tens give the column and units the row, so each height names the sample it came from.
    Field f(5, 2.0f);
    for (int z = 0; z < 5; z++)
        for (int x = 0; x < 5; x++)
            f.at(x, z) = (float)(x * 10 + z);
    // x is held at column 0 and z = 4 is row 2, so the height is 2. In the next check 1e30 goes to
    // column 4 in row 3, giving 43; such a number does not fit an int and must be limited before
    // it is converted.
    EXPECT_EQ(terrain_height_at(f.t, -100 * 2.0f, 2.0f * 2), f.at(0, 2));
    EXPECT_EQ(terrain_height_at(f.t, 1e30f, 2.0f * 3), f.at(4, 3));
    EXPECT_EQ(terrain_height_at(f.t, -INFINITY, -INFINITY), f.at(0, 0));
    EXPECT_EQ(terrain_height_at(f.t, INFINITY, INFINITY), f.at(4, 4));
    // Which sample a NaN reads is left open here. It just has to yield a finite height.
    float nan_height = terrain_height_at(f.t, NAN, NAN);
    EXPECT_TRUE(std::isfinite(nan_height));
    float n[3];
    terrain_normal_at(f.t, NAN, 1e38f, n);
    EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[2]));
}

TEST(TerrainHeight, ContinuousAcrossEveryCellEdgeAlongRandomSegments)
{
    const int size = 17;
    const float s = 1.5f;
    Field f(size, s);
    std::mt19937 rng(99);
    for (float& v : f.h)
        v = (float)(rng() % 1000) / 100.0f;  // 0..10 ft
    // Steepest possible triangle: 10 ft over one cell on each axis.
    const float max_slope = 2.0f * 10.0f / s;
    // The field spans 0 to 24, so positions from -2 to 27 make some segments cross the border,
    // where the height must not jump either.
    std::uniform_real_distribution<float> pos(-2.0f, (size + 1) * s);
    for (int seg = 0; seg < 100; seg++) {
        float x0 = pos(rng), z0 = pos(rng), x1 = pos(rng), z1 = pos(rng);
        float len = std::hypot(x1 - x0, z1 - z0);
        // Keeps each step below 0.002. The added 1 guarantees at least one step, so a very short
        // segment causes no division by zero.
        int steps = (int)(len / 0.002f) + 1;
        float prev = terrain_height_at(f.t, x0, z0);
        for (int k = 1; k <= steps; k++) {
            float a = (float)k / steps;
            float x = x0 + (x1 - x0) * a, z = z0 + (z1 - z0) * a;
            float cur = terrain_height_at(f.t, x, z);
            // The slope bound is 20 / 1.5, about 13.3, so one step may change the height by at
            // most 0.027 or so plus rounding. A mismatch between neighbouring triangles larger
            // than that fails.
            ASSERT_LE(std::fabs(cur - prev), max_slope * len / steps + 1e-4f)
                << "segment " << seg << " at (" << x << ", " << z << ")";
            prev = cur;
        }
    }
}

TEST(TerrainNormal, FollowsTheTriangleOfTheHeightQuery)
{
    Field flat(5, 2.0f);
    float n[3];
    terrain_normal_at(flat.t, 3.3f, 1.1f, n);
    EXPECT_EQ(n[0], 0.0f);
    // The normal is not scaled to length 1. Its y part is twice the spacing, here 4, whatever the
    // ground looks like.
    EXPECT_EQ(n[1], 4.0f);
    EXPECT_EQ(n[2], 0.0f);

    // On random ground the normal's slopes match the height's own change in every triangle.
    Field f(9, 2.0f);
    std::mt19937 rng(5);
    for (float& v : f.h)
        v = (float)(rng() % 100) / 10.0f;
    // The field spans 0 to 16, so this range leaves room for the steps of 0.01 to both sides.
    std::uniform_real_distribution<float> pos(0.1f, 15.9f);
    for (int k = 0; k < 2000; k++) {
        float x = pos(rng), z = pos(rng);
        float fx = std::fmod(x, 2.0f), fz = std::fmod(z, 2.0f);
        // Stay clear of edges and diagonals so the small steps remain in one triangle.
        if (fx < 0.05f || fx > 1.95f || fz < 0.05f || fz > 1.95f || std::fabs(fx - fz) < 0.05f ||
            std::fabs(fx + fz - 2.0f) < 0.05f)
            continue;
        terrain_normal_at(f.t, x, z, n);
        const float d = 0.01f;
        // Height is linear within a triangle, so the difference over 2 * d is the true slope apart
        // from rounding, and no smaller d is needed.
        float gx = (terrain_height_at(f.t, x + d, z) - terrain_height_at(f.t, x - d, z)) / (2 * d);
        float gz = (terrain_height_at(f.t, x, z + d) - terrain_height_at(f.t, x, z - d)) / (2 * d);
        ASSERT_EQ(n[1], 4.0f);
        // Ground rising along x tilts the normal towards negative x, hence the minus sign.
        // Dividing by the y part removes the normal's scale.
        ASSERT_NEAR(-n[0] / n[1], gx, 0.01f) << x << "," << z;
        ASSERT_NEAR(-n[2] / n[1], gz, 0.01f) << x << "," << z;
    }
}

TEST(TerrainOrientation, YawRules)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Field flat(9, 1.0f);
    float m[9];
    terrain_orientation_at(flat.t, m, 2.0f, 2.0f, 0.0f);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], identity[k], 1e-6f);

    Field slope(9, 1.0f);
    for (int z = 0; z < 9; z++)
        for (int x = 0; x < 9; x++)
            slope.at(x, z) = 0.5f * x;
    // A yaw of 3.25, a little above pi, gives the exact identity: both the slope and the angle are
    // ignored.
    terrain_orientation_at(slope.t, m, 3.2f, 3.7f, 3.25f);
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(m[k], identity[k]);

    terrain_orientation_at(slope.t, m, 3.2f, 3.7f, -7.0f);  // below -2 pi: upright
    const float y = -7.0f;
    // A plain turn about the y axis, stored row by row. The middle row and column stay 0, 1, 0,
    // which shows that the slope was left out.
    const float expect[9] = {std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], expect[k], 1e-5f) << k;

    terrain_orientation_at(slope.t, m, 3.2f, 3.7f, 0.4f);  // up column is the slope's normal
    // The ground rises 0.5 per unit of x, so the normal is (-0.5, 1, 0) with length 1.118. Scaled,
    // the middle column, entries 1, 4 and 7, is about -0.447, 0.894 and 0.
    const float len = std::sqrt(1.0f + 0.25f);
    EXPECT_NEAR(m[1], -0.5f / len, 1e-5f);
    EXPECT_NEAR(m[4], 1.0f / len, 1e-5f);
    EXPECT_NEAR(m[7], 0.0f, 1e-5f);
}

TEST(TerrainDeform, ChangesOnlyItsFootprint)
{
    Field f(9, 1.0f);
    for (float& v : f.h)
        v = 2.0f;
    // The deformation updates the stored range, so it has to match the samples beforehand for the
    // new maximum of 2.75 to mean anything.
    f.t->min_height = f.t->max_height = 2.0f;
    std::vector<float> before = f.h;
    terrain_deform(f.t, 4.0f, 4.0f, 1.5f, 0.75f);
    EXPECT_EQ(f.t->heights_generation, 1);
    EXPECT_TRUE(f.t->heights_changed);
    // The centre falls on a sample, which gets the full amount: 2.0 + 0.75.
    EXPECT_EQ(f.at(4, 4), 2.75f);
    EXPECT_EQ(f.t->max_height, 2.75f);
    for (int z = 0; z < 9; z++)
        for (int x = 0; x < 9; x++) {
            float d = std::hypot((float)(x - 4), (float)(z - 4));
            bool footprint = x >= 3 && x <= 5 && z >= 3 && z <= 5;
            // Both conditions select the same nine samples: the corners of the square are 1.41
            // away and must rise, while the nearest samples outside it are 2 away and must keep
            // their exact value.
            if (!footprint || d >= 1.5f)
                EXPECT_EQ(f.at(x, z), before[x + 9 * z]) << x << "," << z;
            else
                EXPECT_GT(f.at(x, z), 2.0f) << x << "," << z;
        }
}

TEST(TerrainDeform, RefusedUnderNoDeformationAndForBadArguments)
{
    Field f(9, 1.0f);
    std::vector<float> before = f.h;
    f.t->no_deformation = true;
    terrain_deform(f.t, 4.0f, 4.0f, 3.0f, 1.0f);
    EXPECT_EQ(f.h, before);
    EXPECT_FALSE(f.t->heights_changed);
    EXPECT_EQ(f.t->heights_generation, 1);  // the generation still advances online

    f.t->no_deformation = false;
    // An amount of zero returns before the generation is advanced, so it is still 1 from the call
    // above.
    terrain_deform(f.t, 4.0f, 4.0f, 3.0f, 0.0f);
    EXPECT_EQ(f.t->heights_generation, 1);
    // The columns are x, z, radius and amount, with one non-finite value in each row.
    const float bad[][4] = {
        {NAN, 4, 2, 1}, {4, INFINITY, 2, 1}, {4, 4, NAN, 1}, {4, 4, INFINITY, 1}, {4, 4, 2, NAN}, {4, 4, 2, -INFINITY}};
    for (const auto& b : bad) {
        terrain_deform(f.t, b[0], b[1], b[2], b[3]);
        EXPECT_EQ(f.h, before);
    }
    EXPECT_FALSE(f.t->heights_changed);

    // A huge radius or a far centre stays within the field and ends.
    terrain_deform(f.t, -1e30f, 1e30f, 2.0f, 1.0f);
    EXPECT_EQ(f.h, before);
    // The radius covers the whole field. The sample range has to be cut to the field before the
    // loop, or it would run over far more than the 81 samples.
    terrain_deform(f.t, 4.0f, 4.0f, 1e30f, 1.0f);
    EXPECT_TRUE(f.t->heights_changed);
    for (float v : f.h)
        EXPECT_TRUE(std::isfinite(v));

    // Near the border the samples beyond the field are skipped.
    terrain_deform(f.t, 0.2f, 8.9f, 2.5f, 1.0f);
    // This sample is hypot(0.2, 0.9) = 0.92 from the centre, well inside the radius of 2.5, and
    // the new amount comes on top of what the huge radius left there.
    EXPECT_GT(f.at(0, 8), 1.0f);
}

// The track load hands over the height file's bytes it already read: the terrain takes
// those (an empty or broken one refused as the file would be), and opens the file again
// once they are withdrawn.
TEST(TerrainLoad, HeightFileBytesHandedOverReplaceTheFile)
{
    // Different values in the two sources, with a range that makes height equal sample, so the
    // result tells which one was read.
    std::vector<uint16_t> on_disk(kSize * kSize, 1000), handed(kSize * kSize, 50000);
    std::string dir = track_dir("handed", fixture_track(on_disk, 0.0f, 65535.0f));
    std::string bytes = fixture_hf(7, 2.0f, 0.0f, 65535.0f, &handed);
    struct Case {
        const char* what;
        std::string bytes;
        int loaded;
        float height;
    } cases[] = {
        {"handed over", bytes, 1, 50000.0f},
        {"empty", "", 0, 0.0f},
        {"header only, samples short", bytes.substr(0, bytes.size() / 2), 0, 0.0f},
    };
    for (const Case& c : cases) {
        Loaded l;
        // An empty string still passes a non-null pointer with length 0. That counts as an empty
        // file and is refused, unlike the null pointer below, which withdraws the bytes.
        terrain_use_height_file((const unsigned char*)c.bytes.data(), c.bytes.size());
        int loaded = terrain_load(l.t, dir.c_str(), 1);
        // Withdrawn before the assertion, because a failing ASSERT leaves the test at once and the
        // next loads would still use these bytes.
        terrain_use_height_file(nullptr, 0);
        ASSERT_EQ(loaded, c.loaded) << c.what;
        if (loaded) {
            EXPECT_FLOAT_EQ(l.t->heights[7], c.height) << c.what;
        }
    }
    Loaded again;
    ASSERT_EQ(terrain_load(again.t, dir.c_str(), 1), 1);
    EXPECT_FLOAT_EQ(again.t->heights[7], 1000.0f);
}
