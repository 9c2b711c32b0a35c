// Ground textures are composed lazily: blocks stamped -1 at once, then per frame one
// ring slot that does not yet show its window position (coarsest level first), or else
// the stalest texture. Ring slots are reused toroidally as the window moves, so only
// the entering row or column needs composing.
#include "terrain/ground_texture.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/gl_caps.h"
#include "engine/mem.h"
#include "engine/shader.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "terrain/decal.h"
#include "terrain/span.h"
#include "terrain/terrain.h"

// Set to 1 when the renderer string matches in ground_textures_update; ground_draw_decals then
// cuts decals longer than 256 feet into smaller quads.
int ground_x1270 = 0;
static bool renderer_checked = false;

static int detail_level()
{
    // At 6 the loops over ring levels have nothing to do and the ground is drawn from block
    // textures alone.
    return math_clampi(terrain_settings.ground_texture_detail, 0, 6);
}

int ground_ring_origin(int cell, int l, int level)
{
    // Must give the same window as terrain_ring_origin, which the drawing code uses to find the
    // slots filled here. Note that the arguments come in another order.
    return math_clampi(((cell - (1 << l)) >> (l + 1)) - 1, 0, (1 << (level - l)) - 4);
}

// A block covers 64 tiles, or 128 height cells, per side; level 8 gives 4 blocks.
static int blocks_per_side(const Terrain* t) { return (1 << t->level) / 64; }

void ground_mark_stale_cells(Terrain* t, int x0, int z0, int x1, int z1)
{
    // Bounds are in height cells, 128 to a block. Only a stamp of 0 is replaced: an older stamp
    // keeps its place in the queue however often the area changes again, and -1 stays a request to
    // compose at once.
    if (t->block_stamps) {
        int nb = blocks_per_side(t);
        int bx0 = math_clampi(x0 >> 7, 0, nb - 1), bx1 = math_clampi(x1 >> 7, 0, nb - 1);
        int bz0 = math_clampi(z0 >> 7, 0, nb - 1), bz1 = math_clampi(z1 >> 7, 0, nb - 1);
        for (int z = bz0; z <= bz1; z++)
            for (int x = bx0; x <= bx1; x++)
                if (t->block_stamps[x + nb * z] == 0)
                    t->block_stamps[x + nb * z] = t->frame_counter;
    }
    for (int l = detail_level(); l < 6; l++) {
        int span = 2 << l;
        int ox = ground_ring_origin(t->camera_cell_x, l, t->level);
        int oz = ground_ring_origin(t->camera_cell_z, l, t->level);
        for (int r = 0; r < 4; r++) {
            int cz = (oz + r) * span;
            // A rectangle that merely touches a texture's edge counts too, because the samples on
            // that line belong to the textures on both sides.
            if (cz > z1 || cz + span < z0)
                continue;
            for (int c = 0; c < 4; c++) {
                int cx = (ox + c) * span;
                if (cx > x1 || cx + span < x0)
                    continue;
                if (t->ring_stamps[l][r][c] == 0)
                    t->ring_stamps[l][r][c] = t->frame_counter;
            }
        }
    }
}

void ground_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1)
{
    if (t->method == 1) {
        ground_mark_stale_cells(t, x0, z0, x1, z1);
        return;
    }
    if (!t->chunk_dirty)
        return;
    // With methods 2 and 3 the ground textures are drawn from the shading chunks, so only the
    // chunks are flagged here; the textures are stamped when ground_upload_shading_chunks replaces
    // the chunk. Cell (800, 400) with three chunks per side flags chunk 2 + 3 * 1 = 5.
    int c = t->chunks_per_side;
    int j0 = math_clampi(x0 / 384, 0, c - 1), j1 = math_clampi(x1 / 384, 0, c - 1);
    int i0 = math_clampi(z0 / 384, 0, c - 1), i1 = math_clampi(z1 / 384, 0, c - 1);
    for (int i = i0; i <= i1; i++)
        for (int j = j0; j <= j1; j++) {
            int e = j + c * i;
            t->chunk_dirty[e >> 5] |= 1u << (e & 31);
        }
}

