/*
 * Keeps a terrain's decals in one array and files their indices in an 8 by 8 grid over the
 * terrain, so that the decals near a rectangle are found without testing the whole array. Loading
 * appends the accepted lines of a file, then fills the grid; adding or removing an index also
 * marks the ground beneath that decal stale. Queries return indices in ascending order, which is
 * the order of the array. All state hangs on the Terrain, and the arrays must be allocated before
 * the grid is used.
 */
#include "terrain/decal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

static DynArray* new_array(int element_size)
{
    DynArray* a = (DynArray*)mem_alloc(sizeof(DynArray));
    memset(a, 0, sizeof *a);
    dynarray_init(a, element_size);
    return a;
}

// Takes the pointer by reference to null it, so a second free does nothing and decal_alloc can
// start afresh.
static void free_array(DynArray*& a)
{
    if (a) {
        dynarray_free(a);
        free(a);
        a = nullptr;
    }
}

void decal_alloc(Terrain* t)
{
    // The decal array stands for the whole set: when it exists, the buckets and scratch lists are
    // taken to exist too.
    if (t->decals)
        return;
    t->decals = new_array(sizeof(Decal));
    for (DynArray*& bucket : t->decal_grid)
        bucket = new_array(sizeof(int32_t));
    for (DynArray*& scratch : t->decal_scratch)
        scratch = new_array(sizeof(int32_t));
}

void decal_free_all(Terrain* t)
{
    free_array(t->decals);
    for (DynArray*& bucket : t->decal_grid)
        free_array(bucket);
    for (DynArray*& scratch : t->decal_scratch)
        free_array(scratch);
}

void decal_extents(const Decal* d, float* ex, float* ez)
{
    // Half sizes of the upright box around the turned rectangle. With size 10 and aspect 2, w is
    // 10 and l is 5: at angle 0 the result is 10 by 5, at a quarter turn 5 by 10.
    float w = d->size * d->aspect * 0.5f, l = d->size * 0.5f;
    *ex = std::fabs(w * d->cos) + std::fabs(l * d->sin);
    *ez = std::fabs(w * d->sin) + std::fabs(l * d->cos);
}

int decal_cell(const Terrain* t, float c)
{
    // With an extent of 800, c = 250 gives 2.5 and so cell 2. Places off the terrain fall into the
    // edge cells 0 and 7; queries clamp alike, so decals out there are still found.
    float f = std::floor(c / t->extent * 8.0f);
    if (!(f >= 0)) // also a NaN
        return 0;
    return f > 7 ? 7 : (int)f;
}

static Decal* decal_at(const Terrain* t, int i) { return (Decal*)dynarray_at(t->decals, i); }

// Sample index of a coordinate, truncated and kept inside the int range.
static int sample_of(const Terrain* t, float c)
{
    float s = c * t->inv_spacing;
    // The negated test also catches a NaN, whose conversion to int would be undefined.
    if (!(s > -1e8f))
        return -100000000;
    return s < 1e8f ? (int)s : 100000000;
}

void decal_invalidate(Terrain* t, int i)
{
    if (!t->decals || i < 0 || i >= t->decals->count)
        return;
    const Decal* d = decal_at(t, i);
    float ex, ez;
    decal_extents(d, &ex, &ez);
    ground_mark_stale_cells(t, sample_of(t, d->x - ex), sample_of(t, d->z - ez), sample_of(t, d->x + ex),
                            sample_of(t, d->z + ez));
}

static void decal_cells(const Terrain* t, const Decal* d, int* c0, int* c1, int* r0, int* r1)
{
    float ex, ez;
    decal_extents(d, &ex, &ez);
    *c0 = decal_cell(t, d->x - ex);
    *c1 = decal_cell(t, d->x + ex);
    *r0 = decal_cell(t, d->z - ez);
    *r1 = decal_cell(t, d->z + ez);
}

