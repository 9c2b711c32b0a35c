/*
 * Feeds small text files to the tile readers and compares the resulting record and the posted
 * warnings with expected values. TileFile does the whole trip in its constructor: it writes the
 * text, routes warnings into a shared list, parses and restores the hook. The list is cleared by
 * each new TileFile, so warnings have to be checked before the next one is built. Name matching
 * and the lookup of a tile by position are called directly, without a file.
 */
#include "terrain/tile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/stream.h"
#include "terrain/terrain.h"
#include "track_fixture.h"

namespace {

std::vector<std::string> posted;
// Stores a copy of the text, so the list does not depend on how long the reader keeps its buffer.
void capture(const char* text) { posted.push_back(text); }

// Reads text as a "tileinfo" (or "texturelist") file into a fresh record.
struct TileFile {
    Terrain* t = fixture_terrain();
    TileFile(const std::string& text, bool legacy = false, int method = 2)
    {
        // The folder is made once per process, and the serial number gives every object a file of
        // its own.
        static std::string dir = fixture_temp_dir("tiles");
        static int serial = 0;
        std::string path = dir + "/file" + std::to_string(serial++);
        support_write_file(path, text);
        posted.clear();
        // The hook is global, so the earlier function is kept and put back after the read. Later
        // code then does not post into this list.
        void (*saved)(const char*) = tile_post;
        tile_post = capture;
        t->method = method;
        Stream* s = stream_open(path.c_str(), "rb");
        // EXPECT is used because a fatal ASSERT returns from the function, which the framework
        // does not allow in a constructor.
        EXPECT_NE(s, nullptr);
        // Both readers return 1 even when the text is full of bad lines: those lead to warnings,
        // not to a failed read.
        EXPECT_EQ(legacy ? tile_read_texturelist(t, s) : tile_read_tileinfo(t, s), 1);
        stream_close(s);
        tile_post = saved;
    }
    ~TileFile() { free(t); }
};

std::string repeat(const std::string& line, int n)
{
    std::string out;
    for (int k = 0; k < n; k++)
        out += line;
    return out;
}

}  // namespace