// Tile pixels are RGBA with their mip chain after level 0.
static void compose_tiles(Terrain* t, int tx, int tz, int n)
{
    int B = t->block_size;
    int side = 1 << t->level;
    unsigned char* out = t->compose_buffer;
    for (int i = 0; i < n; i++) {
        // The rows whose centres fall into tile row i. The end of one tile is the start of the
        // next, so no texel is missed or written twice. With B = 256 and n = 64 tile row 1 covers
        // texels 4 .. 7.
        int y0 = (2 * i * B + n - 1) / (2 * n), y1 = (2 * (i + 1) * B + n - 1) / (2 * n);
        for (int j = 0; j < n; j++) {
            int type = t->tile_map[(size_t)(tz + i) * side + tx + j];
            if (type < 0 || type >= tile_max_types || !t->tile_pixels[type])
                continue;
            const unsigned char* pixels = t->tile_pixels[type];
            int w = t->tile_widths[type], h = t->tile_heights[type];
            // Source pixels per texel. A tile 256 pixels wide with n = 64 and B = 256 starts at
            // 0.875 * 256 * 64 / 256 = 56; six halvings bring that to 0.875, on the level 4 pixels
            // wide. Stepping stops as soon as either axis is at 1 or below, so neither is blurred
            // more than needed.
            double sx = 0.875 * w * n / B, sy = 0.875 * h * n / B;
            while (sx > 1 && sy > 1 && (w > 1 || h > 1)) {
                pixels += (size_t)w * h * 4;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
                sx *= 0.5;
                sy *= 0.5;
            }
            int x0 = (2 * j * B + n - 1) / (2 * n), x1 = (2 * (j + 1) * B + n - 1) / (2 * n);
            int dx = (int)(sx * 65536), dy = (int)(sy * 65536);
            // Source position of texel (x0, y0)'s centre, from the tile's inner seven eighths.
            double cx = x0 + 0.5 - (double)j * B / n, cy = y0 + 0.5 - (double)i * B / n;
            // Positions and steps are 16.16 fixed point. The first sixteenth of the tile is
            // skipped, which matches the 0.0625 .. 0.9375 texture coordinates of
            // ground_pass_colour.
            int ux = (int)((0.0625 * w + cx * sx) * 65536), uy = (int)((0.0625 * h + cy * sy) * 65536);
            for (int y = y0, v = uy; y < y1; y++, v += dy) {
                int py = math_clampi(v >> 16, 0, h - 1);
                const unsigned char* src = pixels + (size_t)py * w * 4;
                unsigned char* dst = out + ((size_t)y * B + x0) * 3;
                for (int x = x0, u = ux; x < x1; x++, u += dx, dst += 3) {
                    const unsigned char* p = src + math_clampi(u >> 16, 0, w - 1) * 4;
                    dst[0] = p[0];
                    dst[1] = p[1];
                    dst[2] = p[2];
                }
            }
        }
    }
    t->ground_tiles_composed += n * n;
}

static void compose_shading(Terrain* t, int tx, int tz, int n)
{
    if (!t->shading)
        return;
    int B = t->block_size;
    int step = (2 * n << 8) / B;
    // Positions count 1/256 of a sample. The limit stops at the last fraction of row size - 2, so
    // the row after it, which is read as well, is still inside the array. With n = 64 and B = 256
    // a texel advances 128, half a sample.
    int max_pos = ((t->size - 2) << 8) + 255;
    for (int y = 0; y < B; y++) {
        int v = ((2 * tz) << 8) + y * step;
        v = v < max_pos ? v : max_pos;
        const unsigned char* row0 = t->shading + (size_t)(v >> 8) * t->size * 3;
        span_modulate_bilinear(t->compose_buffer + (size_t)y * B * 3, B, row0, row0 + (size_t)t->size * 3,
                               (2 * tx) << 8, step, max_pos, v & 255);
    }
}

static void blend_exact(unsigned char* texel, const unsigned char* p)
{
    // Opaque and fully transparent pixels skip the arithmetic. Otherwise the mix is rounded down:
    // 200 at alpha 128 over 100 gives 38300 / 255 = 150.
    int a = p[3];
    if (a == 255) {
        texel[0] = p[0], texel[1] = p[1], texel[2] = p[2];
    } else if (a != 0) {
        for (int k = 0; k < 3; k++)
            texel[k] = (unsigned char)((p[k] * a + texel[k] * (255 - a)) / 255);
    }
}

static int fixed16(double v)
{
    // 16.16 fixed point, rounded down also for negative values. The limit of 1.5e9 is about 22888
    // pixels and keeps the conversion within int range.
    v *= 65536.0;
    // Positions this far out only ever clamp to the image's edge.
    return v < -1.5e9 ? -1500000000 : (v > 1.5e9 ? 1500000000 : (int)std::floor(v));
}

