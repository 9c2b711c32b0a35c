#include "engine/texture.h"

// Placeholders until the texture cache lands: nothing loads or uploads, so callers
// take their fallbacks.
unsigned long texture_memory = 0;

uint32_t texture_load(const char*) { return 0; }
const char* texture_info(uint32_t) { return nullptr; }
uint32_t texture_make_plate(const char*, int, int, const unsigned char*, const unsigned char*) { return 0; }
unsigned char* image_load(const char*, int*, int*) { return nullptr; }
uint32_t texture_from_pixels(const unsigned char*, int, int, int) { return 0; }
uint32_t texture_from_pixels_no_mip(const unsigned char*, int, int, int) { return 0; }
