/*
 * Checks the image readers and writers by making small pictures, reading them back and comparing
 * bytes worked out by hand. Colour readers return one malloc'd buffer with level 0 first and the
 * smaller mip levels packed behind it, so many checks index past level 0; the caller frees it.
 * Stream formats go through helpers that write a file, open it and pass the stream on. PNG tests
 * describe a picture in a PngFixture, let libpng write it and collect the result in a PngRead,
 * which frees it. The files share one temporary directory.
 */
#include "engine/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "engine/stream.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// The directory is made on the first call and shared by the whole process. A name used twice is
// overwritten, so each test has to write its file before reading it, and the names meant to be
// absent must not be written anywhere.
std::string temp_path(const char* name)
{
    static const std::string dir = support_process_temp_dir("kestrel_image_");
    return dir + "/" + name;
}

// The bytes travel as a std::string so that zeros inside survive, but only if the caller builds
// the string with an explicit length; a plain literal stops at its first zero.
std::string write_file(const char* name, const std::string& bytes)
{
    std::string path = temp_path(name);
    support_write_file(path, bytes);
    return path;
}

// The pixels outlive the stream and belong to the caller. Null can mean either a refused picture
// or a file that did not open.
unsigned char* read_rgb_file(const std::string& path, int* w, int* h)
{
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return nullptr;
    unsigned char* p = image_read_rgb(s, w, h);
    stream_close(s);
    return p;
}

// As read_rgb_file, but with one byte per pixel.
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

// Sides halve, rounding down but not below 1: 5 x 3, 2 x 1, 1 x 1 is 15 + 2 + 1 = 18 pixels. The
// last argument multiplies this by the bytes per pixel, so 4 x 1 RGB takes 7 x 3 = 21.
TEST(ImageMips, ChainOfFiveByThreeHoldsThreeLevels)
{
    EXPECT_EQ(image_chain_bytes(5, 3, 1), (size_t)(15 + 2 + 1));
    EXPECT_EQ(image_chain_bytes(1, 1, 4), (size_t)4);
    EXPECT_EQ(image_chain_bytes(4, 1, 3), (size_t)(4 + 2 + 1) * 3);
}

// Colours are weighted by alpha, so the lone visible texel gives 40 x 200 / 200 = 40. With total
// weight 0 there is nothing to divide by and the plain mean (10 + 20 + 30 + 40) / 4 = 25 is used.
// Alpha is the mean 200 / 4 = 50, or the largest value when the flag is 1.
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
        // Room for four texels and the one they reduce to, which is written right behind them at
        // bytes 16 to 19.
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
    // The length is given because these are binary samples, not text.
    raw += std::string("\x01\x02\x03\xfa\xfb\xfc", 6);
    unsigned char* p = read_rgb_file(write_file("raw.ppm", raw), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[5], 0xfc);
    // 1 + 250 = 251, halved and truncated to 125.
    EXPECT_EQ(p[6], (1 + 0xfa) / 2);  // the 1 x 1 level follows
    free(p);

    p = read_rgb_file(write_file("plain.ppm", "P3 1 1 15\n# mid\n15 0 7\n"), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    // Samples are scaled from the file's maximum to 255: 7 x 255 / 15 = 119.
    EXPECT_EQ(p[2], 7 * 255 / 15);
    free(p);

    // The length 15 is 11 header bytes and 4 samples. Without it the string would end at the first
    // sample, which is zero.
    p = read_pgm_file(write_file("g.pgm", std::string("P5\n2 2\n255\n\x00\x10\x20\xff", 15)), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[1], 0x10);
    EXPECT_EQ(p[3], 0xff);
    free(p);
}

TEST(ImagePnm, RefusesWhatCannotBeReadSafely)
{
    // Rows with a bad maximum carry all the sample bytes they need, so the maximum alone has to
    // cause the refusal. The huge sides multiply to a size that overflows 32 bits.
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
    // 4 x 4 grey needs 16 bytes and gets 2.
    EXPECT_EQ(read_pgm_file(write_file("short.pgm", "P5\n4 4\n255\nab"), &w, &h), nullptr);
}