TEST(TileInfo, EdgeCases)
{
    // The lowest speed a point can get, exactly 2^-20, so it can be compared for equality. It is
    // above zero, which keeps a clamped point distinct from an unused slot with speed 0.
    const float min_speed = 9.5367431640625e-07f;
    // Holds the complete list of warnings in the order they are posted, so an empty list demands
    // silence. The check may be null where the warnings say enough.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;
        std::function<void(const Terrain*)> check;
    };
    // Limits are tested with one line too many: nine friction lines for eight points, five roost
    // lines for four slots. A roll_resist line beyond the limit gets the "too many" warning even
    // if it is also malformed. In the keyword case "addtile" follows "bogus" on the same line and
    // is skipped with it, leaving no tiles.
    const Case cases[] = {
        {"defaults without friction lines", "addtile\n", {},
         [](const Terrain* t) {
             EXPECT_EQ(t->tile_count, 1);
             EXPECT_EQ(t->friction_speeds[0][0], 1.0f);
             EXPECT_EQ(t->friction_values[0][0], 1.0f);
             // The slot after the last point has speed 0, which shows that the default is a single
             // point.
             EXPECT_EQ(t->friction_speeds[0][1], 0.0f);
             EXPECT_EQ(t->roll_speeds[0][0], 1.0f);
             EXPECT_EQ(t->roll_resist[0][0][0], 5.0f);
             EXPECT_EQ(t->roll_resist[0][0][1], 15.0f);
             EXPECT_EQ(t->roost[0][0].kind, 0);
             EXPECT_EQ(t->erosion[0][erode_depth], 1.0f);
             EXPECT_EQ(t->erosion[0][erode_on_speed], 15.0f);
             EXPECT_EQ(t->tile_codes[0], 0);
         }},
        {"friction points sorted by speed", "friction 0.8 20\nfriction 1.1 5\naddtile\n", {},
         [](const Terrain* t) {
             // The file gives speed 20 first. Points are stored by rising speed, and each value
             // moves along with its speed.
             EXPECT_EQ(t->friction_speeds[0][0], 5.0f);
             EXPECT_EQ(t->friction_values[0][0], 1.1f);
             EXPECT_EQ(t->friction_speeds[0][1], 20.0f);
             EXPECT_EQ(t->friction_values[0][1], 0.8f);
             EXPECT_EQ(t->friction_speeds[0][2], 0.0f);
         }},
        {"friction clamps", "friction -1 0\naddtile\n", {},
         [=](const Terrain* t) {
             EXPECT_EQ(t->friction_values[0][0], 0.0f);
             EXPECT_EQ(t->friction_speeds[0][0], min_speed);
         }},
        {"ninth friction point", repeat("friction 1 2\n", 9) + "addtile\n",
         {"tileinfo warning: too many friction points\n"},
         [](const Terrain* t) { EXPECT_EQ(t->friction_speeds[0][7], 2.0f); }},
        {"bad and non-finite friction", "friction 1\nfriction nan 3\nfriction 1 inf\naddtile\n",
         {"tileinfo warning: bad friction parameters\n", "tileinfo warning: bad friction parameters\n",
          "tileinfo warning: bad friction parameters\n"},
         [](const Terrain* t) { EXPECT_EQ(t->friction_speeds[0][0], 1.0f); }},
        {"roll_resist clamps and sorting", "roll_resist -1 -2 0\nroll_resist 3 4 -5\nroll_resist 1 2 9\naddtile\n", {},
         [=](const Terrain* t) {
             // Speeds 0 and -5 are both raised to the minimum and so become equal. They keep the
             // order of the file: point 0 comes from the first line, whose -1 and -2 were raised
             // to 0.
             EXPECT_EQ(t->roll_speeds[0][0], min_speed);
             EXPECT_EQ(t->roll_speeds[0][1], min_speed);
             EXPECT_EQ(t->roll_resist[0][0][0], 0.0f);
             EXPECT_EQ(t->roll_resist[0][0][1], 0.0f);
             EXPECT_EQ(t->roll_speeds[0][2], 9.0f);
             EXPECT_EQ(t->roll_resist[0][2][1], 2.0f);
         }},
        {"roll_resist limits", repeat("roll_resist 1 2 3\n", 9) + "roll_resist 1 2\naddtile\n",
         {"tileinfo warning: too many roll_resist points\n", "tileinfo warning: too many roll_resist points\n"},
         nullptr},
        {"bad roll_resist", "roll_resist x\naddtile\n", {"tileinfo warning: bad roll_resist parameters\n"}, nullptr},
        {"roost values", "roost count=abc fade_a=-384 r=300 g=12.9 size=\"2.5\" splash=1\naddtile\n",
         {"tileinfo warning: bad count\n"},
         [](const Terrain* t) {
             const RoostType& r = t->roost[0][0];
             // Kind 2 comes from splash=1. A roost line without it gives 1, and 0 marks an unused
             // slot. The bad count does not drop the line.
             EXPECT_EQ(r.kind, 2);
             EXPECT_EQ(r.count, 0.0f);
             EXPECT_EQ(r.fade_a, -3);
             // Colours keep their low eight bits instead of being capped, so 300 becomes 44.
             // Fractions are cut off, so 12.9 becomes 12.
             EXPECT_EQ(r.r, 300 & 255);
             EXPECT_EQ(r.g, 12);
             EXPECT_EQ(r.size, 2.5f);
             EXPECT_EQ(r.dig, 1.0f);
             EXPECT_EQ(t->roost[0][1].kind, 0);
         }},
        {"quoted roost word keeps its separators", "roost \"dig=3 4\" vscale=nan bogus=1\naddtile\n",
         {"tileinfo warning: bad vscale\n", "tileinfo warning: unknown roost parameter 'bogus=1'\n"},
         [](const Terrain* t) {
             // The quotes hold "dig=3 4" together as one word. The number ends at the space, and
             // the 4 is not reported as an unknown parameter.
             EXPECT_EQ(t->roost[0][0].dig, 3.0f);
             EXPECT_EQ(t->roost[0][0].vscale, 0.0f);
             EXPECT_EQ(t->roost[0][0].kind, 1);
         }},
        {"fifth roost line", repeat("roost count=2\n", 5) + "addtile\n", {"tileinfo warning: too many roost types\n"},
         [](const Terrain* t) { EXPECT_EQ(t->roost[0][3].count, 2.0f); }},
        {"huge colour number does not overflow", "roost a=1e30 fade_r=-1e30\naddtile\n", {},
         [](const Terrain* t) { EXPECT_EQ(t->roost[0][0].kind, 1); }},
        {"erosion parameters", "erode_radius 7\nerode_depth x\nerode_max_slope inf\naddtile\n",
         {"tileinfo warning: bad erode_depth\n", "tileinfo warning: bad erode_max_slope\n"},
         [](const Terrain* t) {
             EXPECT_EQ(t->erosion[0][erode_radius], 7.0f);
             // A refused value leaves the default in place, here 1.0 for the depth and 0.25 for
             // the slope.
             EXPECT_EQ(t->erosion[0][erode_depth], 1.0f);
             EXPECT_EQ(t->erosion[0][erode_max_slope], 0.25f);
         }},
        {"unknown keyword; keywords are case-sensitive", "  Friction 1 2\r\n\n\t\nbogus\taddtile\n",
         {"tileinfo warning: Unknown identifier 'Friction'\n", "tileinfo warning: Unknown identifier 'bogus'\n"},
         [](const Terrain* t) { EXPECT_EQ(t->tile_count, 0); }},
        {"a working tile without addtile is dropped", "addtile\nfriction 3 3\n", {},
         [](const Terrain* t) {
             EXPECT_EQ(t->tile_count, 1);
             // The row after the last tile still has the default friction, not the 3 read for the
             // unfinished tile.
             EXPECT_EQ(t->friction_values[1][0], 1.0f);
         }},
        {"reading ends at the 256th tile", repeat("addtile\n", 256) + "bogus\naddtile\n", {},
         [](const Terrain* t) {
             // The "bogus" line posts no warning, which proves that reading stopped. A tile index
             // therefore fits in one byte.
             EXPECT_EQ(t->tile_count, 256);
             EXPECT_EQ(t->tile_codes[255], 255 << 16 | 255 << 8);
         }},
        {"transition codes from texture names",
         "texture @tiles/grass.png\naddtile\ntexture dirt.png\naddtile\ntexture grass-dirt-0011.png\naddtile\n"
         "texture dirt-alt2.png\naddtile\ntexture grass-dirt-01x1.png\naddtile\ntexture grass-mud-1111.png\naddtile\n"
         "texture rock.png\naddtile\n",
         {},
         [](const Terrain* t) {
             // A code holds the first tile in bits 16 and up, the second in bits 8 to 15 and four
             // corner digits in the low bits. Folder and extension do not count, so
             // "@tiles/grass.png" is found as "grass".
             EXPECT_EQ(t->tile_codes[0], 0);
             EXPECT_EQ(t->tile_codes[1], 1 << 16 | 1 << 8);
             // From grass, tile 0, to dirt, tile 1, with the digits 0011 read as binary 3.
             EXPECT_EQ(t->tile_codes[2], 0 << 16 | 1 << 8 | 3);
             // An "alt" texture takes the code of the tile it varies, so tile 3 carries the code
             // of tile 1.
             EXPECT_EQ(t->tile_codes[3], 1 << 16 | 1 << 8);
             EXPECT_EQ(t->tile_codes[4], 0 << 16 | 1 << 8);
             EXPECT_EQ(t->tile_codes[5], 5 << 16 | 5 << 8);  // no "mud" tile: plain
             EXPECT_EQ(t->tile_codes[6], 6 << 16 | 6 << 8);
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure in this scope, including those raised inside the
        // TileFile constructor.
        SCOPED_TRACE(c.what);
        TileFile f(c.text);
        EXPECT_EQ(posted, c.warnings);
        if (c.check)
            c.check(f.t);
    }
}

// A file of endless bad lines posts a few warnings and one summary, not a line each.
TEST(TileInfo, RepeatedWarningsAreSummedUp)
{
    TileFile f(repeat("nonsense line\n", 1000) + "addtile\n");
    // Once the limit is reached the lines are counted, not posted, and the total follows as one
    // more message.
    ASSERT_EQ((int)posted.size(), tile_max_warnings + 1);
    EXPECT_EQ(posted.back(), "tileinfo warning: ... and " + std::to_string(1000 - tile_max_warnings) + " more\n");
    // Muted warnings do not end the reading: the tile after the thousand bad lines still counts.
    EXPECT_EQ(f.t->tile_count, 1);
    // A second read starts counting afresh.
    TileFile g("nonsense\naddtile\n");
    // Had the count carried over from the first file, this warning would have been swallowed.
    EXPECT_EQ(posted.size(), 1u);
}

// Past its first MiB a file is not read on (an inflated bomb must not hold up the load).
TEST(TileInfo, OverlongFileIsCut)
{
    // Each line is 58 bytes, so 20000 of them make 1160000, more than the 1048576 of one MiB. The
    // "addtile" lies beyond the cut and must not be seen.
    TileFile f(repeat("# padding padding padding padding padding padding padding\n", 20000) + "addtile\n");
    EXPECT_EQ(f.t->tile_count, 0);
    bool cut = false;
    for (const std::string& p : posted)
        cut |= p.find("longer than 1 MiB") != std::string::npos;
    EXPECT_TRUE(cut);
}

TEST(TileInfo, MatchNameRules)
{
    // The position in this array is the tile index in the code. The last name has no extension and
    // must match all the same.
    const char* names[] = {"a.png", "b.png", "grass.png", "dirt"};
    // The first digit is the highest bit, so 1000 gives 8 and 0110 gives 6. Digits that are too
    // few or not 0 or 1 still name a transition, with the low bits at 0. A plain name, an unknown
    // tile or an "alt" without a number gives -1.
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"a-b-01x1.png", 0 << 16 | 1 << 8},
        {"a-b-1000.png", 0 << 16 | 1 << 8 | 8},
        {"b-a-0110", 1 << 16 | 0 << 8 | 6},
        {"grass-alt7.png", 2 << 16 | 2 << 8},
        {"grass-altx.png", -1},
        {"grass-dirt-10", 2 << 16 | 3 << 8},
        {"grass-dirt", -1},
        {"grass.png", -1},
        {"c-a-1111.png", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tile_match_name(c.name, names, 4), c.code) << c.name;
}