// Inserts i before the first element greater than it; a bucket that cannot grow is skipped.
static void bucket_insert(DynArray* bucket, int32_t i)
{
    int32_t* v = (int32_t*)bucket->data;
    int n = bucket->count, at = 0;
    while (at < n && v[at] <= i)
        at++;
    // Appending only makes room for one more element; the value is put in its place below.
    // Inserting 7 into 2, 5, 9 gives 2, 5, 9, 7, then 2, 5, 9, 9 after the move, then 2, 5, 7, 9.
    if (!dynarray_append(bucket, &i))
        return;
    // The append may have moved the storage, so the pointer is fetched again.
    v = (int32_t*)bucket->data;
    memmove(v + at + 1, v + at, sizeof(int32_t) * (size_t)(n - at));
    v[at] = i;
}

void decal_grid_add(Terrain* t, int i)
{
    if (!t->decals || i < 0 || i >= t->decals->count)
        return;
    decal_invalidate(t, i);
    int c0, c1, r0, r1;
    decal_cells(t, decal_at(t, i), &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++)
            bucket_insert(t->decal_grid[r * 8 + c], i);
}

// Finds the cells from the decal's present place, size and angle, so it must run before any of
// these change, with decal_grid_add after. The other indices keep their numbers; if the decal
// array itself is renumbered, the grid needs a rebuild.
void decal_grid_remove(Terrain* t, int i)
{
    if (!t->decals || i < 0 || i >= t->decals->count)
        return;
    decal_invalidate(t, i);
    int c0, c1, r0, r1;
    decal_cells(t, decal_at(t, i), &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            DynArray* bucket = t->decal_grid[r * 8 + c];
            const int32_t* v = (const int32_t*)bucket->data;
            for (int k = 0; k < bucket->count; k++)
                if (v[k] == i) {
                    dynarray_remove(bucket, k);
                    break;
                }
        }
}

void decal_grid_rebuild(Terrain* t)
{
    if (!t->decals)
        return;
    for (DynArray* bucket : t->decal_grid)
        dynarray_clear(bucket);
    for (int i = 0; i < t->decals->count; i++)
        decal_grid_add(t, i);
}

// Gives the decals of every cell the rectangle touches, so some may lie outside the rectangle
// itself. The list belongs to the terrain and holds only until the next query or grid change.
const int32_t* decal_grid_query(Terrain* t, float x0, float z0, float x1, float z1, int* count)
{
    *count = 0;
    if (!t->decals)
        return nullptr;
    int c0 = decal_cell(t, x0), c1 = decal_cell(t, x1), r0 = decal_cell(t, z0), r1 = decal_cell(t, z1);
    // Within a single cell the bucket is already the sorted answer and is returned without
    // copying.
    if (c0 == c1 && r0 == r1) {
        DynArray* bucket = t->decal_grid[r0 * 8 + c0];
        *count = bucket->count;
        return (const int32_t*)bucket->data;
    }
    // The two scratch lists take turns as input and output, each cell's bucket being merged into
    // the result so far.
    int current = 0;
    dynarray_clear(t->decal_scratch[0]);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            const DynArray* bucket = t->decal_grid[r * 8 + c];
            DynArray* in = t->decal_scratch[current];
            DynArray* out = t->decal_scratch[1 - current];
            dynarray_clear(out);
            const int32_t* a = (const int32_t*)in->data;
            const int32_t* b = (const int32_t*)bucket->data;
            int na = in->count, nb = bucket->count, i = 0, j = 0;
            // Merges two ascending lists and takes an index found in both once, as a decal may
            // span several cells: 1, 4 with 2, 4 gives 1, 2, 4.
            while (i < na || j < nb) {
                int32_t v;
                if (j >= nb || (i < na && a[i] < b[j]))
                    v = a[i++];
                else if (i >= na || b[j] < a[i])
                    v = b[j++];
                else
                    v = a[i++], j++;
                dynarray_append(out, &v);
            }
            current = 1 - current;
        }
    *count = t->decal_scratch[current]->count;
    return (const int32_t*)t->decal_scratch[current]->data;
}

