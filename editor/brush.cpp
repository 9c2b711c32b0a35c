/*
 * Maps mouse positions to ground points and applies them either to the terrain heights or to the
 * selected gradient. The brush and snap steps read source heights from editor.snapshot, write to
 * the live terrain through write_height and end in brush_finish. A gradient is an axis on the
 * ground with a height profile: its shape functions turn a ground point into a distance, and
 * editor_profile_height turns that into a height. The profile lies in two parallel arrays, points
 * and types, which must be changed together; type i belongs to the segment from point i to point i
 * + 1.
 */
#include "editor/brush.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "engine/mathlib.h"
#include "terrain/ground_shade.h"
#include "terrain/terrain.h"

// The view height covers the terrain extent divided by 2^zoom, and both axes are divided by that
// same height, so the scale is equal across and down. With an extent of 4096, zoom 1 and a height
// of 512, one pixel is 4 units; the view centre maps to the pan position. A height of 0 counts as
// 1 to avoid a division by zero.
void editor_screen_to_map(float px, float py, float* x, float* z)
{
    const Terrain* t = editor.terrain;
    float w = (float)widget_view.width, h = (float)(widget_view.height > 0 ? widget_view.height : 1);
    float span = t->extent / std::exp2((float)editor_zoom.value);
    *x = (px - w / 2) / h * span + editor.pan_x;
    *z = (py - h / 2) / h * span + editor.pan_z;
}

void editor_mouse_point(float* x, float* z) { editor_screen_to_map(widget_view.mouse_x, widget_view.mouse_y, x, z); }

// The pointer leads into the storage of editor.gradients, so fetch it again after anything is
// appended to that list.
EditorGradient* editor_gradient_selected()
{
    int i = editor.selected_gradient;
    if (i < 0 || i >= editor.gradients.count)
        return nullptr;
    return (EditorGradient*)dynarray_at(&editor.gradients, i);
}

int editor_gradient_point_count(const EditorGradient* g) { return g ? g->points.count : 0; }
float* editor_gradient_point(const EditorGradient* g, int i) { return (float*)dynarray_at(&g->points, i); }
unsigned char* editor_gradient_type(const EditorGradient* g, int i) { return (unsigned char*)dynarray_at(&g->types, i); }

void editor_gradient_add_point(EditorGradient* g, float distance, float height, int type)
{
    float p[2] = {distance, height};
    // Only type 1, a curved segment, is kept; any other value becomes 0, a straight one.
    unsigned char b = (unsigned char)(type == 1);
    dynarray_append(&g->points, p);
    dynarray_append(&g->types, &b);
}

static void gradient_insert_point(EditorGradient* g, int index, float distance, float height, int type)
{
    // The dummy point grows both arrays by one, and only then are the data pointers read, as
    // growing may move the storage. The tail then shifts up to open the slot: inserting at 1 among
    // 3 points makes n 4 and moves 2 points.
    editor_gradient_add_point(g, 0, 0, 0);
    int n = g->points.count;
    float* pts = (float*)g->points.data;
    unsigned char* types = (unsigned char*)g->types.data;
    memmove(pts + 2 * (index + 1), pts + 2 * index, sizeof(float) * 2 * (size_t)(n - 1 - index));
    memmove(types + index + 1, types + index, (size_t)(n - 1 - index));
    pts[2 * index] = distance;
    pts[2 * index + 1] = height;
    types[index] = (unsigned char)type;
}

static void gradient_remove_point(EditorGradient* g, int index)
{
    dynarray_remove(&g->points, index);
    dynarray_remove(&g->types, index);
}

static float segment_slope(const EditorGradient* g, int k)
{
    const float* a = editor_gradient_point(g, k);
    const float* b = editor_gradient_point(g, k + 1);
    float d = b[0] - a[0];
    // Two points at the same distance count as level, which avoids a division by zero.
    return d != 0 ? (b[1] - a[1]) / d : 0.0f;
}

