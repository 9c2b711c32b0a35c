#include "terrain/ground_shade.h"

// Placeholders until shading lands: stored shading is left as it is.
void ground_shade_vertex(Terrain*, int, int, unsigned char*) {}
void ground_fill_shading_chunk(Terrain*, unsigned char*, int, int, int, int) {}
void ground_upload_shading_chunks(Terrain*, int) {}
