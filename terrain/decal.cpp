#include "terrain/decal.h"

// Placeholders until decals land: no decal is read, nothing is allocated.
int decal_load_file(Terrain*, Stream*) { return 0; }
void decal_free_all(Terrain*) {}
int decal_save_file(Terrain*, Stream*) { return 0; }
