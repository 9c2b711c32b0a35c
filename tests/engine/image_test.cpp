#include "engine/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/stream.h"

namespace {

std::string temp_path(const char* name)
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kestrel_image_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir + "/" + name;
}

std::string write_file(const char* name, const std::string& bytes)
{
    std::string path = temp_path(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

unsigned char* read_rgb_file(const std::string& path, int* w, int* h)
{
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return nullptr;
    unsigned char* p = image_read_rgb(s, w, h);
    stream_close(s);
    return p;
}

unsigned char* read_pgm_file(const std::string& path, int* w, int* h)
{
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return nullptr;
    unsigned char* p = image_read_pgm(s, w, h);
    stream_close(s);
    return p;
}

}  // namespace

TEST(ImageMips, ChainOfFiveByThreeHoldsThreeLevels)
{
    EXPECT_EQ(image_chain_bytes(5, 3, 1), (size_t)(15 + 2 + 1));
    EXPECT_EQ(image_chain_bytes(1, 1, 4), (size_t)4);
    EXPECT_EQ(image_chain_bytes(4, 1, 3), (size_t)(4 + 2 + 1) * 3);
}

TEST(ImageMips, AlphaWeightingAndMaximum)
{
    struct Case {
        unsigned char alphas[4];
        int flags;
        unsigned char colour, alpha;
    } cases[] = {
        {{0, 0, 0, 0}, 0, 25, 0},          // transparent: plain mean
        {{255, 255, 255, 255}, 0, 25, 255},  // opaque: plain mean
        {{0, 0, 0, 200}, 1, 40, 200},      // maximum alpha; colour of the only visible texel
        {{0, 0, 0, 200}, 0, 40, 50},
    };
    for (const Case& c : cases) {
        unsigned char buf[4 * 4 + 4] = {};
        const unsigned char colours[4] = {10, 20, 30, 40};
        for (int k = 0; k < 4; k++) {
            buf[4 * k] = buf[4 * k + 1] = buf[4 * k + 2] = colours[k];
            buf[4 * k + 3] = c.alphas[k];
        }
        image_reduce_mip(buf, 2, 2, 4, c.flags);
        EXPECT_EQ(buf[16], c.colour);
        EXPECT_EQ(buf[19], c.alpha);
    }
}

TEST(ImagePnm, ReadsRawAndPlainWithCommentsAndScales)
{
    int w = 0, h = 0;
    std::string raw = "P6\n# comment\n2 1\n# another\n255\n";
    raw += std::string("\x01\x02\x03\xfa\xfb\xfc", 6);
    unsigned char* p = read_rgb_file(write_file("raw.ppm", raw), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[5], 0xfc);
    EXPECT_EQ(p[6], (1 + 0xfa) / 2);  // the 1 x 1 level follows
    free(p);

    p = read_rgb_file(write_file("plain.ppm", "P3 1 1 15\n# mid\n15 0 7\n"), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 7 * 255 / 15);
    free(p);

    p = read_pgm_file(write_file("g.pgm", std::string("P5\n2 2\n255\n\x00\x10\x20\xff", 15)), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[1], 0x10);
    EXPECT_EQ(p[3], 0xff);
    free(p);
}

TEST(ImagePnm, RefusesWhatCannotBeReadSafely)
{
    const char* bad[] = {
        "P6\n2 2\n255\nabc",        // shorter than its size
        "P6\n2 2\n0\n123456789012", // maximum 0
        "P6\n1 1\n65535\n123456",   // two-byte samples
        "P6\n-1 2\n255\n",
        "P6\n0 2\n255\n",
        "P6\n99999999 99999999\n255\n",
        "P3 1 1 255 1 2",           // plain, missing a sample
        "P9 1 1 255 1 2 3",
        "",
    };
    int k = 0;
    for (const char* text : bad) {
        int w = 0, h = 0;
        std::string name = "bad" + std::to_string(k++) + ".ppm";
        EXPECT_EQ(read_rgb_file(write_file(name.c_str(), text), &w, &h), nullptr) << text;
    }
    int w = 0, h = 0;
    EXPECT_EQ(read_pgm_file(write_file("short.pgm", "P5\n4 4\n255\nab"), &w, &h), nullptr);
}

TEST(ImagePng, Gray16RoundTripsEverySample)
{
    std::vector<uint16_t> samples(7 * 5);
    for (size_t k = 0; k < samples.size(); k++)
        samples[k] = (uint16_t)(k * 1871 + 3);
    samples[0] = 65535;
    std::string path = temp_path("h.png");
    ASSERT_EQ(image_write_png_gray16(path.c_str(), samples.data(), 7, 5), 1);
    int w = 0, h = 0;
    uint16_t* back = image_read_png_gray16(path.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 5);
    EXPECT_EQ(0, memcmp(back, samples.data(), samples.size() * 2));
    free(back);
}

TEST(ImagePng, EightBitAndPaletteImagesWidenToGray16)
{
    // An 8-bit grey and a palette image written with libpng's simplified API.
    unsigned char grey[3] = {0, 128, 255};
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 3;
    img.height = 1;
    img.format = PNG_FORMAT_GRAY;
    std::string gpath = temp_path("g8.png");
    ASSERT_TRUE(png_image_write_to_file(&img, gpath.c_str(), 0, grey, 0, nullptr));
    int w = 0, h = 0;
    uint16_t* back = image_read_png_gray16(gpath.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 128 * 257);
    EXPECT_EQ(back[2], 65535);
    free(back);

    unsigned char index[2] = {0, 1};
    unsigned char colormap[6] = {255, 255, 255, 0, 0, 0};
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 2;
    img.height = 1;
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 2;
    std::string ppath = temp_path("pal.png");
    ASSERT_TRUE(png_image_write_to_file(&img, ppath.c_str(), 0, index, 0, colormap));
    back = image_read_png_gray16(ppath.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_GT(back[0], 65000);
    EXPECT_EQ(back[1], 0);
    free(back);
}

TEST(ImagePng, RefusesTruncatedAndForeignFiles)
{
    std::vector<uint16_t> samples(64 * 64, 1234);
    std::string path = temp_path("full.png");
    ASSERT_EQ(image_write_png_gray16(path.c_str(), samples.data(), 64, 64), 1);
    FILE* f = fopen(path.c_str(), "rb");
    std::string bytes(200, 0);
    size_t n = fread(&bytes[0], 1, bytes.size(), f);
    fclose(f);
    bytes.resize(n / 2);
    int w = 0, h = 0;
    EXPECT_EQ(image_read_png_gray16(write_file("half.png", bytes).c_str(), &w, &h), nullptr);
    EXPECT_EQ(image_read_png_gray16(write_file("text.png", "P6 1 1 255 abc").c_str(), &w, &h), nullptr);
    EXPECT_EQ(image_read_png_gray16(temp_path("missing.png").c_str(), &w, &h), nullptr);
}

TEST(ImagePng, RgbFromBottomUpRowsIsWrittenUpright)
{
    // Bottom row first in memory: red at the bottom, blue on top.
    unsigned char rows[2 * 3] = {255, 0, 0, 0, 0, 255};
    std::string path = temp_path("shot.png");
    ASSERT_EQ(image_write_png_rgb(path.c_str(), rows, 1, 2), 1);
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    img.format = PNG_FORMAT_RGB;
    unsigned char out[6];
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, out, 0, nullptr));
    EXPECT_EQ(out[2], 255);  // top pixel blue
    EXPECT_EQ(out[3], 255);  // bottom pixel red
}
