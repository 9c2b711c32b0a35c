// Statues: the grid, the "statues" file as outside input, saving, viewer-facing statues;
// under Xvfb the detail distance and the face-viewer turn of the drawing.
#include "race/statue.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/gl_fixture.h"
#include "engine/mem.h"
#include "engine/model.h"
#include "engine/stream.h"
#include "race/race_data.h"
#include "race/render_detail.h"
#include "race/render_world.h"
#include "race/track.h"
#include "riders/shape.h"
#include "support/flat_terrain.h"
#include "support/shader_session.h"
#include "support/temp_dir.h"
#include "terrain/terrain.h"

namespace {

// A flat 9 x 9 field of the given extent at height 2 stands in for a loaded track.
struct StatueFixture : ::testing::Test {
    FlatTerrain ground;
    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        std::filesystem::create_directories(race_test_home());
        field(512);
    }
    // The extent is split into 8 squares a side, so 512 ft gives squares of 64 ft. The ground lies
    // at height 2, which shows up in a statue's y as 2 plus its offset.
    void field(float extent) { flat_terrain_lay(&ground, terrain, 2, extent / 8, 2.0f); }
    void TearDown() override
    {
        statue_grid_free();
        statue_free_all();
        flat_terrain_lift(&ground);
    }
    // Writes the text into the home folder and returns the full path, so that the loaders are
    // given a plain path and not an "@" name.
    std::string file(const std::string& name, const std::string& text)
    {
        std::string path = race_test_home() + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Copies the statue indices listed in one grid cell. The 8 x 8 cells are stored row by row,
    // with x choosing the column and z the row: row 3, column 4 is cell 28.
    std::vector<int> cell(int row, int column)
    {
        int k = row * 8 + column;
        return std::vector<int>(statue_grid_cells[k], statue_grid_cells[k] + statue_grid_counts[k]);
    }
    // Recent message lines joined.
    std::string messages()
    {
        // Looks back over 16 lines, age 0 being the latest. An age that has no line gives null and
        // is passed over.
        std::string all;
        for (int age = 0; age < 16; age++)
            if (const char* line = msg_line(age))
                all += std::string(line) + "\n";
        return all;
    }
};

TEST_F(StatueFixture, GridCellsFollowTheShapeRadius)
{
    // A shape of one sphere of radius 29 at the origin: bounding radius 29 ... 30 ft.
    std::string shape = file("r30.shp", "1\n0 0 0 30 0.5 20000 1000\n");
    // This statue reaches about 30 ft to each side of 256, from 226 to 286. That crosses the
    // border between column 3 (192 to 256) and column 4 (256 to 320), and likewise for the rows,
    // so it belongs in four cells.
    int centre = statue_create(256, 0, 256, 0, nullptr, nullptr, shape.c_str());
    // A tenth of a foot inside the corner of the field, so its radius sticks out past the edge.
    // The cell range has to be cut off at the border, or it would index outside the 8 x 8 grid.
    int edge = statue_create(511.9f, 0, 0.1f, 0, nullptr, nullptr, "@tyres.shp");
    int half = statue_create(256, 0, 40, 0, nullptr, nullptr, "@tyres.shp");
    int bare = statue_create(300, 0, 300, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(statue_count, 4);
    statue_grid_build();
    // Columns 3-4 and rows 3-4 only, for the 30 ft statue in the middle of 512 ft.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            // A statue's index may stand in several cells. Within one cell the indices ascend.
            std::vector<int> list = cell(r, c);
            bool has = std::find(list.begin(), list.end(), centre) != list.end();
            EXPECT_EQ(has, r >= 3 && r <= 4 && c >= 3 && c <= 4) << r << "," << c;
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
            EXPECT_EQ(std::count(list.begin(), list.end(), bare), 0) << "a statue without shape is not entered";
        }
    EXPECT_EQ(cell(0, 7), (std::vector<int>{edge})) << "the corner lands in the border cell";
    EXPECT_EQ(cell(0, 4), (std::vector<int>{half})) << "x = E/2 is column 4";
    // Standing on the ground: y = ground + offset.
    EXPECT_FLOAT_EQ(statues[bare].position[1], 2.0f);
}

// The yaw carries two meanings. A value of 4 is the power of two of a distance, 2^4 = 16 ft,
// beyond which the statue turns to the viewer, and its rotation starts as identity. A value of 1
// is a plain angle and leaves the distance at 0.
TEST_F(StatueFixture, ViewerFacingYaw)
{
    int i = statue_create(100, 1.5f, 100, 4.0f, nullptr, nullptr, "@tyres.shp");
    EXPECT_FLOAT_EQ(statues[i].face_viewer_distance, 16.0f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++)
        EXPECT_FLOAT_EQ(statues[i].rotation[k], identity[k]);
    EXPECT_FLOAT_EQ(statues[i].position[1], 3.5f);
    int j = statue_create(100, 0, 100, 1.0f, nullptr, nullptr, "@tyres.shp");
    EXPECT_EQ(statues[j].face_viewer_distance, 0.0f);
}

TEST_F(StatueFixture, HostileStatuesFileSkipsBadItemsAndKeepsTheRest)
{
    struct Case {
        const char* line;
        bool kept;
        const char* message; // part of the posted text, or none
    } cases[] = {
        {"[ 10 0 10 ] 0 null null @tyres.shp", true, nullptr},
        // The reader turns an overlong exponent into an infinity.
        {"[ 1e99999 0 10 ] 0 null null @tyres.shp", false, "bad position"},
        {"[ 10 -1e99999 10 ] 0 null null @tyres.shp", false, "bad position"},
        {"[ 10 0 10 ] 1e99999 null null @tyres.shp", false, "bad position"},
        {"[ 10 0 10 ] 0 null null @../../etc/passwd", false, "refused"},
        {"[ 10 0 10 ] 0 ../x.vx null @tyres.shp", false, "refused"},
        {"[ 10 0 10 ] 0 /etc/x.vx null @tyres.shp", false, "refused"},
        {"[ 10 0 10 ] 0 @nothere.vx null @nothere.shp", false, "skipped"},
        // Neither a model nor a shape loads: nothing to draw or hit.
        {"[ 10 0 10 ] 0 null null @nothere.shp", false, "skipped"},
        {"[ 20 0 20 ] 0 @nothere.vx null @tyres.shp", true, "missing model"},
    };
    // The line under test is followed by a good hay bale line, so the result is 2 when the line is
    // kept and 1 when it is skipped. The hay bale being last shows that one bad item does not stop
    // the reading.
    for (const Case& c : cases) {
        statue_free_all();
        msg_post("-");
        std::string path = file("statues", std::string(c.line) + "\n[ 30 0 30 ] 0 null null @haybale.shp\n");
        int created = statue_load(path.c_str());
        EXPECT_EQ(created, c.kept ? 2 : 1) << c.line;
        ASSERT_GE(statue_count, 1);
        EXPECT_STREQ(statues[statue_count - 1].shape_name, "@haybale.shp") << "reading goes on after " << c.line;
        if (c.message) {
            EXPECT_NE(messages().find(c.message), std::string::npos) << c.line << "\n" << messages();
        }
    }
    // An item that does not match (too few names, "nan") ends the list there.
    for (const char* bad : {"[ 2 0 2 ] 0 null\n", "[ nan 0 2 ] 0 null null @tyres.shp\n"}) {
        // Here the third line is good but is not reached, because the reader cannot tell where the
        // next item begins after a mismatch. An overlong exponent is different: it still reads as
        // a number, so that item is complete and can be skipped by itself.
        statue_free_all();
        std::string path = file("statues", std::string("[ 1 0 1 ] 0 null null @tyres.shp\n") + bad +
                                               "[ 3 0 3 ] 0 null null @tyres.shp\n");
        EXPECT_EQ(statue_load(path.c_str()), 1) << bad;
    }
}

TEST_F(StatueFixture, HugeCountStopsAtTheLimit)
{
    std::string text;
    for (int i = 0; i < STATUE_MAX + 10; i++)
        text += "[ 5 0 5 ] 0 null null @tyres.shp\n";
    std::string path = file("statues", text);
    EXPECT_EQ(statue_load(path.c_str()), STATUE_MAX);
    EXPECT_EQ(statue_count, STATUE_MAX);
    // On a full list statue_create returns the last valid index and not an error value, so the
    // result can still index statues but does not name a new one.
    EXPECT_EQ(statue_create(1, 0, 1, 0, nullptr, nullptr, nullptr), STATUE_MAX - 1);
    EXPECT_NE(messages().find("the rest are left out"), std::string::npos);
}

TEST_F(StatueFixture, SavingWritesOnlyTheOwnStatuesAndReadsBack)
{
    statue_create(1, 0, 2, -1.5f, nullptr, nullptr, "@startgate.shp"); // a start gate
    // Statues before this index belong to the start gates. Loading the timing gates creates those
    // again, so saving them here as well would double them.
    int first_own = statue_count;
    statue_create(10.5f, 0.25f, 20, 0.5f, "@haybale.vx", "@haybale.ppm", "@haybale.shp");
    statue_create(30, 0, 40, -7.0f, nullptr, nullptr, "@tree.shp");
    std::string path = race_test_home() + "saved_statues";
    ASSERT_EQ(statue_save_to(path.c_str(), first_own), 1);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The height is written as the offset from the ground, 0.25, although the statue stands at 2 +
    // 0.25. Writing the position itself would raise the statue by the ground height at each save
    // and load. Missing names are written as "null" to keep the item at three names.
    EXPECT_EQ(text.str(), "[10.500000 0.250000 20.000000] 0.500000 @haybale.vx @haybale.ppm @haybale.shp\n"
                          "[30.000000 0.000000 40.000000] -7.000000 null null @tree.shp\n");
    statue_free_all();
    EXPECT_EQ(statue_load(path.c_str()), 2);
    // The yaw comes back as written, not wrapped into one turn.
    EXPECT_FLOAT_EQ(statues[1].yaw, -7.0f);
    EXPECT_EQ(statues[1].model_name, nullptr);
    // Standing upright: the yaw alone turns it.
    EXPECT_NEAR(statues[1].rotation[4], 1.0f, 1e-6);
}

// A ".." is refused where it is a whole path component, as in "a/../b.png", while "a..b.png" is an
// ordinary name. Names starting from a root or a drive are refused too, and a leading "@" does not
// excuse what follows it.
TEST(StatueNames, CompanionNamesAndSafety)
{
    struct Case {
        const char* name;
        int safe;
    } cases[] = {{"@rock.png", 1}, {"rock.png", 1}, {"@tracks/a/rock.png", 1}, {"@../rock.png", 0},
                 {"a/../b.png", 0}, {"..", 0}, {"/abs.png", 0}, {"c:\\x.png", 0}, {"a..b.png", 1}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(statue_name_safe(c.name), c.safe) << c.name;
}

// ---------------------------------------------------------------------------
// Drawing (Xvfb)

struct StatueDraw : GlContextTest {
    FlatTerrain ground;
    void SetUp() override
    {
        GlContextTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be asked for here before anything that needs the GL context.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(race_test_folders_set);
        flat_terrain_lay(&ground, terrain, 2, 1000, 0.0f);
    }
    void TearDown() override
    {
        // The statues go before the base class tears down its context. The detail level is a
        // global that the test changes, so it is put back here even when an assertion ended the
        // test early.
        statue_free_all();
        flat_terrain_lift(&ground);
        statue_geometric_detail = 20;
        GlContextTest::TearDown();
    }
};

TEST_F(StatueDraw, DetailDistanceAndFacingTheViewer)
{
    int i = statue_create(0, 0, 0, 0, "@haybale.vx", "@haybale.ppm", nullptr);
    ASSERT_TRUE(statues[i].model);
    const float far_camera[3] = {2001, 0, 0};
    // The limit grows with the square of the detail: 20 x 10 x 10 = 2000 ft. The cameras stand 1
    // ft on either side of it, and statue_draw returns 1 when it drew.
    statue_geometric_detail = 10;
    EXPECT_EQ(statue_draw(&statues[i], far_camera, 0), 0) << "beyond 20 * 10^2 ft";
    const float near_camera[3] = {1999, 0, 0};
    EXPECT_EQ(statue_draw(&statues[i], near_camera, 0), 1);
    statue_geometric_detail = 11;
    EXPECT_EQ(statue_draw(&statues[i], far_camera, 0), 1) << "no limit above 10";

    // Face-viewer distance 50 (yaw log2 50): its own rotation within 50 ft, turned beyond.
    int j = statue_create(0, 0, 0, std::log2(50.0f), "@haybale.vx", "@haybale.ppm", nullptr);
    Statue* s = &statues[j];
    float before[9];
    std::copy(s->rotation, s->rotation + 9, before);
    const float close[3] = {0, 0, 40};
    statue_draw(s, close, 0);
    // At 40 ft the camera is inside the 50 ft distance, so drawing leaves the rotation untouched.
    EXPECT_TRUE(std::equal(before, before + 9, s->rotation));
    // About 61 ft away and 10 ft up. The turn is about the vertical axis alone, so the camera's
    // height does not tilt the statue. The matrix is stored row by row, which puts the z column at
    // indices 2, 5 and 8.
    const float away[3] = {60, 10, 0}; // along +x: the model's +z turns to +x
    statue_draw(s, away, 0);
    EXPECT_NEAR(s->rotation[2], 1, 1e-6);  // z column, x component
    EXPECT_NEAR(s->rotation[8], 0, 1e-6);
    EXPECT_NEAR(s->rotation[4], 1, 1e-6);  // upright
    EXPECT_NEAR(s->rotation[6], -1, 1e-6); // x column = up x z = (0, 0, -1)
    // Having turned, it keeps the turned rotation when the camera comes close again.
    statue_draw(s, close, 0);
    EXPECT_NEAR(s->rotation[2], 1, 1e-6);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(StatueDraw, NormalAndSpecularMapNames)
{
    // Companions are looked up beside the names, relative to the working folder here.
    TempDir folder("kestrel_statue_maps_");
    ASSERT_FALSE(folder.path.empty());
    // With a null buffer getcwd allocates the string, hence the free at the end. The test has to
    // leave the folder again before TempDir goes out of scope.
    char* saved = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    // Writes a 2 x 2 grey image: 4 pixels of 3 bytes are the 12 bytes. The content is PPM whatever
    // the name's tail says.
    auto write = [](const char* name) {
        std::ofstream(name, std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, '\x80');
    };
    write("rock_norm.ppm");
    write("pole_norm-repeat.ppm");
    write("crate_spec.png");
    // The kind goes after the stem and before "-repeat", so "pole-repeat.png" asks for
    // pole_norm-repeat. When the texture's own name gives nothing, the model's name is tried, as
    // for plain.png with crate.vx. A texture name without a tail ends the search before that.
    struct Case {
        const char* texture;
        const char* model;
        const char* kind;
        bool found;
    } cases[] = {
        {"rock.png", nullptr, "_norm", true},          // rock_norm.seq, .png, then .ppm
        {"rock.png", nullptr, "_spec", false},
        {"pole-repeat.png", nullptr, "_norm", true},   // pole_norm-repeat.ppm
        {"pole.png", nullptr, "_norm", false},         // not a repeating name: pole_norm.*
        {"plain.png", "crate.vx", "_spec", true},      // the model's crate_spec.png
        {"notail", "crate.vx", "_spec", false},        // no tail: no map at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(statue_find_map(c.texture, c.model, c.kind) != 0, c.found) << c.texture << " " << c.kind;
    EXPECT_EQ(chdir(saved), 0);
    free(saved);
}

// Every shipped statue texture has its normal and specular maps, found when shader
// programs are in use, and the statues are lit through them.
TEST_F(StatueDraw, ShippedStatuesAreLitThroughTheirMaps)
{
    const int saved_use = game_render_detail.shader_use;
    ShaderSession shaders;
    ASSERT_EQ(shaders.built, 1);
    // Has to be set before the statues are created, because the maps are looked up at creation.
    game_render_detail.shader_use = 1;
    for (const char* name : {"haybale", "tyres", "banner", "startgate", "tree", "rock"}) {
        std::string model = std::string("@") + name + ".vx", texture = std::string("@") + name + ".ppm";
        int i = statue_create(0, 0, 0, 0, model.c_str(), texture.c_str(), nullptr);
        ASSERT_TRUE(statues[i].model) << name;
        EXPECT_NE(statues[i].normal_map, 0u) << name;
        EXPECT_NE(statues[i].specular_map, 0u) << name;
        if (i > 0)
            statues[i].model = nullptr;  // only the first is drawn below
    }
    // The hay bale from 8 ft off, lit from the camera's side.
    const float camera[3] = {0, 2, -8};
    auto draw = [&camera]() {
        render_set_projection(64, 64, 60);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The GL camera looks along -z. Half a turn about y makes it look along +z, from z = -8
        // towards the bale at the origin.
        glRotatef(180, 0, 1, 0);
        glTranslatef(-camera[0], -camera[1], -camera[2]);
        float light[4] = {0.3f, 1, -1, 0}, white[4] = {1, 1, 1, 1};
        // GL transforms a light position by the current modelview matrix, so setting it after the
        // camera makes it a world direction. The last component 0 means a direction: from above
        // and from -z, where the camera stands.
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glFogf(GL_FOG_DENSITY, 0.0f);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        statue_draw_all(camera);
        std::vector<unsigned char> pixels(64 * 64 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    std::vector<unsigned char> lit = draw();
    Statue* hay = &statues[0];
    uint32_t normal = hay->normal_map, specular = hay->specular_map;
    // Draws the same bale once more with its maps switched off, so that a difference between the
    // two pictures can come from the maps alone. They are put back afterwards.
    hay->normal_map = hay->specular_map = 0;
    std::vector<unsigned char> plain = draw();
    hay->normal_map = normal;
    hay->specular_map = specular;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    game_render_detail.shader_use = saved_use;
    int drawn = 0, changed = 0;
    for (int i = 0; i < 64 * 64; i++) {
        const unsigned char* a = &lit[i * 3];
        // Pure blue is the clear colour, so any other pixel belongs to the bale.
        drawn += !(a[0] == 0 && a[1] == 0 && a[2] == 255);
        int d = 0;
        for (int c = 0; c < 3; c++)
            d += std::abs(lit[i * 3 + c] - plain[i * 3 + c]);
        // The three channel differences are added up, and a sum of 6 or less is ignored as
        // rounding. More than a tenth of the bale's pixels must differ by more than that.
        changed += d > 6;
    }
    EXPECT_GT(drawn, 100);
    EXPECT_GT(changed, drawn / 10) << changed << " of " << drawn << " drawn";
}

} // namespace
