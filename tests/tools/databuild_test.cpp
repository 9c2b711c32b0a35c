// The game data builder's output: reproducible bytes, a well-formed base
// archive, and track and shape files that keep the rules their readers rely on.
#include "engine/font.h"
#include "engine/image.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes read_all(const fs::path& p)
{
    std::string bytes = support_read_file(p.string());
    return Bytes(bytes.begin(), bytes.end());
}


bool run_builder(const std::string& folder)
{
    // The command goes through the shell, so the folder name must need no quoting. Only an exit
    // status of 0 counts as success.
    std::string cmd = std::string(KESTREL_BUILD_DIR) + "/kestrel_databuild " + folder;
    return std::system(cmd.c_str()) == 0;
}

// One member as the header lists it: the stored name, with any ".gz" still on it, and the range of
// its bytes in the archive.
struct ArchiveEntry {
    std::string name;
    size_t offset, size;
};

// Reads the header by the archive layout; false when it is malformed or the
// sizes do not add up to exactly the file's length.
bool parse_archive(const Bytes& file, std::vector<ArchiveEntry>* entries)
{
    // Header lines are "size name", a line "-" ends them, and the members' bytes follow in the
    // same order without gaps. For "5 a", "3 b" and "-" the header takes 4 + 4 + 2 = 10 bytes, so
    // a starts at 10, b at 15, and the file must be 18 bytes long.
    size_t pos = 0;
    std::vector<ArchiveEntry> found;
    for (;;) {
        size_t end = pos;
        while (end < file.size() && file[end] != '\n')
            end++;
        // Reaching the end of the file without a newline means the header was cut short. A line
        // may have at most 1023 bytes, its newline counted.
        if (end == file.size() || end - pos + 1 > 1023)
            return false;
        std::string line(file.begin() + (long)pos, file.begin() + (long)end);
        pos = end + 1;
        if (line == "-")
            break;
        // The first blank ends the size, so a name may hold blanks of its own.
        size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0)
            return false;
        // std::stoul would take a sign or leading white space and throw where it finds no digit,
        // so the size is held to plain digits before it gets there.
        for (size_t i = 0; i < blank; i++)
            if (line[i] < '0' || line[i] > '9')
                return false;
        found.push_back({line.substr(blank + 1), 0, (size_t)std::stoul(line.substr(0, blank))});
    }
    // Offsets can be set only now, because the data starts where the whole header ends.
    size_t offset = pos;
    for (ArchiveEntry& e : found) {
        e.offset = offset;
        offset += e.size;
    }
    // Equality catches both a truncated last member and stray bytes after it. The caller's list is
    // written only past this point, so a failure leaves it as it was.
    if (offset != file.size())
        return false;
    *entries = found;
    return true;
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Inflates a gzip member; false unless the header is the plain reproducible
// one (no flags, time stamp 0) and the trailer's CRC and length match.
bool gunzip(const Bytes& in, Bytes* out)
{
    // A gzip member has 10 bytes of header and 8 of trailer, hence at least 18. Method 8 is
    // deflate, and with no flag set there are no optional fields, so the compressed data starts at
    // byte 10.
    if (in.size() < 18 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 8 || in[3] != 0 || le32(&in[4]) != 0)
        return false;
    z_stream z = {};
    // Negative window bits tell zlib to expect raw deflate data without a header of its own; 15
    // allows the largest window, 32 KB.
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    Bytes result;
    unsigned char buf[65536];
    z.next_in = (Bytef*)&in[10];
    // The trailer is kept out of the input, so that a stream which ends where it should leaves
    // avail_in at 0.
    z.avail_in = (uInt)(in.size() - 18);
    int rc;
    // Each pass appends just the part of buf that inflate filled. Truncated input cannot loop for
    // ever: once no progress is possible, inflate returns Z_BUF_ERROR and the loop ends.
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    // Input left over after the end of the stream means extra bytes or a second member before the
    // trailer, which is refused too.
    bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        return false;
    // The inner call returns the starting value for a CRC. The trailer holds the CRC-32 of the
    // inflated bytes and then their length modulo 2^32, both little-endian.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), result.data(), (uInt)result.size());
    if (le32(&in[in.size() - 8]) != (uint32_t)crc || le32(&in[in.size() - 4]) != (uint32_t)result.size())
        return false;
    *out = result;
    return true;
}

std::string as_text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The build's own archive, its entries and its members inflated and keyed by
// the name the game asks for (without ".gz").
struct Built {
    Bytes archive;
    std::vector<ArchiveEntry> entries;
    bool parsed = false;
    std::map<std::string, Bytes> files;
    // Stored names, ".gz" included, of the members gunzip refused. Such a member still gets an
    // entry in files, with no bytes in it.
    std::set<std::string> bad_gzip;
};

// Loads the installed archive on the first call and returns the same object from then on, so
// pointers into its map stay good for the whole run. If the header does not parse, parse_archive
// leaves entries empty, files stays empty as well, and the tests see a missing member rather than
// wrong bytes.
const Built& built()
{
    static Built b;
    static bool done = false;
    if (done)
        return b;
    done = true;
    b.archive = read_all(std::string(KESTREL_BUILD_DIR) + "/zzzz.qpk");
    b.parsed = parse_archive(b.archive, &b.entries);
    for (const ArchiveEntry& e : b.entries) {
        Bytes raw(b.archive.begin() + (long)e.offset, b.archive.begin() + (long)(e.offset + e.size));
        std::string name = e.name;
        // The length test keeps at least one character of the name: "a.gz" becomes "a", while a
        // member called just ".gz" is taken as it is.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
            name.resize(name.size() - 3);
            Bytes inflated;
            if (!gunzip(raw, &inflated))
                b.bad_gzip.insert(e.name);
            raw = inflated;
        }
        // If both "x" and "x.gz" were in the archive, the later one would win here. The duplicate
        // check compares stored names and would not see that pair as equal.
        b.files[name] = raw;
    }
    return b;
}

// Base fixture of the archive tests. Its lookup takes a member's name without ".gz" and gives null
// when there is no such member; the bytes belong to built() and are not to be freed.
class DataBuild : public ::testing::Test {
protected:
    const Bytes* file(const std::string& name)
    {
        auto it = built().files.find(name);
        return it == built().files.end() ? nullptr : &it->second;
    }
};

// ---- Archive --------------------------------------------------------------

