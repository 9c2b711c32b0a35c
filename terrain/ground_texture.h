// Ground texture composition.
#pragma once

struct Terrain;

// Declares the ground textures over the sample rectangle (x0, z0)-(x1, z1) stale.
void ground_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1);
