/*
 * Checks the texture and picture cache end to end, from loading files by name through uploading,
 * animating and sweeping them. A test writes small files with the engine's own stream and PNG
 * writers, loads them back, and judges the result by reading the live GL texture, the engine's
 * lists and counters, and the newest message line. The fixture shares one GL context across the
 * suite and resets settings, generation and pixel limit around a test, but it does not empty the
 * cache. A name loaded once therefore stays known to later tests, so the tests use separate file
 * names and compare texture_memory as a difference or zero it first.
 */
#include "engine/texture.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/mem.h"
#include "engine/stream.h"

namespace {

// One hidden window with a GL context for the whole suite.
SDL_Window* gl_window = nullptr;
SDL_GLContext gl_context = nullptr;

// The length is passed explicitly because V7 and V6 bodies are binary and may hold zero bytes. The
// result is true only when the checked close reports 1, so callers wrap it in ASSERT_TRUE and stop
// before loading a file that was not written.
bool put(const std::string& name, const std::string& bytes)
{
    Stream* s = stream_open(name.c_str(), "wb");
    if (!s)
        return false;
    stream_write(s, bytes.data(), (int)bytes.size());
    return stream_close_checked(s) == 1;
}

// A w x h RGB PNG (through the engine's writer) of one colour, or of a pattern.
bool put_png(const std::string& name, int w, int h, unsigned char r = 10, unsigned char g = 20,
             unsigned char b = 30)
{
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    return image_write_png_rgb(name.c_str(), pixels.data(), w, h) == 1;
}

// An inline V7 picture of w x h, all one colour (first pixel carries the colour, the rest
// zero deltas).
std::string v7_picture(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    std::string out = "V7 " + std::to_string(w) + " " + std::to_string(h) + "\n";
    // Four zero bytes per pixel: a zero delta repeats the pixel before it, so only the first four
    // bytes need a value. A 2 x 2 picture is the header line and 16 bytes.
    std::string deltas((size_t)w * h * 4, '\0');
    deltas[0] = (char)r;
    deltas[1] = (char)g;
    deltas[2] = (char)b;
    deltas[3] = (char)a;
    return out + deltas;
}

// Asks GL itself for the size, so a test sees what was really uploaded. The value is 0 for a level
// that was never defined, which the test without mipmaps relies on. Passing GL_TEXTURE_HEIGHT as
// the last argument reads the other side.
int level_width(uint32_t texture, int level, GLenum what = GL_TEXTURE_WIDTH)
{
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

GLint parameter(uint32_t texture, GLenum name)
{
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

// Level of a texture read back as RGBA.
std::vector<unsigned char> read_level(uint32_t texture, int level)
{
    // The buffer is sized from the level being read, because glGetTexImage writes the whole level
    // without knowing how much room there is. With pack alignment 1 the rows follow each other
    // directly, so pixel i starts at byte i * 4.
    int w = level_width(texture, level), h = level_width(texture, level, GL_TEXTURE_HEIGHT);
    std::vector<unsigned char> out((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

const TextureAlias* find_alias(const char* name)
{
    for (int i = 0; i < texture_alias_list.count; i++) {
        // The elements here are the alias records themselves, while texture_anim_list holds
        // pointers and needs one more dereference in find_anim.
        const TextureAlias* a = (TextureAlias*)dynarray_at(&texture_alias_list, i);
        if (strcmp(a->alias, name) == 0)
            return a;
    }
    return nullptr;
}

const TextureAnim* find_anim(uint32_t texture)
{
    for (int i = 0; i < texture_anim_list.count; i++) {
        const TextureAnim* a = *(TextureAnim**)dynarray_at(&texture_anim_list, i);
        if (a->texture == texture)
            return a;
    }
    return nullptr;
}

// Without a DISPLAY the suite setup creates nothing and SetUp skips the test. SetUp has to look at
// DISPLAY before it asserts on the context, or a machine with no screen would report failures
// instead of skips.
class TextureCache : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!getenv("DISPLAY"))
            return;
        SDL_Init(SDL_INIT_VIDEO);
        gl_window = SDL_CreateWindow("texture test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (gl_window)
            gl_context = SDL_GL_CreateContext(gl_window);
    }
    static void TearDownTestSuite()
    {
        // The context goes before the window it was created for, and both handles return to null
        // so that no stale one is left behind.
        if (gl_context)
            SDL_GL_DeleteContext(gl_context);
        if (gl_window)
            SDL_DestroyWindow(gl_window);
        gl_context = nullptr;
        gl_window = nullptr;
    }
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY";
        ASSERT_NE(gl_context, nullptr) << SDL_GetError();
        texture_settings = TextureSettings{0, 0, 1};
        texture_generation = 0;
        // Remembered because the pixel budget test lowers this global to 16, which would make
        // larger pictures in later tests fail.
        saved_max_pixels = image_max_pixels;
    }
    void TearDown() override
    {
        texture_settings = TextureSettings{0, 0, 1};
        texture_generation = 0;
        image_max_pixels = saved_max_pixels;
    }
    long saved_max_pixels = 0;
};

}  // namespace

TEST_F(TextureCache, SameNameIsOneTextureAndACaseMismatchWarns)
{
    ASSERT_TRUE(put_png("@tex/same.png", 4, 4));
    unsigned long before = texture_memory;
    uint32_t t = texture_load("@tex/same.png");
    ASSERT_NE(t, 0u);
    // A 4 x 4 RGB chain: 16 + 4 + 1 pixels of 3 bytes.
    EXPECT_EQ(texture_memory - before, 63u);
    // A hit returns the same GL name and adds nothing to the counter within one generation.
    EXPECT_EQ(texture_load("@tex/same.png"), t);
    EXPECT_EQ(texture_memory - before, 63u);
    // This must run before the mismatched load below: it shows that an exact hit did not leave the
    // warning as the newest line. The mismatched spelling then finds the same texture, and the
    // record keeps the spelling of the first load.
    EXPECT_STRNE(msg_line(0), "Warning: case mismatch on '@tex/same.png'");
    EXPECT_EQ(texture_load("@TEX/Same.PNG"), t);
    EXPECT_STREQ(msg_line(0), "Warning: case mismatch on '@TEX/Same.PNG'");
    EXPECT_STREQ(texture_name(t), "@tex/same.png");
    EXPECT_EQ(texture_name(t + 1000), nullptr);
}

TEST_F(TextureCache, LeadingBangSharesTheRecordAndOnlySkipsLevelDropping)
{
    ASSERT_TRUE(put_png("@tex/bang.png", 512, 512));
    // Two levels may be dropped, so 512 would become 512 / 2 / 2 = 128. The bang keeps the width
    // at 512.
    texture_settings.texture_detail = 2;
    uint32_t t = texture_load("!@tex/bang.png");
    ASSERT_NE(t, 0u);
    EXPECT_EQ(level_width(t, 0), 512);
    // The record was made at full size, so asking without the bang now returns that same texture
    // and drops nothing. The first load decides the size, which is why the plain case needs a
    // second file that is not cached yet.
    EXPECT_EQ(texture_load("@tex/bang.png"), t);
    EXPECT_STREQ(texture_name(t), "@tex/bang.png");
    ASSERT_TRUE(put_png("@tex/nobang.png", 512, 512));
    EXPECT_EQ(level_width(texture_load("@tex/nobang.png"), 0), 128);
}

TEST_F(TextureCache, LevelDroppingNeverGoesBelow128)
{
    // A level is dropped only while both sides are above 128. 1024 x 1024 with 2 drops gives 512,
    // then 256. 512 x 256 with 5 allowed drops stops after one, at 256 x 128, since its height has
    // reached the limit. 128 x 1024 loses nothing, however tall it is, and 64 x 64 is already
    // below the limit and is left alone.
    struct Case {
        int w, h, drop, top_w, top_h;
    } cases[] = {
        {1024, 1024, 2, 256, 256},
        {256, 256, 3, 128, 128},
        {128, 1024, 3, 128, 1024},
        {512, 256, 5, 256, 128},
        {64, 64, 4, 64, 64},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> pixels(image_chain_bytes(c.w, c.h, 3), 77);
        uint32_t t = texture_create_pow2(pixels.data(), c.w, c.h, 3, c.drop, 0);
        ASSERT_NE(t, 0u);
        EXPECT_EQ(level_width(t, 0), c.top_w) << c.w << "x" << c.h << " drop " << c.drop;
        EXPECT_EQ(level_width(t, 0, GL_TEXTURE_HEIGHT), c.top_h) << c.w << "x" << c.h;
        GLuint name = t;
        glDeleteTextures(1, &name);
    }
}

TEST_F(TextureCache, NonPowerOfTwoPicturesAreEnlargedAfterAWarning)
{
    ASSERT_TRUE(put_png("@tex/odd.png", 100, 50));
    uint32_t t = texture_load("@tex/odd.png");
    ASSERT_NE(t, 0u);
    EXPECT_STREQ(msg_line(0), "Warning: Non power of 2 texture '@tex/odd.png'");
    // Each side is rounded up to a power of two by itself: 100 to 128 and 50 to 64. Level 7 is
    // then the last one, as 128 >> 7 = 1.
    EXPECT_EQ(level_width(t, 0), 128);
    EXPECT_EQ(level_width(t, 0, GL_TEXTURE_HEIGHT), 64);
    EXPECT_EQ(level_width(t, 7), 1);  // the chain goes on to 1 x 1
}

TEST_F(TextureCache, NameFlagsChooseTheWrapModes)
{
    // S is the horizontal direction and T the vertical one, and a direction without a flag is
    // clamped. The name flags leave the minifying filter alone, so it is the same for all five
    // names.
    struct Case {
        const char* name;
        GLint s, t;
    } cases[] = {
        {"@tex/fence-repeat.png", GL_REPEAT, GL_REPEAT},
        {"@tex/fence-hrepeat.png", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"@tex/fence-vrepeat.png", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"@tex/fence.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
        {"@tex/fence-repeatx.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},  // needs the dot after
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(put_png(c.name, 2, 2));
        uint32_t t = texture_load(c.name);
        ASSERT_NE(t, 0u) << c.name;
        EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), c.s) << c.name;
        EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), c.t) << c.name;
        EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST) << c.name;
    }
}

