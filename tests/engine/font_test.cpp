// Fonts: cutting glyph sheets into boxes and advances, text measurement, number
// rendering into pixel buffers, and text drawn under a real OpenGL context.
// X11's own Font type (through the GL fixture) would clash with the engine's.
#define Font X11Font
#include "gl_fixture.h"
#undef Font
#include "engine/gl_caps.h"
#include "engine/font.h"
#include "engine/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const unsigned char sep[4] = {255, 0, 255, 255};

// A w x h sheet of opaque grey ink with separators at the given columns of row 0 and
// the given rows of column 0, in a malloc'd buffer with room for the chain.
unsigned char* make_sheet(int w, int h, std::vector<int> columns, std::vector<int> rows,
                          std::vector<int> second_row_columns = {})
{
    unsigned char* px = (unsigned char*)malloc(image_chain_bytes(w, h, 4));
    for (int i = 0; i < w * h; i++) {
        unsigned char* p = px + 4 * i;
        p[0] = p[1] = p[2] = 200;
        p[3] = 255;
    }
    auto mark = [&](int x, int y) { memcpy(px + 4 * ((size_t)y * w + x), sep, 4); };
    mark(0, 0);
    for (int x : columns)
        mark(x, 0);
    for (int y : rows)
        mark(0, y);
    if (!rows.empty())
        for (int x : second_row_columns)
            mark(x, rows[0]);
    return px;
}

struct FontCut : ::testing::Test {
    Font f = {};
    void TearDown() override { font_clear(&f); }
};

TEST_F(FontCut, CellsFromSeparatorsInTheFirstLine)
{
    font_cut_sheet(&f, make_sheet(30, 10, {10, 22}, {}), 30, 10, "abc");
    struct Case {
        unsigned char c;
        int x0, x1;
    } cases[] = {{'a', 0, 10}, {'b', 10, 22}, {'c', 22, 30}};
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(f.boxes[k.c][0], k.x0 / 30.0f) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][2], k.x1 / 30.0f) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][1], 0) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][3], 1) << k.c;
        EXPECT_FLOAT_EQ(f.advances[k.c], (k.x1 - k.x0) / 10.0f) << k.c;
    }
    EXPECT_FLOAT_EQ(f.advances['d'], 2.0f / 3) << "a byte without a cell";
    EXPECT_FLOAT_EQ(f.advances[' '], 2.0f / 3) << "no '-': the space keeps 2/3";
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.height, 10);
}

// Two rows (the second from row 6, with cells of its own); after the last cell the
// characters start again at the top.
TEST_F(FontCut, RowsFollowColumnZeroAndWrapToTheTop)
{
    font_cut_sheet(&f, make_sheet(20, 16, {8}, {6}, {5}), 20, 16, "ab-de\xe9");
    struct Case {
        unsigned char c;
        int x0, y0, x1, y1;
    } cases[] = {
        {'a', 0, 0, 8, 6}, {'b', 8, 0, 20, 6}, {'-', 0, 6, 5, 16}, {'d', 5, 6, 20, 16},
        {'e', 0, 0, 8, 6}, {0xe9, 8, 0, 20, 6},
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(f.boxes[k.c][0] * 20, k.x0) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][1] * 16, k.y0) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][2] * 20, k.x1) << k.c;
        EXPECT_FLOAT_EQ(f.boxes[k.c][3] * 16, k.y1) << k.c;
        EXPECT_FLOAT_EQ(f.advances[k.c], (float)(k.x1 - k.x0) / (float)(k.y1 - k.y0)) << k.c;
    }
    EXPECT_FLOAT_EQ(f.advances[' '], 0.5f) << "the space takes the advance of '-'";
}

TEST_F(FontCut, SeparatorsBecomeTransparentWhiteAndInkStays)
{
    font_cut_sheet(&f, make_sheet(20, 16, {8}, {6}, {5}), 20, 16, "ab");
    auto px = [&](int x, int y) { return f.pixels + 4 * ((size_t)y * 20 + x); };
    const unsigned char clean[4] = {255, 255, 255, 0};
    for (auto xy : {std::pair<int, int>{0, 0}, {8, 0}, {0, 6}, {5, 6}})
        EXPECT_EQ(memcmp(px(xy.first, xy.second), clean, 4), 0) << xy.first << "," << xy.second;
    // Only separator pixels of the rows' first lines are cleaned: the rest is ink.
    for (auto xy : {std::pair<int, int>{3, 3}, {0, 3}, {0, 10}, {8, 1}, {1, 0}, {6, 6}}) {
        EXPECT_EQ(px(xy.first, xy.second)[3], 255) << xy.first << "," << xy.second;
        EXPECT_EQ(px(xy.first, xy.second)[0], 200) << xy.first << "," << xy.second;
    }
    // The mip chain follows level 0: the 10 x 8 level holds the ink too.
    const unsigned char* level1 = f.pixels + 4 * 20 * 16;
    EXPECT_EQ(level1[4 * (3 * 10 + 3) + 3], 255);
    EXPECT_EQ(level1[4 * (3 * 10 + 3) + 0], 200);
}

