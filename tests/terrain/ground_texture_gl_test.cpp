// Software composition uploads its texture and, when asked, each mip level averaged
// from the one before.
#include <GL/gl.h>

#include <cstdlib>
#include <vector>

#include "engine/gl_fixture.h"
#include "support/flat_terrain.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

namespace {

// Composes a small checkerboard of tiles in software into a real texture and reads the levels back
// to check both the upload and the averaging. The tiles are single-pixel images, so each expected
// texel is a plain colour or a mean of the two. The texture's storage must exist at all levels
// before composing, and the changed settings are put back before the results are checked.
struct GroundUpload : GlContextTest {};

TEST_F(GroundUpload, LevelZeroAndMipsReachTheTexture)
{
    FlatTerrain field;
    Terrain* t = flat_terrain_record();
    flat_terrain_lay(&field, t, 7, 1, 0.0f, FLAT_SHADING | FLAT_TILES);
    t->block_size = 32;
    t->method = 1;
    for (int z = 0; z < 128; z++)
        for (int x = 0; x < 128; x++)
            field.tiles[x + 128 * z] = (unsigned char)((x ^ z) & 1);
    unsigned char red[4] = {200, 0, 0, 255}, green[4] = {0, 100, 40, 255};
    t->tile_pixels[0] = red;
    t->tile_pixels[1] = green;
    t->tile_widths[0] = t->tile_heights[0] = t->tile_widths[1] = t->tile_heights[1] = 1;
    // The filler value 7 matches no expected colour, so a level that was never uploaded fails the
    // comparison.
    std::vector<unsigned char> start(32 * 32 * 3, 7);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Allocates levels 0 to 5, sides 32 down to 1; halving 1 gives 0 and ends the loop.
    for (int level = 0, side = 32; side >= 1; level++, side /= 2)
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, side, side, 0, GL_RGB, GL_UNSIGNED_BYTE, start.data());
    TerrainSettings saved = terrain_settings;
    terrain_settings.ground_mipmaps = 1;
    // 16 tiles on 32 texels: 2 x 2 texels a tile, so level 1 shows one texel a tile.
    ground_compose_software(t, name, 0, 0, 16);
    terrain_settings = saved;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are read back without padding, as the offsets below assume.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    struct Case { int level, side, x, y; const unsigned char* colour; };
    // Level 0 texel (2, 0) lies in tile (1, 0), and 1 ^ 0 picks green; texel (31, 31) lies in tile
    // (15, 15), which is red.
    const Case cases[] = {{0, 32, 0, 0, red}, {0, 32, 1, 1, red}, {0, 32, 2, 0, green}, {0, 32, 31, 31, red},
                          {1, 16, 0, 0, red}, {1, 16, 1, 0, green}, {1, 16, 15, 14, green}};
    for (const Case& c : cases) {
        std::vector<unsigned char> got((size_t)c.side * c.side * 3);
        glGetTexImage(GL_TEXTURE_2D, c.level, GL_RGB, GL_UNSIGNED_BYTE, got.data());
        const unsigned char* p = &got[((size_t)c.y * c.side + c.x) * 3];
        EXPECT_EQ(p[0], c.colour[0]) << "level " << c.level << " at " << c.x << "," << c.y;
        EXPECT_EQ(p[1], c.colour[1]) << "level " << c.level << " at " << c.x << "," << c.y;
        EXPECT_EQ(p[2], c.colour[2]) << "level " << c.level << " at " << c.x << "," << c.y;
    }
    // The last level is the mean of the checkerboard: (200 + 0) / 2 and so on.
    unsigned char last[3];
    glGetTexImage(GL_TEXTURE_2D, 5, GL_RGB, GL_UNSIGNED_BYTE, last);
    EXPECT_EQ(last[0], 100);
    EXPECT_EQ(last[1], 50);
    EXPECT_EQ(last[2], 20);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glDeleteTextures(1, &name);
    flat_terrain_lift(&field);
    free(t);
}

} // namespace
