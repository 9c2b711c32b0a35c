// Ground texture composition: the ring and block textures drawn by the ground, built
// from tile images, decals and the baked shading.
#pragma once

struct Terrain;

// Set on the first update when the renderer needs large decal quads cut up.
extern int ground_x1270;

// Once per drawn frame, after camera and view_dir are stored and before the ground is
// drawn: composes urgent blocks, moves the ring windows, then composes at most one
// invalid or stale texture. Main thread (the OpenGL context).
void ground_textures_update(Terrain* t);
// Composes n x n tiles from tile (tx, tz) into texture on the processor and uploads it
// (with mipmaps when terrain_settings asks). Uses compose_buffer; allocates nothing.
void ground_compose_software(Terrain* t, unsigned int texture, int tx, int tz, int n);
// Fills the quad with corners (texel units, in order around it) over the side x side RGB
// texels of dst with the RGBA source (w x h, no chain needed): a texel whose centre lies
// inside reads the source at origin + step_x * x + step_y * y (source pixels; steps per
// texel along the texel axes), bilinearly when either step is shorter than a pixel,
// and is blended by the source alpha.
void ground_raster_quad(unsigned char* dst, int side, const unsigned char* src, int w, int h,
                        const float corners[4][2], const float origin[2], const float step_x[2],
                        const float step_y[2]);
// Composes one texture by the terrain's method (1 on the processor, 2 and 3 by drawing).
void ground_compose(Terrain* t, unsigned int texture, int tx, int tz, int n);
// Methods 2 and 3. Begins drawing into texture (method 3 through the framebuffer object):
// depth off, viewport B x B, a projection in which z = -1 shows x, y in -1 .. 1 along world
// x and z. 0 when the framebuffer is not complete ("Framebuffer error %x" posted).
int ground_begin_render(Terrain* t, unsigned int texture);
// Tile quads, the decals, and unless normal-mapped the shading multiplied in.
void ground_pass_colour(Terrain* t, int tx, int tz, int n);
// The ground normals from the shading chunk and the decals' normal maps.
void ground_pass_normal(Terrain* t, int tx, int tz, int n);
// Specular (0, 1, 1) and the decals' specular maps.
void ground_pass_spec(Terrain* t, int tx, int tz, int n);
// The decals over the area with their colour (pass 0), normal (1) or specular (2) textures.
void ground_draw_decals(Terrain* t, int tx, int tz, int n, int pass);
// Binds the shading chunk holding cell (x, z) and maps -1 .. 1 onto its c cells from there.
void ground_shading_texmatrix(Terrain* t, int x, int z, int c);
// Declares the ground textures over the sample rectangle (x0, z0)-(x1, z1) stale
// (methods 2 and 3: flags the shading chunks, whose upload does it).
void ground_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1);
// Stamps with frame_counter every current block and ring slot (from the ground texture
// detail level up) overlapping the cell rectangle; older stamps are kept.
void ground_mark_stale_cells(Terrain* t, int x0, int z0, int x1, int z1);
// Ring level l's window origin along one axis for a camera cell, in level-l textures.
int ground_ring_origin(int cell, int l, int level);
