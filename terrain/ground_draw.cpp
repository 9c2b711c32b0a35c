/*
 * Chooses how finely each part of the height field is shown and draws it as triangle fans.
 * terrain_update_lod_errors works ahead in budgeted slices, measuring how badly each node's two
 * triangles fit the heights and turning that into a squared activation distance. Each terrain_draw
 * then fixes the camera cells, marks nodes active from the ring windows and those distances,
 * closes the set so that neighbouring levels fit together, and walks the tree from the root. The
 * walk depends on the active bits and camera cells, so activation has to come first. All fans are
 * built in the same static arrays, one at a time.
 */
#include "terrain/ground_draw.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/shader.h"
#include "terrain/terrain.h"

// Levels 0 .. d - 1 together have (4^d - 1) / 3 nodes, so level d starts at slot 0, 1, 5, 21 for d
// = 0 .. 3. Node (3, 1) of level 2 has slot 5 + 4 + 3 = 12.
static inline int node_offset(int d) { return ((1 << (2 * d)) - 1) / 3; }
static inline int node_slot(int d, int j, int k) { return node_offset(d) + (k << d) + j; }

// ---------------------------------------------------------------------------
// Activation distances

// Largest |height - plane| over one triangle, scanned from its right-angle corner (ax, az)
// with rows stepping toward (cz direction) and samples along the row toward (bx direction).
// Resumes at the saved row; the partial maximum runs over both triangles of the node.
// Returns 0 when the budget ran out (state saved).
static int scan_triangle(Terrain* t, int ax, int az, int ux, int uz, int vx, int vz, int w, int* budget)
{
    const float* h = t->heights;
    int size = t->size;
    float ha = h[ax + size * az];
    float hb = h[(ax + ux * w) + size * (az + uz * w)];
    float hc = h[(ax + vx * w) + size * (az + vz * w)];
    float gu = (hb - ha) / (float)w, gv = (hc - ha) / (float)w;
    // A negative row means this triangle has not been started. Row 0 is stored before the fixed
    // charge of 10 is tested, so a call that stops here resumes without paying it again.
    if (t->lod_scan_row < 0) {
        t->lod_scan_row = 0;
        *budget -= 10;
        if (*budget < 0)
            return 0;
    }
    float e = t->lod_partial_error;
    for (int m = t->lod_scan_row; m <= w; m++) {
        int rx = ax + vx * m, rz = az + vz * m;
        float base = ha + gv * (float)m;
        for (int i = 0; i <= w - m; i++) {
            float d = std::fabs(h[(rx + ux * i) + size * (rz + uz * i)] - (base + gu * (float)i));
            if (d > e)
                e = d;
        }
        *budget -= w - m - 1;
        // The row just scanned is finished and its maximum is in e, so the next row is what gets
        // saved. The budget may end below zero, but no row is scanned twice.
        if (*budget < 0) {
            t->lod_partial_error = e;
            t->lod_scan_row = m + 1;
            return 0;
        }
    }
    t->lod_partial_error = e;
    return 1;
}