TEST_F(DataBuild, TwoRunsGiveByteIdenticalFolders)
{
    // Two separate folders, so that neither run can find the other's output.
    TempDir one("kestrel_databuild_"), other("kestrel_databuild_");
    ASSERT_FALSE(one.path.empty() || other.path.empty());
    ASSERT_TRUE(run_builder(one.path));
    ASSERT_TRUE(run_builder(other.path));
    auto listing = [](const std::string& root) {
        std::map<std::string, Bytes> files;
        // Keys are paths relative to the root; full paths would differ between the two temporary
        // folders and nothing would match.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                files[fs::relative(e.path(), root).string()] = read_all(e.path());
        return files;
    };
    std::map<std::string, Bytes> a = listing(one.path), b = listing(other.path);
    // With equal counts, finding each name of a in b proves that both hold the same names, so no
    // second loop from b to a is needed.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        // This has to stop the test before b[name] is used, since operator[] would add an empty
        // entry for a missing name.
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_TRUE(bytes == b[name]) << name << " differs between runs";
    }
    ASSERT_TRUE(a.count("zzzz.qpk"));
    // The archive the build installed is the same again: nothing depends on
    // what the output folder held before.
    EXPECT_TRUE(a["zzzz.qpk"] == built().archive);
}

// The lines builder learns by riding; two runs on the built archive give the same bytes, the
// ones the build installed.
TEST(LinesBuild, TwoRunsOnTheTestTrackGiveIdenticalLinesFiles)
{
    std::string built_dir = KESTREL_BUILD_DIR;
    std::vector<std::map<std::string, Bytes>> runs;
    for (int run = 0; run < 2; run++) {
        TempDir t("kestrel_databuild_");
        ASSERT_FALSE(t.path.empty());
        // The builder gets its inputs through links while its output lands in the temporary
        // folder, so the build's own lines files are not overwritten before they are compared
        // below.
        fs::create_symlink(built_dir + "/zzzz.qpk", t.path + "/zzzz.qpk");
        fs::create_symlink(built_dir + "/guides", t.path + "/guides");
        std::string cmd = built_dir + "/kestrel_linesbuild " + t.path + " testflat > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::map<std::string, Bytes> files;
        // The bytes are copied out within the pass because the folder belongs to this pass's
        // TempDir.
        for (const char* name : {"lines_novice", "lines_amateur", "lines_expert"})
            files[name] = read_all(t.path + "/testflat/" + name);
        runs.push_back(files);
    }
    for (const auto& [name, bytes] : runs[0]) {
        // Without a minimum size, two runs that both wrote nothing would count as identical.
        EXPECT_GT(bytes.size(), 10u) << name;
        EXPECT_TRUE(bytes == runs[1][name]) << name << " differs between runs";
        EXPECT_TRUE(bytes == read_all(built_dir + "/testflat/" + name)) << name << " differs from the build's";
    }
}

TEST_F(DataBuild, ArchiveHeaderSizesAddUpAndMembersInflate)
{
    // Stops here on a bad header, because the entry list would be empty and the checks below would
    // pass without looking at anything.
    ASSERT_TRUE(built().parsed) << "header malformed or sizes do not add up to the file length";
    std::set<std::string> names;
    for (const ArchiveEntry& e : built().entries) {
        EXPECT_TRUE(names.insert(e.name).second) << "duplicate member " << e.name;
        EXPECT_EQ(e.name.find("//"), std::string::npos) << e.name;
        EXPECT_NE(e.name[0], '/') << e.name;
    }
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(built().bad_gzip.empty()) << *built().bad_gzip.begin();
}

TEST_F(DataBuild, ArchiveHoldsTheCatalogueShapesAndBothTracks)
{
    const char* expected[] = {
        "generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp", "generic_swingarm.shp",
        "front_wheel.shp", "rear_wheel.shp", "generic_rider.shp", "startgate.shp",
    };
    for (const char* name : expected)
        EXPECT_NE(file(name), nullptr) << name;
    // The track list takes a folder from every name ending "/terrain.hf" or
    // "/terrain.hf.gz"; the start-up track is found by its folder name.
    std::set<std::string> folders;
    for (const ArchiveEntry& e : built().entries)
        for (const char* end : {"/terrain.hf", "/terrain.hf.gz"}) {
            // A member matches at most one of the two endings, and the size test demands a folder
            // name before it: "testflat/terrain.hf.gz" gives "testflat", a bare "/terrain.hf"
            // gives nothing.
            size_t n = strlen(end);
            if (e.name.size() > n && e.name.compare(e.name.size() - n, n, end) == 0)
                folders.insert(e.name.substr(0, e.name.size() - n));
        }
    // The sets must be equal, so an extra track fails as much as a missing one. A new track has to
    // be added here and to the list of TrackFiles parameters.
    EXPECT_EQ(folders, (std::set<std::string>{"rabbithill", "testflat"}));
    for (const std::string& folder : folders) {
        const Bytes* desc = file(folder + "/desc");
        ASSERT_NE(desc, nullptr) << folder;
        // The title is the first line of desc. Without any line end, find_first_of returns npos
        // and the whole text is taken.
        std::string first = as_text(*desc).substr(0, as_text(*desc).find_first_of("\r\n"));
        EXPECT_FALSE(first.empty()) << folder;
        for (const char* required : {"/tilemap", "/tileinfo", "/timing_gates", "/lighting", "/shadingx2.ppm"})
            EXPECT_NE(file(folder + required), nullptr) << folder << required;
    }
}

// ---- Tracks ---------------------------------------------------------------

struct Field {
    // The field has 2^level tiles a side and two sample steps to a tile, plus the closing sample:
    // level 7 gives 128 tiles and 257 heights a side. read_field derives tiles and size from
    // level.
    int level = 0, tiles = 0, size = 0;
    double spacing = 0, min_h = 0, max_h = 0;
    std::vector<double> heights;
    // read_field does not fill this; a test must copy the tilemap in before it calls tile_at.
    Bytes tile_map;
    double height(int x, int z) const
    {
        // Indices outside the field are moved to the nearest edge, so a neighbourhood around a
        // border sample repeats the edge height instead of reading out of bounds.
        x = x < 0 ? 0 : (x >= size ? size - 1 : x);
        z = z < 0 ? 0 : (z >= size ? size - 1 : z);
        return heights[(size_t)x + (size_t)size * (size_t)z];
    }
    int tile_at(double x, double z) const
    {
        // A tile is two spacings wide. With spacing 2, x = 10 gives 10 * 0.5 / 2 = 2.5, which is
        // tile 2.
        int tx = (int)(x * 0.5 / spacing), tz = (int)(z * 0.5 / spacing);
        if (tx < 0 || tz < 0 || tx >= tiles || tz >= tiles)
            return -1;
        return tile_map[(size_t)tx + (size_t)tiles * (size_t)tz];
    }
};

