// The built game data read back through the game's own readers, as start-up finds it.
#include "engine/file.h"
#include "engine/image.h"
#include "engine/model.h"
#include "engine/stream.h"
#include "riders/bike_model.h"
#include "riders/shape.h"
#include "support/temp_dir.h"
#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Before the first stream open: an empty home folder, and the build folder (where the
// base archive is written) in place of the program's own folder.
struct GameDataFolders {
    GameDataFolders()
    {
        setenv("XDG_DATA_HOME", support_process_temp_dir("kestrel_gamedata_home_").c_str(), 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
    }
};
GameDataFolders folders;

}  // namespace

TEST(GameData, PassesTheBaseArchiveCheck)
{
    EXPECT_EQ(file_find_game_data(), 1);
}

TEST(GameData, TracksLoadThroughTheTerrainReader)
{
    struct Case {
        const char* folder;
        int level;
    } cases[] = {{"@rabbithill", 9}, {"@testflat", 7}};
    for (const Case& c : cases) {
        ASSERT_EQ(terrain_load(terrain, c.folder, 1), 1) << c.folder;
        EXPECT_EQ(terrain->level, c.level) << c.folder;
        EXPECT_EQ(terrain->size, 2 * (1 << c.level) + 1) << c.folder;
        EXPECT_GE(terrain->tile_count, 2) << c.folder << ": dirt and grass";
        EXPECT_NE(terrain->friction_values[0][0], terrain->friction_values[1][0]) << c.folder;
        EXPECT_LT(terrain->min_height, terrain->max_height + 1e-6f) << c.folder;
        terrain_free(terrain);
    }
}

TEST(GameData, BikeShapesLoadThroughTheShapeReader)
{
    for (const char* name : {"@generic_frame.shp", "@generic_fork_upper.shp", "@generic_fork_lower.shp",
                             "@generic_swingarm.shp", "@front_wheel.shp", "@rear_wheel.shp",
                             "@generic_rider.shp", "@startgate.shp"}) {
        const Shape* s = shape_load(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_GT(shape_get_radius(s), 0.0f) << name;
    }
}

// The glyph sheets are found under the '@' names the font loader asks for, as PNGs.
TEST(GameData, FontSheetsAreServedByTheirAtNames)
{
    for (const char* name : {"@font.png", "@numbers.png", "@numbers-condensed.png"}) {
        Stream* s = stream_open(name, "rb");
        ASSERT_NE(s, nullptr) << name;
        unsigned char signature[8] = {};
        for (unsigned char& c : signature)
            c = (unsigned char)stream_getc(s);
        stream_close(s);
        EXPECT_EQ(signature[1], 'P') << name;
        EXPECT_EQ(signature[2], 'N') << name;
        EXPECT_EQ(signature[3], 'G') << name;
    }
}

// Every model a catalogue row names reads through the model reader (without OpenGL).
TEST(GameData, CatalogueModelsReadThroughTheModelReader)
{
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeModel* m = bike_model_get(i);
        for (const char* name : {m->frame_model, m->steering_model, m->fork_lower_model, m->swingarm_model,
                                 m->side_plates_model, m->front_plate_model, m->front_wheel_model,
                                 m->rear_wheel_model, m->head_model, m->body_model, m->body_fp_model,
                                 m->rider_plate_model}) {
            Stream* s = stream_open(name, "rb");
            ASSERT_NE(s, nullptr) << m->name << ": " << name;
            Model* model = model_parse(s, name);
            stream_close(s);
            ASSERT_NE(model, nullptr) << m->name << ": " << name;
            EXPECT_GT(model->triangle_count, 0) << name;
            model_free(model);
        }
    }
    Stream* s = stream_open("@startgate.vx", "rb");
    ASSERT_NE(s, nullptr);
    Model* gate = model_parse(s, "@startgate.vx");
    stream_close(s);
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(gate->next_part, nullptr) << "plate and hinge";
    model_free(gate);
}

// The ground tiles must carry visible grain: their brightness spreads over a good part of
// the range (flat noise gave about 3 % of it), and the two types differ in hue.
TEST(GameData, GroundTilesHaveContrast)
{
    struct Case {
        const char* name;
        bool green;
    } cases[] = {{"@dirt.png", false}, {"@grass.png", true}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        unsigned char* rgba = image_read_rgba(c.name, &w, &h);
        ASSERT_NE(rgba, nullptr) << c.name;
        ASSERT_EQ(w, 128) << c.name;
        double sum = 0, sum2 = 0, red = 0, green = 0;
        for (int p = 0; p < w * h; p++) {
            const unsigned char* q = rgba + 4 * p;
            double grey = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
            sum += grey;
            sum2 += grey * grey;
            red += q[0];
            green += q[1];
        }
        free(rgba);
        double n = (double)w * h, mean = sum / n;
        double deviation = std::sqrt(sum2 / n - mean * mean);
        EXPECT_GT(deviation, 0.07 * 255) << c.name;
        EXPECT_EQ(green > red, c.green) << c.name;
    }
}

// The HUD pictures decode through the image reader at the sizes the HUD lays out, and the
// dial is see-through outside its rim while its face is opaque.
TEST(GameData, HudPicturesDecode)
{
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{"@tach.png", 128, 128}, {"@shifter.png", 128, 128}, {"@pitboard.png", 128, 128}, {"@title.ppm", 256, 256}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        unsigned char* pixels = nullptr;
        std::string name = c.name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ppm") == 0) {
            Stream* s = stream_open(c.name, "rb");
            ASSERT_NE(s, nullptr) << c.name;
            pixels = image_read_rgb(s, &w, &h);
            stream_close(s);
        } else {
            pixels = image_read_rgba(c.name, &w, &h);
        }
        ASSERT_NE(pixels, nullptr) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        if (name == "@tach.png") {
            EXPECT_EQ(pixels[3], 0) << "the corner outside the dial is not clear";
            EXPECT_GT(pixels[(64 * 128 + 40) * 4 + 3], 200) << "the dial's face is not opaque";
        }
        free(pixels);
    }
}
