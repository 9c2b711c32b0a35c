// The glyph sheets of the fonts, rasterised from the DejaVu faces with FreeType.
//
// A sheet is RGBA: glyphs in white with their coverage as alpha on transparent white,
// cut into cells by separator pixels of the colour of pixel (0, 0): column 0 of each
// row's first line, and the first pixel of every cell in that line. A cell is as wide
// as its glyph's advance plus the separator column, and one line high, so the reader's
// advance (cell width / cell height) is the glyph's advance in line heights.
//
// The text font's sheet is uploaded as a texture, so its sides are powers of 2: the
// characters fill balanced rows in code order and each row's slack is spread over its cells
// (a cell ends a row only at the right edge); a spare row start below the last row
// keeps the last row one line high. The digit sheets stay in memory and are exactly as
// wide as their one row.
//
// Rasterising is unhinted, at fixed pixel sizes, so the bitmaps depend only on the
// face files and the FreeType build.
#include "tools/databuild/databuild.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const dejavu_folder = "/usr/share/fonts/truetype/dejavu/";
const char* const dejavu_notice = "/usr/share/doc/fonts-dejavu-core/copyright";
const uint8_t separator[4] = {255, 0, 255, 255};

[[noreturn]] void fonts_fail(const char* what, const std::string& name)
{
    fprintf(stderr, "kestrel_databuild: %s %s\n", what, name.c_str());
    exit(1);
}

struct SheetSpec {
    const char* member;
    const char* face;
    int pixel_size;   // FreeType pixel size of the em
    int line;         // cell height in pixels, the separator row included
    int width;        // the sheet's width, 0 for exactly one row
    const char* charset;
};

struct Glyph {
    int advance;  // pixels
    int left, top, rows, columns, pitch;
    Bytes bitmap;
};

struct Raster {
    int w, h;
    Bytes px;
    uint8_t* at(int x, int y) { return &px[4 * ((size_t)y * (size_t)w + (size_t)x)]; }
};

void put_be32(Bytes* b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b->push_back((uint8_t)(v >> (8 * i)));
}

void png_chunk_add(Bytes* out, const char* type, const Bytes& data)
{
    put_be32(out, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    put_be32(out, (uint32_t)crc32(crc32(0L, Z_NULL, 0), body.data(), (uInt)body.size()));
}

// An 8-bit RGBA PNG, filter none, deflated by zlib at level 9.
Bytes png_rgba(Raster* r)
{
    Bytes raw;
    raw.reserve((size_t)r->h * (1 + 4 * (size_t)r->w));
    for (int y = 0; y < r->h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), r->at(0, y), r->at(0, y) + 4 * (size_t)r->w);
    }
    uLongf packed_size = compressBound((uLong)raw.size());
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 9) != Z_OK)
        fonts_fail("compress2 failed for", "a glyph sheet");
    packed.resize(packed_size);
    Bytes ihdr;
    put_be32(&ihdr, (uint32_t)r->w);
    put_be32(&ihdr, (uint32_t)r->h);
    const uint8_t rest[5] = {8, 6, 0, 0, 0};
    ihdr.insert(ihdr.end(), rest, rest + 5);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png_chunk_add(&out, "IHDR", ihdr);
    png_chunk_add(&out, "IDAT", packed);
    png_chunk_add(&out, "IEND", Bytes());
    return out;
}

