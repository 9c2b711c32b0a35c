// The "lighting" reader: the built tracks, defaults, clamps, stops and lens flares.
#include "race/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "race/race_data.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

std::string scratch_dir()
{
    // Made once per process. Each load_text overwrites the same file in it, so a test can load
    // several texts in a row.
    static const std::string dir = support_process_temp_dir("kestrel_lighting_");
    return dir;
}

// Writes text to a scratch file and loads it.
void load_text(const std::string& text)
{
    std::string path = scratch_dir() + "/lighting";
    // On a failed write the ASSERT leaves this helper before the load, and the lighting state
    // stays as the previous load left it.
    ASSERT_TRUE(support_write_file(path, text));
    lighting_load(path.c_str());
}

void expect_vec(const float* got, float x, float y, float z, const std::string& what)
{
    EXPECT_FLOAT_EQ(got[0], x) << what;
    EXPECT_FLOAT_EQ(got[1], y) << what;
    EXPECT_FLOAT_EQ(got[2], z) << what;
}

// Takes the direction as written in a track file and divides by its length in double before
// rounding to float: (3, 0, -4) has length 5 and gives (0.6, 0, -0.8). The vector must not be
// zero.
void expect_unit(const float* got, double x, double y, double z, const std::string& what)
{
    double n = std::sqrt(x * x + y * y + z * z);
    expect_vec(got, (float)(x / n), (float)(y / n), (float)(z / n), what);
}

// A loaded file's lighting record and fog, compared whole against the expectation.
struct Expected {
    Lighting light;
    // Fog is kept in globals of its own, outside the Lighting record, so it is carried separately
    // here.
    float fog_density;
    float fog_colour[4];
};

// The state after loading an empty file: the defaults, but with the sun (1, 1, 1) made unit, about
// 0.577 in each component. Table rows then change only what their text should change.
Expected expected_after_load()
{
    Expected e;
    e.light = lighting_defaults;
    e.light.sun[0] = e.light.sun[1] = e.light.sun[2] = (float)(1 / std::sqrt(3.0));
    e.fog_density = 0;
    // A load does not reset the fog colour. White is what the tests set beforehand, not something
    // the reader writes.
    for (int i = 0; i < 4; i++)
        e.fog_colour[i] = 1;
    return e;
}

// Compares every expected field, so a keyword that also disturbs a value it should leave alone is
// caught.
void expect_state(const Expected& e, const std::string& what)
{
    expect_vec(lighting.sun, e.light.sun[0], e.light.sun[1], e.light.sun[2], what + " sun");
    expect_vec(lighting.sun_colour, e.light.sun_colour[0], e.light.sun_colour[1], e.light.sun_colour[2],
               what + " sun colour");
    expect_vec(lighting.ambient, e.light.ambient[0], e.light.ambient[1], e.light.ambient[2], what + " ambient");
    expect_vec(lighting.global_ambient, e.light.global_ambient[0], e.light.global_ambient[1],
               e.light.global_ambient[2], what + " global ambient");
    EXPECT_FLOAT_EQ(lighting.near_plane, e.light.near_plane) << what;
    EXPECT_FLOAT_EQ(lighting.far_plane, e.light.far_plane) << what;
    EXPECT_EQ(lighting.dynamic, e.light.dynamic) << what;
    EXPECT_FLOAT_EQ(lighting_fog_density, e.fog_density) << what;
    for (int i = 0; i < 4; i++)
        EXPECT_FLOAT_EQ(lighting_fog_colour[i], e.fog_colour[i]) << what << " fog colour " << i;
}

class LightingFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fog colour outlives a load, so without this a test would start with the colour left
        // by the one before it.
        for (float& c : lighting_fog_colour)
            c = 1;
    }
    void TearDown() override { lighting_free_flares(); }
};