// "terrain.hf" with inline samples: "L spacing min max", white space, ':',
// then exactly size * size little-endian 16-bit samples.
::testing::AssertionResult read_field(const Bytes& hf, Field* f)
{
    std::string text = as_text(hf);
    // The first colon is the one that ends the header; the samples after it are binary and may
    // hold the same byte value.
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return ::testing::AssertionFailure() << "no inline samples";
    std::string head = text.substr(0, colon);
    int used = 0;
    // The blank before %n swallows trailing white space and %n stores how much was read without
    // adding to the count of 4. For "7 2 0 10" and a newline used is 9, the full length, whereas
    // further text would leave it short.
    if (sscanf(head.c_str(), "%d %lf %lf %lf %n", &f->level, &f->spacing, &f->min_h, &f->max_h, &used) != 4 ||
        (size_t)used != head.size())
        return ::testing::AssertionFailure() << "bad header '" << head << "'";
    // Written as !(a > b) so that a NaN, which compares false with everything, is refused as well.
    if (f->level < 7 || f->level > 11 || !(f->spacing > 0) || !(f->max_h > f->min_h))
        return ::testing::AssertionFailure() << "header out of range '" << head << "'";
    f->tiles = 1 << f->level;
    f->size = 2 * f->tiles + 1;
    size_t count = (size_t)f->size * (size_t)f->size;
    // At level 7 that is 257 * 257 = 66049 samples, or 132098 bytes after the colon.
    if (hf.size() != colon + 1 + 2 * count)
        return ::testing::AssertionFailure() << "sample bytes " << hf.size() - colon - 1 << ", want " << 2 * count;
    f->heights.resize(count);
    for (size_t i = 0; i < count; i++) {
        // The low byte comes first. The full 16-bit range is spread over min to max: 0 is min_h,
        // 65535 is max_h, and 13107 in a field from 0 to 10 gives 2.
        unsigned v = hf[colon + 1 + 2 * i] | (unsigned)hf[colon + 2 + 2 * i] << 8;
        f->heights[i] = f->min_h + v * (f->max_h - f->min_h) / 65535.0;
    }
    return ::testing::AssertionSuccess();
}

// A binary PPM or PGM header: magic, width, height, 255, one white-space byte.
::testing::AssertionResult check_netpbm(const Bytes& b, const char* magic, int channels, int size)
{
    // 64 bytes are enough for the header and spare a copy of all the pixels as text.
    std::string text = as_text(Bytes(b.begin(), b.begin() + (long)std::min<size_t>(b.size(), 64)));
    char m[3] = {};
    int w = 0, h = 0, maxval = 0, used = 0;
    // No blank stands before %n here, unlike in read_field: used must stop right after the maximum
    // value, because skipping white space could swallow pixels whose value happens to be a blank
    // or newline.
    if (sscanf(text.c_str(), "%2s %d %d %d%n", m, &w, &h, &maxval, &used) != 4 || strcmp(m, magic) != 0)
        return ::testing::AssertionFailure() << "bad header";
    if (w != size || h != size || maxval != 255)
        return ::testing::AssertionFailure() << w << "x" << h << " max " << maxval << ", want " << size;
    // The 1 is the single white-space byte after the maximum. A 257 x 257 PGM with a 14-byte
    // header "P5 257 257 255" must be 14 + 1 + 66049 = 66064 bytes long.
    if (b.size() != (size_t)used + 1 + (size_t)channels * size * size)
        return ::testing::AssertionFailure() << "pixel bytes do not match the size";
    return ::testing::AssertionSuccess();
}

struct Gates {
    struct Start {
        double x, y, z, yaw;
    };
    struct Check {
        // The tests take a as the centre of the gate and b as the direction it faces, which has
        // unit length in x and z.
        double radius, ax, ay, az, bx, by, bz;
    };
    std::vector<Start> starts;
    std::vector<Check> checks;
    // An entry is an index into checks, with 100000 added when the gate does not end a timing
    // section: 2 and 100002 both mean checkpoint 2.
    std::vector<long> first_lap, normal_lap;
};

// The timing gates grammar, read strictly: any item that does not fit fails.
::testing::AssertionResult read_gates(const Bytes& text, Gates* g)
{
    std::istringstream in(as_text(text));
    std::string word;
    in >> word;
    // The start gates may be left out; then the word already read is tested as the checkpoints
    // keyword.
    if (word == "startinggate:") {
        std::string open, close;
        Gates::Start s;
        // Each start is "[ x y z ] yaw" with the opening bracket as a word of its own. The loop
        // ends with the first other word in hand, which must be the next section's keyword.
        while (in >> word && word == "[") {
            if (!(in >> s.x >> s.y >> s.z >> close >> s.yaw) || close != "]")
                return ::testing::AssertionFailure() << "bad start gate";
            g->starts.push_back(s);
        }
    }
    if (word != "checkpoints:")
        return ::testing::AssertionFailure() << "no checkpoints: section, found '" << word << "'";
    for (;;) {
        // The number of checkpoints is not given, so each pass remembers its position, tries to
        // read a whole one and returns there when that fails.
        std::streampos at = in.tellg();
        Gates::Check c;
        std::string o1, c1, o2, c2;
        if (!(in >> c.radius >> o1 >> c.ax >> c.ay >> c.az >> c1 >> o2 >> c.bx >> c.by >> c.bz >> c2)) {
            // The error state has to be cleared first, since seekg does nothing on a failed
            // stream. Going back leaves the "firstlap:" keyword to be read below.
            in.clear();
            in.seekg(at);
            break;
        }
        if (o1 != "[" || c1 != "]" || o2 != "[" || c2 != "]")
            return ::testing::AssertionFailure() << "bad checkpoint";
        g->checks.push_back(c);
    }
    for (auto [keyword, list] : {std::make_pair("firstlap:", &g->first_lap), std::make_pair("normallap:", &g->normal_lap)}) {
        if (!(in >> word) || word != keyword)
            return ::testing::AssertionFailure() << "expected " << keyword << ", found '" << word << "'";
        long v;
        // Numbers are taken until something else comes. That sets the fail state, which must be
        // cleared or the next keyword could not be read.
        while (in >> v)
            list->push_back(v);
        in.clear();
    }
    if (in >> word)
        return ::testing::AssertionFailure() << "trailing text '" << word << "'";
    return ::testing::AssertionSuccess();
}

// Counts the "addtile" lines, each of which makes one tile type. An unknown keyword gives -1,
// which the caller's minimum of 2 turns into a failure; lines that are empty or start with a blank
// or tab are skipped.
int tile_type_count(const std::string& tileinfo)
{
    std::istringstream in(tileinfo);
    std::string line;
    int count = 0;
    const std::set<std::string> keywords = {"texture", "friction", "roll_resist", "roost", "erode_depth", "addtile"};
    while (std::getline(in, line)) {
        // For a keyword with nothing after it find_first_of gives npos, and substr then returns
        // the whole line.
        std::string keyword = line.substr(0, line.find_first_of(" \t"));
        if (keyword.empty())
            continue;
        if (!keywords.count(keyword))
            return -1;
        count += keyword == "addtile";
    }
    return count;
}