TEST(ImagePng, Gray16RoundTripsEverySample)
{
    std::vector<uint16_t> samples(7 * 5);
    // The largest value is 34 x 1871 + 3 = 63617, so nothing wraps in 16 bits. The high and low
    // bytes mostly differ, which would expose swapped bytes.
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

// Widening multiplies by 257, which repeats the byte in both halves: 128 becomes 0x8080 = 32896
// and 255 becomes 65535, so the full range is kept.
TEST(ImagePng, EightBitAndPaletteImagesWidenToGray16)
{
    // An 8-bit grey and a palette image written with libpng's simplified API.
    unsigned char grey[3] = {0, 128, 255};
    png_image img;
    // libpng's simplified API wants the structure zeroed and its version set before use; the same
    // preparation is repeated for each picture.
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
    // Entry 0 is white and entry 1 black, so reading the indices 0 and 1 as grey levels would give
    // the opposite order.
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
    // A lower bound instead of 65535 leaves room for rounding when colour is turned into grey.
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
    // At most 200 bytes were read and half are kept, so the signature is intact but the picture is
    // cut short.
    bytes.resize(n / 2);
    int w = 0, h = 0;
    EXPECT_EQ(image_read_png_gray16(write_file("half.png", bytes).c_str(), &w, &h), nullptr);
    // The name ends in .png but the contents do not begin with the PNG signature.
    EXPECT_EQ(image_read_png_gray16(write_file("text.png", "P6 1 1 255 abc").c_str(), &w, &h), nullptr);
    EXPECT_EQ(image_read_png_gray16(temp_path("missing.png").c_str(), &w, &h), nullptr);
}

TEST(ImagePng, RgbFromBottomUpRowsIsWrittenUpright)
{
    // Bottom row first in memory: red at the bottom, blue on top.
    unsigned char rows[2 * 3] = {255, 0, 0, 0, 0, 255};
    std::string path = temp_path("shot.png");
    // Reading back through libpng, not the engine's own reader, keeps a flip made in both
    // directions from cancelling out.
    ASSERT_EQ(image_write_png_rgb(path.c_str(), rows, 1, 2), 1);
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    // Set after the header is read, because that call fills in the file's own format; asking for
    // RGB here fixes the layout of the 6-byte output.
    img.format = PNG_FORMAT_RGB;
    unsigned char out[6];
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, out, 0, nullptr));
    EXPECT_EQ(out[2], 255);  // top pixel blue
    EXPECT_EQ(out[3], 255);  // bottom pixel red
}

// ---------------------------------------------------------------------------
// Mip chain shapes