TEST(TextureList, LegacyLines)
{
    // A line holds a friction value, two roll resistances and a texture name, or a name alone,
    // which may contain spaces. Blank lines add no tile, so three remain, the one with nan
    // included.
    TileFile f("0.7 4 12 gravel.png\r\n\n   plain name.png\n0.5 1 nan bad.png\n", true);
    EXPECT_EQ(f.t->tile_count, 3);
    EXPECT_FLOAT_EQ(f.t->friction_values[0][0], 0.7f);
    EXPECT_EQ(f.t->friction_speeds[0][0], 1.0f);
    EXPECT_EQ(f.t->friction_speeds[0][1], 0.0f);
    EXPECT_EQ(f.t->roll_resist[0][0][0], 4.0f);
    EXPECT_EQ(f.t->roll_resist[0][0][1], 12.0f);
    // The old format has no roost lines, yet its tiles get one roost of kind 1, whereas a
    // "tileinfo" tile without such a line has none.
    EXPECT_EQ(f.t->roost[0][0].kind, 1);
    EXPECT_EQ(f.t->roost[0][1].kind, 0);
    EXPECT_EQ(f.t->friction_values[1][0], 1.0f);
    EXPECT_EQ(f.t->roll_resist[1][0][1], 15.0f);
    EXPECT_EQ(f.t->friction_values[2][0], 1.0f);  // non-finite values fall back to the defaults
    EXPECT_EQ(posted.size(), 1u);
}