// Fixture for checks that must hold for every track: each TEST_P below runs once for each folder
// name in the instantiation, with the lookup inherited from DataBuild.
class TrackFiles : public DataBuild, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrackFiles, TerrainShadingShadowsAndTilesHaveTheFieldsSize)
{
    std::string folder = GetParam();
    const Bytes* hf = file(folder + "/terrain.hf");
    ASSERT_NE(hf, nullptr);
    Field f;
    ASSERT_TRUE(read_field(*hf, &f));
    EXPECT_TRUE(check_netpbm(*file(folder + "/shadingx2.ppm"), "P6", 3, f.size));
    // Shadows are optional, but a map that is present must have one pixel per height sample.
    if (const Bytes* shadows = file(folder + "/shadows.pgm")) {
        EXPECT_TRUE(check_netpbm(*shadows, "P5", 1, f.size));
    }

    int types = tile_type_count(as_text(*file(folder + "/tileinfo")));
    ASSERT_GE(types, 2) << "unknown tileinfo keyword or too few tiles";
    const Bytes& tiles = *file(folder + "/tilemap");
    ASSERT_EQ(tiles.size(), (size_t)f.tiles * f.tiles);
    std::set<int> used;
    for (unsigned char t : tiles) {
        // A map byte is the index of a tile type, counted from 0, so with two "addtile" lines the
        // values 0 and 1 are in range.
        ASSERT_LT(t, types);
        used.insert(t);
    }
    EXPECT_EQ(used.size(), 2u) << "both dirt and grass should be on the ground";
}

TEST_P(TrackFiles, TimingGatesReferToCheckpointsAndStandOnTheTrack)
{
    std::string folder = GetParam();
    Field f;
    ASSERT_TRUE(read_field(*file(folder + "/terrain.hf"), &f));
    f.tile_map = *file(folder + "/tilemap");
    Gates g;
    ASSERT_TRUE(read_gates(*file(folder + "/timing_gates"), &g));
    ASSERT_FALSE(g.starts.empty());
    ASSERT_FALSE(g.checks.empty());
    // Side of the field in world units: two sample steps per tile, so 128 tiles at spacing 1 give
    // 256.
    const double extent = 2.0 * f.tiles * f.spacing;
    // The tile index the checks below take for the track surface; reordering the tiles in tileinfo
    // means changing it.
    const int dirt = 1;
    for (const Gates::Check& c : g.checks) {
        EXPECT_GT(c.radius, 0);
        EXPECT_NEAR(c.bx * c.bx + c.bz * c.bz, 1.0, 1e-4);
        EXPECT_EQ(f.tile_at(c.ax, c.az), dirt) << "checkpoint off the track at " << c.ax << ", " << c.az;
    }
    for (const auto* list : {&g.first_lap, &g.normal_lap}) {
        ASSERT_FALSE(list->empty());
        int sections = 0;
        for (long e : *list) {
            EXPECT_GE(e, 0);
            EXPECT_LT(e % 100000, (long)g.checks.size()) << "entry " << e;
            // The remainder alone would let 200001 pass as checkpoint 1. This admits just the two
            // ranges, plain and with 100000 added once.
            EXPECT_TRUE(e < (long)g.checks.size() || (e >= 100000 && e < 100000 + (long)g.checks.size())) << e;
            sections += e < 100000;
        }
        EXPECT_GT(sections, 0) << "a lap needs a timing section";
        EXPECT_LT(list->back(), 100000) << "the finish line should end a section";
    }
    // A gate counts only in the half disc ahead of its centre, so each one must
    // face the next in its lap, and the first lap's first gate must lie ahead
    // of the riders at the start gates.
    auto ahead = [&](double x, double z, double dx, double dz, long entry) {
        // The sign of the dot product between the way to the gate and the direction faced tells
        // front from back. From (0, 0) facing (0, -1), a gate at (3, -10) gives 10 and is ahead;
        // one exactly to the side gives 0 and is not.
        const Gates::Check& c = g.checks[(size_t)(entry % 100000)];
        return (c.ax - x) * dx + (c.az - z) * dz > 0;
    };
    for (size_t i = 0; i < g.normal_lap.size(); i++) {
        const Gates::Check& c = g.checks[(size_t)(g.normal_lap[i] % 100000)];
        // The lap is a ring, so the last entry must face the first. A lap of one gate would be its
        // own next, with a product of 0, and fail.
        long next = g.normal_lap[(i + 1) % g.normal_lap.size()];
        EXPECT_TRUE(ahead(c.ax, c.az, c.bx, c.bz, next)) << "lap entry " << i << " does not face the next gate";
    }
    // Yaw 0 looks along -z, hence the two minus signs; the grid below goes the other way with plus
    // signs.
    for (const Gates::Start& s : g.starts)
        EXPECT_TRUE(ahead(s.x, s.z, -std::sin(s.yaw), -std::cos(s.yaw), g.first_lap[0]));

    // The grid: slot k at gate k mod n, row k div n, 10 ft per row behind the
    // gate. The first three rows stand on level dirt, bike length included.
    const double pi = 3.14159265358979;
    size_t n = g.starts.size();
    // Slots fill one row across all gates before the next row begins: with 20 gates, slot 45 is
    // gate 45 mod 20 = 5 in row 45 / 20 = 2.
    for (size_t k = 0; k < 3 * n; k++) {
        const Gates::Start& s = g.starts[k % n];
        ASSERT_GE(s.yaw, -pi);
        ASSERT_LE(s.yaw, pi);
        // The extra 0.0625 of a row puts the first row 0.625 ft behind the gate, and the second
        // 10.625 ft.
        double row = (double)(k / n) + 0.0625;
        // Checks two points for each slot, the second 7.5 ft further back to cover the length of
        // the bike.
        for (double behind : {0.0, 7.5}) {
            double x = s.x + (10 * row + behind) * std::sin(s.yaw), z = s.z + (10 * row + behind) * std::cos(s.yaw);
            // Must hold before the lookups: outside the field height() would quietly return an
            // edge sample.
            ASSERT_TRUE(x > 0 && z > 0 && x < extent && z < extent);
            EXPECT_EQ(f.tile_at(x, z), dirt) << "slot " << k << " off the track";
            // These are sample indices, one per spacing, not the tile indices of tile_at, which
            // are two spacings apart.
            int sx = (int)(x / f.spacing), sz = (int)(z / f.spacing);
            // One reference for all slots, taken at the first start gate, so the whole grid has to
            // lie at one height. Comparing each slot with its own surroundings would let rows sit
            // on steps.
            double ref = f.height((int)(g.starts[0].x / f.spacing), (int)(g.starts[0].z / f.spacing));
            for (int dz = -3; dz <= 3; dz++)
                for (int dx = -3; dx <= 3; dx++)
                    EXPECT_NEAR(f.height(sx + dx, sz + dz), ref, 0.05) << "grid not level at slot " << k;
        }
    }
}