// An end point takes the slope of its one segment. An inner point next to a straight segment takes
// that segment's slope, the one before it first, so a curve joins the straight without a kink.
// Between two curves it takes the mean: slopes 1 and 3 give 2.
float editor_profile_slope(int i)
{
    const EditorGradient* g = editor_gradient_selected();
    int n = editor_gradient_point_count(g);
    if (n < 2)
        return 0;
    if (i <= 0)
        return segment_slope(g, 0);
    if (i >= n - 1)
        return segment_slope(g, n - 2);
    if (*editor_gradient_type(g, i - 1) == 0)
        return segment_slope(g, i - 1);
    if (*editor_gradient_type(g, i) == 0)
        return segment_slope(g, i);
    return (segment_slope(g, i - 1) + segment_slope(g, i)) / 2;
}

float editor_hermite(int i, float u)
{
    const EditorGradient* g = editor_gradient_selected();
    int n = editor_gradient_point_count(g);
    if (i < 0 || i >= n)
        return 0;
    // The last point starts no segment, so it gives its own height and point i + 1 is never read.
    if (i == n - 1)
        return editor_gradient_point(g, i)[1];
    const float* a = editor_gradient_point(g, i);
    const float* b = editor_gradient_point(g, i + 1);
    float p0 = a[1], p1 = b[1], len = b[0] - a[0];
    // The slopes are per unit of distance while u runs from 0 to 1, hence the factor len. The
    // cubic gives p0 at u = 0 and p1 at u = 1; with heights 0 and 10 and level ends it gives 5 at
    // u = 0.5.
    float m0 = editor_profile_slope(i) * len, m1 = editor_profile_slope(i + 1) * len;
    return p0 + m0 * u + (3 * (p1 - p0) - 2 * m0 - m1) * u * u + (m0 + m1 + 2 * (p0 - p1)) * u * u * u;
}

float editor_profile_height(float t)
{
    const EditorGradient* g = editor_gradient_selected();
    int n = editor_gradient_point_count(g);
    if (n == 0)
        return 0;
    const float* first = editor_gradient_point(g, 0);
    if (t < first[0])
        return first[1];
    for (int i = 0; i + 1 < n; i++) {
        const float* a = editor_gradient_point(g, i);
        const float* b = editor_gradient_point(g, i + 1);
        // The segments are half open, so a shared point belongs to the later one, and a segment of
        // no length never matches and never reaches the divisions below. Distances past the last
        // point fall through to its height.
        if (a[0] <= t && t < b[0]) {
            float u = (t - a[0]) / (b[0] - a[0]);
            if (*editor_gradient_type(g, i) == 1)
                return editor_hermite(i, u);
            return a[1] + (t - a[0]) * (b[1] - a[1]) / (b[0] - a[0]);
        }
    }
    return editor_gradient_point(g, n - 1)[1];
}

float editor_linear_gradient(float x, float z)
{
    const EditorGradient* g = editor_gradient_selected();
    if (editor_gradient_point_count(g) == 0)
        return 0;
    float ax = g->x1 - g->x0, az = g->z1 - g->z0;
    float len = std::sqrt(ax * ax + az * az);
    if (!(len > 0))
        return editor_profile_height(0);
    // The dot product over the axis length is the signed distance along the axis; the offset to
    // the side has no effect. For an axis from (0, 0) to (50, 0) the point (30, 7) gives 30.
    // Points before the start or past the end get the end heights of the profile.
    return editor_profile_height(((x - g->x0) * ax + (z - g->z0) * az) / len);
}