// A name from a track file: no ".." component, not absolute.
static bool safe_name(const char* name)
{
    if (name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
        return false;
    for (const char* p = name; *p; p++) {
        // A component also starts right after a leading '@', so "@../x" is refused like "../x",
        // while "a..b" passes.
        bool start = p == name || p[-1] == '/' || p[-1] == '\\' || (p == name + 1 && name[0] == '@');
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == '\\'))
            return false;
    }
    return true;
}

static uint32_t companion(const char* name, const char* png, const char* ppm)
{
    uint32_t t = ground_load_companion_texture(name, png);
    return t ? t : ground_load_companion_texture(name, ppm);
}

int decal_load_file(Terrain* t, Stream* stream)
{
    decal_alloc(t);
    bool warned_count = false;
    for (;;) {
        float x, z, angle, size, aspect;
        char name[1024];
        // Reading stops at the first entry that does not yield all six values, which includes the
        // end of the file. The width 1023 leaves room for the terminating zero in name.
        if (stream_scanf(stream, "[ %f %f ] %f %f %f %1023s ", &x, &z, &angle, &size, &aspect, name) != 6)
            break;
        float limit = 4.0f * t->extent + 4.0f * decal_max_size;
        bool finite = std::isfinite(x) && std::isfinite(z) && std::isfinite(angle) && std::isfinite(size) &&
                      std::isfinite(aspect);
        // Size is the length and size * aspect the width, so both sides are held to the maximum.
        // The negated comparisons refuse zero and negative values.
        if (!finite || std::fabs(x) > limit || std::fabs(z) > limit || std::fabs(angle) > 1e6f || !(size > 0) ||
            size > decal_max_size || !(aspect > 0) || size * aspect > decal_max_size) {
            msg_postf("Warning: decal '%.900s' with a bad place or size skipped", name);
            continue;
        }
        if (!safe_name(name)) {
            msg_postf("Warning: decal file name '%.900s' refused", name);
            continue;
        }
        // Further entries are still read and dropped, with a single warning.
        if (t->decals->count >= decal_max_count) {
            if (!warned_count)
                msg_postf("Warning: more than %d decals; the rest are left out", decal_max_count);
            warned_count = true;
            continue;
        }
        Decal d;
        // Only one of pixels and texture is set below, so the other must be null for the test that
        // follows and for saving.
        memset(&d, 0, sizeof d);
        if (t->method == 1) {
            int w = 0, h = 0;
            d.pixels = image_load(name, &w, &h);
            d.width = w;
            d.height = h;
        } else {
            d.texture = texture_load(name);
        }
        if (!d.pixels && !d.texture) {
            msg_postf("Warning: missing decal image %.900s", name);
            continue;
        }
        if (t->normal_mapped) {
            d.normal_texture = companion(name, "_tnorm.png", "_tnorm.ppm");
            d.spec_texture = companion(name, "_tspec.png", "_tspec.ppm");
        }
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = aspect;
        // decal_extents works from the stored sine and cosine, not the angle, so they must be
        // renewed whenever the angle changes.
        d.sin = std::sin(angle);
        d.cos = std::cos(angle);
        dynarray_append(t->decals, &d);
    }
    // Decals present before the load are filed again too, so the buckets are emptied first to keep
    // their indices from appearing twice.
    for (DynArray* bucket : t->decal_grid)
        dynarray_clear(bucket);
    for (int i = 0; i < t->decals->count; i++)
        decal_grid_add(t, i);
    return t->decals->count;
}

int decal_save_file(Terrain* t, Stream* stream)
{
    if (!t->decals)
        return 0;
    // A failed write clears the result but the loop goes on; a decal whose image has no name is
    // left out without counting as a failure.
    int ok = 1;
    for (int i = 0; i < t->decals->count; i++) {
        const Decal* d = decal_at(t, i);
        const char* name = d->pixels ? image_name(d->pixels) : texture_name(d->texture);
        if (!name)
            continue;
        ok &= stream_printf(stream, "[%f %f] %f %f %f %s\n", d->x, d->z, d->angle, d->size, d->aspect, name) > 0;
    }
    return ok;
}