TEST_P(TrackFiles, LightingUsesKnownKeywordsAndTheSunIsUp)
{
    std::istringstream in(as_text(*file(std::string(GetParam()) + "/lighting")));
    const std::set<std::string> keywords = {"sun_vector", "sun_color", "ambient", "global_ambient", "fog",
                                            "dynamic_lighting", "near_plane", "far_plane", "sky_n", "sky_e",
                                            "sky_s", "sky_w", "sky_u", "sky_env", "flare_element", "flare_vector"};
    std::string line;
    bool sun = false;
    int elements = 0, flares = 0;
    while (std::getline(in, line)) {
        std::string keyword = line.substr(0, line.find_first_of(" \t"));
        // Unlike in the tileinfo check, a blank line has the empty keyword here and fails.
        EXPECT_TRUE(keywords.count(keyword)) << "'" << keyword << "' would stop the reader";
        // Every image the lighting names is in the data ('@' names from the archive root).
        std::string image;
        if (keyword.compare(0, 4, "sky_") == 0)
            image = line.substr(keyword.size() + 1);
        if (keyword == "flare_element") {
            double a, b, r, g, bl, size;
            char name[256];
            // The seven conversions must all succeed, but a missing last bracket would not show in
            // their count, as the name follows it and would fail too. %255s leaves room for the
            // final zero in name.
            ASSERT_EQ(sscanf(line.c_str() + keyword.size(), " [ %lf %lf ] [ %lf %lf %lf ] %lf %255s", &a, &b, &r, &g,
                             &bl, &size, name),
                      7)
                << line;
            image = name;
            elements++;
        }
        if (!image.empty()) {
            ASSERT_EQ(image[0], '@') << line;
            // Archive names carry no '@', so "@sky.png" is looked up as "sky.png".
            EXPECT_NE(file(image.substr(1)), nullptr) << line;
        }
        // A flare_vector line closes the group of flare_element lines before it, which must number
        // 1 to 8. The count restarts so that elements left without a vector show up after the
        // loop.
        if (keyword == "flare_vector") {
            EXPECT_GT(elements, 0);
            EXPECT_LE(elements, 8);
            elements = 0;
            flares++;
        }
        double x, y, z;
        if (keyword == "sun_vector") {
            ASSERT_EQ(sscanf(line.c_str() + keyword.size(), " [ %lf %lf %lf ]", &x, &y, &z), 3);
            // y is the height axis, so a positive y puts the sun above the horizon.
            EXPECT_GT(y, 0);
            sun = true;
        }
    }
    // The check on y runs only where a sun_vector line exists; this catches a file without one.
    EXPECT_TRUE(sun);
    EXPECT_EQ(flares, 1) << "the sun's lens flare";
    EXPECT_EQ(elements, 0) << "elements after the last flare are dropped by the reader";
}

// PNG stores its numbers with the high byte first, the reverse of the gzip trailer that le32
// reads.
uint32_t be32(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// The HUD map: a PNG whose chunks carry good CRCs and whose image data
// inflates to exactly its rows.
TEST_P(TrackFiles, MapIsAWholeRgbaPng)
{
    const Bytes* png = file(std::string(GetParam()) + "/map.png");
    ASSERT_NE(png, nullptr);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(png->size(), 8u);
    ASSERT_EQ(memcmp(png->data(), signature, 8), 0);
    size_t pos = 8;
    uint32_t width = 0, height = 0;
    Bytes idat;
    std::vector<std::string> order;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, thus 12 bytes besides
    // the data.
    while (pos + 12 <= png->size()) {
        uint32_t len = be32(&(*png)[pos]);
        // Checked before the CRC and the body are touched, since a wrong length would lead both
        // past the end of the file.
        ASSERT_LE(pos + 12 + len, png->size());
        std::string type((const char*)&(*png)[pos + 4], 4);
        // The CRC covers the type and the data but not the length field, hence len + 4 bytes
        // starting at the type.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), &(*png)[pos + 4], len + 4);
        EXPECT_EQ(be32(&(*png)[pos + 8 + len]), (uint32_t)crc) << type;
        const unsigned char* body = &(*png)[pos + 8];
        if (type == "IHDR") {
            ASSERT_EQ(len, 13u);
            width = be32(body);
            height = be32(body + 4);
            EXPECT_EQ(body[8], 8);
            EXPECT_EQ(body[9], 6) << "colour type RGBA";
        }
        // The image data may be split over several IDAT chunks that form one zlib stream, so they
        // are joined before anything is inflated.
        if (type == "IDAT")
            idat.insert(idat.end(), body, body + len);
        order.push_back(type);
        pos += 12 + len;
    }
    // The loop also ends when fewer than 12 bytes are left; only an exact match shows that nothing
    // trails the last chunk.
    EXPECT_EQ(pos, png->size());
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "IHDR");
    EXPECT_EQ(order.back(), "IEND");
    ASSERT_EQ(width, height);
    // Each row is one filter byte and then 4 bytes per pixel: an image 256 pixels a side has 256 *
    // 1025 = 262400 bytes.
    uLongf rows = (uLongf)height * (1 + 4 * width);
    // With one byte to spare, data that is a byte too long still inflates and is then caught by
    // its length.
    Bytes pixels(rows + 1);
    uLongf got = (uLongf)pixels.size();
    ASSERT_EQ(uncompress(pixels.data(), &got, idat.data(), (uLong)idat.size()), Z_OK);
    EXPECT_EQ(got, rows);
}

INSTANTIATE_TEST_SUITE_P(Tracks, TrackFiles, ::testing::Values("rabbithill", "testflat"));

TEST_F(DataBuild, TestTrackIsTheSmallestFlatField)
{
    Field f;
    ASSERT_TRUE(read_field(*file("testflat/terrain.hf"), &f));
    // Level 7 is the lowest that read_field accepts.
    EXPECT_EQ(f.level, 7);
    // Exact comparison is right here: equal raw samples go through the same arithmetic and give
    // the same double.
    for (double h : f.heights)
        ASSERT_EQ(h, f.heights[0]);
}