float editor_radial_gradient(float x, float z)
{
    const EditorGradient* g = editor_gradient_selected();
    if (editor_gradient_point_count(g) == 0)
        return 0;
    float ax = g->x1 - g->x0, az = g->z1 - g->z0;
    float qx = x - g->x0, qz = z - g->z0;
    float len = std::sqrt(ax * ax + az * az);
    // Ahead of the start the distance is measured from the start point, giving half circles;
    // behind it, from the axis line, giving straight bands. With the axis along +x from the
    // origin, (30, 40) gives 50 and (-30, 40) gives 40. The two agree where the projection is 0,
    // so there is no step between them.
    if (qx * ax + qz * az >= 0 || !(len > 0))
        return editor_profile_height(std::sqrt(qx * qx + qz * qz));
    float ex = ax / len, ez = az / len;
    float along = qx * ex + qz * ez;
    float rx = qx - along * ex, rz = qz - along * ez;
    return editor_profile_height(std::sqrt(rx * rx + rz * rz));
}

static float snapshot_sample(int x, int z)
{
    const Terrain* t = editor.terrain;
    int last = t->size - 1;
    x = std::clamp(x, 0, last);
    z = std::clamp(z, 0, last);
    return editor.snapshot[x + t->size * z];
}

float editor_snapshot_height_cell(int level, int column, int row)
{
    // Each level below the terrain's own doubles the step: on a level 10 terrain, level 8 has step
    // 4 and column 3 reads sample 12. Finer levels than the terrain's use every sample.
    int shift = editor.terrain->level - level;
    if (shift < 0)
        shift = 0;
    int step = 1 << shift;
    return snapshot_sample(column * step, row * step); // outside the field the border continues
}

float editor_snapshot_height_at(int level, float x, float z)
{
    const Terrain* t = editor.terrain;
    int shift = std::max(0, t->level - level);
    float cell = t->spacing * (float)(1 << shift);
    float u = x / cell, v = z / cell;
    float cells = (float)((t->size - 1) >> shift);
    // The negated tests also catch NaN, which becomes -1. Limiting u and v first keeps the casts
    // to int in range, while the clamp in snapshot_sample supplies the border heights outside the
    // field.
    if (!(u >= -1.0f))
        u = -1.0f;
    if (!(u <= cells))
        u = cells;
    if (!(v >= -1.0f))
        v = -1.0f;
    if (!(v <= cells))
        v = cells;
    float fi = std::floor(u), fj = std::floor(v);
    int i = (int)fi, j = (int)fj;
    float fx = u - fi, fz = v - fj;
    auto h = [&](int a, int b) { return editor_snapshot_height_cell(level, a, b); };
    if (fx == 0 && fz == 0)
        return h(i, j); // on a grid point: the sample itself, free of rounding
    // The diagonal of the cells alternates like a chessboard. Where i and j are both even or both
    // odd it runs from (i, j) to (i + 1, j + 1), elsewhere across the other two corners. In each
    // triangle h0 is the right-angled corner, and the height is h0 plus the rise along each of its
    // two sides.
    if (((i ^ j) & 1) == 0) {
        if (fz <= fx) {
            float h0 = h(i + 1, j), h1 = h(i, j), h2 = h(i + 1, j + 1);
            return h0 + (1.0f - fx) * (h1 - h0) + fz * (h2 - h0);
        }
        float h0 = h(i, j + 1), h1 = h(i + 1, j + 1), h2 = h(i, j);
        return h0 + fx * (h1 - h0) + (1.0f - fz) * (h2 - h0);
    }
    if (fx + fz <= 1.0f) {
        float h0 = h(i, j), h1 = h(i + 1, j), h2 = h(i, j + 1);
        return h0 + fx * (h1 - h0) + fz * (h2 - h0);
    }
    float h0 = h(i + 1, j + 1), h1 = h(i, j + 1), h2 = h(i + 1, j);
    return h0 + (1.0f - fx) * (h1 - h0) + (1.0f - fz) * (h2 - h0);
}

void editor_reset_gradient()
{
    EditorGradient* g = editor_gradient_selected();
    if (!g)
        return;
    dynarray_clear(&g->points);
    dynarray_clear(&g->types);
    float ax = g->x1 - g->x0, az = g->z1 - g->z0;
    editor_gradient_add_point(g, 0, 0, 0);
    editor_gradient_add_point(g, std::sqrt(ax * ax + az * az), 0, 0);
    // The old index would refer to a point that no longer exists.
    editor.selected_point = -1;
}