namespace {

// The level sides of a chain as the readers lay it out.
std::vector<std::pair<int, int>> chain_levels(int w, int h)
{
    std::vector<std::pair<int, int>> out;
    for (;;) {
        out.push_back({w, h});
        if (w == 1 && h == 1)
            return out;
        // Halving a side of 1 would give 0, so it is held at 1 while the other side goes on: 8 x
        // 2, 4 x 1, 2 x 1, 1 x 1.
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
}

}  // namespace

TEST(ImageMips, ChainBytesMatchEveryLevelForOddAndNonSquareSides)
{
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> levels;
    } cases[] = {
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
        {8, 2, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {1, 5, {{1, 5}, {1, 2}, {1, 1}}},
        {1, 1, {{1, 1}}},
        {7, 7, {{7, 7}, {3, 3}, {1, 1}}},
    };
    for (const Case& c : cases) {
        // The helper is checked against the handwritten list first, then the library's byte count
        // against the same list.
        EXPECT_EQ(chain_levels(c.w, c.h), c.levels) << c.w << "x" << c.h;
        size_t pixels = 0;
        for (auto& l : c.levels)
            pixels += (size_t)l.first * l.second;
        EXPECT_EQ(image_chain_bytes(c.w, c.h, 3), pixels * 3) << c.w << "x" << c.h;
    }
}

TEST(ImageMips, BuiltChainAveragesPairsWhenOneSideIsOne)
{
    // 4 x 1 RGB: 0, 100, 200, 50 in every channel -> 50, 125 -> 87.
    std::vector<unsigned char> buf(image_chain_bytes(4, 1, 3), 0xee);
    // The buffer starts as 0xee, so a level left unwritten does not pass. Level 1 begins at byte 4
    // x 3 = 12 and level 2 at 12 + 6 = 18.
    const unsigned char v[4] = {0, 100, 200, 50};
    for (int x = 0; x < 4; x++)
        buf[x * 3] = buf[x * 3 + 1] = buf[x * 3 + 2] = v[x];
    image_build_mips_rgb(buf.data(), 4, 1);
    EXPECT_EQ(buf[12], 50);
    EXPECT_EQ(buf[15], 125);
    EXPECT_EQ(buf[18], 87);
    // RGBA pairs weigh colour by alpha; a pair summing to 0 or 510 takes the plain mean.
    unsigned char rgba[4 * 2 + 4] = {200, 0, 0, 255, 0, 0, 0, 85};
    // The weights 255 and 85 add up to 340, so red is 200 x 255 / 340 = 150 and alpha 340 / 2 =
    // 170. The result lands at byte 8, behind the two source texels.
    image_reduce_mip(rgba, 2, 1, 4, 0);
    EXPECT_EQ(rgba[8], 200 * 255 / 340);
    EXPECT_EQ(rgba[11], (255 + 85) / 2);
}

// ---------------------------------------------------------------------------
// V6 / V7

namespace {

// Takes the magic word off the stream first, since image_read_delta is given it separately and
// carries on from there. A file without any word gives null, like a refusal.
unsigned char* read_delta_text(const std::string& name, const std::string& bytes, int channels, int* w, int* h)
{
    std::string path = write_file(name.c_str(), bytes);
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        return nullptr;
    char magic[16] = "";
    unsigned char* p = nullptr;
    if (stream_scanf(s, "%15s", magic) == 1)
        p = image_read_delta(magic, s, channels, w, h);
    stream_close(s);
    return p;
}

}  // namespace

TEST(ImageDelta, DecodesPredictionsFromNeighbours)
{
    std::string file = "V6\n# made by hand\n2 # width\n# then\n2\n";
    // The first delta, 10, is also the code of a line feed. It must come out as a sample, so only
    // one character may be skipped after the height.
    const unsigned char deltas[] = {10, 20, 30, 5, 5, 5, 1, 1, 1, 0, 0, 0};
    file.append((const char*)deltas, sizeof deltas);
    int w = 0, h = 0;
    unsigned char* p = read_delta_text("a.v6", file, 3, &w, &h);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    // A pixel is its delta plus a prediction: the left one in the first row (10 + 5 = 15), the
    // upper one in the first column (10 + 1 = 11), and elsewhere left + up - up-left, here 11 + 15
    // - 10 = 16.
    const unsigned char want[] = {10, 20, 30, 15, 25, 35, 11, 21, 31, 16, 26, 36};
    EXPECT_EQ(0, memcmp(p, want, sizeof want));
    EXPECT_EQ(p[12], (10 + 15 + 11 + 16) / 4);  // the 1 x 1 level follows
    free(p);
}

TEST(ImageDelta, ClampsThePlanePredictionAndWrapsTheSum)
{
    // 2 x 2, one channel shown: up-left 0, up 250, left 250 -> 500 clamps to 255; +3 wraps to 2.
    std::string file = "V6 2 2 ";
    const unsigned char deltas[] = {0, 0, 0, 250, 250, 250, 250, 250, 250, 3, 3, 3};
    file.append((const char*)deltas, sizeof deltas);
    int w = 0, h = 0;
    unsigned char* p = read_delta_text("clamp.v6", file, 3, &w, &h);
    ASSERT_NE(p, nullptr);
    // Byte 9 is the first channel of the fourth pixel. Without the clamp, 500 + 3 would wrap to
    // 247 instead of 2.
    EXPECT_EQ(p[9], 2);
    free(p);
}

TEST(ImageDelta, ChannelCountsConvertBetweenFileAndRequest)
{
    int w = 0, h = 0;
    // V7 read as RGB drops the fourth byte of each pixel.
    std::string v7 = "V7 2 1\n";
    const unsigned char d7[] = {1, 2, 3, 4, 1, 1, 1, 1};
    v7.append((const char*)d7, sizeof d7);
    unsigned char* p = read_delta_text("a.v7", v7, 3, &w, &h);
    ASSERT_NE(p, nullptr);
    // The second pixel adds its deltas to the left one: 1 + 1, 2 + 1, 3 + 1. The fourth delta of
    // each pixel still has to be consumed, or the next pixel would start one byte early.
    const unsigned char want3[] = {1, 2, 3, 2, 3, 4};
    EXPECT_EQ(0, memcmp(p, want3, sizeof want3));
    free(p);
    p = read_delta_text("b.v7", v7, 4, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 4);
    // Alpha is predicted like the colours: 4 from the left plus a delta of 1.
    EXPECT_EQ(p[7], 5);
    free(p);
    // V6 read as RGBA gets alpha 255 in every level.
    std::string v6 = "V6 2 1\n";
    const unsigned char d6[] = {9, 9, 9, 0, 0, 0};
    v6.append((const char*)d6, sizeof d6);
    p = read_delta_text("c.v6", v6, 4, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[7], 255);
    // Level 1 starts at byte 2 x 4 = 8, so its alpha is byte 11.
    EXPECT_EQ(p[11], 255);
    free(p);
}

TEST(ImageDelta, AnEarlyEndReadsMissingDeltasAs255)
{
    int w = 0, h = 0;
    std::string file = "V6 2 1\n";
    file.append("\x0a\x0b\x0c\x01", 4);  // the second pixel has one delta of three
    unsigned char* p = read_delta_text("short.v6", file, 3, &w, &h);
    ASSERT_NE(p, nullptr);
    // Adding 255 in a byte is the same as subtracting 1, so the channels with missing deltas come
    // out one below the left pixel: 11 gives 10 and 12 gives 11.
    const unsigned char want[] = {10, 11, 12, 11, (11 + 255) & 255, (12 + 255) & 255};
    EXPECT_EQ(0, memcmp(p, want, sizeof want));
    free(p);
    // Nothing at all after the header still decodes, every delta 255.
    p = read_delta_text("empty.v6", "V6 1 2 ", 3, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 255);
    // The lower pixel is predicted from the upper one, and 255 + 255 wraps to 254.
    EXPECT_EQ(p[3], (255 + 255) & 255);
    free(p);
}

TEST(ImageDelta, RefusesBadHeadersAndMagic)
{
    // Missing pixel data is tolerated, but a header has to be complete and in range. 11111 x 11111
    // is over 123 million pixels, so checking the sides one by one is not enough.
    const char* bad[] = {"V6 -1 2 ", "V6 0 2 ", "V6 2 ", "V6 x 2 ", "V6 99999 2 ", "V8 1 1 abc",
                         // Within the side limit but far over the pixel limit: a few bytes of
                         // header must not make the reader decode gigabytes of missing deltas.
                         "V6 11111 11111 ", "V7 16384 16384 "};
    int k = 0;
    for (const char* text : bad) {
        int w = 0, h = 0;
        std::string name = "badv" + std::to_string(k++);
        EXPECT_EQ(read_delta_text(name, text, 3, &w, &h), nullptr) << text;
    }
    int w = 0, h = 0;
    // The header is valid; the request for 2 channels is what gets refused.
    EXPECT_EQ(read_delta_text("chan.v6", "V6 1 1 abc", 2, &w, &h), nullptr);
}

TEST(ImageDelta, ReadRgbDispatchesOnTheMagic)
{
    std::string file = "V7 1 1\n";
    file.append("\x05\x06\x07\x08", 4);
    int w = 0, h = 0;
    unsigned char* p = read_rgb_file(write_file("rgb.v7", file), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[2], 7);
    free(p);
    // PNG data is not accepted through this stream reader; the PNG tests go by path instead.
    EXPECT_EQ(read_rgb_file(write_file("rgb.png", "\x89PNG"), &w, &h), nullptr);
}

// ---------------------------------------------------------------------------
// PNG into RGB / RGBA chains

namespace {

// Describes one PNG for write_png; the defaults make a 1 x 1 RGB picture of 8 bits, so such a test
// needs only three bytes of rows. The size of rows must be a multiple of h, because the row length
// is worked out from it.
struct PngFixture {
    int w = 1, h = 1, color_type = PNG_COLOR_TYPE_RGB, depth = 8;
    std::vector<unsigned char> rows;  // packed as the file stores them
    std::vector<png_color> palette;
    // May be shorter than the palette; entries beyond its end are opaque.
    std::vector<unsigned char> trns;  // palette alphas
    bool grey_trns = false;
    int grey_trns_value = 0;
    // Comment chunks placed ahead of the pixels and behind them.
    std::vector<std::string> texts_before, texts_after;
    bool interlace = false;
};

void set_texts(png_structp png, png_infop info, const std::vector<std::string>& texts)
{
    if (texts.empty())
        return;
    std::vector<png_text> chunks(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        memset(&chunks[i], 0, sizeof chunks[i]);
        // Alternates plain and compressed chunks, so two or more texts exercise both kinds.
        chunks[i].compression = i % 2 ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = (png_charp) "Comment";
        chunks[i].text = (png_charp)texts[i].c_str();
    }
    // libpng copies the texts here, so the local vector may go when the function returns.
    png_set_text(png, info, chunks.data(), (int)chunks.size());
}

std::string write_png(const char* name, const PngFixture& f)
{
    std::string path = temp_path(name);
    FILE* fp = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A second info structure holds only what follows the pixels; texts put into the first are
    // written by png_write_info, ahead of them.
    png_infop end = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failed write shows up as a test failure
    // instead of ending the process.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed writing " << name;
        png_destroy_write_struct(&png, &info);
        fclose(fp);
        return path;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, f.w, f.h, f.depth, f.color_type,
                 f.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty())
        png_set_PLTE(png, info, f.palette.data(), (int)f.palette.size());
    if (!f.trns.empty())
        png_set_tRNS(png, info, f.trns.data(), (int)f.trns.size(), nullptr);
    // A grey picture marks a single sample value as transparent, where a palette lists one alpha
    // per entry.
    if (f.grey_trns) {
        png_color_16 c = {};
        c.gray = (png_uint_16)f.grey_trns_value;
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    set_texts(png, info, f.texts_before);
    png_write_info(png, info);
    // Derived from the data, so it also fits packed samples: two pixels of 1 bit take one byte.
    size_t row_bytes = f.rows.size() / f.h;
    if (f.interlace)
        png_set_interlace_handling(png);
    std::vector<png_bytep> rows(f.h);
    for (int y = 0; y < f.h; y++)
        rows[y] = (png_bytep)f.rows.data() + row_bytes * y;
    png_write_image(png, rows.data());
    set_texts(png, end, f.texts_after);
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
    return path;
}

// Owns the pixels and the info text and frees both. A copy would free them twice, so it is passed
// by pointer, and each read needs a fresh one because read_png overwrites the pointers.
struct PngRead {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    char* info = nullptr;
    ~PngRead()
    {
        free(pixels);
        free(info);
    }
};

void read_png(const std::string& path, PngRead* r)
{
    r->pixels = image_read_png(path.c_str(), &r->w, &r->h, &r->channels, &r->info);
}

}  // namespace

TEST(ImagePngRgba, PaletteWithTransparencyExpandsToRgba)
{
    PngFixture f;
    f.w = 2;
    f.h = 1;
    f.color_type = PNG_COLOR_TYPE_PALETTE;
    f.palette = {{255, 0, 0}, {0, 0, 255}};
    f.trns = {0};  // entry 0 transparent, entry 1 opaque (not listed)
    f.rows = {0, 1};
    PngRead r;
    read_png(write_png("pal_trns.png", f), &r);
    ASSERT_NE(r.pixels, nullptr);
    EXPECT_EQ(r.channels, 4);
    const unsigned char want[] = {255, 0, 0, 0, 0, 0, 255, 255};
    EXPECT_EQ(0, memcmp(r.pixels, want, sizeof want));
    // The weighted mean takes the visible texel's colour; alpha is the plain mean.
    EXPECT_EQ(r.pixels[8 + 2], 255);
    // Level 1 follows the two RGBA pixels at byte 8: (0 + 255) / 2 = 127. Red has weight 0 there,
    // which leaves pure blue.
    EXPECT_EQ(r.pixels[8 + 3], 127);

    f.trns.clear();
    PngRead opaque;
    read_png(write_png("pal.png", f), &opaque);
    ASSERT_NE(opaque.pixels, nullptr);
    // Without a tRNS chunk the same palette gives three channels, so the second pixel starts at
    // byte 3.
    EXPECT_EQ(opaque.channels, 3);
    EXPECT_EQ(opaque.pixels[3 + 2], 255);
}

TEST(ImagePngRgba, GreyFormsBecomeRgb)
{
    struct Case {
        const char* name;
        int color_type, depth;
        std::vector<unsigned char> rows;
        bool grey_trns;
        int channels;
        std::vector<unsigned char> want;  // level 0
    } cases[] = {
        {"g8.png", PNG_COLOR_TYPE_GRAY, 8, {7, 200}, false, 3, {7, 7, 7, 200, 200, 200}},
        {"ga.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {7, 100, 200, 50}, false, 4, {7, 7, 7, 100, 200, 200, 200, 50}},
        // 1-bit grey: bits 1, 0 expand to 255 and 0.
        {"g1.png", PNG_COLOR_TYPE_GRAY, 1, {0x80}, false, 3, {255, 255, 255, 0, 0, 0}},
        // grey with a transparent value (0): that pixel gets alpha 0.
        {"gt.png", PNG_COLOR_TYPE_GRAY, 8, {0, 9}, true, 4, {0, 0, 0, 0, 9, 9, 9, 255}},
        // 16-bit grey keeps the high byte.
        {"g16.png", PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xab, 0xcd}, false, 3, {0x12, 0x12, 0x12, 0xab, 0xab, 0xab}},
    };
    for (const Case& c : cases) {
        PngFixture f;
        f.w = 2;
        f.h = 1;
        f.color_type = c.color_type;
        f.depth = c.depth;
        f.rows = c.rows;
        f.grey_trns = c.grey_trns;
        PngRead r;
        read_png(write_png(c.name, f), &r);
        ASSERT_NE(r.pixels, nullptr) << c.name;
        EXPECT_EQ(r.channels, c.channels) << c.name;
        // Compares only as many bytes as level 0 holds; the mip level behind it is left out.
        EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + c.want.size()), c.want) << c.name;
    }
}