TEST_F(DataBuild, StartUpTrackHasNoCliffsAndCastsSomeShadow)
{
    Field f;
    ASSERT_TRUE(read_field(*file("rabbithill/terrain.hf"), &f));
    // Jump faces and shoulders stay below 45 degrees between neighbouring samples.
    double steepest = 0;
    for (int z = 0; z + 1 < f.size; z++)
        for (int x = 0; x + 1 < f.size; x++) {
            steepest = std::max(steepest, std::fabs(f.height(x + 1, z) - f.height(x, z)));
            steepest = std::max(steepest, std::fabs(f.height(x, z + 1) - f.height(x, z)));
        }
    // A rise of no more than one spacing over one spacing is a slope of at most 1, or 45 degrees.
    // At spacing 2, neighbours may differ by 2.
    EXPECT_LE(steepest, f.spacing);
    EXPECT_GT(f.max_h - f.min_h, 30) << "the hills should be more than bumps";

    // 255 is full light: a map mostly in shadow means it was written inverted.
    const Bytes& pgm = *file("rabbithill/shadows.pgm");
    // The pixels are the last size * size bytes of the file, so the header need not be parsed
    // again. This relies on the map having the field's size, which the shading and shadows test
    // checks.
    size_t pixels = (size_t)f.size * f.size, dark = 0;
    for (size_t i = pgm.size() - pixels; i < pgm.size(); i++)
        dark += pgm[i] < 128;
    EXPECT_GT(dark, 0u);
    EXPECT_LT(dark, pixels / 10);
}

// ---- Shapes ---------------------------------------------------------------

struct ShapeSphere {
    // The numbers of one sphere in the order they stand in the file; the position is relative to
    // the body the shape belongs to.
    double x, y, z, radius, friction, spring, damping;
};

::testing::AssertionResult read_shape(const Bytes& b, std::vector<ShapeSphere>* spheres)
{
    std::istringstream in(as_text(b));
    int count = -1;
    if (!(in >> count) || count <= 0)
        return ::testing::AssertionFailure() << "bad count";
    for (int i = 0; i < count; i++) {
        ShapeSphere s;
        if (!(in >> s.x >> s.y >> s.z >> s.radius >> s.friction >> s.spring >> s.damping))
            return ::testing::AssertionFailure() << "sphere " << i << " incomplete";
        // Radius and spring must be above zero, while friction and damping may be zero. The
        // negated form refuses NaN too.
        if (!(s.radius > 0 && s.friction >= 0 && s.spring > 0 && s.damping >= 0))
            return ::testing::AssertionFailure() << "sphere " << i << " out of range";
        spheres->push_back(s);
    }
    std::string rest;
    // Another word can be read only if text remains after the last sphere, so a count that is too
    // low fails here.
    if (in >> rest)
        return ::testing::AssertionFailure() << "more text than spheres";
    return ::testing::AssertionSuccess();
}

// Shapes are stored relative to their body; in the bike's model frame (ground
// at y = 0 under the tyres) the parts whose ground contact means a fall must
// clear the ground with the bike upright, and the wheels must match the tyres.
TEST_F(DataBuild, BikeShapesSitOnTheirBodiesAndClearTheGround)
{
    struct Row {
        const char* name;
        double body_y, body_z; // the catalogue's body position (x = 0)
        double min_clearance;  // lowest sphere bottom above the ground, model frame
        double reach;          // wheels: the tyre's outer radius R + r about the axle, else 0
    };
    // The wheels' clearance of -1 is never compared, because a reach above 0 selects the other
    // check.
    const Row rows[] = {
        {"generic_frame.shp", 1.98, 3.6, 0.8, 0},
        {"generic_fork_upper.shp", 2.9, 2.16, 1.5, 0},
        {"generic_fork_lower.shp", 1.77, 1.59, 0.9, 0},
        {"generic_swingarm.shp", 1.34, 4.99, 0.9, 0},
        {"generic_rider.shp", 4.5, 4.12, 1.5, 0},
        {"front_wheel.shp", 1.09, 1.11, -1, 0.8333 + 0.3333},
        {"rear_wheel.shp", 1.04, 6.0, -1, 0.75 + 0.3333},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ShapeSphere> spheres;
        ASSERT_TRUE(read_shape(*file(r.name), &spheres));
        double lowest = 1e9, reach = 0, max_x = 0;
        for (const ShapeSphere& s : spheres) {
            // Lowest point of the sphere in the model frame. For the frame body at 1.98, a sphere
            // at y = -0.5 with radius 0.4 has its bottom at 1.08, above the 0.8 required.
            lowest = std::min(lowest, r.body_y + s.y - s.radius);
            // Farthest point of the sphere from the body's origin, which for a wheel is the axle.
            reach = std::max(reach, std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.radius);
            max_x = std::max(max_x, std::fabs(s.x));
            // Nothing of the bike lies far from its own part.
            EXPECT_LT(std::fabs(r.body_z + s.z - 3.5), 4.5);
        }
        EXPECT_LT(max_x, 1.3) << "wider than the handlebar";
        if (r.reach > 0) {
            // The collision wheel must be as large as the tyre: for the front 0.8333 + 0.3333 =
            // 1.1666 ft.
            EXPECT_NEAR(reach, r.reach, 1e-3);
        } else {
            EXPECT_GE(lowest, r.min_clearance);
        }
    }
}

TEST_F(DataBuild, StartGateLiesFlatBetweenItsHingeAndTheFirstRow)
{
    std::vector<ShapeSphere> spheres;
    ASSERT_TRUE(read_shape(*file("startgate.shp"), &spheres));
    // The hinge is the statue origin; the first row's front tyre is about 3.57 ft
    // away along +z, which the lying gate must not reach.
    for (const ShapeSphere& s : spheres) {
        // Allows the shape to reach 0.1 behind its hinge; the radius is counted on both sides, so
        // the whole sphere has to fit.
        EXPECT_GE(s.z - s.radius, -0.1);
        EXPECT_LE(s.z + s.radius, 3.57);
        EXPECT_LE(s.y + s.radius, 0.5) << "a fallen gate should be low enough to ride over";
    }
}

// ---- Models ---------------------------------------------------------------

struct VxVertex {
    // Position, normal and texture coordinates, in the order read_vx finds them on each vertex.
    double p[3], n[3], uv[2];
};

struct VxPart {
    double shininess, alpha;
    std::vector<VxVertex> vertices;
    // Three indices for each triangle, into this part's own vertices.
    std::vector<int> triangles;
};

