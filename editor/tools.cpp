#include "editor/tools.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "race/billboard.h"
#include "race/timing.h"
#include "terrain/terrain.h"

static float distance2(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

static int within(float ax, float az, float bx, float bz, float r) { return distance2(ax, az, bx, bz) < r * r; }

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
        float dx = c->direction[0], dz = c->direction[2], d = std::sqrt(dx * dx + dz * dz);
        if (d > 0 && within(c->centre[0] + dx / d * c->radius, c->centre[2] + dz / d * c->radius, x, z, r)) {
            editor.selected_gate = i;
            editor.grab = 2;
            return;
        }
    }
    editor.grab = 0;
    for (int i = 0; i < n; i++) {
        const Checkpoint* c = &gate_layout.checkpoints[i];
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

void editor_set_switch_point()
{
    if (!selected_gate() || editor.terrain->no_deformation)
        return;
    replace_entries(editor.selected_gate + GATE_NO_SWITCH, editor.selected_gate);
    editor.terrain->heights_changed = true;
}

void editor_clear_switch_point()
{
    if (!selected_gate() || editor.terrain->no_deformation)
        return;
    replace_entries(editor.selected_gate, editor.selected_gate + GATE_NO_SWITCH);
    editor.terrain->heights_changed = true;
}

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
    Billboard copy = *source;
    int before = billboards.count;
    int i = billboard_create(x, copy.height_offset, z, copy.height, copy.width_factor, copy.texture_name);
    if (billboards.count == before)
        return -1;
    Billboard* b = billboard_at(i);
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
    if (i < 0 || i < billboard_first_own)
        return;
    dynarray_remove(&billboards, i);
    if (editor.selected_billboard >= billboards.count)
        editor.selected_billboard = billboards.count - 1;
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
    b->y = terrain_height_at(editor.terrain, b->x, b->z) + b->height_offset;
}

// --- tiles ---

// Corner kinds of tile type `type` in the order of the mask bits 8, 4, 2, 1.
static void tile_corners(const Terrain* t, int type, int kinds[4])
{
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
    t->tile_map[tx + n * tz] = (unsigned char)type;
    t->heights_changed = true;
}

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
    auto clampi = [last](float v) { return (int)(v >= 0 ? (v <= last ? v : last) : 0); };
    int c0 = clampi(std::floor((gx - r) / s)), c1 = clampi(std::ceil((gx + r) / s));
    int r0 = clampi(std::floor((gz - r) / s)), r1 = clampi(std::ceil((gz + r) / s));
    int wanted = (int)std::lround(editor_tile.value);
    if (wanted < 0 || wanted >= t->tile_count)
        return;
    int code = t->tile_codes[wanted];
    // The corners a neighbour shares with the painted tile, by neighbour offset.
    static const int neighbours[8][3] = {
        {-1, -1, 1}, {0, -1, 1 | 2}, {1, -1, 2}, {-1, 0, 1 | 4}, {1, 0, 2 | 8}, {-1, 1, 4}, {0, 1, 4 | 8}, {1, 1, 8},
    };
    for (int row = r0 | 1; row < r1; row += 2) {
        for (int col = c0 | 1; col < c1; col += 2) {
            if (!within(col * s, row * s, gx, gz, r))
                continue;
            int candidates[256], count = 0;
            for (int type = 0; type < t->tile_count; type++)
                if (t->tile_codes[type] == code)
                    candidates[count++] = type;
            if (count == 0)
                continue;
            int type = candidates[count > 1 ? rand() % count : 0];
            int tx = col / 2, tz = row / 2;
            set_tile(t, tx, tz, type);
            for (const int* nb : neighbours)
                editor_paint_tile(tx + nb[0], tz + nb[1], wanted, nb[2]);
        }
    }
}

// --- statues and decals: the tools need the statue and decal records ---

void editor_statue_click() {}
void editor_statue_drag() {}
void editor_delete_statue() {}
void editor_duplicate_statue() {}
void editor_interpolate_statues() {}
void editor_decal_click() {}
void editor_decal_drag() {}
void editor_delete_decals(float) {}
void editor_duplicate_decal() {}