TEST(ImagePngRgba, SixteenBitRgbaIsStrippedAndInterlacingIsRead)
{
    PngFixture f;
    f.w = 3;
    f.h = 3;
    f.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    f.depth = 16;
    f.interlace = true;
    for (int i = 0; i < 9; i++)
        for (int c = 0; c < 4; c++) {
            f.rows.push_back((unsigned char)(i * 20 + c));
            // The low byte is above one half, so rounding would turn the first sample, 0x0099,
            // into 1. The expected 0 shows that it is cut off.
            f.rows.push_back(0x99);
        }
    PngRead r;
    read_png(write_png("rgba16.png", f), &r);
    ASSERT_NE(r.pixels, nullptr);
    EXPECT_EQ(r.channels, 4);
    for (int i = 0; i < 9; i++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(r.pixels[i * 4 + c], i * 20 + c);
}

TEST(ImagePngRgba, InfoTextJoinsChunksBeforeAndAfterThenTheInfoFile)
{
    PngFixture f;
    f.rows = {1, 2, 3};
    f.texts_before = {"[one]", "[two]"};
    f.texts_after = {"[three]"};
    std::string path = write_png("texts.png", f);
    {
        PngRead r;
        read_png(path, &r);
        ASSERT_NE(r.info, nullptr);
        EXPECT_STREQ(r.info, "[one][two][three]");
    }
    // Written only after the first read, so the same PNG is seen without and then with its
    // companion file, whose text goes last.
    write_file("texts.png.info", "[compress]\n");
    PngRead r;
    read_png(path, &r);
    ASSERT_NE(r.info, nullptr);
    EXPECT_STREQ(r.info, "[one][two][three][compress]\n");

    PngFixture plain;
    plain.rows = {1, 2, 3};
    PngRead none;
    read_png(write_png("plain.png", plain), &none);
    ASSERT_NE(none.pixels, nullptr);
    // No texts and no companion file give a null pointer, not an empty string.
    EXPECT_EQ(none.info, nullptr);
}

TEST(ImagePngRgba, MipMaxAlphaOptionKeepsTheLargestAlpha)
{
    PngFixture f;
    f.w = 2;
    f.h = 2;
    f.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    f.rows = {10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 0, 40, 40, 40, 200};
    // The option counts even in the middle of other text.
    f.texts_before = {"blah [mip_max_alpha] blah"};
    PngRead r;
    read_png(write_png("maxa.png", f), &r);
    ASSERT_NE(r.pixels, nullptr);
    // Level 1 begins at byte 4 x 4 = 16. Its alpha is the maximum 200 here and the mean 200 / 4 =
    // 50 once the option is gone; the colour is 40 because only that pixel is visible.
    EXPECT_EQ(r.pixels[16 + 3], 200);
    EXPECT_EQ(r.pixels[16], 40);
    f.texts_before.clear();
    PngRead mean;
    read_png(write_png("meana.png", f), &mean);
    ASSERT_NE(mean.pixels, nullptr);
    EXPECT_EQ(mean.pixels[16 + 3], 50);
}

namespace {

// A w x h RGB picture whose every pixel names its own place: (x, y, 7).
PngFixture coordinate_png(int w, int h)
{
    // Coordinates are kept modulo 256, so a sample tells where it was cut from: row 320 reads as
    // 64. The text asks for custom mips, and a test that wants a plain picture has to clear it.
    PngFixture f;
    f.w = w;
    f.h = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            f.rows.push_back((unsigned char)x);
            f.rows.push_back((unsigned char)y);
            f.rows.push_back(7);
        }
    f.texts_before = {"[mip_custom]"};
    return f;
}

}  // namespace

