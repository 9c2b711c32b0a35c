#include "terrain/ground_texture.h"

// Placeholder until ground texture composition lands.
void ground_invalidate_rect(Terrain*, int, int, int, int) {}