TEST_F(FontCut, UnreadableSheetLeavesTheFontEmpty)
{
    font_cut_sheet(&f, make_sheet(30, 10, {10, 22}, {}), 30, 10, "abc");
    EXPECT_EQ(font_parse_sheet(&f, "@no such font.png", "abc"), 0);
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.boxes['a'][2], 0);
    EXPECT_FLOAT_EQ(f.advances['a'], 2.0f / 3);
}

// text_width with a text font whose letters advance 1 and blank 0.5.
struct TextWidth : ::testing::Test {
    void SetUp() override
    {
        font_clear(&font_text);
        for (int c = 'a'; c <= 'z'; c++)
            font_text.advances[c] = 1;
        font_text.advances[' '] = 0.5f;
    }
    void TearDown() override { font_clear(&font_text); }
};

TEST_F(TextWidth, Table)
{
    struct Case {
        const char* text;
        float width;
    } cases[] = {
        {"", 0},           {"abc", 3},         {"a b", 2.5f},
        {"   \t", 4},      // 1.5 to the next multiple of 8 blanks
        {"abcd\t", 8},     // exactly on a stop moves to the next
        {"\t\t", 8},       {"a\tb", 5},        {"ab\ncde", 3},       {"abc\r", 0},
        {"abc\rd", 1},     {"x\n", 0},         {"\x01", 2.0f / 3},   // a byte without a cell
        {"\xff\xfe", 4.0f / 3},
    };
    for (const Case& k : cases)
        EXPECT_FLOAT_EQ(text_width(k.text), k.width) << "'" << k.text << "'";
}

// Digits 4 x 6 pixels in a 40 x 6 sheet of opaque white, condensed ones 2 pixels wide.
struct NumberRender : ::testing::Test {
    void SetUp() override
    {
        std::vector<int> columns, narrow;
        for (int i = 1; i < 10; i++) {
            columns.push_back(4 * i);
            narrow.push_back(2 * i);
        }
        unsigned char* px = make_sheet(40, 7, columns, {});
        for (int i = 0; i < 40 * 7; i++)
            if (px[4 * i + 1] != 0)
                px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 255;
        font_cut_sheet(&font_numbers, px, 40, 7, "0123456789");
        unsigned char* cpx = make_sheet(20, 7, narrow, {});
        font_cut_sheet(&font_numbers_condensed, cpx, 20, 7, "0123456789");
    }
    void TearDown() override
    {
        font_clear(&font_numbers);
        font_clear(&font_numbers_condensed);
    }
    std::vector<unsigned char> buffer = std::vector<unsigned char>(16 * 9 * 4, 0);
    int alpha_at(int x, int y) { return buffer[4 * ((size_t)y * 16 + x) + 3]; }
};

TEST_F(NumberRender, CentredAndBlended)
{
    text_render_number(buffer.data(), 16, 9, 1, 0, 0, 1, "12");
    // 8 x 7 pixels of digits from x = 8 - 4 = 4, y = 4 - 3 = 1; the cleaned separator
    // pixel that starts each cell stays transparent.
    EXPECT_EQ(alpha_at(3, 3), 0);
    EXPECT_EQ(alpha_at(4, 1), 0) << "the separator of '1'";
    EXPECT_EQ(alpha_at(8, 1), 0) << "the separator of '2'";
    EXPECT_EQ(alpha_at(5, 1), 255);
    EXPECT_EQ(alpha_at(4, 3), 255);
    EXPECT_EQ(alpha_at(5, 3), 255);
    EXPECT_EQ(alpha_at(11, 7), 255);
    EXPECT_EQ(alpha_at(12, 3), 0);
    EXPECT_EQ(alpha_at(5, 8), 0);
    const unsigned char* p = &buffer[4 * (3 * 16 + 5)];
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
}

TEST_F(NumberRender, HalfAlphaOverOpaqueBlue)
{
    for (size_t i = 0; i < buffer.size(); i += 4)
        buffer[i + 2] = buffer[i + 3] = 255;
    text_render_number(buffer.data(), 16, 9, 1, 1, 1, 0.5f, "0");
    const unsigned char* p = &buffer[4 * (3 * 16 + 8)];
    EXPECT_EQ(p[0], 127);  // (0 x 0.5 + 1 x 0.5) x 255, truncated
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 191);  // 0.25 + 1 x 0.5
}

TEST_F(NumberRender, WideNumbersUseTheCondensedDigits)
{
    // 5 digits are 20 pixels wide, more than 16 x 9 / 8 = 18: the condensed ones (10 pixels).
    text_render_number(buffer.data(), 16, 9, 1, 1, 1, 1, "12345");
    EXPECT_EQ(alpha_at(2, 4), 0) << "starts at 8 - 5 = 3";
    EXPECT_EQ(alpha_at(4, 4), 255);
    EXPECT_EQ(alpha_at(12, 4), 255);
    EXPECT_EQ(alpha_at(13, 4), 0);
}