void ground_raster_quad(unsigned char* dst, int side, const unsigned char* src, int w, int h,
                        const float corners[4][2], const float origin[2], const float step_x[2],
                        const float step_y[2])
{
    if (!src || w <= 0 || h <= 0 || side <= 0)
        return;
    float ymin = corners[0][1], ymax = corners[0][1];
    for (int k = 1; k < 4; k++) {
        ymin = corners[k][1] < ymin ? corners[k][1] : ymin;
        ymax = corners[k][1] > ymax ? corners[k][1] : ymax;
    }
    // Leaves when no row centre can lie inside. Written negated so that corners that are not
    // numbers are refused as well.
    if (!(ymax >= 0.5f) || !(ymin <= side - 0.5f))
        return;
    float lx = std::sqrt(step_x[0] * step_x[0] + step_x[1] * step_x[1]);
    float ly = std::sqrt(step_y[0] * step_y[0] + step_y[1] * step_y[1]);
    // Bilinear filtering is used when a texel step is shorter than one source pixel along either
    // direction. It needs two pixels on each axis, so thinner images are sampled by nearest pixel.
    bool bilinear = (lx < 1.0f || ly < 1.0f) && w >= 2 && h >= 2;
    // Only rows whose centre y + 0.5 lies between the extremes are drawn: 2.3 .. 5.7 gives rows 2
    // .. 5, with centres 2.5 .. 5.5.
    int y0 = math_clampi((int)std::ceil(ymin - 0.5f), 0, side - 1), y1 = math_clampi((int)std::floor(ymax - 0.5f), 0, side - 1);
    int du = fixed16(step_x[0]), dv = fixed16(step_x[1]);
    for (int y = y0; y <= y1; y++) {
        float cy = y + 0.5f, xl = 1e30f, xr = -1e30f;
        for (int k = 0; k < 4; k++) {
            const float* a = corners[k];
            const float* b = corners[(k + 1) & 3];
            // Collects where each edge crosses the row's centre line and keeps the outermost two,
            // which is enough because the shape is convex. An edge lying exactly on the line has
            // no single crossing, so both its ends are taken, which also avoids dividing by zero.
            if ((a[1] <= cy && b[1] >= cy) || (b[1] <= cy && a[1] >= cy)) {
                float x = a[1] == b[1] ? a[0] : a[0] + (b[0] - a[0]) * (cy - a[1]) / (b[1] - a[1]);
                float lo = a[1] == b[1] ? (a[0] < b[0] ? a[0] : b[0]) : x;
                float hi = a[1] == b[1] ? (a[0] > b[0] ? a[0] : b[0]) : x;
                xl = lo < xl ? lo : xl;
                xr = hi > xr ? hi : xr;
            }
        }
        if (!(xl <= xr))
            continue;
        float fl = std::ceil(xl - 0.5f), fr = std::floor(xr - 0.5f);
        // Limited while still float, since a far corner may not fit an int. A row wholly to the
        // right or left ends with x1 below x0 and is skipped.
        int x0 = fl < 0 ? 0 : (fl > side ? side : (int)fl);
        int x1 = fr > side - 1 ? side - 1 : (fr < -1 ? -1 : (int)fr);
        if (x1 < x0)
            continue;
        double cx = x0 + 0.5;
        double su = origin[0] + step_x[0] * cx + step_y[0] * cy, sv = origin[1] + step_x[1] * cx + step_y[1] * cy;
        // Positions so far are measured from pixel edges; taking off half a pixel measures them
        // from pixel centres, between which the bilinear filter blends.
        if (bilinear)
            su -= 0.5, sv -= 0.5;
        int u = fixed16(su), v = fixed16(sv);
        unsigned char* row = dst + ((size_t)y * side + x0) * 3;
        int count = x1 - x0 + 1;
        if (span_mmx) {
            if (bilinear)
                span_blend_bilinear(row, count, src, w, h, u, v, du, dv);
            else
                span_blend_nearest(row, count, src, w, h, u, v, du, dv);
            continue;
        }
        for (int i = 0; i < count; i++, u += du, v += dv, row += 3) {
            if (bilinear) {
                unsigned char p[4];
                span_sample_bilinear(src, w, h, u, v, p);
                blend_exact(row, p);
            } else {
                blend_exact(row, span_sample_nearest(src, w, h, u, v));
            }
        }
    }
}