Glyph glyph_render(FT_Face face, unsigned char c)
{
    if (FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
        fonts_fail("FreeType can't render a glyph of", face->family_name);
    FT_GlyphSlot g = face->glyph;
    Glyph out;
    out.advance = (int)((g->advance.x + 32) >> 6);
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.rows = (int)g->bitmap.rows;
    out.columns = (int)g->bitmap.width;
    out.pitch = g->bitmap.pitch;
    size_t n = (size_t)out.rows * (size_t)(out.pitch < 0 ? -out.pitch : out.pitch);
    out.bitmap.assign(g->bitmap.buffer, g->bitmap.buffer + n);
    if (out.pitch < 0)
        fonts_fail("unexpected bitmap order in", face->family_name);
    return out;
}

int pow2_at_least(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

Bytes sheet_build(FT_Library lib, const SheetSpec& spec)
{
    std::string path = std::string(dejavu_folder) + spec.face;
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0)
        fonts_fail("can't open the face", path);
    if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)spec.pixel_size) != 0)
        fonts_fail("can't size the face", path);

    std::vector<Glyph> glyphs;
    int ascent = 0, descent = 0;
    for (const char* c = spec.charset; *c; c++) {
        glyphs.push_back(glyph_render(face, (unsigned char)*c));
        const Glyph& g = glyphs.back();
        ascent = g.top > ascent ? g.top : ascent;
        descent = g.rows - g.top > descent ? g.rows - g.top : descent;
    }
    FT_Done_Face(face);
    // The baseline centres the tallest extent of the set in the cell below its separator row.
    int baseline = 1 + (spec.line - 1 - (ascent + descent)) / 2 + ascent;

    // Cells per row: each glyph's advance plus the separator column. With a fixed width
    // the rows are balanced (each near an equal share of the total) so that the slack
    // spread over a row's cells stays a pixel or two per cell.
    std::vector<int> widths;
    int total = 0;
    for (const Glyph& g : glyphs) {
        widths.push_back(g.advance + 1);
        total += g.advance + 1;
    }
    int width = spec.width;
    std::vector<std::vector<int>> rows;
    for (int count = width > 0 ? (total + width - 1) / width : 1;; count++) {
        rows.assign(1, std::vector<int>());
        int before = 0, used = 0;
        bool fits = true;
        for (int i = 0; i < (int)widths.size(); i++) {
            int cell = widths[(size_t)i];
            bool share_full = 2 * (before + used) + cell > 2 * total * (int)rows.size() / count;
            if (width > 0 && !rows.back().empty() && (int)rows.size() < count && share_full) {
                rows.emplace_back();
                before += used;
                used = 0;
            }
            rows.back().push_back(i);
            used += cell;
            fits = fits && (width == 0 || used <= width);
        }
        if (fits)
            break;
    }
    if (width == 0)
        width = total;
    else
        for (std::vector<int>& row : rows) {
            int sum = 0;
            for (int i : row)
                sum += widths[(size_t)i];
            int slack = width - sum, n = (int)row.size();
            for (int k = 0; k < n; k++)
                widths[(size_t)row[(size_t)k]] += slack * (k + 1) / n - slack * k / n;
        }
    int height = (int)rows.size() * spec.line;
    if (spec.width > 0)
        height = pow2_at_least(height);

    Raster r = {width, height, Bytes(4 * (size_t)width * (size_t)height, 0)};
    for (size_t i = 0; i < r.px.size(); i += 4)
        r.px[i] = r.px[i + 1] = r.px[i + 2] = 255;
    for (size_t row = 0; row < rows.size(); row++) {
        int y0 = (int)row * spec.line, x0 = 0;
        for (int i : rows[row]) {
            const Glyph& g = glyphs[(size_t)i];
            int cw = widths[(size_t)i];
            for (int k = 0; k < 4; k++)
                r.at(x0, y0)[k] = separator[k];
            for (int by = 0; by < g.rows; by++)
                for (int bx = 0; bx < g.columns; bx++) {
                    int x = x0 + 1 + g.left + bx, y = y0 + baseline - g.top + by;
                    // Inside the cell, clear of its separator column and row.
                    if (x <= x0 || x >= x0 + cw || y <= y0 || y >= y0 + spec.line)
                        continue;
                    r.at(x, y)[3] = g.bitmap[(size_t)by * (size_t)g.pitch + (size_t)bx];
                }
            x0 += cw;
        }
    }
    if ((int)rows.size() * spec.line < height)
        for (int k = 0; k < 4; k++)
            r.at(0, (int)rows.size() * spec.line)[k] = separator[k];
    return png_rgba(&r);
}

Bytes file_bytes(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        fonts_fail("can't read", path);
    Bytes out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

} // namespace

void fonts_build(std::vector<Member>* members)
{
    std::string printable;
    for (int c = '!'; c <= '~'; c++)
        printable.push_back((char)c);
    const SheetSpec sheets[] = {
        {"font.png", "DejaVuSans-Bold.ttf", 24, 32, 256, printable.c_str()},
        {"numbers.png", "DejaVuSans-Bold.ttf", 64, 64, 0, "0123456789"},
        {"numbers-condensed.png", "DejaVuSansCondensed-Bold.ttf", 64, 64, 0, "0123456789"},
    };
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0)
        fonts_fail("can't start", "FreeType");
    for (const SheetSpec& s : sheets)
        members_add(members, s.member, sheet_build(lib, s), false);
    FT_Done_FreeType(lib);
    members_add(members, "fonts/LICENSE-DejaVu.txt", file_bytes(dejavu_notice), false);
}