TEST_F(TextureCache, UploadKeepsOddRgbRowsAndPicksTheBorderColour)
{
    // 3 x 3 RGB: rows of 9 bytes, not a multiple of 4. Edges mostly red, one green corner.
    std::vector<unsigned char> pixels(image_chain_bytes(3, 3, 3), 0);
    // Blue holds the pixel index, so a row read from the wrong offset shows up as wrong blue
    // values. With 9-byte rows, an upload that assumed 4-byte alignment would start the second row
    // at byte 12 instead of 9.
    for (int i = 0; i < 9; i++) {
        pixels[i * 3] = 250;
        pixels[i * 3 + 2] = (unsigned char)i;
    }
    // Pixel 0 becomes (0, 200, 0), the one green corner among the eight edge pixels. The other
    // seven keep red 250.
    pixels[1] = 200;
    pixels[0] = 0;
    image_build_mips_rgb(pixels.data(), 3, 3);
    uint32_t t = texture_from_pixels_no_mip(pixels.data(), 3, 3, 3);
    ASSERT_NE(t, 0u);
    // The texture is read back as RGBA while the source is RGB, hence the strides of 4 and 3 in
    // the comparison.
    std::vector<unsigned char> back = read_level(t, 0);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(back[i * 4], pixels[i * 3]) << i;
        EXPECT_EQ(back[i * 4 + 2], pixels[i * 3 + 2]) << i;
    }
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // Starts at -1, which is no expected result, so a query that wrote nothing would fail the
    // checks.
    float border[4] = {-1, -1, -1, -1};
    glBindTexture(GL_TEXTURE_2D, t);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The most frequent edge colour wins, in coarse bins, and is not mixed with the others.
    // Averaging the edge would give green 200 / 8 = 25, but the expected green is exactly 0.
    EXPECT_FLOAT_EQ(border[0], 6.0f / 7.0f);  // 250 falls in bin 250 * 7 / 255 = 6
    EXPECT_FLOAT_EQ(border[1], 0.0f);
    EXPECT_FLOAT_EQ(border[3], 0.0f);
    EXPECT_EQ(level_width(t, 1), 0);  // no mipmaps were uploaded
    GLuint name = t;
    glDeleteTextures(1, &name);
}