static void compose_decals(Terrain* t, int tx, int tz, int n)
{
    float s = t->spacing;
    float x0 = 2.0f * tx * s, x1 = 2.0f * (tx + n) * s, z0 = 2.0f * tz * s, z1 = 2.0f * (tz + n) * s;
    int count = 0;
    const int32_t* list = decal_grid_query(t, x0, z0, x1, z1, &count);
    t->ground_tiles_composed += count;
    int B = t->block_size;
    float k = (float)B / (x1 - x0);
    for (int e = 0; e < count; e++) {
        const Decal* d = (const Decal*)dynarray_at(t->decals, list[e]);
        if (!d->pixels || d->width <= 0 || d->height <= 0)
            continue;
        // Feet become texels with k. U and V run from the centre to the middle of two sides, so
        // the corners are the centre plus or minus both.
        float c[2] = {(d->x - x0) * k, (d->z - z0) * k};
        float hu = 0.5f * d->aspect * d->size * k, hv = 0.5f * d->size * k;
        float U[2] = {hu * d->cos, -hu * d->sin}, V[2] = {hv * d->sin, hv * d->cos};
        float corners[4][2] = {{c[0] - U[0] - V[0], c[1] - U[1] - V[1]},
                               {c[0] + U[0] - V[0], c[1] + U[1] - V[1]},
                               {c[0] + U[0] + V[0], c[1] + U[1] + V[1]},
                               {c[0] - U[0] + V[0], c[1] - U[1] + V[1]}};
        // Squared lengths of the full sides 2U and 2V. Projecting a texel step on a side and
        // dividing by them gives its share of the image: an unturned decal 20 texels wide has U[0]
        // = 10 and advances w * 20 / 400 = w / 20 pixels per texel. A side of zero length is
        // skipped, as it would divide by zero.
        float uu = 4 * (hu * hu), vv = 4 * (hv * hv);
        if (!(uu > 0) || !(vv > 0))
            continue;
        const unsigned char* pixels = d->pixels;
        int w = d->width, h = d->height;
        // Source pixels per texel along x and y, and the source position at texel point (0, 0).
        float sx[2] = {w * 2 * U[0] / uu, h * 2 * V[0] / vv};
        float sy[2] = {w * 2 * U[1] / uu, h * 2 * V[1] / vv};
        float px = -corners[0][0], py = -corners[0][1];
        float org[2] = {w * 2 * (px * U[0] + py * U[1]) / uu, h * 2 * (px * V[0] + py * V[1]) / vv};
        // Goes to a smaller mip level while both directions skip pixels. Steps and origin are in
        // source pixels, so they have to be halved together with the image or the decal would
        // shift.
        while (std::sqrt(sx[0] * sx[0] + sx[1] * sx[1]) > 1 && std::sqrt(sy[0] * sy[0] + sy[1] * sy[1]) > 1 &&
               (w > 1 || h > 1)) {
            pixels += (size_t)w * h * 4;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            for (float* f : {&sx[0], &sx[1], &sy[0], &sy[1], &org[0], &org[1]})
                *f *= 0.5f;
        }
        ground_raster_quad(t->compose_buffer, B, pixels, w, h, corners, org, sx, sy);
    }
}