TEST_F(NumberRender, WithoutCondensedDigitsTheNumberIsClipped)
{
    font_clear(&font_numbers_condensed);
    text_render_number(buffer.data(), 16, 9, 1, 1, 1, 1, "1234567");
    // 28 pixels from x = 8 - 14 = -6: clipped on both sides, nothing written outside.
    EXPECT_EQ(alpha_at(0, 4), 255);
    EXPECT_EQ(alpha_at(15, 4), 255);
    font_clear(&font_numbers);
    std::vector<unsigned char> before = buffer;
    text_render_number(buffer.data(), 16, 9, 1, 1, 1, 1, "1");
    EXPECT_EQ(buffer, before) << "no number font: nothing";
}

// ---- Drawing ----------------------------------------------------------------

// A 64 x 64 window, one unit 16 pixels from the bottom-left corner, a text font of the
// glyphs "AB" (16 x 16 cells of opaque white) and '-' (8 pixels: the space's advance).
struct TextDrawing : GlContextTest {
    GLuint texture = 0;
    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const int w = 64, h = 16;
        unsigned char* px = make_sheet(w, h, {16, 32, 40}, {});
        for (int i = 0; i < w * h; i++)
            if (px[4 * i + 1] != 0)
                px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 255;
        font_cut_sheet(&font_text, px, w, h, "AB-C");
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, font_text.pixels);
        font_text.texture = texture;
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 64, 0, 64, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(16, 16, 1);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
    }
    void TearDown() override
    {
        if (texture)
            glDeleteTextures(1, &texture);
        font_clear(&font_text);
        GlContextTest::TearDown();
    }
    // Red of the pixel at (x, y) from the bottom-left corner.
    int red(int x, int y)
    {
        unsigned char px[4];
        glFinish();
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return px[0];
    }
};

TEST_F(TextDrawing, GlyphCoversItsLineFromTheOrigin)
{
    text_draw(1, 0, 0, 1, "A");
    EXPECT_GT(red(8, 8), 250);
    EXPECT_GT(red(15, 1), 250);
    EXPECT_EQ(red(0, 15), 0) << "the cleaned separator at the cell's top-left";
    EXPECT_EQ(red(16, 15), 0) << "and the next cell's";
    EXPECT_GT(red(8, 15), 250) << "the cell's first line is the line's top";
    EXPECT_EQ(red(20, 8), 0);
    EXPECT_EQ(red(8, 20), 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(TextDrawing, BlanksMoveTheLetterAndLineFeedsGoDown)
{
    text_draw(1, 1, 1, 1, "  B\nA");
    // Two blanks of 0.5: 'B' from x = 16 to 32 on the first line; 'A' below from 0.
    EXPECT_EQ(red(12, 8), 0);
    EXPECT_GT(red(24, 8), 250);
    EXPECT_EQ(red(34, 8), 0);
    // y - 1 is below the window's bottom: only what fits is drawn, nothing above.
    EXPECT_EQ(red(8, 40), 0);
}

TEST_F(TextDrawing, OnlyBlanksDrawNothing)
{
    text_draw(1, 1, 1, 1, " \t\r\n ");
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "not even the state is touched";
    for (int x = 0; x < 64; x += 4)
        EXPECT_EQ(red(x, 8), 0);
}

TEST_F(TextDrawing, ManyCharactersGoOutInMoreThanOneBatch)
{
    // 300 glyphs: 20 lines of 15, each glyph 3 pixels, the first line at the top.
    glLoadIdentity();
    glTranslatef(0, 60, 0);
    glScalef(3, 3, 1);
    std::string text;
    for (int line = 0; line < 20; line++)
        text += std::string(15, line == 19 ? 'B' : 'A') + (line < 19 ? "\n" : "");
    text_draw(1, 1, 1, 1, text.c_str());
    EXPECT_GT(red(2, 61), 250) << "the first glyph";
    EXPECT_GT(red(44, 4), 250) << "the 300th glyph, in the second batch";
    EXPECT_EQ(red(50, 4), 0);
}

TEST_F(TextDrawing, ShadowIsHalfAlphaBlackOneSixteenthDownRight)
{
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(16, 16, 0);
    glScalef(16, 16, 1);
    text_draw_shadow(1, 0, 0, 1, "A");
    EXPECT_GT(red(24, 24), 250) << "the glyph";
    EXPECT_NEAR(red(32, 24), 127, 3) << "the shadow shows one pixel right of the glyph";
    EXPECT_NEAR(red(24, 15), 127, 3) << "and one pixel below it";
    EXPECT_EQ(red(40, 24), 255);
}

TEST_F(TextDrawing, CentredAndRightAligned)
{
    text_draw_centered(1, 1, 1, 1, 0, 4, "A");  // moved by (4 - 1) / 2
    EXPECT_EQ(red(20, 8), 0);
    EXPECT_GT(red(30, 8), 250);
    EXPECT_EQ(red(42, 8), 0);
    glLoadIdentity();
    glTranslatef(0, 32, 0);
    glScalef(16, 16, 1);
    text_draw_right_shadow(1, 1, 1, 1, 4, "A");  // from 3 to 4
    EXPECT_EQ(red(46, 40), 0);
    EXPECT_GT(red(56, 40), 250);
}

} // namespace
