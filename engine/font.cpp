/*
 * Cuts glyph sheets into fonts and lays out text with them, either as textured quads through
 * OpenGL or as digits blended into a pixel buffer. font_load_all fills the three global fonts and
 * has to run before text is measured or drawn. Screen text passes through text_draw, which
 * collects quads in a shared batch; the centred, right-aligned and shadowed forms move the matrix
 * and then call it. text_render_number works on sheets kept in memory and touches no OpenGL state.
 */
#include "engine/font.h"

#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

Font font_text;
Font font_numbers;
Font font_numbers_condensed;

void font_clear(Font* font)
{
    free(font->pixels);
    font->pixels = nullptr;
    font->texture = 0;
    font->width = font->height = 0;
    memset(font->boxes, 0, sizeof font->boxes);
    // The default must not be 0, because text_tab divides by eight times the space's advance.
    for (float& a : font->advances)
        a = 2.0f / 3.0f;
}

namespace {

struct Sheet {
    const unsigned char* px;
    int w, h;
    // A copy, because cleaning overwrites pixel (0, 0) while later pixels still have to be
    // compared with its old colour.
    unsigned char sep[4];
};

bool sheet_is_sep(const Sheet& s, int x, int y)
{
    return memcmp(s.px + 4 * ((size_t)y * (size_t)s.w + (size_t)x), s.sep, 4) == 0;
}

// The first separator column at or after x in row y, or the width.
int sheet_next_column(const Sheet& s, int y, int x)
{
    while (x < s.w && !sheet_is_sep(s, x, y))
        x++;
    return x;
}

// The first separator row at or after y in column 0, or the height.
int sheet_next_row(const Sheet& s, int y)
{
    while (y < s.h && !sheet_is_sep(s, 0, y))
        y++;
    return y;
}

} // namespace

// Takes the buffer even when the size is unusable and then frees it at once. It must come from
// malloc and must not be the one the font already holds, which font_clear frees first.
void font_cut_sheet(Font* font, unsigned char* pixels, int w, int h, const char* charset)
{
    font_clear(font);
    if (!pixels || w <= 0 || h <= 0) {
        free(pixels);
        return;
    }
    Sheet s = {pixels, w, h, {pixels[0], pixels[1], pixels[2], pixels[3]}};
    // The edges x1 and y1 are exclusive, and each search starts one past the separator that opens
    // the cell. In a sheet 8 wide with separators at 0 and 4 the cells span 0 to 4 and 4 to 8.
    int x0 = 0, y0 = 0;
    int x1 = sheet_next_column(s, 0, 1), y1 = sheet_next_row(s, 1);
    for (const unsigned char* c = (const unsigned char*)charset; *c; c++) {
        // The row is used up. The next one has its own column positions, and after the last row
        // the cut returns to the top, so a set with more characters than cells reuses cells.
        if (x0 == w) {
            y0 = y1 == h ? 0 : y1;
            x0 = 0;
            x1 = sheet_next_column(s, y0, 1);
            y1 = sheet_next_row(s, y0 + 1);
        }
        float* box = font->boxes[*c];
        box[0] = (float)x0 / (float)w;
        box[1] = (float)y0 / (float)h;
        box[2] = (float)x1 / (float)w;
        box[3] = (float)y1 / (float)h;
        font->advances[*c] = (float)(x1 - x0) / (float)(y1 - y0);
        x0 = x1;
        x1 = x1 == w ? w : sheet_next_column(s, y0, x1 + 1);
    }
    // The sets used here have no space, so it borrows the width of '-'. In the digit fonts '-' has
    // no cell either and both keep 2/3.
    font->advances[(int)' '] = font->advances[(int)'-'];

    // The separators become transparent white so that filtering at cell edges blends
    // into nothing. Column 0 is tested before its row is cleaned.
    for (int y = 0; y < h; y++) {
        // Rows that do not open a row of cells are left alone, so a glyph pixel there that happens
        // to have the separator's colour survives.
        if (y > 0 && !sheet_is_sep(s, 0, y))
            continue;
        for (int x = 0; x < w; x++) {
            if (x > 0 && !sheet_is_sep(s, x, y))
                continue;
            unsigned char* p = pixels + 4 * ((size_t)y * (size_t)w + (size_t)x);
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        }
    }
    // Has to follow the cleaning, or the separator colour would be averaged into the smaller
    // levels.
    image_build_mips_rgba(pixels, w, h);
    font->pixels = pixels;
    font->width = w;
    font->height = h;
}

