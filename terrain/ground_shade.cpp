/*
 * Turns heights, shadows and light into the bytes that darken or light the ground. Normals are
 * computed from the heights when needed; without normal mapping the shaded colour of each sample
 * is kept in the shading array, which ground_reshade_rect refreshes. For methods 2 and 3 the
 * results travel on in chunks: invalidation flags a chunk, and ground_upload_shading_chunks later
 * fills and uploads it and marks the ground textures above it for composing again.
 */
#include "terrain/ground_shade.h"

#include <GL/gl.h>

#include <cmath>

#include "engine/mathlib.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

void terrain_vertex_normal(const Terrain* t, int x, int z, float normal[3])
{
    static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    float s = t->spacing;
    float q[3] = {x * s, terrain_sample(t, x, z), z * s};
    float p[8][3];
    for (int j = 0; j < 8; j++) {
        int dx = offsets[j][0], dz = offsets[j][1];
        p[j][0] = (x + dx) * s - q[0];
        p[j][1] = terrain_sample(t, x + dx, z + dz) - q[1];
        p[j][2] = (z + dz) * s - q[2];
    }
    float sum[3] = {0, 0, 0};
    for (int j = 0; j < 8; j++) {
        // Successive neighbours are crossed in the order that makes flat ground point up. Each
        // normal is scaled to length 1 before it is added, so a steep, larger triangle counts no
        // more than a flat one.
        const float* a = p[(j + 1) & 7];
        const float* b = p[j];
        float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (len > 0)
            for (int k = 0; k < 3; k++)
                sum[k] += c[k] / len;
    }
    float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (len > 0) {
        for (int k = 0; k < 3; k++)
            normal[k] = sum[k] / len;
    } else {
        normal[0] = normal[2] = 0;
        normal[1] = 1;
    }
}

void ground_shade_vertex(Terrain* t, int x, int z, unsigned char out[3])
{
    x = math_clampi(x, 0, t->size - 1);
    z = math_clampi(z, 0, t->size - 1);
    float n[3];
    terrain_vertex_normal(t, x, z, n);
    const TerrainSettings& light = terrain_settings;
    float d = n[0] * light.sun[0] + n[1] * light.sun[1] + n[2] * light.sun[2];
    d = d < 0 ? 0 : (d > 1 ? 1 : d);
    float shadow = t->shadows ? t->shadows[x + t->size * z] : 0;
    float lit = d * (1.0f - shadow / 255.0f);
    for (int k = 0; k < 3; k++) {
        // Halving lets light up to twice full strength fit a byte: a lit part of 0.6 and an
        // ambient part of 0.3 give 0.9 * 127.5, stored as 114.
        float v = (light.sun_colour[k] * lit + light.ambient[k]) * 0.5f * 255.0f;
        // Compared as floats first: a huge light must not overflow the conversion.
        out[k] = (unsigned char)(v <= 0 ? 0 : (v >= 255 ? 255 : (int)v));
    }
}

void ground_reshade_rect(Terrain* t, int x0, int z0, int x1, int z1)
{
    if (!t->shading)
        return;
    int last = t->size - 1;
    x0 = math_clampi(x0, 0, last);
    x1 = math_clampi(x1, 0, last);
    z0 = math_clampi(z0, 0, last);
    z1 = math_clampi(z1, 0, last);
    // A sample's normal reads its eight neighbours, so after a height change the rectangle must
    // reach one sample beyond the changed ones.
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            ground_shade_vertex(t, x, z, t->shading + 3 * (x + (size_t)t->size * z));
    ground_invalidate_rect(t, x0, z0, x1, z1);
}

static int encode_normal(float v)
{
    int e = (int)(v * 127.0f);
    // Zero maps to 128 and the results stay within 1 .. 255; 0.5 becomes 63 and is stored as 191.
    return 128 + math_clampi(e, -127, 127);
}

void ground_fill_shading_chunk(Terrain* t, unsigned char* buffer, int x0, int z0, int width, int height)
{
    int last = t->size - 1;
    for (int v = 0; v < height; v++) {
        int z = math_clampi(z0 + v, 0, last);
        for (int u = 0; u < width; u++) {
            int x = math_clampi(x0 + u, 0, last);
            unsigned char* out = buffer + 3 * ((size_t)v * width + u);
            size_t at = x + (size_t)t->size * z;
            if (t->normal_mapped) {
                float n[3];
                terrain_vertex_normal(t, x, z, n);
                out[0] = (unsigned char)encode_normal(n[0]);
                out[1] = (unsigned char)(255 - (t->shadows ? t->shadows[at] : 0));
                out[2] = (unsigned char)encode_normal(n[2]);
            } else if (t->shading) {
                out[0] = t->shading[3 * at];
                out[1] = t->shading[3 * at + 1];
                out[2] = t->shading[3 * at + 2];
            } else {
                // Doubled when applied, 128 is close to full brightness, so ground without shading
                // keeps its colours.
                out[0] = out[1] = out[2] = 128;
            }
        }
    }
}

static int pow2_at_least(int v, int cap)
{
    int p = 1;
    while (p < v && p < cap)
        p *= 2;
    return p;
}

void ground_upload_shading_chunks(Terrain* t, int n)
{
    if (t->method < 2 || !t->shading_chunks || !t->chunk_dirty)
        return;
    int c = t->chunks_per_side;
    int total = c * c;
    int side = 2 << t->level;
    int uploads = 0;
    // One round over the chunks at most. The cursor outlives the call, so with a small n later
    // chunks get their turn. With n = 0 the count never equals n and every flagged chunk is
    // uploaded.
    for (int examined = 0; examined < total; examined++) {
        int e = t->chunk_cursor;
        t->chunk_cursor = e + 1 < total ? e + 1 : 0;
        uint32_t bit = 1u << (e & 31);
        if (!(t->chunk_dirty[e >> 5] & bit))
            continue;
        t->chunk_dirty[e >> 5] &= ~bit;
        int j = e % c, i = e / c;
        ground_mark_stale_cells(t, 384 * j, 384 * i, 384 * j + 384, 384 * i + 384);
        // A chunk advances by 384 samples and carries a border of 64 on each side, 512 in all; the
        // last one may be smaller. At level 8 the field is 512 cells wide, so chunk 1 needs 512 -
        // 384 + 128 = 256.
        int w = pow2_at_least(side - 384 * j + 128, 512);
        int h = pow2_at_least(side - 384 * i + 128, 512);
        ground_fill_shading_chunk(t, t->compose_buffer, 384 * j - 64, 384 * i - 64, w, h);
        glBindTexture(GL_TEXTURE_2D, t->shading_chunks[e]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, t->compose_buffer);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (++uploads == n)
            break;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}