TEST_F(TextureCache, InfoTextComesFromPngChunksAndSideFiles)
{
    ASSERT_TRUE(put_png("@tex/plate.png", 2, 2));
    ASSERT_TRUE(put("@tex/plate.png.info", "[number_color 1 2 3]\n"));
    uint32_t t = texture_load("@tex/plate.png");
    ASSERT_NE(t, 0u);
    // The side file is the picture's full name plus ".info", and its text comes back unchanged,
    // including the newline.
    EXPECT_STREQ(texture_info(t), "[number_color 1 2 3]\n");
    ASSERT_TRUE(put("@tex/plain.ppm", std::string("P6 1 1 255\n") + "abc"));
    // The same kind of side file next to a PPM has no effect, so the info pointer stays null.
    ASSERT_TRUE(put("@tex/plain.ppm.info", "[ignored]"));
    uint32_t p = texture_load("@tex/plain.ppm");
    ASSERT_NE(p, 0u);
    EXPECT_EQ(texture_info(p), nullptr);
}

TEST_F(TextureCache, EveryReaderIsChosenByTheFirstToken)
{
    // Body sizes follow from the headers: V6 has 3 bytes per pixel, so 2 x 2 needs 12; V7 has 4,
    // so 4 x 2 needs 32; P6 2 x 1 needs 6; P3 writes its values as decimal text.
    struct Case {
        const char* name;
        std::string bytes;
        int width;
    } cases[] = {
        {"@tex/tok.v6", std::string("V6 2 2\n") + std::string(12, '\1'), 2},
        {"@tex/tok.v7", v7_picture(4, 2, 1, 2, 3, 4), 4},
        {"@tex/tok.p6", std::string("P6 2 1 255\n") + "abcdef", 2},
        {"@tex/tok.p3", "P3 1 1 255 1 2 3\n", 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(put(c.name, c.bytes));
        uint32_t t = texture_load(c.name);
        ASSERT_NE(t, 0u) << c.name;
        EXPECT_EQ(level_width(t, 0), c.width) << c.name;
    }
    // A broken V6 falls back to PNG, which fails too; garbage and empty files load nothing.
    ASSERT_TRUE(put("@tex/broken.v6", "V6 -3 2\n"));
    EXPECT_EQ(texture_load("@tex/broken.v6"), 0u);
    ASSERT_TRUE(put("@tex/empty.png", ""));
    EXPECT_EQ(texture_load("@tex/empty.png"), 0u);
    EXPECT_EQ(texture_load("@tex/not-there.png"), 0u);
    // Raised so that the message for a file that cannot be opened can be checked. The return value
    // is 0 with or without it.
    texture_settings.debug_level = 1;
    EXPECT_EQ(texture_load("@tex/not-there.png"), 0u);
    EXPECT_STREQ(msg_line(0), "Can't open texture \"@tex/not-there.png\"");
}

TEST_F(TextureCache, LinkFilesResolveToTheirTarget)
{
    ASSERT_TRUE(put_png("@tex/target.png", 2, 2));
    // The target is surrounded by a line break, spaces and blank lines on purpose. The alias
    // record must hold the bare name, without any of them.
    ASSERT_TRUE(put("@tex/alias.png", "LINK\n   @tex/target.png \n\n"));
    uint32_t t = texture_load("@tex/alias.png");
    ASSERT_NE(t, 0u);
    EXPECT_EQ(texture_load("@tex/target.png"), t);
    const TextureAlias* a = find_alias("@tex/alias.png");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->target, "@tex/target.png");
    EXPECT_EQ(texture_load("@tex/alias.png"), t);
    // The left side is a char pointer, so comparing with a std::string makes this a comparison of
    // text and not of addresses.
    EXPECT_EQ(texture_name(t), std::string("@tex/target.png"));  // no record of the alias

    // A chain of links ends at the picture.
    ASSERT_TRUE(put("@tex/alias2.png", "LINK @tex/alias.png"));
    EXPECT_EQ(texture_load("@tex/alias2.png"), t);

    // A missing target leaves the alias on white; a cycle ends there without recursing on.
    ASSERT_TRUE(put("@tex/dangling.png", "LINK @tex/nowhere.png"));
    EXPECT_EQ(texture_load("@tex/dangling.png"), 0u);
    // The alias record outlives the failed load, with its target replaced by the white picture,
    // although the load itself returned 0.
    ASSERT_NE(find_alias("@tex/dangling.png"), nullptr);
    EXPECT_STREQ(find_alias("@tex/dangling.png")->target, "@colors/white.png");
    ASSERT_TRUE(put("@tex/loop_a.png", "LINK @tex/loop_b.png"));
    ASSERT_TRUE(put("@tex/loop_b.png", "LINK @tex/loop_a.png"));
    EXPECT_EQ(texture_load("@tex/loop_a.png"), 0u);
}