int terrain_update_lod_errors(Terrain* t, int budget)
{
    if (!t->lod_distances || !t->heights)
        return 1;
    // Zero or more is the heights generation of the last finished pass; a negative value is the
    // negated generation of a pass under way. Heights that change in mid-pass do not restart it:
    // it finishes under its old number, and the next call sees the mismatch and begins again.
    if (t->lod_generation_done >= 0) {
        if (t->lod_generation_done == t->heights_generation)
            return 1;
        t->lod_generation_done = -t->heights_generation;
        t->lod_level = t->level;
        t->lod_row = t->lod_column = 0;
        t->lod_phase = 0;
        t->lod_scan_row = -1;
        t->lod_partial_error = 0.0f;
    }
    int L = t->level;
    float* next = t->lod_distances_next;
    // Finest level first, because a node's distance is built from those of level d + 1 in the same
    // array. lod_distances keeps the last complete set for selection until the swap.
    for (int d = t->lod_level; d >= 0; d--) {
        int n = 1 << d, w = 1 << (L - d + 1);
        float r = t->extent * std::sqrt(0.5f) * std::ldexp(1.0f, -d);
        float a = t->extent * std::ldexp(1.0f, -(d + 1));
        for (int k = t->lod_row; k < n; k++) {
            for (int j = t->lod_column; j < n; j++) {
                int x0 = j * w, z0 = k * w, x1 = x0 + w, z1 = z0 + w;
                for (; t->lod_phase < 2; t->lod_phase++) {
                    int ok;
                    // The diagonals alternate like a chessboard: with j + k even the right angles
                    // lie at (x0, z0) and (x1, z1), otherwise at (x0, z1) and (x1, z0), so the
                    // diagonals of adjoining nodes meet at shared corners.
                    bool same = ((j ^ k) & 1) == 0;
                    if (same)
                        ok = t->lod_phase == 0 ? scan_triangle(t, x0, z0, 1, 0, 0, 1, w, &budget)
                                               : scan_triangle(t, x1, z1, -1, 0, 0, -1, w, &budget);
                    else
                        ok = t->lod_phase == 0 ? scan_triangle(t, x0, z1, 1, 0, 0, -1, w, &budget)
                                               : scan_triangle(t, x1, z0, -1, 0, 0, 1, w, &budget);
                    if (!ok) {
                        t->lod_level = d;
                        t->lod_row = k;
                        t->lod_column = j;
                        return 0;
                    }
                    t->lod_scan_row = -1;
                }
                float e = t->lod_partial_error;
                t->lod_phase = 0;
                t->lod_partial_error = 0.0f;
                // An exact fit needs no tolerance: 0 / 0 must not poison the distances.
                float q = e > 0.0f ? e / t->lod_tolerance : 0.0f;
                // Stored squared, so selection compares without a root. An error of 2 with a
                // tolerance of 0.01 gives q = 200; with r = 50 the node is active within 250 of
                // its centre, stored as 62500.
                float value = (q + r) * (q + r);
                if (d < L) {
                    // The eight nodes of level d + 1 that share an edge with this node from
                    // outside. Where one of them is active this node must be too, or the levels
                    // would differ by more than one across that edge.
                    static const int nb[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
                    int m = 2 * n;
                    float nmax = 0.0f;
                    for (const auto& o : nb) {
                        int cj = 2 * j + o[0], ck = 2 * k + o[1];
                        if (cj >= 0 && cj < m && ck >= 0 && ck < m && next[node_slot(d + 1, cj, ck)] > nmax)
                            nmax = next[node_slot(d + 1, cj, ck)];
                    }
                    // With a as a child's width, such a neighbour's centre lies 0.5 a and 1.5 a
                    // away along the two axes, that is sqrt(10) / 2 * a. Adding this, with a small
                    // margin over one half, keeps this node in range wherever one of those
                    // neighbours is.
                    float p = std::sqrt(nmax) + a * 3.1622777f * 0.50048828125f;
                    p *= p;
                    float cmax = 0.0f;
                    for (int c = 0; c < 4; c++) {
                        float v = next[node_slot(d + 1, 2 * j + (c & 1), 2 * k + (c >> 1))];
                        if (v > cmax)
                            cmax = v;
                    }
                    if (p > value)
                        value = p;
                    if (cmax > value)
                        value = cmax;
                }
                next[node_slot(d, j, k)] = value;
            }
            t->lod_column = 0;
        }
        t->lod_row = 0;
    }
    float* swap = t->lod_distances;
    t->lod_distances = t->lod_distances_next;
    t->lod_distances_next = swap;
    t->lod_generation_done = -t->lod_generation_done;
    t->lod_level = L;
    t->lod_row = t->lod_column = 0;
    t->lod_phase = 0;
    t->lod_scan_row = -1;
    return 1;
}

// ---------------------------------------------------------------------------
// Node activation

static inline void set_bit(Terrain* t, int slot) { t->active_nodes[slot >> 5] |= 1u << (slot & 31); }

// The nodes made active by this frame's selection, per level (k << 16 | j), so that the
// neighbour rule can be closed over them without scanning every node.
static std::vector<int> active_list[12];

// Sets a node active; a node new to the set is listed for the closure.
static void activate(Terrain* t, int level, int j, int k)
{
    // The early return keeps a node from being listed twice. The level must stay below 12, the
    // length of active_list; j and k are then below 2048 and fit the packed form.
    int slot = node_slot(level, j, k);
    uint32_t bit = 1u << (slot & 31);
    if (t->active_nodes[slot >> 5] & bit)
        return;
    t->active_nodes[slot >> 5] |= bit;
    active_list[level].push_back(k << 16 | j);
}

// Closes the active set so that the fans meet without cracks: every active node's parent
// is active, and so are the parent's neighbours on the two sides the node touches (then
// no drawn piece borders one more than a level coarser or finer). The forced ring windows
// and the distances nearly always hold this already; what they miss is added here, from
// the finest level up, so that what a level adds is closed in turn.
static void close_active_set(Terrain* t)
{
    for (int d = t->level; d >= 1; d--) {
        std::vector<int>& list = active_list[d];
        int n = 1 << (d - 1);
        for (size_t i = 0; i < list.size(); i++) {
            int j = list[i] & 0xffff, k = list[i] >> 16;
            int pj = j >> 1, pk = k >> 1;
            activate(t, d - 1, pj, pk);
            if (d < 2)
                continue;
            // An odd j is the child on the parent's greater x side, an even one on the lesser
            // side. Node (5, 2) has the parent (2, 1) and so needs (3, 1) and (2, 0) active.
            int nj = (j & 1) ? pj + 1 : pj - 1, nk = (k & 1) ? pk + 1 : pk - 1;
            if (nj >= 0 && nj < n)
                activate(t, d - 1, nj, pk);
            if (nk >= 0 && nk < n)
                activate(t, d - 1, pj, nk);
        }
    }
}

int terrain_node_active(const Terrain* t, int level, int j, int k)
{
    int slot = node_slot(level, j, k);
    return (t->active_nodes[slot >> 5] >> (slot & 31)) & 1;
}

int terrain_ring_origin(int level, int ring_level, int camera_cell)
{
    // A texture of ring level l is 2 << l cells wide. Taking off half of that before the flooring
    // shift keeps the camera at least one and a half textures inside a window that the field's
    // edge does not hold back. For ring level 0 and cell 100 the origin is (99 >> 1) - 1 = 48,
    // covering cells 96 .. 103.
    int o = ((camera_cell - (1 << ring_level)) >> (ring_level + 1)) - 1;
    int hi = (1 << (level - ring_level)) - 4;
    if (o > hi)
        o = hi;
    return o < 0 ? 0 : o;
}

void terrain_select_lod(Terrain* t, int level, int j, int k)
{
    int w = 1 << (t->level - level + 1);
    float cx = ((float)(j * w) + (float)(w / 2)) * t->spacing;
    float cz = ((float)(k * w) + (float)(w / 2)) * t->spacing;
    float dx = cx - t->camera[0], dz = cz - t->camera[2];
    int slot = node_slot(level, j, k);
    // Only the horizontal distance counts. The negated test also ends the descent when the camera
    // position is not a number, since that comparison is false.
    if (!(t->lod_distances[slot] > dx * dx + dz * dz))
        return;
    activate(t, level, j, k);
    if (level == t->level)
        return;
    for (int c = 0; c < 4; c++)
        terrain_select_lod(t, level + 1, 2 * j + (c & 1), 2 * k + (c >> 1));
}

// Camera cell of a world coordinate; kept within int range for any camera position.
static int camera_cell(float w, float spacing)
{
    float c = std::floor(w / spacing);
    // The negated test also sends a position that is not a number to the lower limit, as
    // converting it to int would be undefined. The limits leave room for the subtractions in
    // terrain_ring_origin.
    if (!(c > -1.0e9f))
        return -1000000000;
    return c < 1.0e9f ? (int)c : 1000000000;
}

void terrain_activate_nodes(Terrain* t)
{
    int L = t->level;
    // These cells fix the ring windows for the whole draw. ground_textures_update reads them as
    // the windows its slots were last arranged for, so the camera here has to be the one that
    // update used.
    t->camera_cell_x = camera_cell(t->camera[0], t->spacing);
    t->camera_cell_z = camera_cell(t->camera[2], t->spacing);
    std::memset(t->active_nodes, 0, sizeof(uint32_t) * (size_t)((terrain_node_count(L) + 31) / 32));
    for (std::vector<int>& list : active_list)
        list.clear();
    // Every node as large as a block texture or larger.
    for (int d = 0; d <= L - 6; d++)
        for (int slot = node_offset(d); slot < node_offset(d + 1); slot++)
            set_bit(t, slot);
    // The 4 x 4 window of each ring level, widened by one node where it would share an
    // edge with the finer window (so that level never jumps by more than one there).
    int fine[2][2] = {{0, 0}, {0, 0}}; // per axis: start, end of the window at level d + 1
    for (int d = L; d >= 1; d--) {
        int l = L - d, n = 1 << d;
        int win[2][2];
        int cells[2] = {t->camera_cell_x, t->camera_cell_z};
        for (int a = 0; a < 2; a++) {
            int start = terrain_ring_origin(L, l, cells[a]);
            int end = start + 4;
            // A finer window starting at 48 begins on the same line as a coarse one starting at
            // 24, which is then moved to 23. The finest level has no finer window, so fine is not
            // read there.
            if (d < L) {
                if (2 * start == fine[a][0] && start > 0)
                    start--;
                if (2 * end == fine[a][1] && end < n)
                    end++;
            }
            win[a][0] = start;
            win[a][1] = end < n ? end : n;
        }
        for (int k = win[1][0]; k < win[1][1]; k++)
            for (int j = win[0][0]; j < win[0][1]; j++)
                activate(t, d, j, k);
        std::memcpy(fine, win, sizeof fine);
    }
    terrain_select_lod(t, 0, 0, 0);
    close_active_set(t);
}

// ---------------------------------------------------------------------------
// Drawing

static const int rim_dir[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
// The children's quadrants in rim order (child 0 spans directions 0..2, child 2 2..4,
// child 3 4..6, child 1 6..0), and each child's place in that order.
static const int rim_child[4] = {0, 2, 3, 1};
static const int rim_position[4] = {0, 3, 1, 2};
// Row r serves a camera in quadrant r (bit 0 the x side, bit 1 the z side): that child first, the
// two beside it next, the opposite one last.
static const int child_order[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};

static float fan_vertices[10 * 3];
static float fan_texcoords[10 * 2];
static unsigned char fan_colours[10 * 4];
static uint32_t bound_texture;
static int bound_level = -1;
static bool use_arrays;

// Builds the fan's vertices; returns the count (centre included).
static int build_fan(Terrain* t, int level, int j, int k, int start, int count, int texture_level)
{
    int L = t->level, w = 1 << (L - level + 1), half = w / 2, n = 1 << level;
    int cx = j * w + half, cz = k * w + half;
    int span = 1 << (texture_level + 1);
    // The texture's first cell is found from the node's centre, because a corner may lie on the
    // line between two textures. At texture level 2 a texture spans 8 cells, so a centre at cell
    // 11 gives origin 8 and coordinate 3 / 8.
    int ox = cx & ~(span - 1), oz = cz & ~(span - 1);
    float inv = 1.0f / (float)span;
    int v = 0;
    auto emit = [&](int x, int z) {
        fan_vertices[3 * v] = (float)x * t->spacing;
        fan_vertices[3 * v + 1] = t->heights[x + t->size * z];
        fan_vertices[3 * v + 2] = (float)z * t->spacing;
        fan_texcoords[2 * v] = (float)(x - ox) * inv;
        fan_texcoords[2 * v + 1] = (float)(z - oz) * inv;
        v++;
    };
    emit(cx, cz);
    for (int i = 0; i < count; i++) {
        int dir = (start + i) & 7;
        int dx = rim_dir[dir][0], dz = rim_dir[dir][1];
        // Even directions are edge midpoints, odd ones corners. An inactive neighbour means the
        // ground across the edge is drawn coarser and has no vertex at the midpoint, so using it
        // would open a crack. At the field's border there is nothing to match and the midpoint
        // stays.
        if ((dir & 1) == 0) {
            int nj = j + dx, nk = k + dz;
            if (nj >= 0 && nj < n && nk >= 0 && nk < n && !terrain_node_active(t, level, nj, nk))
                continue;
        }
        emit(cx + dx * half, cz + dz * half);
        t->ground_polygons++;
    }
    return v;
}

void terrain_fans_immediate(Terrain* t, int level, int j, int k, int start, int count, int texture_level)
{
    int v = build_fan(t, level, j, k, start, count, texture_level);
    glColor4ub(255, 255, 255, 255);
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < v; i++) {
        glTexCoord2fv(&fan_texcoords[2 * i]);
        glVertex3fv(&fan_vertices[3 * i]);
    }
    glEnd();
}

void terrain_fans_arrays(Terrain* t, int level, int j, int k, int start, int count, int texture_level)
{
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4ub(255, 255, 255, 255);
    // terrain_draw has pointed GL at the static arrays that build_fan refills, and must have done
    // so before this runs. glDrawArrays has read them by the time it returns, so the next fan may
    // overwrite them.
    int v = build_fan(t, level, j, k, start, count, texture_level);
    glDrawArrays(GL_TRIANGLE_FAN, 0, v);
}

void (*terrain_fan_sink)(const float* vertices, int count);

static void emit_fan(Terrain* t, int level, int j, int k, int start, int count, int texture_level)
{
    if (terrain_fan_sink) {
        int v = build_fan(t, level, j, k, start, count, texture_level);
        terrain_fan_sink(fan_vertices, v);
        return;
    }
    if (use_arrays)
        terrain_fans_arrays(t, level, j, k, start, count, texture_level);
    else
        terrain_fans_immediate(t, level, j, k, start, count, texture_level);
}

int terrain_node_texture_level(const Terrain* t, int level, int j, int k)
{
    int L = t->level;
    int fx = j << (L - level), fz = k << (L - level);
    // A texture smaller than the node cannot cover it: a node two levels above the finest starts
    // the search at ring level 2. The first valid slot found is the sharpest one allowed.
    int first = L - level;
    int detail = terrain_settings.ground_texture_detail;
    if (detail > first)
        first = detail;
    for (int l = first < 0 ? 0 : first; l <= 5; l++) {
        int ox = terrain_ring_origin(L, l, t->camera_cell_x), oz = terrain_ring_origin(L, l, t->camera_cell_z);
        if (fx < (ox << l) || fx >= ((ox + 4) << l) || fz < (oz << l) || fz >= ((oz + 4) << l))
            continue;
        int row = ((fz >> l) - oz) & 3, column = ((fx >> l) - ox) & 3;
        if (t->ring_valid[l][row][column] == 1)
            return l;
    }
    return 6;
}

void ground_bind_node_textures(Terrain* t, int level, int j, int k, int texture_level)
{
    int L = t->level;
    int fx = j << (L - level), fz = k << (L - level);
    uint32_t colour, normal = 0, specular = 0;
    if (texture_level < 6) {
        int l = texture_level;
        int ox = terrain_ring_origin(L, l, t->camera_cell_x), oz = terrain_ring_origin(L, l, t->camera_cell_z);
        int row = ((fz >> l) - oz) & 3, column = ((fx >> l) - ox) & 3;
        colour = t->ring_textures[l][row][column];
        normal = t->ring_normals[l][row][column];
        specular = t->ring_speculars[l][row][column];
    } else {
        int nb = 1 << (L - 6);
        int index = (fz >> 6) * nb + (fx >> 6);
        colour = t->block_textures ? t->block_textures[index] : 0;
        if (t->block_normals)
            normal = t->block_normals[index];
        if (t->block_speculars)
            specular = t->block_speculars[index];
    }
    // The normal and specular textures belong to the same slot or block as the colour texture, so
    // colour and level are enough to decide that all three are still bound.
    if (colour == bound_texture && texture_level == bound_level)
        return;
    glBindTexture(GL_TEXTURE_2D, colour);
    bound_texture = colour;
    bound_level = texture_level;
    if (t->normal_mapped && gl_caps.glActiveTextureARB) {
        gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, normal);
        gl_caps.glActiveTextureARB(GL_TEXTURE2_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, specular);
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
}

static void bind_node(Terrain* t, int level, int j, int k, int texture_level)
{
    if (!terrain_fan_sink)
        ground_bind_node_textures(t, level, j, k, texture_level);
}

void terrain_draw_node(Terrain* t, int level, int j, int k)
{
    int L = t->level, w = 1 << (L - level + 1);
    const float* view = t->view_dir;
    // The corner of the node's box that lies farthest along the viewing direction, with the whole
    // field's height range for y. If even that corner is behind the plane through the camera, the
    // entire node is. Nothing is culled at the sides of the view.
    float bx = (float)((view[0] >= 0.0f ? j + 1 : j) * w) * t->spacing;
    float by = view[1] >= 0.0f ? t->max_height : t->min_height;
    float bz = (float)((view[2] >= 0.0f ? k + 1 : k) * w) * t->spacing;
    if ((bx - t->camera[0]) * view[0] + (by - t->camera[1]) * view[1] + (bz - t->camera[2]) * view[2] < 0.0f)
        return;
    int tl = terrain_node_texture_level(t, level, j, k);
    if (level == L) {
        bind_node(t, level, j, k, tl);
        // Nine positions from direction 1 go round once and end at the corner they began with. It
        // has to be a corner, because an edge midpoint may be left out and the fan would then not
        // close.
        emit_fan(t, level, j, k, 1, 9, tl);
        return;
    }
    int active[4], count = 0;
    for (int c = 0; c < 4; c++) {
        active[c] = terrain_node_active(t, level + 1, 2 * j + (c & 1), 2 * k + (c >> 1));
        count += active[c];
    }
    if (count == 0) {
        bind_node(t, level, j, k, tl);
        emit_fan(t, level, j, k, 1, 9, tl);
        return;
    }
    int centre = j * w + w / 2;
    int r = (t->camera_cell_x >= centre ? 1 : 0) + (t->camera_cell_z >= k * w + w / 2 ? 2 : 0);
    // Inactive quadrants are covered by fans of whole runs of them around the centre: the
    // midpoint between two inactive quadrants is dropped when the neighbour across it is
    // inactive, so a fan cut there would leave the triangle over that corner open. A run
    // is drawn where its first quadrant comes in the nearest-first order.
    bool covered[4] = {false, false, false, false};
    for (int i = 0; i < 4; i++) {
        int c = child_order[r][i];
        if (active[c]) {
            terrain_draw_node(t, level + 1, 2 * j + (c & 1), 2 * k + (c >> 1));
            continue;
        }
        if (covered[c])
            continue;
        // Searches back and then forward round the rim until an active quadrant stops it; at least
        // one is active here, so both loops end. With only child 1 active, child 0 gives first = 0
        // and three quadrants, drawn through directions 0 .. 6.
        int p = rim_position[c], first = p, quadrants = 1;
        while (!active[rim_child[(first + 3) & 3]]) {
            first = (first + 3) & 3;
            quadrants++;
        }
        for (int q = (p + 1) & 3; !active[rim_child[q]]; q = (q + 1) & 3)
            quadrants++;
        for (int q = 0; q < quadrants; q++)
            covered[rim_child[(first + q) & 3]] = true;
        bind_node(t, level, j, k, tl);
        // Both ends of a run are edge midpoints beside an active child. close_active_set has made
        // the neighbours across those edges active, so build_fan does not drop the end points.
        emit_fan(t, level, j, k, 2 * first, 2 * quadrants + 1, tl);
    }
}

void terrain_draw(Terrain* t)
{
    if (!t->heights || !t->active_nodes)
        return;
    t->ground_polygons = 0;
    bound_texture = 0;
    bound_level = -1;
    use_arrays = !terrain_settings.no_vertex_arrays;
    if (use_arrays) {
        glVertexPointer(3, GL_FLOAT, 0, fan_vertices);
        glTexCoordPointer(2, GL_FLOAT, 0, fan_texcoords);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, fan_colours);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    const float* v = t->view_dir;
    t->view_octant = (v[0] >= 0.0f) + 2 * (v[1] >= 0.0f) + 4 * (v[2] >= 0.0f);
    terrain_activate_nodes(t);
    if (t->normal_mapped)
        shader_use(SHADER_TERRAIN);
    terrain_draw_node(t, 0, 0, 0);
    if (t->normal_mapped)
        shader_use(SHADER_FIXED);
    if (use_arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    // Wraps to 1 and not to 0, because the counter is written into the stale stamps, where 0 means
    // up to date.
    t->frame_counter = t->frame_counter >= INT_MAX ? 1 : t->frame_counter + 1;
}
