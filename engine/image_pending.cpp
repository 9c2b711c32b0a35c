#include "engine/image.h"

// Placeholder until the image readers gain RGBA pictures: nothing reads, so fonts stay
// empty and text draws nothing.
unsigned char* image_read_rgba(const char*, int*, int*) { return nullptr; }