namespace {

// An ANIM1 file of three 2 x 2 V7 images in red, green and blue.
std::string seq_file(const std::string& header, const std::string& frames)
{
    return "ANIM1\n" + header + "\n" + frames + "\n" + v7_picture(2, 2, 255, 0, 0, 255) + "\n" +
           v7_picture(2, 2, 0, 255, 0, 255) + "\n" + v7_picture(2, 2, 0, 0, 255, 255) + "\n";
}

// Which of red (0), green (1) or blue (2) the texture shows.
int shown_colour(uint32_t texture)
{
    // Looks at the first pixel only and leaves out alpha, which is 255 in these frames too. It
    // works for pure colours, where exactly one channel is 255, and gives -1 when none is.
    std::vector<unsigned char> px = read_level(texture, 0);
    for (int c = 0; c < 3; c++)
        if (px[c] == 255)
            return c;
    return -1;
}

}  // namespace

TEST_F(TextureCache, AnimationShowsFramesByTickAndHoldsTheLastWithoutLoop)
{
    ASSERT_TRUE(put("@tex/flag.seq", seq_file("4 3 16 0", "0 1 2 1")));
    uint32_t t = texture_load("@tex/flag.seq");
    ASSERT_NE(t, 0u);
    ASSERT_NE(find_anim(t), nullptr);
    EXPECT_STREQ(texture_name(t), "@tex/flag.seq");
    struct Step {
        int tick, colour;
    } steps[] = {{0, 0}, {15, 0}, {16, 1}, {32, 2}, {48, 1}, {64, 1}, {100000, 1}, {-5, 1}};
    // The frame is tick / 16: tick 15 is still frame 0, tick 16 is frame 1, and tick 48 is frame
    // 3, which shows image 1 again. From tick 64 on the list has run out and its last entry is
    // held. A negative tick also shows the last entry.
    for (const Step& s : steps) {
        texture_animate(s.tick);
        EXPECT_EQ(shown_colour(t), s.colour) << "tick " << s.tick;
    }
    // Every level is replaced, not just the top.
    EXPECT_EQ(read_level(t, 1)[1], 255);
    // The start tick is subtracted first: 1010 - 1000 = 10 is still within frame 0, so red shows.
    texture_anim_start(t, 1000);
    texture_animate(1010);
    EXPECT_EQ(shown_colour(t), 0);
    // A stopped animation keeps the image it has, so red stays at tick 1040. Started again from
    // 1000, the same tick gives 40 / 16 = 2, the blue frame.
    texture_anim_stop(t);
    texture_animate(1040);
    EXPECT_EQ(shown_colour(t), 0);
    texture_anim_start(t, 1000);
    texture_animate(1040);
    EXPECT_EQ(shown_colour(t), 2);
}