TEST(ImagePngRgba, CustomMipsAreCutFromBelowTheBase)
{
    PngRead r;
    read_png(write_png("custom.png", coordinate_png(256, 384)), &r);
    ASSERT_NE(r.pixels, nullptr);
    EXPECT_EQ(r.w, 256);
    // The height is that of the base alone: 384 rows are 256 for level 0 and 128 below it for the
    // smaller levels.
    EXPECT_EQ(r.h, 256);
    // Level 1 (128 x 128) starts at column 0, row 256.
    const unsigned char* l1 = r.pixels + 256 * 256 * 3;
    EXPECT_EQ(l1[0], 0);
    EXPECT_EQ(l1[1], 0);  // row 256 wraps to 0 in a byte
    // Row 127 of level 1 is row 383 of the file, stored as 127. That is the last row, which is why
    // level 2 has to go to the right.
    EXPECT_EQ(l1[(127 * 128 + 5) * 3 + 1], (256 + 127) & 255);
    // Level 2 (64 x 64): no room below level 1, so it sits right of it at column 128, row 256.
    const unsigned char* l2 = l1 + 128 * 128 * 3;
    EXPECT_EQ(l2[0], 128);
    EXPECT_EQ(l2[1], 0);
    // Level 3 (32 x 32) below level 2: column 128, row 320.
    const unsigned char* l3 = l2 + 64 * 64 * 3;
    EXPECT_EQ(l3[0], 128);
    EXPECT_EQ(l3[1], 320 & 255);
}

