#include "engine/texture.h"

// Placeholders until the texture cache lands: nothing is loaded or uploaded.
unsigned long texture_memory = 0;

unsigned texture_load(const char*) { return 0; }
unsigned char* image_load(const char*, int*, int*) { return nullptr; }
unsigned texture_from_pixels(const unsigned char*, int, int, int) { return 0; }
unsigned texture_from_pixels_no_mip(const unsigned char*, int, int, int) { return 0; }