TEST(TileAt, TilesCoverTwoCellsAndClampAtTheBorder)
{
    Terrain* t = fixture_terrain();
    // Rows run along x: tiles 0 and 1 lie at low z, 2 and 3 behind them. With four cells of 2.0 a
    // side the field is 8 wide and each tile 4.
    unsigned char map[4] = {0, 1, 2, 3};  // level 1: 2 x 2 tiles, 5 x 5 samples
    t->tile_map = map;
    t->level = 1;
    t->size = 5;
    t->spacing = 2.0f;
    t->inv_spacing = 0.5f;
    // The edge at 4.0 belongs to the next tile, while 3.9 is still in the first. For (-50, 5) the
    // column is held at 0 and the row is 1, giving tile 2. NaN ends up in tile 0.
    struct Case {
        float x, z;
        int tile;
    } cases[] = {
        {0.5f, 0.5f, 0}, {3.9f, 3.9f, 0}, {4.0f, 0.0f, 1}, {7.9f, 7.9f, 3},
        {-50.0f, 5.0f, 2}, {1e30f, -1e30f, 1}, {NAN, NAN, 0}, {INFINITY, INFINITY, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tile_at(t, c.x, c.z), c.tile) << c.x << "," << c.z;
    // The tile map is a local array, so just the record is released.
    free(t);
}
