// Shading and shadows of the ground.
#pragma once

struct Terrain;

// Smoothed unit normal at sample (x, z): the mean of the eight triangle normals around
// it, heights read with indices clamped.
void terrain_vertex_normal(const Terrain* t, int x, int z, float normal[3]);
// Writes the shading of sample (x, z) (indices clamped) into out, at half intensity,
// from the sun and ambient light of terrain_settings and the sample's shadow byte.
void ground_shade_vertex(Terrain* t, int x, int z, unsigned char out[3]);
// Shades again every sample of the rectangle (bounds clamped) and declares the ground
// textures over it stale.
void ground_reshade_rect(Terrain* t, int x0, int z0, int x1, int z1);
// Fills a width x height RGB buffer with shading chunk content from sample (x0, z0)
// (sample indices clamped): shading bytes, or with normal mapping the encoded normal
// and light fraction.
void ground_fill_shading_chunk(Terrain* t, unsigned char* buffer, int x0, int z0, int width, int height);
// Re-uploads up to n flagged shading chunks (0: all), round robin, and declares the
// ground textures over each stale; methods 2 and 3 only. Main thread.
void ground_upload_shading_chunks(Terrain* t, int n);
