// The editor's files through '@' paths into a fresh home folder: "edinfo" round trip, and
// "track.pov" rendered by the real POV-Ray inside a small scene of our own.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/editor_file.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/race_data.h"
#include "support/file_io.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

namespace {

// Saves editor data into a test home folder and judges the files by their text or by a rendered
// picture. The fixture points the global game_track_folder and the terrain's own folder at the
// same "edtest", lays a hilly field and starts the editor on it, so setup must precede a save. One
// test writes gradients as text and has editor_init read them back; the other saves the terrain,
// exports a scene that refers to it, runs povray through the shell and measures the PNG.
struct EditorFiles : ::testing::Test {
    Terrain* t = nullptr;
    FlatTerrain field;
    const char* saved_folder = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        saved_folder = game_track_folder;
        game_track_folder = "edtest";
        t = flat_terrain_record();
        flat_terrain_lay(&field, t, 7, 2, 0.0f, FLAT_SHADING | FLAT_TILES);
        // Must name the same folder as game_track_folder above, since folder() looks for the saved
        // files in that one place.
        snprintf(t->folder, sizeof t->folder, "@edtest");
        // Rolling hills, so that a save has more than one height to write.
        for (int z = 0; z < t->size; z++)
            for (int x = 0; x < t->size; x++)
                field.heights[x + t->size * z] = 20 * std::sin(x * 0.05f) * std::cos(z * 0.04f);
        t->tile_count = 1;
        widget_view.width = widget_view.height = 512;
        editor_init(nullptr, t);
    }
    void TearDown() override
    {
        // Torn down in reverse order of setup: the editor first, then the field laid into the
        // record, then the record itself.
        editor_free();
        flat_terrain_lift(&field);
        free(t);
        game_track_folder = saved_folder;
    }
    std::string folder() const { return race_test_home() + "edtest/"; }
};

TEST_F(EditorFiles, EdinfoRoundTripsThroughTheHomeFolder)
{
    editor_save_edinfo();
    EXPECT_EQ(support_read_file(folder() + "edinfo"), ""); // no gradients: an empty file
    // A new gradient becomes the selected one and starts with two points of height 0, at 0 and 50
    // ft, so the point added at 60 ft is its third.
    editor_new_gradient();
    EditorGradient* g = editor_gradient_selected();
    editor_gradient_add_point(g, 60, 4.5f, 1);
    editor_new_gradient();
    editor_save_edinfo();
    std::string text = support_read_file(folder() + "edinfo");
    EXPECT_EQ(text, "add_gradient 256.000000 256.000000 306.000000 256.000000\n"
                    "add_point 0 0.000000 0.000000\n"
                    "add_point 0 50.000000 0.000000\n"
                    "add_point 1 60.000000 4.500000\n"
                    "add_gradient 256.000000 256.000000 306.000000 256.000000\n"
                    "add_point 0 0.000000 0.000000\n"
                    "add_point 0 50.000000 0.000000\n");
    editor_init(nullptr, t); // reads it back
    ASSERT_EQ(editor.gradients.count, 2);
    EXPECT_EQ(editor.selected_gradient, 1);
    const EditorGradient* first = (const EditorGradient*)dynarray_at(&editor.gradients, 0);
    ASSERT_EQ(first->points.count, 3);
    EXPECT_EQ(*editor_gradient_type(first, 2), 1);
    EXPECT_FLOAT_EQ(editor_gradient_point(first, 2)[1], 4.5f);
}

// Mean and spread of the green channel of an 8-bit RGB(A) PNG.
bool png_stats(const std::string& path, double* mean, double* spread)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set between the two read calls: libpng converts to this format, and PNG_IMAGE_SIZE depends
    // on it, so the buffer holds three bytes per pixel even for a file with alpha.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return false;
    // Spread is the standard deviation, the root of the mean square minus the squared mean: values
    // 0 and 100 give sqrt(5000 - 2500) = 50.
    double sum = 0, sum2 = 0;
    size_t n = pixels.size() / 3;
    for (size_t i = 0; i < n; i++) {
        double v = pixels[3 * i + 1];
        sum += v;
        sum2 += v * v;
    }
    *mean = sum / n;
    *spread = std::sqrt(sum2 / n - *mean * *mean);
    return true;
}

TEST_F(EditorFiles, ExportedSceneRendersTheGroundInPovRay)
{
    if (system("command -v povray >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "povray is not installed (scripts/setup.sh installs it)";
    billboard_free_all();
    billboard_create(256, 0, 256, 10, 0.5f, "@textures/flag.png");
    ASSERT_EQ(terrain_save(t), 1);
    editor_export_pov();
    std::string pov = support_read_file(folder() + "track.pov");
    EXPECT_NE(pov.find("object {\n\t_flag()\n\ttranslate <256.000000,"), std::string::npos) << pov;
    EXPECT_NE(pov.find("#declare ground = height_field {\n\tpng \"terrain.png\"\n"), std::string::npos);

    // The scene's author supplies the camera, the light and the billboard macros.
    std::ofstream scene(folder() + "scene.pov");
    // The macro has to stand before the #include, because track.pov calls _flag() while it is
    // being parsed.
    scene << "#macro _flag() sphere { <0, 5, 0>, 5 pigment { rgb <1, 0, 0> } } #end\n"
             "#include \"track.pov\"\n"
             "camera { location <256, 300, -200> look_at <256, 0, 256> }\n"
             "light_source { <0, 1000, -500> rgb 1 }\n"
             "object { ground pigment { rgb <0.3, 0.8, 0.3> } }\n"
             "object { billboards }\n"
             "background { rgb 0 }\n";
    scene.close();
    std::string log = folder() + "povray.log";
    // Runs inside the folder because the scene names track.pov, and that names terrain.png, by
    // relative path.
    std::string command = "cd '" + folder() + "' && povray +Iscene.pov +Oscene.png +W96 +H72 -D -V +FN >'" + log +
                          "' 2>&1";
    int status = system(command.c_str());
    std::string output = support_read_file(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output.find("Parse Error"), std::string::npos) << output;
    double mean = 0, spread = 0;
    ASSERT_TRUE(png_stats(folder() + "scene.png", &mean, &spread));
    // Green comes from the ground's pigment alone: the sphere is pure red and the background
    // black, so a picture without ground would have a mean near 0.
    EXPECT_GT(mean, 30) << "the picture is blank";
    EXPECT_GT(spread, 5) << "the ground shows no relief";
    billboard_free_all();
}

} // namespace
