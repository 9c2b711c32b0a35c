// Decals on the ground and the decal index.
#pragma once

struct Stream;
struct Terrain;

// Reads a "decals" file into the terrain's decal array and grid; the number kept.
int decal_load_file(Terrain* t, Stream* stream);
// Frees the decal array, the grid and the scratch lists; safe when never allocated.
void decal_free_all(Terrain* t);
// Writes one line per decal to stream; 1 on success.
int decal_save_file(Terrain* t, Stream* stream);
