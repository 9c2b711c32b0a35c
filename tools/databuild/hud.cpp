// The HUD pictures, drawn here from shapes and a 5 x 7 block font with integer and
// correctly rounded arithmetic only (no libm trigonometry), so the bytes never vary:
// - "tach.png" 128 x 128: a dark dial, ticks every 1000 rpm over 270 degrees (0 rpm at
//   the lower left, 8000 straight up, 16000 at the lower right), the figures 0..16 every
//   2000 and a red band from 12000; transparent outside the rim.
// - "shifter.png" 128 x 128: a 3 x 3 atlas; cell g (column g mod 3, row g div 3) shows gear
//   g + 1 in white on a round dark badge, cells 6..8 empty.
// - "pitboard.png" 128 x 128: a light board on a dark frame filling rows 24..111 (the
//   part the HUD maps), with a handle below.
// - "title.ppm" 256 x 256: the product name in block letters over a dusk sky and hills.
#include <cmath>
#include <cstring>
#include <string>

#include "tools/databuild/databuild.h"

namespace {

// 5 x 7 glyphs, one row a byte, bit 4 the left column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kGlyphs[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
};

const uint8_t* glyph_rows(char c)
{
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

struct Canvas {
    int w, h, channels;
    Bytes px;
    void init(int width, int height, int ch, const uint8_t* fill)
    {
        w = width;
        h = height;
        channels = ch;
        px.resize((size_t)w * h * ch);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = fill[i % ch];
    }
    void set(int x, int y, const uint8_t* c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        memcpy(&px[((size_t)y * w + x) * channels], c, (size_t)channels);
    }
    void rect(int x0, int y0, int x1, int y1, const uint8_t* c)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                set(x, y, c);
    }
    // Text of block glyphs, each pixel a scale x scale square, left top at (x, y).
    void text(const char* s, int x, int y, int scale, const uint8_t* c)
    {
        for (; *s; s++, x += 6 * scale) {
            const uint8_t* rows = glyph_rows(*s);
            for (int r = 0; rows && r < 7; r++)
                for (int col = 0; col < 5; col++)
                    if (rows[r] & (0x10 >> col))
                        rect(x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale, c);
        }
    }
    // Text centred on (cx, cy).
    void text_centred(const char* s, int cx, int cy, int scale, const uint8_t* c)
    {
        int n = (int)strlen(s);
        text(s, cx - (6 * n - 1) * scale / 2, cy - 7 * scale / 2, scale, c);
    }
};

// A direction on the dial: rpm/1000 steps of 16.875 degrees from the lower left, by
// repeated rotation with constant factors (the same products on every machine).
void dial_direction(int thousands, double* dx, double* dy)
{
    const double c = 0.95694033573220882, s = 0.29028467725446233; // cos, sin of 16.875 degrees
    // 0 rpm: 135 degrees anticlockwise from straight up (image y grows downward).
    double x = -0.70710678118654752, y = 0.70710678118654752;
    for (int i = 0; i < thousands; i++) {
        // Clockwise on the screen: from lower left up over the top to the lower right.
        double nx = x * c - y * s, ny = x * s + y * c;
        x = nx;
        y = ny;
    }
    *dx = x;
    *dy = y;
}