int font_parse_sheet(Font* font, const char* name, const char* charset)
{
    font_clear(font);
    int w = 0, h = 0;
    unsigned char* pixels = image_read_rgba(name, &w, &h);
    if (!pixels)
        return 0;
    font_cut_sheet(font, pixels, w, h, charset);
    return 1;
}

void font_load_all()
{
    char printable[95];
    for (int i = 0; i < 94; i++)
        printable[i] = (char)('!' + i);
    printable[94] = 0;
    if (font_parse_sheet(&font_text, "@font.png", printable)) {
        font_text.texture = texture_from_pixels(font_text.pixels, font_text.width, font_text.height, 4);
        free(font_text.pixels);
        font_text.pixels = nullptr;
    }
    font_parse_sheet(&font_numbers, "@numbers.png", "0123456789");
    font_parse_sheet(&font_numbers_condensed, "@numbers-condensed.png", "0123456789");
}

// The pen position after a tab at x: the next multiple of 8 spaces strictly beyond x.
static float text_tab(float x)
{
    float stop = 8 * font_text.advances[(int)' '];
    return stop * (std::floor(x / stop) + 1);
}

float text_width(const char* text)
{
    float x = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '\t')
            x = text_tab(x);
        else if (*c == '\r' || *c == '\n')
            x = 0;
        else
            x += font_text.advances[*c];
    }
    return x;
}

namespace {

const int text_batch = 256;

struct TextBatch {
    float vertices[text_batch * 6 * 2];
    float coords[text_batch * 6 * 2];
    int quads;
};

void text_flush(TextBatch* b)
{
    if (b->quads == 0)
        return;
    glVertexPointer(2, GL_FLOAT, 0, b->vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, b->coords);
    glDrawArrays(GL_TRIANGLES, 0, b->quads * 6);
    b->quads = 0;
}

// y grows upwards while the sheet's rows run down, so the lower edge at y takes the box's bottom,
// box[3], and the upper edge its top, box[1].
void text_quad(TextBatch* b, float x, float y, float advance, const float* box)
{
    const float corners[6][4] = {
        {x, y, box[0], box[3]},           {x + advance, y, box[2], box[3]},
        {x + advance, y + 1, box[2], box[1]}, {x, y, box[0], box[3]},
        {x + advance, y + 1, box[2], box[1]}, {x, y + 1, box[0], box[1]},
    };
    float* v = b->vertices + b->quads * 12;
    float* t = b->coords + b->quads * 12;
    for (int i = 0; i < 6; i++) {
        v[2 * i] = corners[i][0];
        v[2 * i + 1] = corners[i][1];
        t[2 * i] = corners[i][2];
        t[2 * i + 1] = corners[i][3];
    }
    // Flushing as soon as the batch is full guarantees room for the next quad.
    if (++b->quads == text_batch)
        text_flush(b);
}

} // namespace

void text_draw(float r, float g, float b, float a, const char* text)
{
    if (!text || !font_text.texture)
        return;
    const unsigned char* c = (const unsigned char*)text;
    // Text made only of blanks returns before any OpenGL state is changed.
    while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n')
        c++;
    if (!*c)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, font_text.texture);
    glColor4f(r, g, b, a);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    static TextBatch batch;
    batch.quads = 0;
    float x = 0, y = 0;
    for (c = (const unsigned char*)text; *c; c++) {
        if (*c == ' ') {
            x += font_text.advances[(int)' '];
        } else if (*c == '\r') {
            x = 0;
        } else if (*c == '\n') {
            x = 0;
            y -= 1;
        } else if (*c == '\t') {
            x = text_tab(x);
        } else {
            // A character without a cell has an all-zero box, so its quad samples only the sheet's
            // corner, where the separator was made transparent, and x still moves on by 2/3.
            text_quad(&batch, x, y, font_text.advances[*c], font_text.boxes[*c]);
            x += font_text.advances[*c];
        }
    }
    text_flush(&batch);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void text_draw_white(const char* text) { text_draw(1, 1, 1, 1, text); }

