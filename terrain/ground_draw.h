// Level of detail and ground drawing.
#pragma once

struct Terrain;

// Advances the activation distances by up to budget units; 1 when they are current.
int terrain_update_lod_errors(Terrain* t, int budget);