TEST_F(LightingFile, BuiltTracksLoadTheirValues)
{
    struct Case {
        const char* path;
        // Held in double and as the track file writes it, not as a unit vector; the checks below
        // do the normalising.
        double sun[3];
        float sun_colour[3], ambient[3];
    } cases[] = {
        {"@rabbithill/lighting", {0.62, 0.42, 0.48}, {1.0f, 0.95f, 0.85f}, {0.5f, 0.52f, 0.6f}},
        {"@testflat/lighting", {0.3, 0.9, 0.3}, {1.0f, 0.97f, 0.9f}, {0.45f, 0.47f, 0.52f}},
    };
    for (const Case& c : cases) {
        lighting_load(c.path);
        expect_unit(lighting.sun, c.sun[0], c.sun[1], c.sun[2], c.path);
        expect_vec(lighting.sun_colour, c.sun_colour[0], c.sun_colour[1], c.sun_colour[2], c.path);
        expect_vec(lighting.ambient, c.ambient[0], c.ambient[1], c.ambient[2], c.path);
        // From here to the planes, both tracks are expected to hold the same values, so these are
        // not in the table.
        expect_vec(lighting.global_ambient, 0.2f, 0.2f, 0.22f, c.path);
        expect_vec(lighting_fog_colour, 0.7f, 0.78f, 0.86f, c.path);
        EXPECT_FLOAT_EQ(lighting_fog_density, 0.0004f) << c.path;
        EXPECT_EQ(lighting.dynamic, 1) << c.path;
        EXPECT_FLOAT_EQ(lighting.near_plane, 0.25f) << c.path;
        EXPECT_FLOAT_EQ(lighting.far_plane, 4000.0f) << c.path;
        // The sun's lens flare, a directional one along the sun.
        ASSERT_EQ(lighting_flares.count, 1) << c.path;
        // The list hands out untyped pointers, hence the cast. The count was asserted first, so
        // entry 0 exists.
        const LensFlare* flare = (const LensFlare*)dynarray_at(&lighting_flares, 0);
        EXPECT_EQ(flare->kind, FLARE_DIRECTIONAL) << c.path;
        EXPECT_EQ(flare->element_count, 5) << c.path;
        // The flare's position is a unit direction here, not a place. For (0.62, 0.42, 0.48) the
        // length is about 0.8895, so x comes to about 0.697.
        double n = std::sqrt(c.sun[0] * c.sun[0] + c.sun[1] * c.sun[1] + c.sun[2] * c.sun[2]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(flare->position[i], c.sun[i] / n, 1e-5) << c.path;
    }
}

TEST_F(LightingFile, MissingFileGivesThePlainDefaults)
{
    // Fills the sun, fog and flare list first, so the checks below prove that the failed load
    // cleared them and did not merely find them untouched.
    load_text("sun_vector [ 0 1 0 ]\nflare_element [ 0 1 ] [ 1 1 1 ] 1 a.png\nflare_point [ 1 2 3 ]\nfog [ 0 0 0 ] 1\n");
    ASSERT_EQ(lighting_flares.count, 1);
    lighting_load("@no_such_track/lighting");
    // The sun stays (1, 1, 1), not made unit: nothing after the failed open runs.
    expect_vec(lighting.sun, 1, 1, 1, "sun");
    expect_vec(lighting.sun_colour, 1, 1, 1, "sun colour");
    expect_vec(lighting.ambient, 0.5f, 0.5f, 0.5f, "ambient");
    expect_vec(lighting.global_ambient, 0.2f, 0.2f, 0.2f, "global ambient");
    EXPECT_FLOAT_EQ(lighting.near_plane, 0.25f);
    // The default far plane is 5000; the 4000 of the built tracks comes from their files.
    EXPECT_FLOAT_EQ(lighting.far_plane, 5000.0f);
    EXPECT_EQ(lighting.dynamic, 0);
    EXPECT_EQ(lighting_flares.count, 0);
    EXPECT_FLOAT_EQ(lighting_fog_density, 0.0f);
    EXPECT_EQ(lighting_environment, 0u);
    for (uint32_t sky : lighting_sky)
        EXPECT_EQ(sky, 0u);
}

TEST_F(LightingFile, CopyDefaultsRestoresTheRecordAtStartUp)
{
    // Two fields are moved off their defaults so that the copy has something to restore. The sun
    // comes back as (1, 1, 1) because only a load makes it unit.
    lighting.near_plane = 3;
    lighting.dynamic = 1;
    lighting_copy_defaults();
    EXPECT_FLOAT_EQ(lighting.near_plane, 0.25f);
    EXPECT_EQ(lighting.dynamic, 0);
    expect_vec(lighting.sun, 1, 1, 1, "sun");
}

// Each keyword's reading and clamps: the file text and how the record differs from a
// load of an empty file.
TEST_F(LightingFile, KeywordsAndClampsTable)
{
    // The near plane is held between 0.0009765625 (1/1024) and 0.875, and the far plane between
    // the near plane and 1048576 (2 to the 20th). So "near_plane 9" gives 0.875, and a following
    // "far_plane 0.3" is raised to 0.875 as well. Alone, "far_plane 0.1" stops at the default near
    // plane, 0.25.
    struct Case {
        const char* text;
        std::function<void(Expected&)> change;
    } cases[] = {
        {"", [](Expected&) {}},
        {"sun_vector [ 0 2 0 ]", [](Expected& e) { e.light.sun[0] = 0, e.light.sun[1] = 1, e.light.sun[2] = 0; }},
        {"sun_vector [ 3 0 -4 ]",
         [](Expected& e) { e.light.sun[0] = 0.6f, e.light.sun[1] = 0, e.light.sun[2] = -0.8f; }},
        // Components not read keep their values: (0, 1, 1) made unit.
        {"sun_vector [ 0 ]",
         [](Expected& e) {
             e.light.sun[0] = 0;
             // The length of (0, 1, 1) is the square root of 2, so both remaining components
             // become about 0.707.
             e.light.sun[1] = e.light.sun[2] = (float)(1 / std::sqrt(2.0));
         }},
        // A sun of length 0 has no direction: the default direction stays.
        {"sun_vector [ 0 0 0 ]", [](Expected&) {}},
        // Components near the float limit do not overflow the length.
        {"sun_vector [ 3e38 0 3e38 ]",
         [](Expected& e) {
             // The square of 3e38 is far beyond the float range, yet two equal components must
             // still come out at about 0.707 each.
             e.light.sun[0] = e.light.sun[2] = (float)(1 / std::sqrt(2.0));
             e.light.sun[1] = 0;
         }},
        {"sun_color [ 0.1 0.2 0.3 ]",
         [](Expected& e) { e.light.sun_colour[0] = 0.1f, e.light.sun_colour[1] = 0.2f, e.light.sun_colour[2] = 0.3f; }},
        {"sun_color [ 0.5 ]", [](Expected& e) { e.light.sun_colour[0] = 0.5f; }},
        {"ambient [ 0.1 0.2 0.3 ]",
         [](Expected& e) { e.light.ambient[0] = 0.1f, e.light.ambient[1] = 0.2f, e.light.ambient[2] = 0.3f; }},
        {"ambient 0.1 0.2 0.3", [](Expected&) {}}, // no bracket: nothing read
        {"global_ambient [ 0 0.25 1 ]",
         [](Expected& e) {
             e.light.global_ambient[0] = 0, e.light.global_ambient[1] = 0.25f, e.light.global_ambient[2] = 1;
         }},
        {"near_plane 0.5", [](Expected& e) { e.light.near_plane = 0.5f; }},
        {"near_plane 0", [](Expected& e) { e.light.near_plane = 0.0009765625f; }},
        {"near_plane -3", [](Expected& e) { e.light.near_plane = 0.0009765625f; }},
        {"near_plane 2", [](Expected& e) { e.light.near_plane = 0.875f; }},
        {"near_plane 0.875", [](Expected& e) { e.light.near_plane = 0.875f; }},
        {"far_plane 0.1", [](Expected& e) { e.light.far_plane = 0.25f; }},
        {"far_plane 5000000", [](Expected& e) { e.light.far_plane = 1048576.0f; }},
        {"far_plane 1048576", [](Expected& e) { e.light.far_plane = 1048576.0f; }},
        {"far_plane 120", [](Expected& e) { e.light.far_plane = 120.0f; }},
        {"near_plane 0.5\nfar_plane 0.3", [](Expected& e) { e.light.near_plane = e.light.far_plane = 0.5f; }},
        {"near_plane 9\nfar_plane 0.3", [](Expected& e) { e.light.near_plane = e.light.far_plane = 0.875f; }},
        // Not-a-number and infinite values are not read: the planes stay usable.
        {"near_plane nan", [](Expected&) {}},
        {"far_plane inf", [](Expected&) {}},
        {"far_plane 1e999", [](Expected&) {}},
        {"near_plane", [](Expected&) {}},
        {"dynamic_lighting 1", [](Expected& e) { e.light.dynamic = 1; }},
        {"dynamic_lighting 2", [](Expected& e) { e.light.dynamic = 1; }},
        {"dynamic_lighting 0", [](Expected&) {}},
        {"dynamic_lighting -1", [](Expected&) {}},
        {"dynamic_lighting yes", [](Expected&) {}},
        {"dynamic_lighting", [](Expected&) {}},
        {"dynamic_lighting 99999999999999999999", [](Expected& e) { e.light.dynamic = 1; }},
        {"fog [ 0.1 0.2 0.3 ] 0.01",
         [](Expected& e) {
             // Colour and density change together or not at all: the rows below with a missing or
             // unreadable density expect the fog to stay as it was.
             e.fog_colour[0] = 0.1f, e.fog_colour[1] = 0.2f, e.fog_colour[2] = 0.3f;
             e.fog_density = 0.01f;
         }},
        {"fog [ 0.1 0.2 0.3 ]", [](Expected&) {}}, // no density: nothing changes
        {"fog [ 0.1 0.2 0.3 ] nan", [](Expected&) {}},
        {"  \t sun_color\t [ 0 0 0 ]  ",
         [](Expected& e) { e.light.sun_colour[0] = e.light.sun_colour[1] = e.light.sun_colour[2] = 0; }},
        {"\n\n   \n\t\nnear_plane 0.5\n", [](Expected& e) { e.light.near_plane = 0.5f; }},
        {"near_plane 0.5\r\n", [](Expected& e) { e.light.near_plane = 0.5f; }},
        {"near_plane 0.5\nnear_plane 0.125", [](Expected& e) { e.light.near_plane = 0.125f; }},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's change cannot leak into the next.
        Expected e = expected_after_load();
        c.change(e);
        for (float& f : lighting_fog_colour) // not reset by a load
            f = 1;
        load_text(c.text);
        expect_state(e, std::string("'") + c.text + "'");
    }
}

TEST_F(LightingFile, UnknownKeywordStopsReadingAndKeepsWhatCameBefore)
{
    // Keywords match as whole words and by case: "Fog", the longer "near_plane_x" and the shorter
    // "near" are all unknown. In each row the first line must take effect, and the valid
    // near_plane on the last line must not.
    struct Case {
        const char* text;
        const char* keyword;
    } cases[] = {
        {"ambient [ 0.1 0.2 0.3 ]\nFog [ 0.1 0.2 0.3 ] 0.5\nnear_plane 0.5\n", "Fog"},
        {"ambient [ 0.1 0.2 0.3 ]\nnear_plane_x 0.5\nnear_plane 0.5\n", "near_plane_x"},
        {"ambient [ 0.1 0.2 0.3 ]\nnear 0.5\nnear_plane 0.5\n", "near"},
        {"ambient [ 0.1 0.2 0.3 ]\n[ 1 2 3 ]\nnear_plane 0.5\n", "["},
    };
    for (const Case& c : cases) {
        load_text(c.text);
        expect_vec(lighting.ambient, 0.1f, 0.2f, 0.3f, c.text);
        EXPECT_FLOAT_EQ(lighting.near_plane, 0.25f) << c.text;
        EXPECT_FLOAT_EQ(lighting_fog_density, 0.0f) << c.text;
        EXPECT_EQ(std::string(msg_line(0)),
                  std::string("Error reading lighting: Unknown identifier '") + c.keyword + "'\n")
            << c.text;
        // The end of the load still runs: the sun is made unit.
        expect_unit(lighting.sun, 1, 1, 1, c.text);
    }
}

TEST_F(LightingFile, MalformedArgumentsKeepValuesAndReadingGoesOn)
{
    // Unlike an unknown keyword, a bad argument ends only its own line. In the first one 0.5 is
    // stored, "x" stops the reading, and 0.25 is never reached, which leaves (0.5, 1, 1). The far
    // plane on the last line is still read.
    load_text("sun_color [ 0.5 x 0.25 ]\nambient [ ]\nnear_plane abc\nfar_plane 100\n");
    expect_vec(lighting.sun_colour, 0.5f, 1, 1, "sun colour");
    expect_vec(lighting.ambient, 0.5f, 0.5f, 0.5f, "ambient");
    EXPECT_FLOAT_EQ(lighting.near_plane, 0.25f);
    EXPECT_FLOAT_EQ(lighting.far_plane, 100.0f);
}

TEST_F(LightingFile, FogColourSurvivesALoadWithoutFog)
{
    // The second load has no fog line: the density returns to 0 while the colour stays from the
    // first. With density 0 as the default, the old colour is the only trace of the earlier file.
    load_text("fog [ 0.1 0.2 0.3 ] 0.01\n");
    load_text("near_plane 0.5\n");
    expect_vec(lighting_fog_colour, 0.1f, 0.2f, 0.3f, "fog colour");
    EXPECT_FLOAT_EQ(lighting_fog_density, 0.0f);
}

// Refers to the entry inside the list, so it must be used before the next load empties that list.
// The index has to be below lighting_flares.count.
const LensFlare& flare(int i) { return *(const LensFlare*)dynarray_at(&lighting_flares, i); }

TEST_F(LightingFile, LensFlares)
{
    // Element lines collect until a flare_vector or flare_point line closes them into one flare,
    // which fixes its kind and position. The first two elements go to the directional flare and
    // the next to the first point flare.
    load_text("flare_element [ 0.5 1 ] [ 0.9 0.8 0.7 ] 0.25 ring.png\n"
              "flare_element [ -0.5 0.2 ] [ 1 1 1 ] 2 glow.png\n"
              "flare_vector [ 0 1 0 ]\n"
              "flare_element [ 1 1 ] [ 1 1 1 ] 1 a.png\n"
              "flare_point [ 10 20 30 ]\n"
              "flare_element [ 1 1 ] [ 1 1 1 ] 1\n"    // six fields: ignored
              "flare_element [ 1 1 ] [ 1 1 ] 1 a.png\n" // malformed: ignored
              "flare_point [ 4 5 ]\n"
              "flare_element [ 1 1 ] [ 1 1 1 ] 1 left_open.png\n");
    ASSERT_EQ(lighting_flares.count, 3); // the last element has no closing line
    const LensFlare& a = flare(0);
    EXPECT_EQ(a.kind, FLARE_DIRECTIONAL);
    EXPECT_EQ(a.element_count, 2);
    expect_vec(a.position, 0, 1, 0, "direction");
    EXPECT_FLOAT_EQ(a.placement[0][0], 0.5f);
    EXPECT_FLOAT_EQ(a.placement[0][1], 1.0f);
    expect_vec(a.colour[0], 0.9f, 0.8f, 0.7f, "colour 0");
    EXPECT_FLOAT_EQ(a.size[0], 0.25f);
    EXPECT_FLOAT_EQ(a.placement[1][0], -0.5f);
    EXPECT_FLOAT_EQ(a.size[1], 2.0f);
    // Unused slots keep their defaults.
    expect_vec(a.colour[2], 1, 1, 1, "unused colour");
    EXPECT_FLOAT_EQ(a.size[2], 1.0f);
    EXPECT_FLOAT_EQ(a.strength, 0.0f);
    EXPECT_FLOAT_EQ(a.screen[0], 0.0f);

    const LensFlare& b = flare(1);
    EXPECT_EQ(b.kind, FLARE_POINT);
    // One element, not three: closing a flare starts the next with an empty set.
    EXPECT_EQ(b.element_count, 1);
    expect_vec(b.position, 10, 20, 30, "position");

    // A flare with no elements still closes; unread position components stay 0.
    const LensFlare& c = flare(2);
    EXPECT_EQ(c.kind, FLARE_POINT);
    // Both element lines before this flare were dropped, so it closes with none, and the bad lines
    // did not stop the reading.
    EXPECT_EQ(c.element_count, 0);
    expect_vec(c.position, 4, 5, 0, "partial position");
}

TEST_F(LightingFile, NinthFlareElementIsIgnored)
{
    std::string text;
    // Each element's first placement value is its own index, so the value shows which elements
    // were kept.
    for (int i = 0; i < 9; i++)
        text += "flare_element [ " + std::to_string(i) + " 0 ] [ 1 1 1 ] 1 e.png\n";
    text += "flare_point [ 0 0 0 ]\n";
    load_text(text);
    ASSERT_EQ(lighting_flares.count, 1);
    EXPECT_EQ(flare(0).element_count, 8);
    // Slot 7 holds the eighth element's 7; had the ninth overwritten it, this would be 8.
    EXPECT_FLOAT_EQ(flare(0).placement[7][0], 7.0f);
}

TEST_F(LightingFile, ALoadEmptiesThePreviousFlares)
{
    // Each closing line makes a flare even with no elements before it, so two lines give a count
    // of 2. The next load must then bring it to 0, not add to it.
    load_text("flare_vector [ 0 1 0 ]\nflare_vector [ 1 0 0 ]\n");
    EXPECT_EQ(lighting_flares.count, 2);
    load_text("near_plane 0.5\n");
    EXPECT_EQ(lighting_flares.count, 0);
}

TEST_F(LightingFile, ManyFlaresGrowTheList)
{
    std::string text;
    // The x position carries the index, so finding 39 in the last entry shows that order and
    // contents survived while the list grew.
    for (int i = 0; i < 40; i++)
        text += "flare_point [ " + std::to_string(i) + " 0 0 ]\n";
    load_text(text);
    ASSERT_EQ(lighting_flares.count, 40);
    EXPECT_FLOAT_EQ(flare(39).position[0], 39.0f);
}

}  // namespace
