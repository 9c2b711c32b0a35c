// Image formats: PPM and PGM (raw and plain), the V6/V7 predictive-delta formats, PNG
// through libpng on streams (with its text chunks and a ".info" side file as info text).
// Pixel buffers are 8-bit interleaved, rows top first, and (except the grey readers)
// hold the whole mipmap chain after level 0: each level max(1, half) of the previous,
// down to 1 x 1. Buffers and info texts come from mem_alloc; the caller frees them with
// free(). Readers fail quietly (null) on anything they cannot read, after freeing what
// they built. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct Stream;

// Largest side any reader accepts; larger images are refused before allocating.
const int image_max_side = 16384;
// Largest pixel count any reader accepts, 8192 x 4096 by default (the biggest track
// picture, a doubled shading map, is 4097 x 4097): a few header bytes must not buy
// gigabytes. The fuzz targets lower it to keep every input fast.
extern long image_max_pixels;
// The most bytes of a picture's ".info" side file that are read (real ones hold a few words).
const size_t image_info_max_bytes = 65536;

// Bytes of a buffer holding a w x h image of the given channels and its whole chain.
size_t image_chain_bytes(int w, int h, int channels);
// Writes the level after a w x h level right behind it; flags 1 = alpha takes the maximum.
void image_reduce_mip(unsigned char* buffer, int w, int h, int channels, int flags);
// Builds the whole chain after level 0 (3 or 4 channels, flags 0).
void image_build_mips_rgb(unsigned char* buffer, int w, int h);
void image_build_mips_rgba(unsigned char* buffer, int w, int h);

// PPM after its magic ("P6" raw, "P3" plain) was read: RGB with chain, or null.
// Maximum sample values of 0 or above 255 are refused.
unsigned char* image_read_ppm(const char* magic, Stream* stream, int* w, int* h);
// PGM with its own magic ("P5", "P2"): w x h grey bytes without chain, or null.
unsigned char* image_read_pgm(Stream* stream, int* w, int* h);
// V6 (RGB) or V7 (RGBA) after its magic was read, decoded into channels (3 or 4) with
// chain, or null. A file that ends early is not an error: missing deltas read as 255.
unsigned char* image_read_delta(const char* magic, Stream* stream, int channels, int* w, int* h);
// Reads the magic token: "P3"/"P6" PPM, "V6"/"V7" delta read as RGB; RGB with chain, or null.
unsigned char* image_read_rgb(Stream* stream, int* w, int* h);
// A PNG by name: 3 or 4 channels with chain, or null. *info gets the info text (text chunks,
// then the name + ".info" file) or null; the caller frees it. "[mip_max_alpha]" and
// "[mip_custom]" in the info text shape the chain.
unsigned char* image_read_png(const char* name, int* w, int* h, int* channels, char** info);
// RGBA with chain from a PNG (RGB widened with alpha 255), else a V6/V7 file; null when neither.
unsigned char* image_read_rgba(const char* name, int* w, int* h);
// 16-bit grey samples of a PNG, little-endian, w x h without chain, or null.
// Colour and palette images are turned grey, 8-bit samples widened (v * 257).
uint16_t* image_read_png_gray16(const char* name, int* w, int* h);
// Writes a 16-bit grey PNG from little-endian samples; 1 on success, 0 on failure.
int image_write_png_gray16(const char* name, const uint16_t* samples, int w, int h);
// Writes an 8-bit RGB PNG from rows stored bottom first; 1 on success, 0 on failure.
int image_write_png_rgb(const char* name, const unsigned char* pixels, int w, int h);
