// Ground texture methods 2 (copy from the frame buffer) and 3 (framebuffer object) compose
// the same picture as the software method, decals included; without framebuffer objects a
// request for method 3 falls back to the software method.
#include <GL/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/gl_fixture.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"
#include "terrain/track_fixture.h"

namespace {

// A level 7 track (spacing 2 ft) whose two tile types are solid colours in an 8-tile
// checkerboard, shading rising along x, and one light decal of 40 ft at (100, 60).
struct GroundMethods : GlContextTest {
    std::string dir;
    char* saved_cwd = nullptr;
    TerrainSettings saved = terrain_settings;
    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gl_init_extensions();
        dir = fixture_temp_dir("ground_methods");
        saved_cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        auto solid = [](int side, int r, int g, int b) {
            std::string s = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
            for (int i = 0; i < side * side; i++)
                s += std::string{(char)r, (char)g, (char)b};
            return s;
        };
        // Names from track files resolve through the search folders only: the images go to
        // the home folder (an exact '@' path there is found even after the index was built).
        const char* data_home = getenv("XDG_DATA_HOME");
        ASSERT_NE(data_home, nullptr);
        std::string home = std::string(data_home) + "/Kestrel/";
        support_write_file(home + "gm_a.ppm", solid(8, 180, 120, 60));
        support_write_file(home + "gm_b.ppm", solid(8, 60, 140, 40));
        support_write_file(home + "gm_d.ppm", solid(8, 250, 250, 240));
        std::vector<uint16_t> samples(257 * 257, 0);
        TrackFiles files = fixture_track(samples, 0.0f, 1.0f);
        files.shading.clear();
        std::string shading = "P6\n257 257\n255\n";
        for (int z = 0; z < 257; z++)
            for (int x = 0; x < 257; x++)
                shading += std::string(3, (char)(90 + x / 4));
        files.shadingx2 = shading;
        files.tileinfo = "texture @gm_a.ppm\naddtile\ntexture @gm_b.ppm\naddtile\n";
        files.tilemap.clear();
        for (int z = 0; z < 128; z++)
            for (int x = 0; x < 128; x++)
                files.tilemap += (char)(((x / 8) ^ (z / 8)) & 1);
        fixture_write_track(dir + "/track", files);
        support_write_file(dir + "/track/decals", "[ 100 60 ] 0 40 1 @gm_d.ppm\n");
        terrain_settings.ground_texture_size = 64;
        terrain_settings.ground_mipmaps = 0;
    }
    void TearDown() override
    {
        terrain_settings = saved;
        if (saved_cwd) {
            EXPECT_EQ(chdir(saved_cwd), 0);
            free(saved_cwd);
        }
        GlContextTest::TearDown();
    }
    // Loads the track with a method, composes block 0 and reads its texture back.
    std::vector<unsigned char> compose(int requested, int* method)
    {
        Terrain* t = fixture_terrain();
        std::vector<unsigned char> rgb;
        if (terrain_load(t, (dir + "/track").c_str(), requested)) {
            *method = t->method;
            EXPECT_EQ(t->block_size, 64);
            ground_compose(t, t->block_textures[0], 0, 0, 64);
            EXPECT_EQ(t->ground_tiles_composed, 64 * 64 + 1) << "the tiles and the one decal";
            rgb.assign(64 * 64 * 3, 0);
            glBindTexture(GL_TEXTURE_2D, t->block_textures[0]);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            terrain_free(t);
        }
        free(t);
        return rgb;
    }
};

TEST_F(GroundMethods, CardMethodsMatchTheSoftwareComposition)
{
    int method = 0;
    std::vector<unsigned char> software = compose(1, &method);
    ASSERT_EQ(method, 1);
    ASSERT_EQ(software.size(), 64u * 64 * 3);
    // The decal (40 ft = 10 texels at 4 ft a texel) at texel (25, 15), shaded by the samples
    // at x = 100 ft (sample 50): 250 * (90 + 12) / 128.
    const unsigned char* decal = &software[(15 * 64 + 25) * 3];
    EXPECT_NEAR(decal[0], 250 * 102 / 128, 2);
    EXPECT_NEAR(decal[2], 240 * 102 / 128, 2);
    // Tile a, unshaded by the decal, at texel (2, 2): 180 * (90 + 1) / 128.
    EXPECT_NEAR(software[(2 * 64 + 2) * 3], 180 * 91 / 128, 2);
    for (int requested : {2, 3}) {
        std::vector<unsigned char> card = compose(requested, &method);
        ASSERT_EQ(method, requested);
        ASSERT_EQ(card.size(), software.size());
        int off = 0, worst = 0;
        for (size_t k = 0; k < card.size(); k++) {
            int d = std::abs(card[k] - software[k]);
            worst = d > worst ? d : worst;
            off += d > 3;
        }
        // Edges of the decal may land a texel apart; everything else within a few units.
        EXPECT_LT(off, 64 * 3) << "method " << requested << ", worst difference " << worst;
        EXPECT_NEAR(card[(15 * 64 + 25) * 3], decal[0], 3) << "method " << requested;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GroundMethods, WithoutFramebufferObjectsMethodThreeFallsBack)
{
    std::string extensions = gl_caps.extensions;
    size_t at = extensions.find("GL_EXT_framebuffer_object");
    ASSERT_NE(at, std::string::npos) << "llvmpipe offers framebuffer objects";
    extensions.erase(at, strlen("GL_EXT_framebuffer_object"));
    gl_init_extensions_from(gl_caps.vendor, gl_caps.renderer, gl_caps.version, extensions.c_str());
    int method = 0;
    std::vector<unsigned char> rgb = compose(3, &method);
    EXPECT_EQ(method, 1);
    EXPECT_FALSE(rgb.empty());
    gl_init_extensions();
    compose(3, &method);
    EXPECT_EQ(method, 3);
}

} // namespace

// Normal-mapped ground: asked for by the detail and allowed by the track's dynamic light,
// on the card methods only; its blocks carry normal and specular textures and compose.
TEST_F(GroundMethods, NormalShadingNeedsDynamicLightAndACardMethod)
{
    struct Case {
        int requested, normal_shading, dynamic_lighting;
        bool mapped;
    };
    const Case cases[] = {
        {2, 1, 1, true}, {3, 1, 1, true}, {1, 1, 1, false}, {2, 0, 1, false}, {2, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.requested << " shading " << c.normal_shading << " light "
                                        << c.dynamic_lighting);
        terrain_settings.normal_shading = c.normal_shading;
        terrain_settings.dynamic_lighting = c.dynamic_lighting;
        Terrain* t = fixture_terrain();
        ASSERT_EQ(terrain_load(t, (dir + "/track").c_str(), c.requested), 1);
        EXPECT_EQ(t->normal_mapped, c.mapped);
        EXPECT_EQ(t->block_normals != nullptr, c.mapped);
        EXPECT_EQ(t->block_speculars != nullptr, c.mapped);
        ground_compose(t, t->block_textures[0], 0, 0, 64);
        if (c.mapped) {
            GLint width = 0;
            glBindTexture(GL_TEXTURE_2D, t->block_normals[0]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_GT(width, 0) << "the block's normal texture exists";
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        terrain_free(t);
        free(t);
    }
}