TEST(ImagePngRgba, CustomMipsWithABadOrCrampedLayoutWarnAndComputeTheChain)
{
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {
        {"custom300.png", 256, 300},  // a base of 200 is no power of two
        {"custom301.png", 256, 301},  // 2H is not 3D
        {"custom_narrow.png", 1, 6},  // level 2 would start past the right edge
    };
    for (const Case& c : cases) {
        PngRead r;
        std::string path = write_png(c.name, coordinate_png(c.w, c.h));
        read_png(path, &r);
        ASSERT_NE(r.pixels, nullptr) << c.name;
        EXPECT_EQ(r.w, c.w);
        // The layout is given up, so the whole picture counts as level 0 and keeps its full
        // height.
        EXPECT_EQ(r.h, c.h);
        std::string warning = "Warning: Invalid height for custom MIP map in '" + path + "'";
        // The path can make the warning longer than a message line, so the expected text is cut to
        // 127 characters too.
        EXPECT_EQ(std::string(msg_line(0)), warning.substr(0, 127)) << c.name;
        // Level 1 is the computed mean of level 0, not a copy.
        int expect_y = (0 + 1 + 0 + 1) / 4;
        // Rows 0 and 1 average to 0.5, truncated to 0. A copied level would carry the number of a
        // row below the base, such as 4 in the 1 x 6 picture.
        EXPECT_EQ(r.pixels[(size_t)c.w * c.h * 3 + 1], c.w > 1 ? expect_y : 0) << c.name;
    }
}