static EditorGradient* gradient_append(float x0, float z0, float x1, float z1)
{
    EditorGradient g = {};
    g.x0 = x0;
    g.z0 = z0;
    g.x1 = x1;
    g.z1 = z1;
    dynarray_init(&g.points, 2 * (int)sizeof(float));
    dynarray_init(&g.types, 1);
    // On success the list entry takes over the two point arrays, so they are freed here only when
    // the append fails. The new gradient also becomes the selected one.
    if (!dynarray_append(&editor.gradients, &g)) {
        dynarray_free(&g.points);
        dynarray_free(&g.types);
        return nullptr;
    }
    editor.selected_gradient = editor.gradients.count - 1;
    return (EditorGradient*)dynarray_at(&editor.gradients, editor.selected_gradient);
}

void editor_new_gradient()
{
    float x, z;
    editor_screen_to_map(widget_view.width / 2.0f, widget_view.height / 2.0f, &x, &z);
    if (gradient_append(x, z, x + 50, z))
        editor_reset_gradient();
}

void editor_copy_gradient()
{
    EditorGradient* old = editor_gradient_selected();
    if (!old) {
        editor_set_status("No gradient selected");
        return;
    }
    float ax = old->x1 - old->x0, az = old->z1 - old->z0;
    float len = std::sqrt(ax * ax + az * az);
    // (az, -ax) is the axis turned by a right angle, scaled to 10: an axis along +x moves the copy
    // by (0, -10). An axis of no length has no side, so the copy lies on the original.
    float ox = len > 0 ? az / len * 10 : 0, oz = len > 0 ? -ax / len * 10 : 0;
    int source = editor.selected_gradient;
    EditorGradient* g = gradient_append(old->x0 + ox, old->z0 + oz, old->x1 + ox, old->z1 + oz);
    if (!g)
        return;
    old = (EditorGradient*)dynarray_at(&editor.gradients, source); // the append may have moved it
    for (int i = 0; i < old->points.count; i++) {
        const float* p = editor_gradient_point(old, i);
        editor_gradient_add_point(g, p[0], p[1], *editor_gradient_type(old, i));
    }
    editor.selected_point = -1;
}

// |H_g - the line through its neighbours at D_g|: how far point g is off a straight profile.
static float off_line(const EditorGradient* g, int i)
{
    const float* a = editor_gradient_point(g, i - 1);
    const float* p = editor_gradient_point(g, i);
    const float* b = editor_gradient_point(g, i + 1);
    float d = b[0] - a[0];
    // For neighbours (0, 0) and (10, 10) the line is at 5 above distance 5, so a point (5, 7) is 2
    // off.
    float line = d != 0 ? a[1] + (p[0] - a[0]) / d * (b[1] - a[1]) : a[1];
    return std::fabs(p[1] - line);
}

// Samples the snapshot at every grid spacing along the axis plus once at its end, all as curved
// points, then thins them in two passes. Both passes run backwards, so that a removal does not
// shift the points still to be checked, and both keep the first and last point.
void editor_set_from_terrain()
{
    EditorGradient* g = editor_gradient_selected();
    if (!g)
        return;
    const Terrain* t = editor.terrain;
    float ax = g->x1 - g->x0, az = g->z1 - g->z0;
    float e = std::sqrt(ax * ax + az * az);
    dynarray_clear(&g->points);
    dynarray_clear(&g->types);
    int level = t->level;
    if (e > 0 && t->spacing > 0) {
        for (int k = 0;; k++) {
            float d = k * t->spacing;
            // Strictly less, because the end point is added after the loop and must not appear
            // twice.
            if (!(d < e))
                break;
            editor_gradient_add_point(g, d, editor_snapshot_height_at(level, g->x0 + ax * d / e, g->z0 + az * d / e), 1);
        }
    }
    editor_gradient_add_point(g, e, editor_snapshot_height_at(level, g->x1, g->z1), 1);
    for (int i = g->points.count - 2; i >= 1; i--) {
        // A point this close to the line of its neighbours is dropped and the joined segment
        // becomes straight.
        if (off_line(g, i) < 1.0f / 1024) {
            gradient_remove_point(g, i);
            *editor_gradient_type(g, i - 1) = 0;
        }
    }
    for (int i = g->points.count - 2; i >= 1; i--) {
        // The looser limit of 1/16 applies only between two curved segments, so the ends of the
        // straight runs found above stay.
        if (*editor_gradient_type(g, i - 1) == 1 && *editor_gradient_type(g, i) == 1 && off_line(g, i) < 1.0f / 16)
            gradient_remove_point(g, i);
    }
    editor.selected_point = -1;
}

