// The texture cache: names to OpenGL textures, loaded once and shared.
#pragma once
#include <cstdint>

// Texture memory counted by the uploads, in bytes.
extern uint32_t texture_memory;

// The OpenGL texture for an '@' or plain name, loaded on first use; 0 when it cannot load.
uint32_t texture_load(const char* name);
// The info text of the picture a texture was loaded from, or null; owned by the cache.
const char* texture_info(uint32_t texture);
// A w x h number-plate texture of the digits in number; 0 on failure. The caller deletes it.
uint32_t texture_make_plate(const char* number, int w, int h, const unsigned char background[3],
                            const unsigned char foreground[3]);
