#include "terrain/ground_draw.h"

// Placeholder until level-of-detail drawing lands: no work is done.
int terrain_update_lod_errors(Terrain*, int) { return 0; }