// Reads a version 1 .vx text strictly: every count met, every index in range, nothing left.
bool read_vx(const Bytes& data, std::vector<VxPart>* parts)
{
    std::istringstream in(as_text(data));
    std::string magic;
    if (!(in >> magic) || magic != "VX1")
        return false;
    for (;;) {
        VxPart part;
        double r, g, b;
        int nv, nt;
        // The number of parts is not stored, so the list ends when no further shininess can be
        // read. That may be the end of the text or a bad word, which the eof test at the end tells
        // apart.
        if (!(in >> part.shininess))
            break;
        // r, g and b are read to get past them and are not kept; the two counts say how many
        // vertices and triangles follow.
        if (!(in >> part.alpha >> r >> g >> b >> nv >> nt) || nv <= 0 || nt <= 0)
            return false;
        for (int i = 0; i < nv; i++) {
            VxVertex v;
            if (!(in >> v.p[0] >> v.p[1] >> v.p[2] >> v.n[0] >> v.n[1] >> v.n[2] >> v.uv[0] >> v.uv[1]))
                return false;
            part.vertices.push_back(v);
        }
        for (int i = 0; i < nt * 3; i++) {
            int t;
            // With every index checked here, the tests can use them on vertices directly.
            if (!(in >> t) || t < 0 || t >= nv)
                return false;
            part.triangles.push_back(t);
        }
        parts->push_back(part);
    }
    return in.eof() && !parts->empty();
}

// Every model member is a whole .vx file whose triangles face the way their vertex
// normals point (counter-clockwise fronts), with unit normals and uvs in the texture.
TEST_F(DataBuild, ModelsAreWholeMeshesFacingOutward)
{
    int models = 0;
    for (const auto& [name, bytes] : built().files) {
        // The length test comes first because size() - 3 would wrap round for a shorter name.
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".vx") != 0)
            continue;
        SCOPED_TRACE(name);
        models++;
        std::vector<VxPart> parts;
        ASSERT_TRUE(read_vx(bytes, &parts));
        for (const VxPart& part : parts) {
            EXPECT_GE(part.shininess, 0);
            for (const VxVertex& v : part.vertices) {
                // Compares the squared length, which saves the root; a tolerance of 1e-3 on the
                // square is about half that on the length.
                EXPECT_NEAR(v.n[0] * v.n[0] + v.n[1] * v.n[1] + v.n[2] * v.n[2], 1.0, 1e-3);
                EXPECT_TRUE(v.uv[0] >= 0 && v.uv[0] <= 1 && v.uv[1] >= 0 && v.uv[1] <= 1);
            }
            for (size_t i = 0; i < part.triangles.size(); i += 3) {
                const VxVertex& a = part.vertices[part.triangles[i]];
                const VxVertex& b = part.vertices[part.triangles[i + 1]];
                const VxVertex& c = part.vertices[part.triangles[i + 2]];
                double e1[3], e2[3];
                for (int k = 0; k < 3; k++) {
                    e1[k] = b.p[k] - a.p[k];
                    e2[k] = c.p[k] - a.p[k];
                }
                // Cross product of the two edges, which points to the side from which a, b, c run
                // counter-clockwise. For (0,0,0), (1,0,0), (0,1,0) it is (0, 0, 1).
                double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
                // The first corner's normal stands for the triangle. The product is negative when
                // the order of corners is reversed and 0 when they lie on one line, so it must be
                // strictly positive.
                double along = face[0] * a.n[0] + face[1] * a.n[1] + face[2] * a.n[2];
                EXPECT_GT(along, 0) << "triangle " << i / 3 << " faces inward or is degenerate";
            }
        }
    }
    // 23 bikes with 6 parts each and 8 shared models make 146, the names listed in the next test.
    // A new bike changes both places.
    EXPECT_GE(models, 23 * 6 + 8);
}

TEST_F(DataBuild, EveryCatalogueBaseHasItsSixPartsAndTheGateALevel)
{
    const char* bases[] = {"125sx", "250sx", "450sxf", "cr125", "cr250", "crf250", "crf450", "kx125",
                           "kx250", "kx250f", "kx450f", "rm125", "rm250", "rmz250", "rmz450", "rs50cr",
                           "rs50kx", "rs50rm", "rs50yz", "yz125", "yz250", "yz250f", "yz450f"};
    for (const char* base : bases)
        for (const char* suffix : {"_frame.vx", "_fork_upper.vx", "_fork_lower.vx", "_swingarm.vx",
                                   "_side_plates.vx", "_front_plate.vx"})
            EXPECT_NE(file(std::string(base) + suffix), nullptr) << base << suffix;
    for (const char* name : {"front_wheel.vx", "rear_wheel.vx", "rider_body.vx", "rider_body_fp.vx",
                             "rider_head.vx", "rider_plate.vx", "startgate.vx", "startgate_lod6.vx"})
        EXPECT_NE(file(name), nullptr) << name;
    // The lying gate stays between its hinge and the first row, like its shape.
    std::vector<VxPart> parts;
    ASSERT_TRUE(read_vx(*file("startgate.vx"), &parts));
    for (const VxPart& part : parts)
        for (const VxVertex& v : part.vertices) {
            // The same limits as for the spheres of startgate.shp, so that what is drawn and what
            // is collided with agree.
            EXPECT_GE(v.p[2], -0.1);
            EXPECT_LE(v.p[2], 3.57);
            EXPECT_GE(v.p[1], -0.1);
            EXPECT_LE(v.p[1], 0.5);
        }
    // The wheels are round about their axle with the tyre's outer radius.
    for (auto [name, radius] : {std::pair<const char*, double>{"front_wheel.vx", 1.1667}, {"rear_wheel.vx", 1.0833}}) {
        // The radii are the sums used for the wheel shapes, 0.8333 + 0.3333 and 0.75 + 0.3333,
        // within the tolerance below.
        std::vector<VxPart> wheel;
        ASSERT_TRUE(read_vx(*file(name), &wheel)) << name;
        double reach = 0;
        // The axle runs along x, so the distance leaves x out. Only the first part is measured,
        // which means the tyre must come first in the file.
        for (const VxVertex& v : wheel[0].vertices)
            reach = std::max(reach, std::sqrt(v.p[1] * v.p[1] + v.p[2] * v.p[2]));
        EXPECT_NEAR(reach, radius, 1e-3) << name;
    }
}

} // namespace

// ---- Fonts ----------------------------------------------------------------

