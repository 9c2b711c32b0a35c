// Image files for the data: 8-bit RGBA PNGs and binary RGB PPMs, written byte for byte the
// same on every machine (filter none, zlib level 9).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "tools/databuild/databuild.h"

namespace {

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

} // namespace

Bytes image_png_rgba(const Bytes& rgba, int w, int h)
{
    Bytes raw;
    raw.reserve((size_t)h * (1 + 4 * (size_t)w));
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + (size_t)y * w * 4, rgba.begin() + (size_t)(y + 1) * w * 4);
    }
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

uint32_t image_hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    return h;
}

double image_value_noise(double x, double y, uint32_t seed, int period)
{
    double fx = x - (double)(long long)x, fy = y - (double)(long long)y;
    long long ix = (long long)x, iy = (long long)y;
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
            a = ((a % period) + period) % period;
            b = ((b % period) + period) % period;
        }
        return (image_hash((uint32_t)a, (uint32_t)b, seed) >> 8) / 16777216.0;
    };
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double a = lattice(ix, iy), b = lattice(ix + 1, iy), c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}
