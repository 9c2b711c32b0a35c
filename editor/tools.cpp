/*
 * Turns mouse actions in the editor into edits of timing gates, billboards, tiles, statues and
 * decals. A click handler picks the object under the mouse and stores its index; for gates,
 * statues and decals it also sets editor.grab to 1 for the object, 2 for its handle or 0 for
 * neither, and the matching drag handler acts on that, so the click has to come first. Billboards
 * use the index of the last placed copy instead. Gate, tile and statue edits are refused while the
 * terrain's no_deformation is set. Statue and decal edits also keep their lookup grids up to date.
 */
#include "editor/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "engine/mathlib.h"
#include "race/billboard.h"
#include "race/timing.h"
#include "terrain/decal.h"
#include "riders/shape.h"
#include "race/track.h"
#include "race/statue.h"
#include "terrain/terrain.h"

static float distance2(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

// Compares squares to avoid a root. The test is strict: a point exactly r away is outside, and a
// radius of 0 contains nothing, not even the centre.
static int within(float ax, float az, float bx, float bz, float r) { return distance2(ax, az, bx, bz) < r * r; }

// A type belongs to the leading run when both of its corner kinds equal its own index, as code
// 0x020200 does for type 2. The result is one less than the length of that run, so a run of 3
// gives 2, and runs of 0 and 1 both give 0.
int editor_plain_tile_count()
{
    const Terrain* t = editor.terrain;
    int n = 0;
    while (n < t->tile_count) {
        int code = t->tile_codes[n];
        if (((code >> 16) & 0xff) != n || ((code >> 8) & 0xff) != n)
            break;
        n++;
    }
    return n > 0 ? n - 1 : 0;
}

// --- timing gates ---

static Checkpoint* selected_gate()
{
    int i = editor.selected_gate;
    return i >= 0 && i < gate_layout.checkpoint_count ? &gate_layout.checkpoints[i] : nullptr;
}

// The first pass looks for a centre or a rim handle near the mouse, the second for a gate whose
// area holds it. Small handles are therefore still reachable inside another gate's circle.
void editor_gate_click()
{
    float x, z;
    editor_mouse_point(&x, &z);
    float r = editor_pick_size() / 2;
    int n = gate_layout.checkpoint_count;
    for (int i = 0; i < n; i++) {
        const Checkpoint* c = &gate_layout.checkpoints[i];
        if (within(c->centre[0], c->centre[2], x, z, r)) {
            editor.selected_gate = i;
            editor.grab = 1;
            return;
        }
        // The direction need not have unit length, so it is normalised here. A gate at (100, 50)
        // with direction (3, 4) and radius 10 has its handle at (106, 58). A zero direction has no
        // handle.
        float dx = c->direction[0], dz = c->direction[2], d = std::sqrt(dx * dx + dz * dz);
        if (d > 0 && within(c->centre[0] + dx / d * c->radius, c->centre[2] + dz / d * c->radius, x, z, r)) {
            editor.selected_gate = i;
            editor.grab = 2;
            return;
        }
    }
    // A hit in the second pass only selects: with grab at 0, a following drag moves nothing.
    editor.grab = 0;
    for (int i = 0; i < n; i++) {
        const Checkpoint* c = &gate_layout.checkpoints[i];
        // The mouse must be inside the circle and on the side the gate points to. For a gate at
        // the origin facing +z, z = 5 gives -5 and passes, while z = -5 gives 5 and fails.
        if (distance2(c->centre[0], c->centre[2], x, z) < c->radius * c->radius &&
            (c->centre[0] - x) * c->direction[0] + (c->centre[2] - z) * c->direction[2] < 0) {
            editor.selected_gate = i;
            return;
        }
    }
    editor.selected_gate = -1;
}

void editor_gate_drag()
{
    Checkpoint* c = selected_gate();
    if (!c || editor.grab == 0 || editor.terrain->no_deformation)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    if (editor.grab == 1) {
        c->centre[0] = x;
        c->centre[1] = 0;
        c->centre[2] = z;
    } else {
        // The raw offset is stored as direction and its length as radius, so the handle that
        // editor_gate_click computes lies under the mouse again. An offset of (3, 4) gives radius
        // 5.
        float dx = x - c->centre[0], dz = z - c->centre[2];
        c->direction[0] = dx;
        c->direction[1] = 0;
        c->direction[2] = dz;
        c->radius = std::sqrt(dx * dx + dz * dz);
    }
    editor.terrain->heights_changed = true;
}

// Every list entry equal to from becomes to (the first-lap list, then the normal lap's).
static void replace_entries(int from, int to)
{
    int n = gate_layout.first_lap_gates + gate_layout.lap_gates;
    for (int i = 0; i < n && i < 2 * GATE_MAX_LIST; i++)
        if (gate_layout.gates[i] == from)
            gate_layout.gates[i] = to;
}

// A list entry holds a gate index, with GATE_NO_SWITCH added when the gate is no switch point
// there. Every reference to the selected gate in both lists is changed at once, which also
// resolves a mixed state.
void editor_set_switch_point()
{
    if (!selected_gate() || editor.terrain->no_deformation)
        return;
    replace_entries(editor.selected_gate + GATE_NO_SWITCH, editor.selected_gate);
    editor.terrain->heights_changed = true;
}

// Entries that already carry the mark differ from the bare index and are left alone, so a second
// call does not add GATE_NO_SWITCH twice.
void editor_clear_switch_point()
{
    if (!selected_gate() || editor.terrain->no_deformation)
        return;
    replace_entries(editor.selected_gate, editor.selected_gate + GATE_NO_SWITCH);
    editor.terrain->heights_changed = true;
}

// One gate can be listed several times, with and without the mark, so the whole list is scanned
// before the answer is chosen.
const char* editor_switch_point_text()
{
    int plain = 0, marked = 0;
    int n = gate_layout.first_lap_gates + gate_layout.lap_gates;
    for (int i = 0; i < n && i < 2 * GATE_MAX_LIST; i++) {
        plain |= gate_layout.gates[i] == editor.selected_gate;
        marked |= gate_layout.gates[i] == editor.selected_gate + GATE_NO_SWITCH;
    }
    if (plain && marked)
        return "Switch Point: Mixed";
    if (plain)
        return "Switch Point: Yes";
    if (marked)
        return "Switch Point: No";
    return "Gate not referenced";
}

// --- billboards ---

static Billboard* billboard_at(int i)
{
    return i >= 0 && i < billboards.count ? (Billboard*)dynarray_at(&billboards, i) : nullptr;
}

// The first billboard within radius of (x, z), searching cyclically after the selected one;
// -1 when none.
static int billboard_search(float x, float z, float radius)
{
    int n = billboards.count;
    if (n == 0)
        return -1;
    // The search begins one after the selection and reaches the selection itself last: with 5
    // billboards and number 3 selected, the order is 4, 0, 1, 2, 3. Repeated clicks on overlapping
    // billboards thus step through them.
    int start = editor.selected_billboard >= 0 ? editor.selected_billboard : 0;
    for (int k = 1; k <= n; k++) {
        int i = (start + k) % n;
        const Billboard* b = billboard_at(i);
        if (within(b->x, b->z, x, z, radius))
            return i;
    }
    return -1;
}

static int billboard_copy_selected(float x, float z)
{
    Billboard* source = billboard_at(editor.selected_billboard);
    if (!source)
        return -1;
    // Copied by value because billboard_create adds to the array that source points into.
    Billboard copy = *source;
    int before = billboards.count;
    int i = billboard_create(x, copy.height_offset, z, copy.height, copy.width_factor, copy.texture_name);
    // An unchanged count means nothing was created, so the returned index must not be used.
    if (billboards.count == before)
        return -1;
    Billboard* b = billboard_at(i);
    // billboard_create takes no colour, so it is carried over afterwards.
    memcpy(b->colour, copy.colour, 3);
    return i;
}

void editor_billboard_click()
{
    if (billboards.count == 0)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    int i = billboard_search(x, z, editor_pick_size() / 2);
    if (i >= 0) {
        editor.selected_billboard = i;
        editor_height.value = billboard_at(i)->height_offset;
        // Without a placed billboard the drag handler returns at once, so dragging after a
        // selection lays no trail. A click on empty ground sets the index to the new copy and so
        // starts one.
        editor.placed_billboard = -1;
        return;
    }
    if (billboard_at(editor.selected_billboard))
        editor.placed_billboard = billboard_copy_selected(x, z);
}

void editor_billboard_drag()
{
    const Billboard* placed = billboard_at(editor.placed_billboard);
    if (!billboard_at(editor.selected_billboard) || !placed)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    // Spacing is a multiple of height times width factor: 2 with height 10 and factor 0.5 keeps
    // copies 10 units apart. The last copy is tested first, which spares the full scan while the
    // mouse is still near it.
    float spacing = (float)editor_billboard_spacing.value * placed->height * placed->width_factor;
    if (within(placed->x, placed->z, x, z, spacing))
        return;
    for (int i = 0; i < billboards.count; i++) {
        const Billboard* b = billboard_at(i);
        if (within(b->x, b->z, x, z, spacing))
            return;
    }
    int i = billboard_copy_selected(x, z);
    if (i >= 0)
        editor.placed_billboard = i;
}

void editor_delete_billboard()
{
    if (billboards.count == 0)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    int i = billboard_search(x, z, editor_pick_size() / 2);
    // Billboards below billboard_first_own cannot be deleted here.
    if (i < 0 || i < billboard_first_own)
        return;
    dynarray_remove(&billboards, i);
    if (editor.selected_billboard >= billboards.count)
        editor.selected_billboard = billboards.count - 1;
    // The trail index follows its billboard: removing number 4 turns 7 into 6, and removing the
    // placed one itself ends the trail.
    if (editor.placed_billboard == i)
        editor.placed_billboard = -1;
    else if (editor.placed_billboard > i)
        editor.placed_billboard--;
}

void editor_billboard_height_changed()
{
    Billboard* b = billboard_at(editor.selected_billboard);
    if (!b)
        return;
    b->height_offset = (float)editor_height.value;
    // The stored y is absolute, so it has to be recomputed with the offset: ground at 12 and an
    // offset of 3 give 15.
    b->y = terrain_height_at(editor.terrain, b->x, b->z) + b->height_offset;
}

// --- tiles ---

// Corner kinds of tile type `type` in the order of the mask bits 8, 4, 2, 1.
static void tile_corners(const Terrain* t, int type, int kinds[4])
{
    // The code packs two corner kinds and a four-bit mask that picks the second kind per corner.
    // Code 0x01020a has kinds 1 and 2 and mask 1010, which gives 2, 1, 2, 1.
    int code = t->tile_codes[type];
    int first = (code >> 16) & 0xff, second = (code >> 8) & 0xff;
    for (int k = 0; k < 4; k++)
        kinds[k] = (code & (8 >> k)) ? second : first;
}

static void set_tile(Terrain* t, int tx, int tz, int type)
{
    int n = 1 << t->level;
    if (tx < 0 || tz < 0 || tx >= n || tz >= n || t->no_deformation)
        return;
    // The map is stored row by row with 2^level tiles to a side: at level 3, tile (2, 1) is entry
    // 10.
    t->tile_map[tx + n * tz] = (unsigned char)type;
    t->heights_changed = true;
}

// Changes the masked corners to kind k and looks for a type with exactly the resulting four
// corners. The first match is used; when no type fits, the tile stays as it was.
void editor_paint_tile(int tx, int tz, int k, int corner_mask)
{
    Terrain* t = editor.terrain;
    int n = 1 << t->level;
    if (tx < 0 || tz < 0 || tx >= n || tz >= n || !t->tile_map)
        return;
    int kinds[4];
    tile_corners(t, t->tile_map[tx + n * tz], kinds);
    int all = 1;
    for (int c = 0; c < 4; c++)
        if ((corner_mask & (8 >> c)) && kinds[c] != k)
            all = 0;
    // A tile whose masked corners already have kind k is left alone. Otherwise it would be
    // replaced by the first type with equal corners, losing the variant picked at random in
    // editor_tile_step.
    if (all)
        return;
    for (int c = 0; c < 4; c++)
        if (corner_mask & (8 >> c))
            kinds[c] = k;
    for (int type = 0; type < t->tile_count; type++) {
        int have[4];
        tile_corners(t, type, have);
        if (have[0] == kinds[0] && have[1] == kinds[1] && have[2] == kinds[2] && have[3] == kinds[3]) {
            set_tile(t, tx, tz, type);
            return;
        }
    }
}

void editor_tile_step()
{
    Terrain* t = editor.terrain;
    if (!t->tile_map || t->tile_count <= 0)
        return;
    float gx, gz;
    editor_mouse_point(&gx, &gz);
    if (!std::isfinite(gx) || !std::isfinite(gz))
        return;
    float r = (float)editor_radius.value * editor_feet_per_pixel();
    float s = t->spacing, last = (float)(t->size - 2);
    int c0 = math_index_clamp(std::floor((gx - r) / s), last), c1 = math_index_clamp(std::ceil((gx + r) / s), last);
    int r0 = math_index_clamp(std::floor((gz - r) / s), last), r1 = math_index_clamp(std::ceil((gz + r) / s), last);
    int wanted = (int)std::lround(editor_tile.value);
    if (wanted < 0 || wanted >= t->tile_count)
        return;
    int code = t->tile_codes[wanted];
    // The corners a neighbour shares with the painted tile, by neighbour offset.
    static const int neighbours[8][3] = {
        {-1, -1, 1}, {0, -1, 1 | 2}, {1, -1, 2}, {-1, 0, 1 | 4}, {1, 0, 2 | 8}, {-1, 1, 4}, {0, 1, 4 | 8}, {1, 1, 8},
    };
    // A tile spans two grid steps, so its centre lies on an odd row and column. Setting the low
    // bit moves an even start up to the next centre: 4 becomes 5, the centre of tile 5 / 2 = 2.
    for (int row = r0 | 1; row < r1; row += 2) {
        for (int col = c0 | 1; col < c1; col += 2) {
            if (!within(col * s, row * s, gx, gz, r))
                continue;
            // Types with the same code are variants of one tile, and one of them is drawn at
            // random for each painted tile.
            int candidates[256], count = 0;
            for (int type = 0; type < t->tile_count; type++)
                if (t->tile_codes[type] == code)
                    candidates[count++] = type;
            if (count == 0)
                continue;
            int type = candidates[count > 1 ? rand() % count : 0];
            int tx = col / 2, tz = row / 2;
            set_tile(t, tx, tz, type);
            // Mask bits 8, 4, 2 and 1 stand for the corners at (-x, -z), (+x, -z), (-x, +z) and
            // (+x, +z). The neighbour at -x therefore gets its +x corners, 4 and 1, repainted. The
            // type index wanted doubles as the corner kind here, which agrees for the types
            // counted by editor_plain_tile_count.
            for (const int* nb : neighbours)
                editor_paint_tile(tx + nb[0], tz + nb[1], wanted, nb[2]);
        }
    }
}

// --- statues ---

static int statue_valid(int i) { return i >= 0 && i < statue_count; }

// The rotation handle of a statue: 4 pick sizes behind it along its yaw.
static void statue_handle(const Statue* st, float p, float* hx, float* hz)
{
    *hx = st->position[0] - std::sin(st->yaw) * 4 * p;
    *hz = st->position[2] - std::cos(st->yaw) * 4 * p;
}

// All positions are tested before any handle, so a statue wins over another statue's handle lying
// on top of it.
void editor_statue_click()
{
    float x, z;
    editor_mouse_point(&x, &z);
    float p = editor_pick_size();
    for (int i = 0; i < statue_count; i++)
        if (within(statues[i].position[0], statues[i].position[2], x, z, p / 2)) {
            editor.selected_statue = i;
            editor.grab = 1;
            return;
        }
    for (int i = 0; i < statue_count; i++) {
        float hx, hz;
        statue_handle(&statues[i], p, &hx, &hz);
        if (within(hx, hz, x, z, p / 2)) {
            editor.selected_statue = i;
            editor.grab = 2;
            return;
        }
    }
    editor.selected_statue = -1;
    editor.grab = 0;
}

void editor_statue_drag()
{
    int i = editor.selected_statue;
    if (!statue_valid(i) || editor.grab == 0 || editor.terrain->no_deformation)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    Statue* st = &statues[i];
    if (editor.grab == 1) {
        st->position[0] = x;
        st->position[1] = 0;
        st->position[2] = z;
        statue_reseat(i);
        editor.terrain->heights_changed = true;
        statue_grid_rebuild();
    } else if (st->yaw < 3.25f) {
        // A yaw of -2 pi or less carries an offset of -4 pi, two full turns that leave its sine
        // and cosine alone. The offset is put back after turning: a new angle of 0.5 becomes about
        // -12.07. As atan2 stays within pi of zero, the result is again below -2 pi and keeps the
        // mark on the next drag. A yaw of 3.25 or more, just above pi, is not turned at all.
        float old = st->yaw;
        float yaw = std::atan2(st->position[0] - x, st->position[2] - z);
        if (old <= -2 * math_pi_f)
            yaw -= 4 * math_pi_f;
        st->yaw = yaw;
        statue_reseat(i);
        editor.terrain->heights_changed = true;
    }
}

void editor_delete_statue()
{
    if (editor.terrain->no_deformation)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    float p = editor_pick_size();
    // Statues before track_first_own_statue cannot be deleted; a negative value opens the whole
    // list.
    for (int i = track_first_own_statue < 0 ? 0 : track_first_own_statue; i < statue_count; i++) {
        if (!within(statues[i].position[0], statues[i].position[2], x, z, p / 2))
            continue;
        // The model and texture stay in their caches; the collision shape is the statue's own.
        shape_free(statues[i].shape);
        // Closes the gap by moving the later statues down one place: removing index 2 of 5 moves
        // two of them. The shape is freed beforehand, since this overwrites the pointer to it.
        memmove(&statues[i], &statues[i + 1], sizeof(Statue) * (size_t)(statue_count - 1 - i));
        statue_count--;
        if (editor.selected_statue == i)
            editor.selected_statue = -1;
        else if (editor.selected_statue > i)
            editor.selected_statue--;
        statue_grid_rebuild();
        editor.terrain->heights_changed = true;
        return;
    }
}

void editor_duplicate_statue()
{
    int i = editor.selected_statue;
    if (!statue_valid(i) || editor.terrain->no_deformation)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    Statue copy = statues[i]; // statue_create may move the array
    int before = statue_count;
    statue_create(x, copy.height_offset, z, copy.yaw, copy.model_name, copy.texture_name, copy.shape_name);
    if (statue_count > before) {
        statue_grid_rebuild();
        editor.terrain->heights_changed = true;
    }
}

// Spreads the statues between the selected one and the last one evenly on the line joining them.
// At least one must lie between, and all must share model and texture, compared as pointers. With
// 2 selected and 6 last, statue 3 lands a quarter of the way along. Yaw is left as it is.
void editor_interpolate_statues()
{
    int s = editor.selected_statue, l = statue_count - 1;
    bool match = statue_valid(s) && s <= l - 2;
    for (int k = s + 1; match && k <= l; k++)
        match = statues[k].model_name == statues[s].model_name && statues[k].texture_name == statues[s].texture_name;
    if (!match) {
        editor_set_status("Bad match for interpolate!");
        return;
    }
    if (editor.terrain->no_deformation)
        return;
    for (int k = s + 1; k < l; k++) {
        float f = (float)(k - s) / (float)(l - s);
        statues[k].position[0] = statues[s].position[0] + (statues[l].position[0] - statues[s].position[0]) * f;
        statues[k].position[2] = statues[s].position[2] + (statues[l].position[2] - statues[s].position[2]) * f;
        statues[k].position[1] = 0;
        statue_reseat(k);
    }
    editor.terrain->heights_changed = true;
    statue_grid_rebuild();
}

// --- decals ---

static Decal* decal_get(int i)
{
    DynArray* a = editor.terrain->decals;
    return a && i >= 0 && i < a->count ? (Decal*)dynarray_at(a, i) : nullptr;
}

// With "Hide different" on, only decals of the reference's image take part.
static bool decal_takes_part(const Decal* d, const Decal* reference)
{
    return editor_hide_different.index != 1 || !reference || d->pixels == reference->pixels;
}

static void decal_handle(const Decal* d, float p, float* hx, float* hz)
{
    *hx = d->x - d->sin * 4 * p;
    *hz = d->z - d->cos * 4 * p;
}

// Angle, sine and cosine must change together, because the handle and the trail code read the
// stored sine and cosine rather than the angle.
static void decal_set_angle(Decal* d, float angle)
{
    d->angle = angle;
    d->sin = std::sin(angle);
    d->cos = std::cos(angle);
}

// A copy of the selected decal at (x, z) facing angle, appended, selected and indexed.
static void decal_append(const Decal* source, float x, float z, float angle)
{
    Terrain* t = editor.terrain;
    Decal d = *source;
    d.x = x;
    d.z = z;
    decal_set_angle(&d, angle);
    // When the append fails, the selection stays on the old decal. On success the new entry
    // becomes the selection, so the next trail step continues from it.
    if (!dynarray_append(t->decals, &d))
        return;
    editor.selected_decal = t->decals->count - 1;
    decal_grid_add(t, editor.selected_decal);
    t->heights_changed = true;
}

// Places the next decal: at the mouse, or for a trail one step from the selected decal.
static void decal_place(float gx, float gz, bool trail)
{
    Decal* s = decal_get(editor.selected_decal);
    if (!s)
        return;
    // A copy is needed because decal_append adds to the array s points into.
    Decal source = *s;
    float step = (float)editor_decal_spacing.value * source.size;
    float x = gx, z = gz;
    if (trail) {
        // Only the direction to the mouse counts, not the distance: from (0, 0) with the mouse at
        // (30, 40) and a step of 10, the decal lands at (6, 8). The negated test also rejects a
        // distance that is not a number.
        float dx = gx - source.x, dz = gz - source.z, d = std::sqrt(dx * dx + dz * dz);
        if (!(d > 0))
            return;
        x = source.x + dx / d * step;
        z = source.z + dz / d * step;
    }
    float angle = source.angle;
    switch (editor_orientation.index) {
    case 1: angle = (float)rand() / 32767.0f * 2 * math_pi_f - math_pi_f; break;
    // Same formula as dragging the handle, so the new decal's handle side points at the mouse.
    case 2: angle = std::atan2(source.x - gx, source.z - gz); break;
    case 3: {
        // Joins decals end to end. (qx, qz) is the back end of the source, half a step behind its
        // centre, and the new decal turns about it. With the source at the origin, angle 0, step
        // 10 and the mouse at z = -30, the joint is at z = -5. A trail puts the centre at -10; a
        // click puts it at -25, with the back end under the mouse.
        float qx = source.x - source.sin * step / 2, qz = source.z - source.cos * step / 2;
        angle = std::atan2(qx - gx, qz - gz);
        float sx = std::sin(angle) * step / 2, sz = std::cos(angle) * step / 2;
        if (trail) {
            x = qx - sx;
            z = qz - sz;
        } else {
            x = gx + sx;
            z = gz + sz;
        }
        break;
    }
    case 4: {
        float n[3];
        terrain_normal_at(editor.terrain, x, z, n);
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        float nx = len > 0 ? n[0] / len : 0, nz = len > 0 ? n[2] / len : 0;
        // The decal faces along the horizontal part of the surface normal. Below a length of 1/32,
        // a slope of roughly 1.8 degrees, that direction means little and a random angle is used.
        if (nx * nx + nz * nz >= 1.0f / 1024)
            angle = std::atan2(nx, nz);
        else
            angle = (float)rand() / 32767.0f * 2 * math_pi_f - math_pi_f;
        break;
    }
    default: break;
    }
    decal_append(&source, x, z, angle);
}

void editor_decal_click()
{
    Terrain* t = editor.terrain;
    if (!t->decals)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    float p = editor_pick_size();
    const Decal* reference = decal_get(editor.selected_decal);
    for (int i = 0; i < t->decals->count; i++) {
        const Decal* d = decal_get(i);
        if (decal_takes_part(d, reference) && within(d->x, d->z, x, z, p / 2)) {
            editor.selected_decal = i;
            editor.grab = 1;
            return;
        }
    }
    for (int i = 0; i < t->decals->count; i++) {
        const Decal* d = decal_get(i);
        float hx, hz;
        decal_handle(d, p, &hx, &hz);
        if (decal_takes_part(d, reference) && within(hx, hz, x, z, p / 2)) {
            editor.selected_decal = i;
            editor.grab = 2;
            return;
        }
    }
    // With grab at 0, dragging on after this click lays a trail from the new decal.
    editor.grab = 0;
    decal_place(x, z, false);
}

void editor_decal_drag()
{
    Terrain* t = editor.terrain;
    Decal* d = decal_get(editor.selected_decal);
    if (!d)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    int i = editor.selected_decal;
    if (editor.grab == 1) {
        if (std::fabs(x - d->x) >= 0.001f || std::fabs(z - d->z) >= 0.001f) {
            // The decal leaves the grid while it still has its old position and returns with the
            // new one; changing x and z first would make the removal work from the wrong place.
            decal_grid_remove(t, i);
            d->x = x;
            d->z = z;
            decal_grid_add(t, i);
            t->heights_changed = true;
        }
    } else if (editor.grab == 2) {
        float angle = std::atan2(d->x - x, d->z - z);
        if (std::fabs(angle - d->angle) >= 0.001f) {
            decal_grid_remove(t, i);
            decal_set_angle(d, angle);
            decal_grid_add(t, i);
            t->heights_changed = true;
        }
    } else {
        float step = (float)editor_decal_spacing.value * d->size;
        float gap = std::hypot(x - d->x, z - d->z);
        // In end-to-end mode the distance to the back end counts too and the smaller one wins:
        // with a step of 10, distances of 12 from the centre and 7 from the back end place nothing
        // yet.
        if (editor_orientation.index == 3)
            gap = std::min(gap, std::hypot(x - (d->x - d->sin * step / 2), z - (d->z - d->cos * step / 2)));
        if (gap > step)
            decal_place(x, z, true);
    }
}

void editor_delete_decals(float radius)
{
    Terrain* t = editor.terrain;
    if (!t->decals)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    const Decal* reference = decal_get(editor.selected_decal);
    const unsigned char* image = reference ? reference->pixels : nullptr;
    // Keeps the reference's image for the whole loop, since the reference may itself be deleted or
    // moved within the array.
    Decal kept_reference = reference ? *reference : Decal{};
    // Runs from the end so that each removal shifts only entries already examined.
    for (int i = t->decals->count - 1; i >= 0; i--) {
        const Decal* d = decal_get(i);
        bool part = editor_hide_different.index != 1 || !reference || d->pixels == kept_reference.pixels;
        if (!part || !within(d->x, d->z, x, z, radius))
            continue;
        decal_grid_remove(t, i);
        dynarray_remove(t->decals, i);
        t->heights_changed = true;
        if (editor.selected_decal == i)
            editor.selected_decal = -1;
        else if (editor.selected_decal > i)
            editor.selected_decal--;
    }
    // When the selected decal was deleted, the last remaining one with the same image takes over,
    // so the next click still places that image. Failing that it is the last decal, or 0 for an
    // empty list.
    if (editor.selected_decal < 0) {
        editor.selected_decal = t->decals->count > 0 ? t->decals->count - 1 : 0;
        for (int i = t->decals->count - 1; i >= 0 && image; i--)
            if (decal_get(i)->pixels == image) {
                editor.selected_decal = i;
                break;
            }
    }
    // Removals shift the indices of later decals, so the grid is built anew once at the end.
    decal_grid_rebuild(t);
}

// Places a copy at the mouse even on top of an existing decal, where a click would select that one
// instead.
void editor_duplicate_decal()
{
    if (!editor.terrain->decals)
        return;
    float x, z;
    editor_mouse_point(&x, &z);
    decal_place(x, z, false);
}
