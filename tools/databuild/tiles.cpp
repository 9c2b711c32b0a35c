// Ground tile images "grass.png" and "dirt.png": 128 x 128 RGBA that wraps at its edges,
// so neighbouring tiles of one type join without a seam. Noise under painted marks with
// real contrast (clods, stones, tyre tracks; grass tufts and bare patches), so that the
// ground near a rider shows its grain and its movement. Every value comes from
// the builder's own generator and integer arithmetic, so the bytes never vary.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "tools/databuild/databuild.h"

namespace {

const int kSide = 128;

void be32(Bytes* b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b->push_back((uint8_t)(v >> (8 * i)));
}

void chunk(Bytes* out, const char* type, const Bytes& data)
{
    be32(out, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    be32(out, (uint32_t)crc32(crc32(0L, Z_NULL, 0), body.data(), (uInt)body.size()));
}

// An 8-bit RGBA PNG, filter none, deflated by zlib at level 9.
Bytes png(const Bytes& rgba, int w, int h)
{
    Bytes raw;
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + (size_t)y * w * 4, rgba.begin() + (size_t)(y + 1) * w * 4);
    }
    uLongf size = compressBound((uLong)raw.size());
    Bytes packed(size);
    if (compress2(packed.data(), &size, raw.data(), (uLong)raw.size(), 9) != Z_OK) {
        fprintf(stderr, "kestrel_databuild: compress2 failed for a tile image\n");
        exit(1);
    }
    packed.resize(size);
    Bytes ihdr;
    be32(&ihdr, (uint32_t)w);
    be32(&ihdr, (uint32_t)h);
    const uint8_t rest[5] = {8, 6, 0, 0, 0};
    ihdr.insert(ihdr.end(), rest, rest + 5);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    chunk(&out, "IHDR", ihdr);
    chunk(&out, "IDAT", packed);
    chunk(&out, "IEND", Bytes());
    return out;
}

// Value noise on a wrapping lattice of `cells` per side, 0..255, bilinear in integers.
void noise_add(int* field, Prng* rng, int cells, int weight)
{
    std::vector<int> lattice((size_t)cells * cells);
    for (int& v : lattice)
        v = (int)(prng_next(rng) >> 56);
    int step = kSide / cells;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            int cx = x / step, cy = y / step, fx = x % step, fy = y % step;
            int a = lattice[cx + cells * cy], b = lattice[(cx + 1) % cells + cells * cy];
            int c = lattice[cx + cells * ((cy + 1) % cells)], d = lattice[(cx + 1) % cells + cells * ((cy + 1) % cells)];
            int top = a * (step - fx) + b * fx, bottom = c * (step - fx) + d * fx;
            field[x + kSide * y] += weight * (top * (step - fy) + bottom * fy) / (step * step);
        }
}

// A tile being painted: RGB per pixel in 0..255 (kept wide while painting), wrapping at
// its edges so every mark joins the neighbouring tile's copy without a seam.
struct Canvas {
    std::vector<int> rgb = std::vector<int>((size_t)kSide * kSide * 3, 0);
    int* at(int x, int y) { return &rgb[3 * ((size_t)(x & (kSide - 1)) + (size_t)kSide * (y & (kSide - 1)))]; }
    // Mixes colour c into the pixel by alpha/256.
    void blend(int x, int y, const int c[3], int alpha)
    {
        int* p = at(x, y);
        for (int k = 0; k < 3; k++)
            p[k] += (c[k] - p[k]) * alpha / 256;
    }
    // Adds d (may be negative) to all three channels.
    void shade(int x, int y, int d)
    {
        int* p = at(x, y);
        for (int k = 0; k < 3; k++)
            p[k] += d;
    }
};

int rand_range(Prng* rng, int lo, int hi) { return lo + (int)((prng_next(rng) >> 33) % (uint64_t)(hi - lo + 1)); }

// Base colour from three octaves of noise, spread per channel.
void paint_ground(Canvas* c, Prng* rng, const int base[3], const int spread[3])
{
    std::vector<int> field((size_t)kSide * kSide, 0);
    noise_add(field.data(), rng, 4, 4);
    noise_add(field.data(), rng, 16, 3);
    noise_add(field.data(), rng, 128, 3);
    for (int p = 0; p < kSide * kSide; p++) {
        int n = field[p] / 10 - 128; // about -128..127
        for (int k = 0; k < 3; k++)
            c->rgb[3 * p + k] = base[k] + spread[k] * n / 128;
    }
}

// A lumpy blob of radius r lit from the upper left: lighter toward the light, a dark
// rim and a cast shadow toward the lower right. tone > 0 lifts the blob, < 0 darkens it.
void paint_lump(Canvas* c, int cx, int cy, int r, const int colour[3], int light, int shadow)
{
    for (int dy = -r - 3; dy <= r + 3; dy++)
        for (int dx = -r - 3; dx <= r + 3; dx++) {
            int d2 = dx * dx + dy * dy, r2 = r * r;
            int sx = dx - 2, sy = dy - 2; // the shadow falls down and to the right
            if (d2 > r2) {
                if (sx * sx + sy * sy <= r2)
                    c->shade(cx + dx, cy + dy, -shadow);
                continue;
            }
            c->blend(cx + dx, cy + dy, colour, 224);
            // Toward the light (-1, -1) brighter, away from it darker.
            int facing = -(dx + dy) * light / (2 * r + 1);
            int rim = d2 * 4 > r2 * 3 ? -shadow / 2 : 0;
            c->shade(cx + dx, cy + dy, facing + rim);
        }
}