TEST(ImagePngRgba, TruncatedAndCorruptFilesAreRefused)
{
    PngFixture f = coordinate_png(32, 32);
    // Drops the custom mip request, so the picture is an ordinary one and only the damage done
    // below can get it refused.
    f.texts_before.clear();
    std::string bytes = support_read_file(write_png("whole.png", f));
    ASSERT_GT(bytes.size(), 100u);
    int w, h, channels;
    // Starts as a non-null marker, so the check in the loop proves that a failed read sets it to
    // null. The literal must not be freed.
    char* info = (char*)"untouched";
    // The closing IEND chunk takes 12 bytes, so losing 20 also damages the end of the pixel data.
    // 40 stops inside the header of the chunk after IHDR, 8 leaves just the signature and 3 only
    // part of it.
    for (size_t cut : {bytes.size() - 20, bytes.size() / 2, (size_t)40, (size_t)8, (size_t)3}) {
        std::string path = write_file(("cut" + std::to_string(cut) + ".png").c_str(), bytes.substr(0, cut));
        EXPECT_EQ(image_read_png(path.c_str(), &w, &h, &channels, &info), nullptr) << cut;
        EXPECT_EQ(info, nullptr);
    }
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x55;  // breaks the zlib data or its CRC
    std::string path = write_file("flipped.png", flipped);
    EXPECT_EQ(image_read_png(path.c_str(), &w, &h, &channels, &info), nullptr);
    EXPECT_EQ(image_read_png(temp_path("nothing.png").c_str(), &w, &h, &channels, &info), nullptr);
    // A fuzzer's find: after a valid 2 x 2 header, a chunk claiming 721 MB that the file
    // does not hold; libpng would buffer it whole before noticing.
    std::string huge = bytes.substr(0, 33) + std::string("\x2b\x00\x45\x45" "EEEE", 8) + std::string(16, 'E');
    // The 33 bytes kept are the 8-byte signature and the 25-byte IHDR chunk. The length after
    // them, 0x2b004545, is far beyond the 16 bytes that follow the chunk type.
    path = write_file("huge_chunk.png", huge);
    EXPECT_EQ(image_read_png(path.c_str(), &w, &h, &channels, &info), nullptr);
    EXPECT_EQ(image_read_png_gray16(path.c_str(), &w, &h), nullptr);
}