namespace {

// The RGBA pixels of a PNG the builder wrote (one filter-free row after another),
// in a malloc'd buffer with room for the mip chain, as the font reader takes them.
unsigned char* png_rgba_pixels(const Bytes& png, int* w, int* h)
{
    // Starts after the 8-byte signature. The size is stored only when an IHDR chunk turns up, so
    // callers start w and h at 0. Chunk CRCs are not checked here.
    size_t pos = 8;
    Bytes idat;
    while (pos + 12 <= png.size()) {
        uint32_t len = be32(&png[pos]);
        std::string type((const char*)&png[pos + 4], 4);
        if (type == "IHDR") {
            *w = (int)be32(&png[pos + 8]);
            *h = (int)be32(&png[pos + 12]);
        }
        if (type == "IDAT")
            idat.insert(idat.end(), &png[pos + 8], &png[pos + 8] + len);
        pos += 12 + len;
    }
    uLongf size = (uLongf)*h * (1 + 4 * (uLongf)*w);
    Bytes raw(size);
    if (uncompress(raw.data(), &size, idat.data(), (uLong)idat.size()) != Z_OK)
        return nullptr;
    // Asks for the whole mip chain although only the first 4 * w * h bytes are filled below; the
    // levels after the first have their room in the same block.
    unsigned char* out = (unsigned char*)malloc(image_chain_bytes(*w, *h, 4));
    for (int y = 0; y < *h; y++) {
        // Filter byte 0 means the row is stored as it is. Any other type would need the
        // neighbouring pixels to undo it, so the buffer is released and null returned.
        if (raw[(size_t)y * (1 + 4 * (size_t)*w)] != 0) {
            free(out);
            return nullptr;
        }
        // Drops the filter byte of each row, so the rows in out follow each other without gaps.
        memcpy(out + 4 * (size_t)y * (size_t)*w, &raw[(size_t)y * (1 + 4 * (size_t)*w) + 1], 4 * (size_t)*w);
    }
    return out;
}

// n & (n - 1) clears the lowest set bit, which leaves 0 just for a power of 2: 64 & 63 is 0, 96 &
// 95 is 64. The first test keeps out 0 and negative numbers.
bool is_pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Opaque-ish pixels inside a glyph's box of a cut sheet.
int inked_pixels(const Font& f, unsigned char c)
{
    // A box is left, top, right, bottom as fractions of the sheet. On a sheet 256 pixels wide,
    // 0.25 to 0.5 covers columns 64 to 127.
    const float* b = f.boxes[c];
    int n = 0;
    for (int y = (int)(b[1] * (float)f.height); y < (int)(b[3] * (float)f.height); y++)
        for (int x = (int)(b[0] * (float)f.width); x < (int)(b[2] * (float)f.width); x++)
            n += f.pixels[4 * ((size_t)y * (size_t)f.width + (size_t)x) + 3] > 128;
    return n;
}

} // namespace

TEST_F(DataBuild, FontSheetsAndTheirLicenceAreInTheArchive)
{
    for (const char* name : {"font.png", "numbers.png", "numbers-condensed.png"}) {
        const Bytes* png = file(name);
        ASSERT_NE(png, nullptr) << name;
        // More than the 8 bytes of a PNG signature, so that the pixel tests have chunks to walk.
        ASSERT_GT(png->size(), 8u) << name;
    }
    const Bytes* notice = file("fonts/LICENSE-DejaVu.txt");
    ASSERT_NE(notice, nullptr);
    std::string text = as_text(*notice);
    EXPECT_NE(text.find("Bitstream"), std::string::npos);
    EXPECT_NE(text.find("DejaVu"), std::string::npos);
}

// The text font is uploaded as a texture: power-of-2 sides, every printable character
// in a cell one 32-pixel line high with ink in it and a plausible advance.
TEST_F(DataBuild, TextFontSheetCutsIntoOneLineCellsForEveryPrintable)
{
    const Bytes* png = file("font.png");
    ASSERT_NE(png, nullptr);
    int w = 0, h = 0;
    unsigned char* pixels = png_rgba_pixels(*png, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(is_pow2(w) && is_pow2(h)) << w << " x " << h;
    std::string printable;
    // The 94 characters from '!' to '~'. The space is left out, since it has no ink and the check
    // on inked pixels would fail.
    for (int c = '!'; c <= '~'; c++)
        printable.push_back((char)c);
    Font f = {};
    font_cut_sheet(&f, pixels, w, h, printable.c_str());
    for (unsigned char c : printable) {
        const float* b = f.boxes[c];
        // Boxes are fractions of the sheet, so the height is multiplied by h to get pixels.
        EXPECT_NEAR((b[3] - b[1]) * (float)h, 32.0f, 1e-3f) << c;
        EXPECT_GT(f.advances[c], 0.15f) << c;
        EXPECT_LT(f.advances[c], 1.2f) << c;
        EXPECT_GT(inked_pixels(f, c), 0) << c;
    }
    // Proportional: 'W' is much wider than 'i'.
    EXPECT_GT(f.advances['W'], 1.5f * f.advances['i']);
    // The space was not among the characters cut from the sheet; it is expected to take the
    // advance of '-'.
    EXPECT_EQ(f.advances[' '], f.advances['-']);
    // Comes last because inked_pixels reads f.pixels.
    font_clear(&f);
}

// The digit sheets: one row, 64 pixels high, exactly as wide as their ten cells;
// condensed digits are narrower than the ordinary ones.
TEST_F(DataBuild, DigitSheetsAreOneRowAndTheCondensedOnesAreNarrower)
{
    float widths[2] = {0, 0};
    const char* names[2] = {"numbers.png", "numbers-condensed.png"};
    for (int k = 0; k < 2; k++) {
        const Bytes* png = file(names[k]);
        ASSERT_NE(png, nullptr);
        int w = 0, h = 0;
        unsigned char* pixels = png_rgba_pixels(*png, &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(h, 64) << names[k];
        Font f = {};
        font_cut_sheet(&f, pixels, w, h, "0123456789");
        float sum = 0;
        for (unsigned char c = '0'; c <= '9'; c++) {
            // Exact comparison works because a single row spans the sheet from 0 to 1, and floats
            // hold both values exactly.
            EXPECT_EQ(f.boxes[c][1], 0.0f) << names[k] << " " << c;
            EXPECT_EQ(f.boxes[c][3], 1.0f) << names[k] << " " << c;
            EXPECT_GT(inked_pixels(f, c), 50) << names[k] << " " << c;
            sum += f.boxes[c][2] - f.boxes[c][0];
        }
        // Ten widths that add up to 1, with the last cell ending at the right edge, leave no
        // unused columns in the sheet.
        EXPECT_NEAR(sum, 1.0f, 1e-4f) << "the ten cells span the sheet";
        EXPECT_EQ(f.boxes['9'][2], 1.0f);
        widths[k] = (float)w;
        font_clear(&f);
    }
    // As both sheets are ten cells wide with nothing to spare and equally high, comparing their
    // widths compares the average digit.
    EXPECT_LT(widths[1], widths[0]);
}