// A tyre track running down the tile: a pressed darker band with tread knobs across it.
void paint_track(Canvas* c, int x0, int width, int darken, int knob)
{
    for (int y = 0; y < kSide; y++)
        for (int dx = 0; dx < width; dx++) {
            int d = darken;
            // Chevron knobs: rows every 8 pixels, slanted toward the band's middle.
            int slant = dx < width / 2 ? dx : width - 1 - dx;
            if (((y + slant) & 7) < 3)
                d += knob;
            if (dx == 0 || dx == width - 1)
                d -= darken / 2; // the raised lip along each edge catches the light
            c->shade(x0 + dx, y, -d);
        }
}

// A grass tuft: blades fanning up from a root, each a line of pixels lighter at its tip.
void paint_tuft(Canvas* c, Prng* rng, int x, int y, const int dark[3], const int light[3])
{
    static const int steps[7][2] = {{-2, -3}, {-1, -3}, {-1, -4}, {0, -4}, {1, -4}, {1, -3}, {2, -3}};
    int blades = rand_range(rng, 5, 11);
    for (int b = 0; b < blades; b++) {
        const int* s = steps[rand_range(rng, 0, 6)];
        int length = rand_range(rng, 6, 14);
        // Blades are walked in quarter pixels so slants come out as lines.
        int px = x * 4, py = y * 4;
        for (int i = 0; i < length; i++) {
            int colour[3];
            for (int k = 0; k < 3; k++)
                colour[k] = dark[k] + (light[k] - dark[k]) * i / length;
            c->blend(px >> 2, py >> 2, colour, 230);
            px += s[0];
            py += s[1];
        }
    }
    c->shade(x, y + 1, -30);
    c->shade(x + 1, y + 1, -20);
}

Bytes canvas_png(const Canvas& c)
{
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int p = 0; p < kSide * kSide; p++) {
        for (int k = 0; k < 3; k++) {
            int v = c.rgb[3 * p + k];
            rgba[4 * p + k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        rgba[4 * p + 3] = 255;
    }
    return png(rgba, kSide, kSide);
}

// Churned dirt: clods of both tones, scattered stones and a pair of tyre tracks.
Bytes dirt_image()
{
    Prng rng;
    prng_seed(&rng, 0x64697274);
    Canvas c;
    const int base[3] = {128, 94, 62}, spread[3] = {46, 38, 30};
    paint_ground(&c, &rng, base, spread);
    paint_track(&c, 22, 14, 26, 22);
    paint_track(&c, 84, 12, 20, 18);
    for (int i = 0; i < 70; i++) {
        int tone = rand_range(&rng, -40, 30);
        const int colour[3] = {118 + tone, 86 + tone * 3 / 4, 56 + tone / 2};
        paint_lump(&c, rand_range(&rng, 0, kSide - 1), rand_range(&rng, 0, kSide - 1), rand_range(&rng, 2, 7),
                   colour, 60, 36);
    }
    for (int i = 0; i < 45; i++) {
        int grey = rand_range(&rng, 140, 210);
        const int colour[3] = {grey, grey - 6, grey - 14};
        paint_lump(&c, rand_range(&rng, 0, kSide - 1), rand_range(&rng, 0, kSide - 1), rand_range(&rng, 1, 3),
                   colour, 50, 48);
    }
    return canvas_png(c);
}

// Grass: a dark underlayer with bare patches, covered in tufts of lighter blades.
Bytes grass_image()
{
    Prng rng;
    prng_seed(&rng, 0x67726173);
    Canvas c;
    const int base[3] = {70, 112, 40}, spread[3] = {30, 46, 22};
    paint_ground(&c, &rng, base, spread);
    for (int i = 0; i < 10; i++) {
        const int soil[3] = {104, 82, 52};
        paint_lump(&c, rand_range(&rng, 0, kSide - 1), rand_range(&rng, 0, kSide - 1), rand_range(&rng, 3, 6), soil,
                   24, 20);
    }
    for (int i = 0; i < 260; i++) {
        int tone = rand_range(&rng, -20, 30);
        const int dark[3] = {40 + tone / 2, 78 + tone, 26 + tone / 3};
        const int light[3] = {128 + tone, 184 + tone, 74 + tone / 2};
        paint_tuft(&c, &rng, rand_range(&rng, 0, kSide - 1), rand_range(&rng, 0, kSide - 1), dark, light);
    }
    return canvas_png(c);
}

} // namespace

void tiles_build(std::vector<Member>* members)
{
    members_add(members, "grass.png", grass_image(), false);
    members_add(members, "dirt.png", dirt_image(), false);
}