void text_draw_shadow(float r, float g, float b, float a, const char* text)
{
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, a / 2, text);
    glPopMatrix();
    text_draw(r, g, b, a, text);
}

void text_draw_white_shadow(const char* text)
{
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, 0.5f, text);
    glPopMatrix();
    text_draw(1, 1, 1, 1, text);
}

// With x0 = 0, x1 = 10 and a width of 4 the text starts at 3; one 12 wide starts at -1 and sticks
// out equally on both sides.
void text_draw_centered(float r, float g, float b, float a, float x0, float x1, const char* text)
{
    glPushMatrix();
    glTranslatef(x0 + ((x1 - x0) - text_width(text)) / 2, 0, 0);
    text_draw(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_centered_shadow(float r, float g, float b, float a, float x0, float x1, const char* text)
{
    glPushMatrix();
    glTranslatef(x0 + ((x1 - x0) - text_width(text)) / 2, 0, 0);
    text_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_right_shadow(float r, float g, float b, float a, float x, const char* text)
{
    glPushMatrix();
    glTranslatef(x - text_width(text), 0, 0);
    text_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

namespace {

struct Cell {
    int x0, y0, x1, y1;
};

// Turns texture coordinates back into pixel edges: 0.25 in a sheet 256 wide gives 64. A character
// without a cell yields an empty one, so here, unlike in text_draw, it takes no room.
Cell number_cell(const Font* f, unsigned char c)
{
    const float* b = f->boxes[c];
    return {(int)(b[0] * (float)f->width), (int)(b[1] * (float)f->height), (int)(b[2] * (float)f->width),
            (int)(b[3] * (float)f->height)};
}

void number_measure(const Font* f, const char* text, int* width, int* height)
{
    *width = *height = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        Cell cell = number_cell(f, *c);
        *width += cell.x1 - cell.x0;
        if (cell.y1 - cell.y0 > *height)
            *height = cell.y1 - cell.y0;
    }
}

} // namespace

void text_render_number(unsigned char* pixels, int w, int h, float r, float g, float b, float alpha,
                        const char* text)
{
    const Font* f = &font_numbers;
    if (!f->pixels || !pixels || !text)
        return;
    int width, height;
    number_measure(f, text, &width, &height);
    // For w = 64 the limit is 72, so a number 73 wide switches. It is measured again because the
    // centring needs the width of the digits really drawn.
    if (width > w * 9 / 8 && font_numbers_condensed.pixels) {
        f = &font_numbers_condensed;
        number_measure(f, text, &width, &height);
    }
    const float colour[3] = {r, g, b};
    // Can be negative: w = 64 and width = 70 give x = -3, and the bounds tests below drop the
    // first three columns.
    int x = w / 2 - width / 2, y = h / 2 - height / 2;
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        Cell cell = number_cell(f, *c);
        for (int sy = cell.y0; sy < cell.y1; sy++) {
            int ty = y + sy - cell.y0;
            if (ty < 0 || ty >= h || sy < 0 || sy >= f->height)
                continue;
            for (int sx = cell.x0; sx < cell.x1; sx++) {
                int tx = x + sx - cell.x0;
                if (tx < 0 || tx >= w || sx < 0 || sx >= f->width)
                    continue;
                const unsigned char* src = f->pixels + 4 * ((size_t)sy * (size_t)f->width + (size_t)sx);
                unsigned char* dst = pixels + 4 * ((size_t)ty * (size_t)w + (size_t)tx);
                float a = (float)src[3] / 255 * alpha;
                for (int i = 0; i < 3; i++)
                    dst[i] = (unsigned char)(((float)dst[i] / 255 * (1 - a) + (float)src[i] / 255 * colour[i] * a) * 255);
                // Alpha is blended with the same weights as the colours, so it can fall: an opaque
                // pixel under a = 0.5 ends at 0.25 + 0.5 = 0.75, stored as 191.
                dst[3] = (unsigned char)((a * a + (float)dst[3] / 255 * (1 - a)) * 255);
            }
        }
        x += cell.x1 - cell.x0;
    }
}