void ground_compose_software(Terrain* t, unsigned int texture, int tx, int tz, int n)
{
    int B = t->block_size;
    if (B <= 0 || B > 1024)
        return;
    unsigned char* buffer = t->compose_buffer;
    // Tiles without pixels are skipped, so their place stays black. Shading is applied last to
    // darken decals and tiles alike; normal-mapped ground is left unshaded here.
    memset(buffer, 0, (size_t)B * B * 3);
    if (t->tile_map)
        compose_tiles(t, tx, tz, n);
    if (t->decals)
        compose_decals(t, tx, tz, n);
    if (!t->normal_mapped)
        compose_shading(t, tx, tz, n);
    if (!texture)
        return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, B, B, GL_RGB, GL_UNSIGNED_BYTE, buffer);
    if (terrain_settings.ground_mipmaps) {
        // Each level is averaged from the one before it; odd and even levels take turns
        // in two areas behind level 0, which is no longer needed once uploaded.
        unsigned char* areas[2] = {buffer + (size_t)B * B * 3, buffer + (size_t)B * B * 3 + (size_t)B * B * 3 / 4};
        const unsigned char* src = buffer;
        // With B = 256 level 1 (128 x 128) starts at byte 196608, level 2 (64 x 64) at 245760, and
        // level 3 overwrites level 1 again. compose_buffer must therefore hold 3 * B * B * (1 +
        // 1/4 + 1/16) bytes, and B has to be a power of two for the averages to line up.
        for (int side = B / 2, level = 1; side >= 1; side /= 2, level++) {
            unsigned char* dst = areas[(level - 1) & 1];
            int from = side * 2;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    for (int k = 0; k < 3; k++) {
                        const unsigned char* a = src + ((size_t)(2 * y) * from + 2 * x) * 3 + k;
                        int sum = a[0] + a[3] + a[from * 3] + a[from * 3 + 3];
                        dst[((size_t)y * side + x) * 3 + k] = (unsigned char)(sum / 4);
                    }
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, side, side, GL_RGB, GL_UNSIGNED_BYTE, dst);
            src = dst;
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- Methods 2 and 3: drawing with the graphics card ------------------------

static bool multitexture() { return gl_caps.glActiveTextureARB != nullptr; }

int ground_begin_render(Terrain* t, unsigned int texture)
{
    int B = t->block_size;
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // Whatever the last frame left on: none of it belongs in a ground texture.
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    shader_use(SHADER_FIXED);
    glViewport(0, 0, B, B);
    if (t->method == 3) {
        // A return of 0 happens only with method 3. The depth mask and the states above are
        // already changed by then; finish_render and the popped attributes put them back.
        if (!gl_caps.glBindFramebufferEXT || !t->framebuffer)
            return 0;
        gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer);
        gl_caps.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        GLenum status = gl_caps.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            char text[64];
            snprintf(text, sizeof text, "Framebuffer error %x", (unsigned)status);
            msg_post(text);
            gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            return 0;
        }
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane at 0.5 shows -0.5 .. 0.5, so at z = -1 exactly -1 .. 1 is visible. All passes
    // draw at that depth in those coordinates and fill the viewport.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return 1;
}

void ground_shading_texmatrix(Terrain* t, int x, int z, int c)
{
    int cps = t->chunks_per_side;
    // One chunk is enough for a block or ring texture: these span 128 cells or a smaller power of
    // two, start at a multiple of their span, and 384 is three times 128.
    int j = x / 384, i = z / 384;
    j = math_clampi(j, 0, cps - 1);
    i = math_clampi(i, 0, cps - 1);
    glBindTexture(GL_TEXTURE_2D, t->shading_chunks ? t->shading_chunks[j + i * cps] : 0);
    float kx = j == cps - 1 ? t->chunk_texel_scale : 1.0f / 512.0f;
    float kz = i == cps - 1 ? t->chunk_texel_scale : 1.0f / 512.0f;
    // Skips the 64 sample border and aims at texel centres. Cell 512 with c = 128 in chunk 1, when
    // it is not the last, runs from 192.5 / 512 to 320.5 / 512. The matrix maps -1 .. 1, the
    // coordinates of viewport_quad, onto that range and stays loaded until reset_texmatrix.
    float p0 = (float)(x - 384 * j + 64 + 0.5f) * kx, p1 = (float)(x - 384 * j + c + 64 + 0.5f) * kx;
    float q0 = (float)(z - 384 * i + 64 + 0.5f) * kz, q1 = (float)(z - 384 * i + c + 64 + 0.5f) * kz;
    const float m[16] = {(p1 - p0) / 2, 0, 0, 0, 0, (q1 - q0) / 2, 0, 0, 0, 0, 1, 0, (p1 + p0) / 2, (q1 + q0) / 2, 0, 1};
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
}

static void viewport_quad()
{
    glBegin(GL_QUADS);
    glTexCoord2f(-1, -1);
    glVertex3f(-1, -1, -1);
    glTexCoord2f(1, -1);
    glVertex3f(1, -1, -1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, -1);
    glTexCoord2f(-1, 1);
    glVertex3f(-1, 1, -1);
    glEnd();
}

static void reset_texmatrix()
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