TEST_F(TextureCache, LoopingAnimationWrapsAndPngFramesLoad)
{
    ASSERT_TRUE(put_png("@tex/frame_a.png", 2, 2, 255, 0, 0));
    ASSERT_TRUE(put_png("@tex/frame_b.png", 2, 2, 0, 0, 255));
    // The header may share a line with ANIM1. After a PNG token the rest of that line is skipped,
    // and the name is taken from the next line with its surrounding spaces removed.
    ASSERT_TRUE(put("@tex/loop.seq", "ANIM1 2 2 8 1\n0 1\nPNG\n  @tex/frame_a.png  \nPNG ignored\n@tex/frame_b.png\n"));
    uint32_t t = texture_load("@tex/loop.seq");
    ASSERT_NE(t, 0u);
    struct Step {
        int tick, colour;
    } steps[] = {{0, 0}, {8, 2}, {16, 0}, {24, 2}, {800, 0}};
    // Two frames of 8 ticks repeat every 16: tick 24 is step 3, and 3 % 2 = 1 shows the blue
    // image. Tick 800 is step 100, which is even and shows red.
    for (const Step& s : steps) {
        texture_animate(s.tick);
        EXPECT_EQ(shown_colour(t), s.colour) << "tick " << s.tick;
    }
}

TEST_F(TextureCache, BrokenAnimationsLoadNothingAndSayWhy)
{
    // Written as RGB, so it has 3 channels against the 4 of a V7 image. The depth case needs that
    // difference while both images are 2 x 2, or the size check would be met instead.
    ASSERT_TRUE(put_png("@tex/rgb_frame.png", 2, 2));
    // Image indices run from 0 to the image count minus one, so with 3 images both 3 and -1 are
    // refused. The huge counts stand for a header that promises far more than the file holds, and
    // the short file promises two images but ends after one.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // the newest message line, or null for none checked
    } cases[] = {
        {"@tex/bad_index.seq", seq_file("2 3 16 0", "0 3"), "Bad frame index 3 reading .seq"},
        {"@tex/neg_index.seq", seq_file("2 3 16 0", "-1 0"), "Bad frame index -1 reading .seq"},
        {"@tex/zero_period.seq", seq_file("2 3 0 0", "0 1"), "Bad period 0 reading .seq"},
        {"@tex/no_frames.seq", seq_file("0 3 16 0", ""), nullptr},
        {"@tex/huge_count.seq", "ANIM1 2000000000 2000000000 1 0\n0 1 2", nullptr},
        {"@tex/size.seq", "ANIM1 1 2 4 0\n0\n" + v7_picture(2, 2, 1, 1, 1, 1) + v7_picture(4, 2, 1, 1, 1, 1),
         "Width/height mismatch reading .seq"},
        {"@tex/depth.seq", "ANIM1 1 2 4 0\n0\n" + v7_picture(2, 2, 1, 1, 1, 1) + "PNG\n@tex/rgb_frame.png\n",
         "Depth mismatch reading .seq"},
        {"@tex/token.seq", "ANIM1 1 2 4 0\n0\n" + v7_picture(2, 2, 1, 1, 1, 1) + "GIF\n",
         "Error reading .seq frame 1"},
        {"@tex/eof.seq", "ANIM1 1 1 4 0\n0\nPNG", "EOF while reading .seq"},
        {"@tex/missing.seq", "ANIM1 1 1 4 0\n0\nPNG\n@tex/gone.png\n", "Can't read @tex/gone.png"},
        {"@tex/short.seq", "ANIM1 1 2 4 0\n0\n" + v7_picture(2, 2, 1, 1, 1, 1), "Error reading .seq frame 1"},
    };
    // A failed load must leave no entry behind in the animation list, so the count is compared
    // after each case.
    int anims = texture_anim_list.count;
    for (const Case& c : cases) {
        ASSERT_TRUE(put(c.name, c.bytes));
        EXPECT_EQ(texture_load(c.name), 0u) << c.name;
        if (c.message) {
            EXPECT_STREQ(msg_line(0), c.message) << c.name;
        }
        EXPECT_EQ(texture_anim_list.count, anims) << c.name;
    }
}

