// Shading and shadows of the ground.
#pragma once

struct Terrain;

// Writes the shading of sample (x, z) (indices clamped) into out.
void ground_shade_vertex(Terrain* t, int x, int z, unsigned char out[3]);
// Fills a width x height RGB buffer with shading chunk content from sample (x0, z0).
void ground_fill_shading_chunk(Terrain* t, unsigned char* buffer, int x0, int z0, int width, int height);
// Re-uploads up to n flagged shading chunks (0: all); methods 2 and 3 only.
void ground_upload_shading_chunks(Terrain* t, int n);
