// The texture and image caches (only the entry points other components call so far).
#pragma once
#include <cstddef>
#include <cstdint>

// Bytes of texture memory counted since the last race reset zeroed it.
extern unsigned long texture_memory;

// The OpenGL texture for an '@' or plain name, loaded on first use; 0 when it cannot load.
uint32_t texture_load(const char* name);
// The info text of the picture a texture was loaded from, or null; owned by the cache.
const char* texture_info(uint32_t texture);
// A w x h number-plate texture of the digits in number; 0 on failure. The caller deletes it.
uint32_t texture_make_plate(const char* number, int w, int h, const unsigned char background[3],
                            const unsigned char foreground[3]);
// Cached RGBA pixels with mip chain and their size; null on failure. Owned by the cache.
unsigned char* image_load(const char* name, int* w, int* h);
// Uploads pixels with their mip chain (channels 3 or 4); the OpenGL name, 0 on failure.
uint32_t texture_from_pixels(const unsigned char* pixels, int w, int h, int channels);
// Uploads level 0 only, without mipmaps; the OpenGL name, 0 on failure.
uint32_t texture_from_pixels_no_mip(const unsigned char* pixels, int w, int h, int channels);
