// Image files for the data: 8-bit RGBA PNGs and binary RGB PPMs, written byte for byte the
// same on every machine (filter none, zlib level 9).
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/databuild/databuild.h"

namespace {

// Most significant byte first, the order PNG uses for its integers: 258 is appended as 0, 0, 1, 2.
void be32(Bytes* b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b->push_back((uint8_t)(v >> (8 * i)));
}

void chunk(Bytes* out, const char* type, const Bytes& data)
{
    be32(out, (uint32_t)data.size());
    // The CRC covers the type and the data, while the length written before it counts the data
    // alone, hence the joined copy.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    be32(out, (uint32_t)crc32(crc32(0L, Z_NULL, 0), body.data(), (uInt)body.size()));
}

} // namespace

// Reads w * h * 4 bytes from rgba, top row first; a shorter buffer would be read past its end.
Bytes image_png_rgba(const Bytes& rgba, int w, int h)
{
    Bytes raw;
    raw.reserve((size_t)h * (1 + 4 * (size_t)w));
    for (int y = 0; y < h; y++) {
        // Each PNG row starts with its filter type; 0 means the bytes follow unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + (size_t)y * w * 4, rgba.begin() + (size_t)(y + 1) * w * 4);
    }
    // The worst-case size; compress2 replaces it with the size used, and the resize below drops
    // the unused tail.
    uLongf size = compressBound((uLong)raw.size());
    Bytes packed(size);
    if (compress2(packed.data(), &size, raw.data(), (uLong)raw.size(), 9) != Z_OK) {
        fprintf(stderr, "kestrel_databuild: compress2 failed for an image\n");
        exit(1);
    }
    packed.resize(size);
    Bytes ihdr;
    be32(&ihdr, (uint32_t)w);
    be32(&ihdr, (uint32_t)h);
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing.
    const uint8_t rest[5] = {8, 6, 0, 0, 0};
    ihdr.insert(ihdr.end(), rest, rest + 5);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    chunk(&out, "IHDR", ihdr);
    chunk(&out, "IDAT", packed);
    chunk(&out, "IEND", Bytes());
    return out;
}

Bytes image_ppm(const Bytes& rgb, int w, int h)
{
    std::string header = "P6\n";
    text_int(&header, w);
    header += ' ';
    text_int(&header, h);
    header += "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), rgb.begin(), rgb.begin() + (size_t)w * h * 3);
    return out;
}

Bytes image_normal_map(const std::vector<double>& height, int w, int h)
{
    Bytes rgba((size_t)w * h * 4);
    // Neighbours wrap round the edges, so the map tiles without a seam. Adding w or h once is
    // enough because callers step just one pixel outside.
    auto at = [&](int x, int y) { return height[(size_t)((y + h) % h) * w + (size_t)((x + w) % w)]; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Central differences give the slope per pixel. A height rising by 1 per pixel along x
            // gives (-1, 0, 1), stored as 37, 128, 218.
            double n[3] = {-(at(x + 1, y) - at(x - 1, y)) / 2, -(at(x, y + 1) - at(x, y - 1)) / 2, 1.0};
            double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            for (int k = 0; k < 3; k++)
                p[k] = (uint8_t)std::lround((n[k] / len * 0.5 + 0.5) * 255);
            p[3] = 255;
        }
    return image_png_rgba(rgba, w, h);
}

Bytes image_specular_map(const std::vector<double>& shine, const std::vector<double>& exponent, int w, int h)
{
    Bytes rgba((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        double v = shine[i] < 0 ? 0 : shine[i] > 1 ? 1 : shine[i];
        uint8_t g = (uint8_t)std::lround(v * 255);
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = g;
        // Alpha a gives the exponent a * 128 + 0.125; full alpha would mean the material's.
        long a = std::lround((exponent[i] - 0.125) / 128 * 255);
        // Stopping at 254 keeps full alpha free for its special meaning: an exponent of 128.125
        // works out at 255 and is stored as 254.
        rgba[i * 4 + 3] = (uint8_t)(a < 0 ? 0 : a > 254 ? 254 : a);
    }
    return image_png_rgba(rgba, w, h);
}

uint32_t image_hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    return h;
}

// Blends hashed values at the four surrounding lattice points; a positive period, counted in
// lattice cells, makes the noise repeat.
double image_value_noise(double x, double y, uint32_t seed, int period)
{
    double fx = x - (double)(long long)x, fy = y - (double)(long long)y;
    long long ix = (long long)x, iy = (long long)y;
    // The cast truncates toward zero, so negative fractions need a step down: -1.25 gives cell -1
    // and -0.25, corrected to cell -2 and 0.75.
    if (x < 0 && fx != 0) {
        ix--;
        fx += 1;
    }
    if (y < 0 && fy != 0) {
        iy--;
        fy += 1;
    }
    auto lattice = [&](long long a, long long b) {
        if (period > 0) {
            // The remainder of a negative number is negative or zero, hence the second step: with
            // period 4, -1 becomes 3.
            a = ((a % period) + period) % period;
            b = ((b % period) + period) % period;
        }
        // The upper 24 bits over 2^24 give a value from 0 up to but not including 1.
        return (image_hash((uint32_t)a, (uint32_t)b, seed) >> 8) / 16777216.0;
    };
    // These weights have zero slope at 0 and 1, so neighbouring cells join without a crease.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double a = lattice(ix, iy), b = lattice(ix + 1, iy), c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}