void ground_draw_decals(Terrain* t, int tx, int tz, int n, int pass)
{
    if (!t->decals)
        return;
    float s = t->spacing;
    float x0 = 2.0f * tx * s, x1 = 2.0f * (tx + n) * s, z0 = 2.0f * tz * s, z1 = 2.0f * (tz + n) * s;
    int count = 0;
    const int32_t* list = decal_grid_query(t, x0, z0, x1, z1, &count);
    t->ground_tiles_composed += count;
    if (count == 0)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor3f(1, 1, 1);
    float k = 1.0f / (x1 - x0);
    uint32_t bound = 0;
    bool open = false;
    for (int e = 0; e < count; e++) {
        const Decal* d = (const Decal*)dynarray_at(t->decals, list[e]);
        uint32_t tex = pass == 0 ? d->texture : (pass == 1 ? d->normal_texture : d->spec_texture);
        if (!tex)
            continue;
        // A texture cannot be bound between glBegin and glEnd, so the batch is closed first. Only
        // consecutive decals share a batch; sorting by texture would change which decal lies on
        // top.
        if (tex != bound || !open) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, tex);
            bound = tex;
            glBegin(GL_QUADS);
            open = true;
        }
        float cx = 2 * k * (d->x - x0) - 1, cz = 2 * k * (d->z - z0) - 1;
        float U[2] = {d->aspect * d->size * k * d->cos, -d->aspect * d->size * k * d->sin};
        float V[2] = {d->size * k * d->sin, d->size * k * d->cos};
        int m = 1;
        // Doubles m until a piece is at most 256 feet long: a size of 1000 gives m = 4 and pieces
        // of 250, drawn as 16 quads. The corners are interpolated along U and V, so the pieces
        // join exactly.
        if (ground_x1270 && d->size > 256)
            for (m = 2; d->size / m > 256; m *= 2) {
            }
        for (int a = 0; a < m; a++)
            for (int b = 0; b < m; b++) {
                float u0 = (float)a / m, u1 = (float)(a + 1) / m, v0 = (float)b / m, v1 = (float)(b + 1) / m;
                const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
                for (const auto& c : uv) {
                    float fu = 2 * c[0] - 1, fv = 2 * c[1] - 1;
                    glTexCoord2f(c[0], c[1]);
                    glVertex3f(cx + U[0] * fu + V[0] * fv, cz + U[1] * fu + V[1] * fv, -1);
                }
            }
    }
    if (open)
        glEnd();
}

void ground_pass_colour(Terrain* t, int tx, int tz, int n)
{
    int side = 1 << t->level;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor3f(1, 1, 1);
    int bound = -1;
    glBegin(GL_QUADS);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int type = t->tile_map[(size_t)(tz + i) * side + tx + j];
            if (type != bound) {
                glEnd();
                glBindTexture(GL_TEXTURE_2D, t->tile_textures[type]);
                bound = type;
                glBegin(GL_QUADS);
            }
            float xa = -1 + 2.0f * j / n, xb = -1 + 2.0f * (j + 1) / n;
            float ya = -1 + 2.0f * i / n, yb = -1 + 2.0f * (i + 1) / n;
            glTexCoord2f(0.0625f, 0.0625f);
            glVertex3f(xa, ya, -1);
            glTexCoord2f(0.9375f, 0.0625f);
            glVertex3f(xb, ya, -1);
            glTexCoord2f(0.9375f, 0.9375f);
            glVertex3f(xb, yb, -1);
            glTexCoord2f(0.0625f, 0.9375f);
            glVertex3f(xa, yb, -1);
        }
    glEnd();
    t->ground_tiles_composed += n * n;
    // Before the shading below, so that it covers the decals as well.
    ground_draw_decals(t, tx, tz, n, 0);
    if (!t->normal_mapped) {
        // 2 x shading x colour, which undoes the halving of the stored shading.
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        glEnable(GL_TEXTURE_2D);
        ground_shading_texmatrix(t, 2 * tx, 2 * tz, 2 * n);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        viewport_quad();
        reset_texmatrix();
    }
}

void ground_pass_normal(Terrain* t, int tx, int tz, int n)
{
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    ground_shading_texmatrix(t, 2 * tx, 2 * tz, 2 * n);
    viewport_quad();
    reset_texmatrix();
    // Without multitexturing the texture holds just the ground's own normals from the shading
    // chunk; decal normals need the second unit.
    if (!multitexture())
        return;
    shader_use(SHADER_TERRAIN_NORMALS);
    gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    // Puts the same part of the shading chunk on unit 1 while the decals are drawn through unit 0.
    // Each unit has its own texture matrix, so it has to be reset while unit 1 is still selected.
    ground_shading_texmatrix(t, 2 * tx, 2 * tz, 2 * n);
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    ground_draw_decals(t, tx, tz, n, 1);
    gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    reset_texmatrix();
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    shader_use(SHADER_FIXED);
}