Bytes tach_png()
{
    const int side = 128;
    const uint8_t clear[4] = {0, 0, 0, 0}, face[4] = {28, 30, 34, 235}, rim[4] = {210, 210, 215, 255},
                  tick[4] = {240, 240, 240, 255}, red[4] = {200, 30, 25, 255}, figure[4] = {230, 230, 230, 255};
    Canvas c;
    c.init(side, side, 4, clear);
    const double centre = 63.5;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            double dx = x - centre, dy = y - centre, r = std::sqrt(dx * dx + dy * dy);
            if (r <= 60)
                c.set(x, y, face);
            else if (r <= 63.5)
                c.set(x, y, rim);
        }
    // The red band from 12000 rpm, then the ticks and the figures.
    for (int k = 120; k <= 160; k++) {
        double dx, dy;
        dial_direction(k / 10, &dx, &dy);
        double ex, ey;
        dial_direction(k / 10 + 1, &ex, &ey);
        double t = (k % 10) / 10.0, px = dx + (ex - dx) * t, py = dy + (ey - dy) * t;
        double l = std::sqrt(px * px + py * py);
        for (int r = 52; r <= 58; r++)
            c.rect((int)(centre + px / l * r) - 1, (int)(centre + py / l * r) - 1, (int)(centre + px / l * r) + 1,
                   (int)(centre + py / l * r) + 1, red);
    }
    for (int k = 0; k <= 16; k++) {
        double dx, dy;
        dial_direction(k, &dx, &dy);
        int inner = k % 2 == 0 ? 46 : 51;
        for (int r = inner; r <= 58; r++)
            c.rect((int)(centre + dx * r) - 1, (int)(centre + dy * r) - 1, (int)(centre + dx * r) + 1,
                   (int)(centre + dy * r) + 1, tick);
        if (k % 2 == 0) {
            std::string s = std::to_string(k);
            c.text_centred(s.c_str(), (int)(centre + dx * 36), (int)(centre + dy * 36), 1, figure);
        }
    }
    return image_png_rgba(c.px, side, side);
}

Bytes shifter_png()
{
    const int side = 128;
    const uint8_t clear[4] = {0, 0, 0, 0}, badge[4] = {15, 15, 18, 220}, white[4] = {255, 255, 255, 255};
    Canvas c;
    c.init(side, side, 4, clear);
    for (int g = 0; g < 6; g++) {
        // Cell edges at thirds of the side, as the HUD's texture coordinates take them.
        int x0 = (g % 3) * side / 3, y0 = (g / 3) * side / 3, cx = x0 + side / 6, cy = y0 + side / 6;
        for (int y = y0; y < y0 + side / 3; y++)
            for (int x = x0; x < x0 + side / 3; x++) {
                int dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy <= 18 * 18)
                    c.set(x, y, badge);
            }
        char s[2] = {(char)('1' + g), 0};
        c.text_centred(s, cx, cy, 4, white);
    }
    return image_png_rgba(c.px, side, side);
}

Bytes pitboard_png()
{
    const int side = 128;
    const uint8_t clear[4] = {0, 0, 0, 0}, frame[4] = {30, 30, 30, 255}, board[4] = {245, 240, 215, 255},
                  handle[4] = {90, 70, 50, 255};
    Canvas c;
    c.init(side, side, 4, clear);
    c.rect(56, 108, 72, 128, handle);
    c.rect(0, 24, side, 112, frame);
    c.rect(4, 28, side - 4, 108, board);
    return image_png_rgba(c.px, side, side);
}

Bytes title_ppm()
{
    const int side = 256;
    const uint8_t black[3] = {0, 0, 0};
    Canvas c;
    c.init(side, side, 3, black);
    for (int y = 0; y < side; y++) {
        // A dusk sky: deep blue at the top to orange near the hills.
        uint8_t sky[3] = {(uint8_t)(20 + y * 200 / side), (uint8_t)(30 + y * 90 / side), (uint8_t)(90 - y * 60 / side)};
        c.rect(0, y, side, y + 1, sky);
    }
    // Two ranges of hills from parabolas.
    const uint8_t far_hill[3] = {60, 45, 55}, near_hill[3] = {25, 20, 22};
    for (int x = 0; x < side; x++) {
        int u = x % 128 - 64, v = (x + 40) % 96 - 48;
        int far_top = 170 + u * u / 96, near_top = 200 + v * v / 48;
        c.rect(x, far_top, x + 1, side, far_hill);
        c.rect(x, near_top, x + 1, side, near_hill);
    }
    const uint8_t shadow[3] = {10, 8, 12}, letters[3] = {250, 235, 200};
    c.text_centred("KESTREL", 130, 98, 6, shadow);
    c.text_centred("KESTREL", 128, 96, 6, letters);
    std::string head = "P6\n256 256\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), c.px.begin(), c.px.end());
    return out;
}

} // namespace

void hud_build(std::vector<Member>* members)
{
    members_add(members, "tach.png", tach_png(), false);
    members_add(members, "shifter.png", shifter_png(), false);
    members_add(members, "pitboard.png", pitboard_png(), false);
    members_add(members, "title.ppm", title_ppm(), false);
}
