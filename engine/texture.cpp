#include "engine/texture.h"

// Placeholder until the texture cache lands: nothing loads, so callers take their
// fallbacks.
uint32_t texture_memory = 0;

uint32_t texture_load(const char*) { return 0; }
const char* texture_info(uint32_t) { return nullptr; }
uint32_t texture_make_plate(const char*, int, int, const unsigned char*, const unsigned char*) { return 0; }