static float distance2(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

void editor_gradient_placement_click()
{
    EditorGradient* g = editor_gradient_selected();
    if (!g)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    float r = editor_pick_size() / 2, r2 = r * r;
    // The ends of the selected gradient are tried first, so they win over others lying at the same
    // place. Grab 1 holds the start and 2 the end.
    if (distance2(g->x0, g->z0, x, z) < r2) {
        editor.grab = 1;
        return;
    }
    if (distance2(g->x1, g->z1, x, z) < r2) {
        editor.grab = 2;
        return;
    }
    editor.grab = 0;
    for (int i = 0; i < editor.gradients.count; i++) {
        const EditorGradient* o = (const EditorGradient*)dynarray_at(&editor.gradients, i);
        // A hit here only changes the selection; grab stays 0, so dragging needs another click.
        // The loop does not stop at a hit, so the last match in the list wins.
        if (distance2(o->x0, o->z0, x, z) < r2 || distance2(o->x1, o->z1, x, z) < r2) {
            editor.selected_gradient = i;
            editor.selected_point = -1;
        }
    }
}

// A gradient still at its reset shape: two points, both at height 0.
static int gradient_is_flat(const EditorGradient* g)
{
    if (g->points.count > 2)
        return 0;
    for (int i = 0; i < g->points.count; i++)
        if (editor_gradient_point(g, i)[1] != 0)
            return 0;
    return 1;
}

// While the profile is flat each end moves freely. Once it has a shape its length must be kept, so
// dragging the start moves the whole gradient and dragging the end only turns it around the start.
void editor_gradient_placement_drag()
{
    EditorGradient* g = editor_gradient_selected();
    if (!g || editor.grab == 0)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    int flat = gradient_is_flat(g);
    if (editor.grab == 1) {
        if (!flat) {
            // The end must be shifted before the start is overwritten, as the shift is measured
            // from the old start.
            g->x1 += x - g->x0;
            g->z1 += z - g->z0;
        }
        g->x0 = x;
        g->z0 = z;
    } else if (!flat) {
        int n = g->points.count;
        float len = n ? editor_gradient_point(g, n - 1)[0] : 0;
        float dx = x - g->x0, dz = z - g->z0, d = std::sqrt(dx * dx + dz * dz);
        // Only the direction of the mouse counts: with a profile 50 long and the mouse at (60, 80)
        // from the start, the end lands at (30, 40). A mouse right on the start gives no direction
        // and leaves the end alone.
        if (d > 0) {
            g->x1 = g->x0 + dx / d * len;
            g->z1 = g->z0 + dz / d * len;
        }
    } else {
        g->x1 = x;
        g->z1 = z;
    }
}

// The profile is edited in map coordinates: distance runs along +x from the gradient's start and
// height along -z. An existing point within reach is taken first; otherwise a click between two
// points inserts one at the mouse position.
void editor_pick_profile_point()
{
    EditorGradient* g = editor_gradient_selected();
    editor.grab = 0;
    if (!g)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    float r = editor_pick_size() / 2;
    int n = g->points.count;
    for (int i = 0; i < n; i++) {
        const float* p = editor_gradient_point(g, i);
        if (distance2(g->x0 + p[0], g->z0 - p[1], x, z) < r * r) {
            editor.selected_point = i;
            editor_segment_type.index = *editor_gradient_type(g, i);
            editor.grab = 1;
            return;
        }
    }
    for (int i = 1; i < n; i++) {
        float a = g->x0 + editor_gradient_point(g, i - 1)[0], b = g->x0 + editor_gradient_point(g, i)[0];
        if (a < x && x < b) {
            // The new point takes the type of the segment it splits, so both halves stay straight
            // or curved as before.
            gradient_insert_point(g, i, x - g->x0, g->z0 - z, *editor_gradient_type(g, i - 1));
            editor.selected_point = i;
            editor.grab = 1;
            return;
        }
    }
}

static float snap_to(float v, float granularity)
{
    // Rounds to the nearest multiple: with a granularity of 5, 7 becomes 5 and 8 becomes 10. Zero
    // turns snapping off.
    return granularity != 0 ? std::floor(v / granularity + 0.5f) * granularity : v;
}

void editor_gradient_edit_drag()
{
    EditorGradient* g = editor_gradient_selected();
    int i = editor.selected_point;
    if (!g || editor.grab != 1 || i < 0 || i >= g->points.count)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    float granularity = (float)editor_granularity.value;
    float d = snap_to(x - g->x0, granularity), h = snap_to(g->z0 - z, granularity);
    float* p = editor_gradient_point(g, i);
    int n = g->points.count;
    // The end points move only in height, which keeps the profile's start and length fixed.
    if (i == 0 || i == n - 1) {
        p[1] = h;
        return;
    }
    float before = editor_gradient_point(g, i - 1)[0], after = editor_gradient_point(g, i + 1)[0];
    // Distances must stay strictly ascending, as the segment search in editor_profile_height
    // relies on it. A point dragged to or past a neighbour is removed instead, and the drag ends.
    if (before < d && d < after) {
        p[0] = d;
        p[1] = h;
        return;
    }
    gradient_remove_point(g, i);
    editor.grab = 0;
    editor.selected_point = -1;
}

static void brush_radii(float* outer, float* inner)
{
    float fpp = editor_feet_per_pixel();
    *outer = (float)editor_radius.value * fpp;
    *inner = (float)(editor_radius.value * editor_focus.value) * fpp;
}

// Writes a brushed height (inside the field, unless the terrain may not deform).
static void write_height(Terrain* t, int i, int j, float v)
{
    if (t->no_deformation || i < 0 || j < 0 || i >= t->size || j >= t->size || !std::isfinite(v))
        return;
    t->heights_changed = true;
    // The bounds only widen: lowering the highest sample leaves max_height where it was.
    if (v > t->max_height)
        t->max_height = v;
    if (v < t->min_height)
        t->min_height = v;
    t->heights[i + t->size * j] = v;
}

static void brush_finish(Terrain* t, int i0, int j0, int i1, int j1)
{
    editor.terrain_changed = 1;
    editor_set_status("Update needed!");
    ground_reshade_rect(t, i0, j0, i1, j1);
    t->heights_generation++;
}

// The sample ranges a circle of radius r around (x, z) touches, clamped to the field.
static void brush_ranges(const Terrain* t, float x, float z, float r, int* i0, int* j0, int* i1, int* j1)
{
    float s = t->spacing;
    // Rounding outward keeps every sample the circle can reach: with spacing 2, x = 11 and r = 4
    // the columns are 3 to 8. The caller still tests the distance of each sample.
    float c0 = std::floor((x - r) / s), c1 = std::ceil((x + r) / s);
    float r0 = std::floor((z - r) / s), r1 = std::ceil((z + r) / s);
    float last = (float)(t->size - 1);
    *i0 = math_index_clamp(c0, last);
    *i1 = math_index_clamp(c1, last);
    *j0 = math_index_clamp(r0, last);
    *j1 = math_index_clamp(r1, last);
}

// Works out a target height for each sample in the circle from the snapshot, fades it towards the
// rim, and writes it only where it lies further from the snapshot than the current height. The
// amount, 2^strength, is a height for raise and lower, a kernel radius in samples for smooth, a
// length in grid spacings for smudge and a share per step for the gradients.
void editor_brush_step()
{
    Terrain* t = editor.terrain;
    int mode = editor.mode;
    float gx, gz;
    editor_mouse_point(&gx, &gz);
    if (!std::isfinite(gx) || !std::isfinite(gz))
        return;
    float amount = std::exp2((float)editor_strength.value);
    float ex = 0, ez = 0;
    if (mode == EDITOR_SMUDGE) {
        // The direction points from the mouse back to the anchor, and the anchor is then pulled to
        // one unit behind the mouse. From anchor (0, 0) and mouse (10, 0) the direction is (-1, 0)
        // and the new anchor (9, 0). Below one unit of movement nothing is applied.
        float dx = editor.smudge_anchor[0] - gx, dz = editor.smudge_anchor[1] - gz;
        float d = std::sqrt(dx * dx + dz * dz);
        if (d < 1)
            return;
        ex = dx / d;
        ez = dz / d;
        editor.smudge_anchor[0] = gx + ex;
        editor.smudge_anchor[1] = gz + ez;
    }
    float outer, inner;
    brush_radii(&outer, &inner);
    int i0, j0, i1, j1;
    brush_ranges(t, gx, gz, outer, &i0, &j0, &i1, &j1);

    int k = 1;
    int widths[2048];
    if (mode == EDITOR_SMOOTH) {
        k = (int)std::lround(amount);
        k = std::clamp(k, 1, 1024);
        // Half widths of the rows of a round kernel, stored from index 0 to 2046 at most. For k =
        // 3 the rows -2 to 2 have half widths 2, 3, 3, 3, 2, which makes 31 samples.
        for (int j = -(k - 1); j <= k - 1; j++)
            widths[j + 1023] = (int)std::lround(std::sqrt((double)k * k - (double)j * j));
    }
    int submode = editor_submode.index;
    for (int j = j0; j <= j1; j++) {
        double sum = 0;
        int count = 0;
        // No column has -2 before it, so the first sample of each row always builds the full sum.
        int running_column = -2;
        for (int i = i0; i <= i1; i++) {
            float dx = i * t->spacing - gx, dz = j * t->spacing - gz;
            float d = std::sqrt(dx * dx + dz * dz);
            if (!(d < outer))
                continue;
            float h0 = editor.snapshot[i + t->size * j];
            float w = 1;
            if (!(d < inner)) {
                // Here inner <= d < outer, so the divisor is above zero. The weight falls smoothly
                // from 1 at the inner radius through 0.5 halfway to 0 at the rim.
                float u = (d - inner) / (outer - inner);
                w = 2 * u * u * u - 3 * u * u + 1;
            }
            float v = h0;
            switch (mode) {
            case EDITOR_RAISE: v = h0 + amount; break;
            case EDITOR_LOWER: v = h0 - amount; break;
            case EDITOR_SMOOTH:
                if (running_column == i - 1) {
                    // Moving one column right adds the new right edge of each kernel row and drops
                    // the sample that left it on the left. The count does not change, and the cost
                    // grows with the kernel's radius, not its area.
                    for (int r = -(k - 1); r <= k - 1; r++) {
                        int wj = widths[r + 1023];
                        sum += snapshot_sample(i + wj, j + r) - snapshot_sample(i - wj - 1, j + r);
                    }
                } else {
                    sum = 0;
                    count = 0;
                    for (int r = -(k - 1); r <= k - 1; r++) {
                        int wj = widths[r + 1023];
                        for (int c = i - wj; c <= i + wj; c++)
                            sum += snapshot_sample(c, j + r);
                        count += 2 * wj + 1;
                    }
                }
                running_column = i;
                v = count ? (float)(sum / count) : h0;
                break;
            case EDITOR_SMUDGE: {
                double total = 0;
                int n = 0;
                float px = i * t->spacing, pz = j * t->spacing;
                // Averages the snapshot backwards along the stroke in half-spacing steps: an
                // amount of 4 takes 8 samples. The cap of 4096 bounds the work for each sample.
                for (float u = 0; u < amount * t->spacing && n < 4096; u += t->spacing / 2, n++)
                    total += editor_snapshot_height_at(t->level, px + ex * u, pz + ez * u);
                v = n ? (float)(total / n) : h0;
                break;
            }
            case EDITOR_GRADIENT_LINEAR_PAINT: v = editor_linear_gradient(i * t->spacing, j * t->spacing); break;
            case EDITOR_GRADIENT_LINEAR_ADD: v = h0 + editor_linear_gradient(i * t->spacing, j * t->spacing); break;
            case EDITOR_GRADIENT_RADIAL_PAINT: v = editor_radial_gradient(i * t->spacing, j * t->spacing); break;
            case EDITOR_GRADIENT_RADIAL_ADD: v = h0 + editor_radial_gradient(i * t->spacing, j * t->spacing); break;
            default: break;
            }
            v = h0 + (v - h0) * w;
            float c = t->heights[i + t->size * j];
            // With a snapshot height of 10 and a current height of 14, a target of 12 is skipped
            // and 15 goes on. This keeps repeated steps from piling up.
            if (!(std::fabs(c - h0) < std::fabs(v - h0)))
                continue;
            if (mode >= EDITOR_GRADIENT_LINEAR_PAINT && mode <= EDITOR_GRADIENT_RADIAL_ADD) {
                // Gradients approach their target by a fixed share of the full change per step and
                // stop at it. From 0 to 8 with an amount of 0.25 the steps give 2, 4, 6, 8.
                float m = std::clamp(amount, 0.0f, 1.0f) * (v - h0);
                v = m >= 0 ? std::min(v, c + m) : std::max(v, c + m);
            }
            // Submode 1 lets nothing below the snapshot height and submode 2 nothing above it.
            if (submode == 1)
                v = std::max(v, h0);
            else if (submode == 2)
                v = std::min(v, h0);
            write_height(t, i, j, v);
        }
    }
    brush_finish(t, i0, j0, i1, j1);
}

// Flattens the grid-aligned block under the mouse to the triangles of a coarser level, read from
// the snapshot.
void editor_snap_step()
{
    Terrain* t = editor.terrain;
    float gx, gz;
    editor_mouse_point(&gx, &gz);
    if (!std::isfinite(gx) || !std::isfinite(gz))
        return;
    float amount = std::exp2((float)editor_strength.value);
    int k = 0;
    // Picks the smallest block of 2^k samples at least as wide as the amount: spacing 2 and amount
    // 16 give k = 3, a block of 8. The terrain's level is the limit.
    while (k < t->level && t->spacing * (float)(1 << k) < amount)
        k++;
    int b = 1 << k;
    float fi = std::floor(gx / t->spacing), fj = std::floor(gz / t->spacing);
    float last = (float)(t->size - 1);
    int ci = (int)std::clamp(fi, 0.0f, last), cj = (int)std::clamp(fj, 0.0f, last);
    // Integer division aligns the block to its own size: sample 13 with b = 8 gives 8 to 16. Both
    // edges are written, and heights along them depend only on the corners, so neighbouring blocks
    // of one size meet without a gap.
    int i0 = ci / b * b, j0 = cj / b * b;
    int i1 = std::min(i0 + b, t->size - 1), j1 = std::min(j0 + b, t->size - 1);
    int level = t->level - k;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++)
            write_height(t, i, j, editor_snapshot_height_at(level, i * t->spacing, j * t->spacing));
    brush_finish(t, i0, j0, i1, j1);
}