TEST(ImagePngRgba, LargeTextChunksStillRead)
{
    PngFixture f;
    f.rows = {1, 2, 3};
    // A limit on chunk sizes must still let a real text of 1 MB through, with the option at its
    // very end.
    f.texts_before = {std::string(1 << 20, 'x') + "[mip_max_alpha]"};
    PngRead r;
    read_png(write_png("bigtext.png", f), &r);
    ASSERT_NE(r.pixels, nullptr);
    ASSERT_NE(r.info, nullptr);
    // The option adds 15 characters to the 1048576 before it, so nothing was cut.
    EXPECT_EQ(strlen(r.info), (size_t)(1 << 20) + 15);
}

TEST(ImagePngRgba, ReadRgbaWidensRgbPngsAndFallsBackToDeltaFiles)
{
    PngFixture f;
    f.w = 2;
    f.h = 1;
    f.rows = {1, 2, 3, 4, 5, 6};
    int w = 0, h = 0;
    unsigned char* p = image_read_rgba(write_png("rgb.png", f).c_str(), &w, &h);
    ASSERT_NE(p, nullptr);
    // The last four bytes are level 1: (1 + 4) / 2 = 2, (2 + 5) / 2 = 3, (3 + 6) / 2 = 4, with
    // alpha staying 255.
    const unsigned char want[] = {1, 2, 3, 255, 4, 5, 6, 255, 2, 3, 4, 255};
    EXPECT_EQ(0, memcmp(p, want, sizeof want));
    free(p);
    std::string v6 = "V6 1 1\n";
    v6.append("\x01\x02\x03", 3);
    p = image_read_rgba(write_file("font.v6", v6).c_str(), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(p[3], 255);
    free(p);
    // Only PNG and the delta formats are tried here, so a P6 picture is refused even though its
    // three sample bytes are present.
    EXPECT_EQ(image_read_rgba(write_file("junk.bin", "P6 1 1 255 abc").c_str(), &w, &h), nullptr);
}