TEST_F(TextureCache, AnAnimationGetsThePixelBudgetOfOnePicture)
{
    // All images stay in memory (and a gzip member can hold many cheaply): with a budget of
    // 16 pixels, four 2 x 2 images fit and five do not.
    image_max_pixels = 16;
    // Both files show only image 0, yet all their images count: 4 * 4 = 16 pixels just reach the
    // limit and are accepted, while 5 * 4 = 20 are refused. No single image comes near the limit,
    // so only a running total can tell the two files apart.
    std::string four = "ANIM1 1 4 4 0\n0\n", five = "ANIM1 1 5 4 0\n0\n";
    for (int i = 0; i < 5; i++) {
        std::string picture = v7_picture(2, 2, 1, 2, 3, 4) + "\n";
        if (i < 4)
            four += picture;
        five += picture;
    }
    ASSERT_TRUE(put("@tex/four.seq", four));
    ASSERT_TRUE(put("@tex/five.seq", five));
    EXPECT_NE(texture_load("@tex/four.seq"), 0u);
    EXPECT_EQ(texture_load("@tex/five.seq"), 0u);
    EXPECT_STREQ(msg_line(0), "Too many pixels reading .seq");
}

TEST_F(TextureCache, PicturesAreCachedAsRgbaWithTheirName)
{
    ASSERT_TRUE(put_png("@tex/tile.png", 4, 2, 9, 8, 7));
    int w = 0, h = 0;
    unsigned char* p = image_load("@tex/tile.png", &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // Every level is RGBA with alpha 255: 4 x 2, 2 x 1, 1 x 1.
    for (int i = 0; i < 8 + 2 + 1; i++) {
        // The levels lie one after another in a single buffer, so one index walks through all 11
        // pixels. The picture has one colour, so halving it leaves red at 9 in each level.
        EXPECT_EQ(p[i * 4], 9) << i;
        EXPECT_EQ(p[i * 4 + 3], 255) << i;
    }
    int w2 = 0, h2 = 0;
    // The lookup ignores case as it does for textures, and returns the very same buffer with its
    // size.
    EXPECT_EQ(image_load("@TEX/tile.png", &w2, &h2), p);
    EXPECT_STREQ(msg_line(0), "Warning: case mismatch on '@TEX/tile.png'");
    EXPECT_EQ(w2, 4);
    EXPECT_STREQ(image_name(p), "@tex/tile.png");
    // Only the start of a buffer identifies a picture; a pointer into the middle of it has no
    // name.
    EXPECT_EQ(image_name(p + 1), nullptr);

    ASSERT_TRUE(put_png("@tex/tile_odd.png", 3, 5));
    p = image_load("@tex/tile_odd.png", &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 8);
    ASSERT_TRUE(put_png("@tex/tile_big.png", 300, 512));
    // Three drops are allowed but only two happen. The test is made on the size before halving, so
    // 150 x 256 is still halved and the width lands below 128, which cannot happen when both sides
    // are powers of two.
    texture_settings.texture_detail = 3;
    p = image_load("@tex/tile_big.png", &w, &h);
    ASSERT_NE(p, nullptr);
    // Levels drop first while both sides exceed 128: 300 x 512 -> 150 x 256 -> 75 x 128, then
    // level 0 is enlarged to 128 x 128.
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(image_load("@tex/tile_none.png", &w, &h), nullptr);
}

TEST_F(TextureCache, ResamplingReturnsTheSameBufferWhenNothingChanges)
{
    int w = 64, h = 32;
    unsigned char* p = (unsigned char*)mem_alloc(image_chain_bytes(w, h, 3));
    memset(p, 5, image_chain_bytes(w, h, 3));
    // Both sides are powers of two and neither is above 128, so the 4 allowed drops change
    // nothing. The caller goes on with the returned pointer: here it equals p, so the single
    // free(q) releases the buffer and p must not be freed too.
    unsigned char* q = image_resample_pow2(p, &w, &h, 3, 4);
    EXPECT_EQ(q, p);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    free(q);
}

TEST_F(TextureCache, NumberPlateHasATransparentFrameInEveryLevel)
{
    const unsigned char background[3] = {200, 100, 50};
    const unsigned char foreground[3] = {0, 0, 0};
    unsigned long before = texture_memory;
    uint32_t t = texture_make_plate("42", 128, 128, background, foreground);
    ASSERT_NE(t, 0u);
    // A full RGBA chain from 128 x 128 down to 1 x 1 has 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 +
    // 1 = 21845 pixels of 4 bytes.
    EXPECT_EQ(texture_memory - before, 87380u);
    // Stops at level 5, where the side is 128 >> 5 = 4. A side of 2 has no pixel inside the frame,
    // so the check at (1, 1) would hit the frame itself.
    for (int level = 0; level < 6; level++) {
        std::vector<unsigned char> px = read_level(t, level);
        int side = 128 >> level;
        const unsigned char* corner = &px[0];
        EXPECT_EQ(corner[0], 255) << level;
        EXPECT_EQ(corner[3], 0) << level;
        // The middle of the last row. The frame is one pixel wide in each level, so (1, 1) below
        // is already plate.
        const unsigned char* edge = &px[((size_t)(side - 1) * side + side / 2) * 4];
        EXPECT_EQ(edge[3], 0) << level;
        // Where no glyph was drawn the white fill maps to the background colour.
        const unsigned char* inside = &px[((size_t)1 * side + 1) * 4];
        EXPECT_EQ(inside[0], 200) << level;
        EXPECT_EQ(inside[1], 100) << level;
    }
    GLuint name = t;
    glDeleteTextures(1, &name);
    EXPECT_EQ(texture_make_plate("1", 0, 128, background, foreground), 0u);
}

TEST_F(TextureCache, SweepFreesOnlyWhatTheNewTrackDidNotUse)
{
    ASSERT_TRUE(put_png("@tex/hud.png", 2, 2));
    ASSERT_TRUE(put_png("@tex/old_track.png", 2, 2));
    ASSERT_TRUE(put_png("@tex/both_tracks.png", 4, 4));
    ASSERT_TRUE(put_png("@tex/old_tile.png", 2, 2));
    ASSERT_TRUE(put("@tex/old_flag.seq", seq_file("1 3 16 0", "0")));
    // Textures that earlier tests left in the cache are also of generation 0, so the sweeps below
    // pass over them.
    uint32_t hud = texture_load("@tex/hud.png");  // before any track: generation 0
    ASSERT_NE(hud, 0u);

    // First track load: the race reset advances the generation and zeroes the counter.
    texture_generation = 1;
    texture_memory = 0;
    uint32_t old_track = texture_load("@tex/old_track.png");
    uint32_t both = texture_load("@tex/both_tracks.png");
    uint32_t flag = texture_load("@tex/old_flag.seq");
    int w, h;
    unsigned char* tile = image_load("@tex/old_tile.png", &w, &h);
    ASSERT_NE(old_track, 0u);
    ASSERT_NE(both, 0u);
    ASSERT_NE(flag, 0u);
    ASSERT_NE(tile, nullptr);
    // Everything loaded since the generation became 1 is current, so this first sweep must not
    // free it.
    texture_sweep();
    EXPECT_STREQ(texture_name(old_track), "@tex/old_track.png");  // current generation stays

    // Second track: only both_tracks and the HUD are asked for again.
    texture_generation = 2;
    texture_memory = 0;
    EXPECT_EQ(texture_load("@tex/hud.png"), hud);
    EXPECT_EQ(texture_memory, 0u);  // generation 0 is never counted again
    EXPECT_EQ(texture_load("@tex/both_tracks.png"), both);
    EXPECT_EQ(texture_memory, 63u);  // moved to this generation: its bytes count again
    EXPECT_EQ(texture_load("@tex/both_tracks.png"), both);
    EXPECT_EQ(texture_memory, 63u);
    // The flag was the last animation loaded, so its index is this count minus one, as the message
    // checked below expects.
    int anims = texture_anim_list.count;
    texture_settings.debug_level = 1;
    texture_sweep();
    EXPECT_EQ(texture_memory, 63u);  // the sweep does not uncount
    EXPECT_EQ(texture_name(old_track), nullptr);
    EXPECT_EQ(texture_name(flag), nullptr);
    EXPECT_EQ(find_anim(flag), nullptr);
    EXPECT_EQ(texture_anim_list.count, anims - 1);
    EXPECT_FALSE(glIsTexture(old_track));
    // The pointer serves only as a search key here; the pixels behind it must not be read after
    // the sweep.
    EXPECT_EQ(image_name(tile), nullptr);
    EXPECT_STREQ(texture_name(hud), "@tex/hud.png");
    EXPECT_STREQ(texture_name(both), "@tex/both_tracks.png");
    EXPECT_TRUE(glIsTexture(both));
    // debug_level was raised before the sweep for this line, which must be the newest message when
    // the sweep is done.
    EXPECT_STREQ(msg_line(0), ("deleting anim " + std::to_string(anims - 1) + " for tid " + std::to_string(flag)).c_str());

    // A swept name loads again as a new record.
    uint32_t again = texture_load("@tex/old_track.png");
    // The new name is not compared with the old one, because GL may hand out a deleted texture
    // name again.
    ASSERT_NE(again, 0u);
    EXPECT_STREQ(texture_name(again), "@tex/old_track.png");
}