void ground_pass_spec(Terrain* t, int tx, int tz, int n)
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // Fills the texture with one constant colour, which remains wherever no decal with a specular
    // texture is drawn over it.
    glColor3f(0, 1, 1);
    viewport_quad();
    ground_draw_decals(t, tx, tz, n, 2);
}

// Puts what the passes drew into texture: method 3 drew into it already (its mipmaps are
// regenerated), method 2 copies the frame buffer's corner.
static void finish_render(Terrain* t, unsigned int texture, bool begun)
{
    int B = t->block_size;
    if (t->method == 3) {
        // When the start failed, ground_begin_render has already released the framebuffer or never
        // bound it.
        if (begun)
            gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (begun && terrain_settings.ground_mipmaps && gl_caps.glGenerateMipmapEXT)
            gl_caps.glGenerateMipmapEXT(GL_TEXTURE_2D);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, B, B);
    }
    glDepthMask(GL_TRUE);
}

static void compose_render(Terrain* t, const uint32_t names[3], int tx, int tz, int n)
{
    // Composing happens between frames' drawing and changes many states. The attribute stack does
    // not hold the matrices themselves, so the three matrix stacks are pushed separately.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    int passes = t->normal_mapped ? 3 : 1;
    for (int p = 0; p < passes; p++) {
        if (!names[p])
            continue;
        bool begun = ground_begin_render(t, names[p]) != 0;
        // After a failed start with method 3 the passes would draw into the window, so they are
        // left out.
        if (begun || t->method == 2) {
            if (p == 0)
                ground_pass_colour(t, tx, tz, n);
            else if (p == 1)
                ground_pass_normal(t, tx, tz, n);
            else
                ground_pass_spec(t, tx, tz, n);
        }
        finish_render(t, names[p], begun);
    }
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, 0);
}

static void compose(Terrain* t, const uint32_t names[3], int tx, int tz, int n)
{
    // The drawing passes read tile_map without testing it, so ground without one is composed in
    // software whatever the method. That way fills only the colour texture.
    if (t->method >= 2 && t->tile_map)
        compose_render(t, names, tx, tz, n);
    else
        ground_compose_software(t, names[0], tx, tz, n);
}

void ground_compose(Terrain* t, unsigned int texture, int tx, int tz, int n)
{
    const uint32_t names[3] = {texture, 0, 0};
    compose(t, names, tx, tz, n);
}

static void compose_block(Terrain* t, int k)
{
    int nb = blocks_per_side(t);
    const uint32_t names[3] = {t->block_textures[k], t->block_normals ? t->block_normals[k] : 0,
                               t->block_speculars ? t->block_speculars[k] : 0};
    // Block 6 with four blocks per side starts at tile (128, 64). Clearing the stamp afterwards
    // takes it out of the queue.
    compose(t, names, (k % nb) * 64, (k / nb) * 64, 64);
    t->block_stamps[k] = 0;
}

static void compose_ring(Terrain* t, int l, int r, int c)
{
    int ox = ground_ring_origin(t->camera_cell_x, l, t->level);
    int oz = ground_ring_origin(t->camera_cell_z, l, t->level);
    const uint32_t names[3] = {t->ring_textures[l][r][c], t->ring_normals[l][r][c], t->ring_speculars[l][r][c]};
    compose(t, names, (ox + c) << l, (oz + r) << l, 1 << l);
    t->ring_valid[l][r][c] = 1;
    t->ring_stamps[l][r][c] = 0;
}

