// Ground tile images "grass.png" and "dirt.png": 128 x 128 RGBA noise that wraps at its
// edges, so neighbouring tiles of one type join without a seam. Every value comes from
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

} // namespace

void tiles_build(std::vector<Member>* members)
{
    const int grass[3] = {88, 140, 52}, grass_spread[3] = {30, 45, 22};
    const int dirt[3] = {132, 98, 64}, dirt_spread[3] = {40, 34, 26};
    members_add(members, "grass.png", tile_image(0x67726173, grass, grass_spread), false);
    members_add(members, "dirt.png", tile_image(0x64697274, dirt, dirt_spread), false);
}

Bytes png_rgba(const Bytes& rgba, int w, int h) { return png(rgba, w, h); }
