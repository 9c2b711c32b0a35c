// Ground tile images "grass.png" and "dirt.png": 128 x 128 RGBA that wraps at its edges,
// so neighbouring tiles of one type join without a seam. Noise under painted marks with
// real contrast (clods, stones, tyre tracks; grass tufts and bare patches), so that the
// ground near a rider shows its grain and its movement. Every value comes from
// the builder's own generator and integer arithmetic, so the bytes never vary.
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "tools/databuild/databuild.h"

namespace {

const int kSide = 128;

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
    return image_png_rgba(rgba, kSide, kSide);
}


// A statue texture: base colour with noise, and an optional pattern on top; with the
// height (pixel units) and shine the per-pixel lighting reads: the pattern's grooves cut in,
// the noise a fine roughness.
enum Pattern { PLAIN, STRAW, RINGS, STRIPES, BANNER, BARK };

struct StatueImage {
    Bytes rgb;
    std::vector<double> height, shine, exponent;
};

// gloss: the shine; sharp: the highlight's exponent.
StatueImage statue_image(uint64_t seed, const int base[3], int spread, Pattern pattern, double gloss, double sharp)
{
    const int side = 64;
    Prng rng;
    prng_seed(&rng, seed);
    StatueImage out;
    out.rgb.resize((size_t)side * side * 3);
    out.height.resize((size_t)side * side);
    out.shine.resize((size_t)side * side);
    out.exponent.assign((size_t)side * side, sharp);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int n = (int)(prng_next(&rng) >> 57) - 64; // -64..63
            int c[3] = {base[0], base[1], base[2]};
            double groove = 0, shine = gloss;
            if (pattern == STRAW && ((x + 3 * y) % 7 == 0 || (x * 5 + y) % 11 == 0))
                n -= 40, groove = 1.5;
            if (pattern == RINGS && (y % 16) < 2)
                n -= 30, groove = 3.0;
            if (pattern == STRIPES && ((x + y) / 8) % 2 == 0)
                c[0] = 230, c[1] = 230, c[2] = 230, shine = gloss * 1.3, groove = -0.5;
            if (pattern == BANNER) {
                bool letter = y >= 20 && y < 44 && (x % 12) >= 2 && (x % 12) < 9 && !((x % 12) >= 4 && (x % 12) < 7 && y >= 26 && y < 38);
                if (letter)
                    c[0] = 250, c[1] = 245, c[2] = 235, n /= 4, groove = -0.6, shine = gloss * 2;
            }
            if (pattern == BARK && (x % 9) == 0)
                n -= 35, groove = 2.0;
            size_t i = (size_t)y * side + x;
            for (int k = 0; k < 3; k++) {
                int v = c[k] + spread * n / 64;
                out.rgb[i * 3 + k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            out.height[i] = (double)n / 600.0 - groove;
            out.shine[i] = shine;
        }
    return out;
}

// "<stem>.ppm" with its "<stem>_norm.png" and "<stem>_spec.png".
void add_statue_image(std::vector<Member>* members, const std::string& stem, const StatueImage& image)
{
    members_add(members, stem + ".ppm", image_ppm(image.rgb, 64, 64), true);
    members_add(members, stem + "_norm.png", image_normal_map(image.height, 64, 64), false);
    members_add(members, stem + "_spec.png", image_specular_map(image.shine, image.exponent, 64, 64), false);
}

// An RGBA decal or particle picture from a coverage function of the pixel centre
// (0..1 each way) giving alpha 0..255.
template <typename F> Bytes alpha_image(int w, int h, const int colour[3], F coverage)
{
    Bytes rgba((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)colour[0];
            p[1] = (uint8_t)colour[1];
            p[2] = (uint8_t)colour[2];
            p[3] = (uint8_t)coverage((x + 0.5) / w, (y + 0.5) / h);
        }
    return image_png_rgba(rgba, w, h);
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

void scenery_images_build(std::vector<Member>* members)
{
    const int gate[3] = {150, 150, 160}, hay[3] = {205, 175, 90}, tyre[3] = {38, 38, 40}, cloth[3] = {200, 40, 30};
    const int leaves[3] = {50, 105, 40}, stone[3] = {128, 124, 118};
    add_statue_image(members, "startgate", statue_image(0x67617465, gate, 20, STRIPES, 0.6, 40));
    add_statue_image(members, "haybale", statue_image(0x686179, hay, 30, STRAW, 0.05, 4));
    add_statue_image(members, "tyres", statue_image(0x74797265, tyre, 12, RINGS, 0.12, 8));
    add_statue_image(members, "banner", statue_image(0x62616e, cloth, 16, BANNER, 0.15, 6));
    add_statue_image(members, "tree", statue_image(0x74726565, leaves, 40, PLAIN, 0.1, 4));
    add_statue_image(members, "rock", statue_image(0x726f636b, stone, 35, PLAIN, 0.2, 12));

    // Roost: a soft round dot, dirt coloured (the roost types tint it further).
    const int white[3] = {255, 255, 255};
    members_add(members, "roost.png", alpha_image(32, 32, white, [](double u, double v) {
        double d2 = ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) * 4;
        return d2 >= 1 ? 0 : (int)(255 * (1 - d2) * (1 - d2));
    }), false);
    // Decals: a white start-box line (solid, soft edges across), a tyre mark (dark, broken
    // tread blocks) and a round logo (a ring with a bar).
    members_add(members, "decal_line.png", alpha_image(16, 64, white, [](double u, double) {
        double e = u < 0.5 ? u : 1 - u;
        return e > 0.2 ? 230 : (int)(230 * e / 0.2);
    }), false);
    const int rubber[3] = {30, 26, 22};
    members_add(members, "decal_tyre.png", alpha_image(16, 64, rubber, [](double u, double v) {
        int block = (int)(v * 16);
        bool tread = ((block & 1) == 0) == (u < 0.5);
        return u > 0.1 && u < 0.9 ? (tread ? 170 : 90) : 0;
    }), false);
    const int logo[3] = {240, 200, 20};
    members_add(members, "decal_logo.png", alpha_image(64, 64, logo, [](double u, double v) {
        double d2 = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5);
        bool ring = d2 < 0.2025 && d2 > 0.1225;
        bool bar = v > 0.42 && v < 0.58 && u > 0.2 && u < 0.8;
        return ring || bar ? 255 : 0;
    }), false);
}

void tiles_build(std::vector<Member>* members)
{
    members_add(members, "grass.png", grass_image(), false);
    members_add(members, "dirt.png", dirt_image(), false);
}

