// The texture and image caches (only the entry points other components call so far).
#pragma once
#include <cstddef>

// Bytes of texture memory counted since the last race reset zeroed it.
extern unsigned long texture_memory;

// OpenGL texture name of a cached texture, loading it on first use; 0 on failure.
unsigned texture_load(const char* name);
// Cached RGBA pixels with mip chain and their size; null on failure. Owned by the cache.
unsigned char* image_load(const char* name, int* w, int* h);
// Uploads pixels with their mip chain (channels 3 or 4); the OpenGL name, 0 on failure.
unsigned texture_from_pixels(const unsigned char* pixels, int w, int h, int channels);
// Uploads level 0 only, without mipmaps; the OpenGL name, 0 on failure.
unsigned texture_from_pixels_no_mip(const unsigned char* pixels, int w, int h, int channels);