static void rotate_ring(Terrain* t, int l, int dx, int dz)
{
    uint32_t names[3][4][4];
    int valid[4][4], stamps[4][4];
    memcpy(names[0], t->ring_textures[l], sizeof names[0]);
    memcpy(names[1], t->ring_normals[l], sizeof names[1]);
    memcpy(names[2], t->ring_speculars[l], sizeof names[2]);
    memcpy(valid, t->ring_valid[l], sizeof valid);
    memcpy(stamps, t->ring_stamps[l], sizeof stamps);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            // The slot now shows what lay dx columns and dz rows further on. For dx = 1 columns 0
            // .. 2 take the textures of columns 1 .. 3, and column 3 takes over the texture of
            // column 0 but is marked invalid. Wrapping with modulo 4 keeps each texture name in
            // exactly one slot; the copies are needed because the slots are overwritten as they
            // are read.
            int sr = r + dz, sc = c + dx;
            int wr = ((sr % 4) + 4) % 4, wc = ((sc % 4) + 4) % 4;
            t->ring_textures[l][r][c] = names[0][wr][wc];
            t->ring_normals[l][r][c] = names[1][wr][wc];
            t->ring_speculars[l][r][c] = names[2][wr][wc];
            bool inside = sr >= 0 && sr <= 3 && sc >= 0 && sc <= 3;
            t->ring_valid[l][r][c] = inside ? valid[wr][wc] : 0;
            t->ring_stamps[l][r][c] = inside ? stamps[wr][wc] : 0;
        }
}

void ground_textures_update(Terrain* t)
{
    if (!t->heights || !t->block_stamps)
        return;
    if (!renderer_checked) {
        renderer_checked = true;
        const char* renderer = (const char*)glGetString(GL_RENDERER);
        if (renderer && strstr(renderer, "ATI Radeon X1270")) {
            ground_x1270 = 1;
            quil_log("Working around ATI Radeon X1270 bug\n");
        }
    }
    int old_x[6], old_z[6];
    for (int l = 0; l < 6; l++) {
        // A camera cell below -999999 asks for a full rebuild: an old origin of -1000000 makes
        // every shift far larger than the window, so rotate_ring marks all slots invalid. The old
        // origins must be taken before the camera cell is updated below.
        bool rebuild = t->camera_cell_x < -999999;
        old_x[l] = rebuild ? -1000000 : ground_ring_origin(t->camera_cell_x, l, t->level);
        old_z[l] = rebuild ? -1000000 : ground_ring_origin(t->camera_cell_z, l, t->level);
    }
    int nb = blocks_per_side(t);
    // Blocks are what a node falls back on when no ring texture is valid, so these cannot wait for
    // their turn.
    for (int k = 0; k < nb * nb; k++)
        if (t->block_stamps[k] == -1)
            compose_block(t, k);
    // Clamped so a camera far off the field (or not finite) still gives a defined cell.
    float limit = 1e9f;
    float cx = t->camera[0] * t->inv_spacing, cz = t->camera[2] * t->inv_spacing;
    cx = cx >= -limit ? (cx <= limit ? cx : limit) : -limit;
    cz = cz >= -limit ? (cz <= limit ? cz : limit) : -limit;
    t->camera_cell_x = (int)std::floor(cx);
    t->camera_cell_z = (int)std::floor(cz);
    // Reset only now, so the count leaves out the blocks composed above and covers the one texture
    // chosen below.
    t->ground_tiles_composed = 0;
    for (int l = 5; l >= 0; l--) {
        int dx = ground_ring_origin(t->camera_cell_x, l, t->level) - old_x[l];
        int dz = ground_ring_origin(t->camera_cell_z, l, t->level) - old_z[l];
        if (dx || dz)
            rotate_ring(t, l, dx, dz);
    }
    int finest = detail_level();
    // A coarse slot covers the most ground and is used until a finer one is ready, so it comes
    // first. The return limits the work to one texture per call; stale textures wait until every
    // slot is valid.
    for (int l = 5; l >= finest; l--)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                if (!t->ring_valid[l][r][c]) {
                    compose_ring(t, l, r, c);
                    return;
                }
    int best = 0, kind = -1, bl = 0, br = 0, bc = 0;
    for (int l = finest; l < 6; l++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                int s = t->ring_stamps[l][r][c];
                // The smallest positive stamp has waited longest; 0 is up to date. Blocks are
                // compared with the same strict test afterwards, so a ring texture wins a tie.
                if (s > 0 && (kind < 0 || s < best)) {
                    best = s;
                    kind = 0;
                    bl = l, br = r, bc = c;
                }
            }
    for (int k = 0; k < nb * nb; k++) {
        int s = t->block_stamps[k];
        if (s > 0 && (kind < 0 || s < best)) {
            best = s;
            kind = 1;
            bl = k;
        }
    }
    if (kind == 0)
        compose_ring(t, bl, br, bc);
    else if (kind == 1)
        compose_block(t, bl);
}
