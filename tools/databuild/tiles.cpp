// Ground tile images "grass.png" and "dirt.png": 128 x 128 RGBA noise that wraps at its
// edges, so neighbouring tiles of one type join without a seam. Every value comes from
// the builder's own generator and integer arithmetic, so the bytes never vary.
#include <zlib.h>

#include <cstdio>
#include <cmath>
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

Bytes tile_image(uint64_t seed, const int base[3], const int spread[3])
{
    Prng rng;
    prng_seed(&rng, seed);
    std::vector<int> field((size_t)kSide * kSide, 0);
    noise_add(field.data(), &rng, 4, 4);
    noise_add(field.data(), &rng, 16, 3);
    noise_add(field.data(), &rng, 128, 3);
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int p = 0; p < kSide * kSide; p++) {
        int n = field[p] / 10 - 128; // about -128..127
        for (int k = 0; k < 3; k++) {
            int v = base[k] + spread[k] * n / 128;
            rgba[4 * p + k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        rgba[4 * p + 3] = 255;
    }
    return png(rgba, kSide, kSide);
}

// A binary PPM of RGB pixels.
Bytes ppm(const Bytes& rgb, int w, int h)
{
    std::string head = "P6\n";
    text_int(&head, w);
    head += ' ';
    text_int(&head, h);
    head += "\n255\n";
    Bytes out = text_bytes(head);
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// A statue texture: base colour with noise, and an optional pattern on top.
enum Pattern { PLAIN, STRAW, RINGS, STRIPES, BANNER, BARK };

Bytes statue_image(uint64_t seed, const int base[3], int spread, Pattern pattern)
{
    const int side = 64;
    Prng rng;
    prng_seed(&rng, seed);
    Bytes rgb((size_t)side * side * 3);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int n = (int)(prng_next(&rng) >> 57) - 64; // -64..63
            int c[3] = {base[0], base[1], base[2]};
            if (pattern == STRAW && ((x + 3 * y) % 7 == 0 || (x * 5 + y) % 11 == 0))
                n -= 40;
            if (pattern == RINGS && (y % 16) < 2)
                n -= 30;
            if (pattern == STRIPES && ((x + y) / 8) % 2 == 0)
                c[0] = 230, c[1] = 230, c[2] = 230;
            if (pattern == BANNER) {
                bool letter = y >= 20 && y < 44 && (x % 12) >= 2 && (x % 12) < 9 && !((x % 12) >= 4 && (x % 12) < 7 && y >= 26 && y < 38);
                if (letter)
                    c[0] = 250, c[1] = 245, c[2] = 235, n /= 4;
            }
            if (pattern == BARK && (x % 9) == 0)
                n -= 35;
            for (int k = 0; k < 3; k++) {
                int v = c[k] + spread * n / 64;
                rgb[((size_t)y * side + x) * 3 + k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    return ppm(rgb, side, side);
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
    return png(rgba, w, h);
}

} // namespace

void scenery_images_build(std::vector<Member>* members)
{
    const int gate[3] = {150, 150, 160}, hay[3] = {205, 175, 90}, tyre[3] = {38, 38, 40}, cloth[3] = {200, 40, 30};
    const int leaves[3] = {50, 105, 40}, stone[3] = {128, 124, 118};
    members_add(members, "startgate.ppm", statue_image(0x67617465, gate, 20, STRIPES), true);
    members_add(members, "haybale.ppm", statue_image(0x686179, hay, 30, STRAW), true);
    members_add(members, "tyres.ppm", statue_image(0x74797265, tyre, 12, RINGS), true);
    members_add(members, "banner.ppm", statue_image(0x62616e, cloth, 16, BANNER), true);
    members_add(members, "tree.ppm", statue_image(0x74726565, leaves, 40, PLAIN), true);
    members_add(members, "rock.ppm", statue_image(0x726f636b, stone, 35, PLAIN), true);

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
    const int grass[3] = {88, 140, 52}, grass_spread[3] = {30, 45, 22};
    const int dirt[3] = {132, 98, 64}, dirt_spread[3] = {40, 34, 26};
    members_add(members, "grass.png", tile_image(0x67726173, grass, grass_spread), false);
    members_add(members, "dirt.png", tile_image(0x64697274, dirt, dirt_spread), false);
}
