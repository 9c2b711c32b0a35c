/*
 * Turns input events, fixed steps and widget clicks into calls on the brush and tool functions,
 * around one shared editor state. editor_init must run first with a loaded terrain; it fills the
 * snapshot and the undo ring that editor_undo_push and editor_undo then keep in step with the
 * height field. A press arrives through editor_event, which records in left_button whether it met
 * a widget or the map, and editor_step repeats the matching action while the button stays down.
 * Both refresh hot_widget, tested against hit rectangles that the panel drawing fills in.
 */
#include "editor/editor.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor_file.h"
#include "editor/tools.h"
#include "engine/mem.h"
#include "platform/quil_input.h"
#include "race/billboard.h"
#include "race/game_local.h"
#include "race/race_front.h"
#include "race/statue.h"
#include "race/timing.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

// Static storage starts it zeroed, so active is 0 and the editor_free call inside the first
// editor_init returns at once.
Editor editor;

// The position in this table is both the EditorMode value and the widget id, so the order must
// follow the enum.
Button editor_mode_buttons[EDITOR_MODE_COUNT] = {
    {"Raise", {}},
    {"Lower", {}},
    {"Smooth", {}},
    {"Smudge", {}},
    {"Snap", {}},
    {"Gradient Linear Paint", {}},
    {"Gradient Linear Add", {}},
    {"Gradient Radial Paint", {}},
    {"Gradient Radial Add", {}},
    {"Gradient Placement", {}},
    {"Gradient Edit", {}},
    {"Timing Gate", {}},
    {"Billboards", {}},
    {"Statues", {}},
    {"Tilemap Edit", {}},
    {"Decals", {}},
};

// A label's position is the index its Choice yields. For segments that index is stored as the
// point's type byte, so Curve must stay at 1.
static const char* submode_items[] = {"Assign", "Raise Only", "Lower Only"};
static const char* segment_items[] = {"Line", "Curve"};
static const char* orientation_items[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
static const char* no_yes_items[] = {"No", "Yes"};

Choice editor_submode = {"SubMode", submode_items, 3, 0, {}};
Choice editor_segment_type = {"Segment Type", segment_items, 2, 0, {}};
Choice editor_orientation = {"Orientation", orientation_items, 5, 2, {}};
Choice editor_hide_different = {"Hide different", no_yes_items, 2, 0, {}};
Button editor_save_button = {"Save", {}};
Button editor_new_gradient_button = {"New Gradient", {}};
Button editor_copy_gradient_button = {"Copy Gradient", {}};
Button editor_set_from_terrain_button = {"Set From Terrain", {}};
Button editor_flatten_button = {"Flatten", {}};
Button editor_set_switch_button = {"Set AI Switch Point", {}};
Button editor_clear_switch_button = {"Clear AI Switch Point", {}};
Button editor_dummy_button = {"dummy", {}};
// The numbers are value, step, minimum and maximum. Zoom is an exponent of two: at 1.0 the
// window's height shows half of the field's extent, at -3 eight times the extent.
Slider editor_zoom = {"Zoom", 1.0, 0.125, -3, 8, {}, 0, 0};
// Also an exponent of two: 3.0 stands for a strength of 8, and -5 for 1/32.
Slider editor_strength = {"Strength", 3.0, 0.25, -5, 5, {}, 0, 0};
Slider editor_focus = {"Focus", 0.5, 0.03125, 0, 1, {}, 0, 0};
// In window pixels, not feet. Multiplied by editor_feet_per_pixel it covers less ground as the
// zoom rises, while its circle keeps its size in the window.
Slider editor_radius = {"Radius", 64, 1, 1, 128, {}, 0, 0};
Slider editor_billboard_spacing = {"Spacing", 1.0, 0.25, 0.25, 1000, {}, 0, 0};
Slider editor_height = {"Height", 0, 0.25, -50, 50, {}, 0, 0};
Slider editor_granularity = {"Granularity", 0, 0.0625, 0, 1, {}, 0, 0};
// The maximum of 255 is a placeholder until editor_init replaces it with the loaded track's own
// limit.
Slider editor_tile = {"Tile", 0, 1, 0, 255, {}, 0, 0};
Slider editor_decal_spacing = {"Spacing", 0.75, 0.0625, 0.25, 4, {}, 0, 0};

// The hit rectangle of widget id, in id order.
static int32_t* widget_rect(int id)
{
    // The mode buttons hold ids 0 to 15, so the id indexes them directly. The settings need the
    // switch because each is a separate variable.
    if (id >= 0 && id < EDITOR_MODE_COUNT)
        return editor_mode_buttons[id].hit;
    switch (id) {
    case EDITOR_W_SUBMODE: return editor_submode.hit;
    case EDITOR_W_SAVE: return editor_save_button.hit;
    case EDITOR_W_ZOOM: return editor_zoom.hit;
    case EDITOR_W_STRENGTH: return editor_strength.hit;
    case EDITOR_W_FOCUS: return editor_focus.hit;
    case EDITOR_W_RADIUS: return editor_radius.hit;
    case EDITOR_W_BILLBOARD_SPACING: return editor_billboard_spacing.hit;
    case EDITOR_W_HEIGHT: return editor_height.hit;
    case EDITOR_W_NEW_GRADIENT: return editor_new_gradient_button.hit;
    case EDITOR_W_COPY_GRADIENT: return editor_copy_gradient_button.hit;
    case EDITOR_W_SEGMENT_TYPE: return editor_segment_type.hit;
    case EDITOR_W_GRANULARITY: return editor_granularity.hit;
    case EDITOR_W_SET_FROM_TERRAIN: return editor_set_from_terrain_button.hit;
    case EDITOR_W_FLATTEN: return editor_flatten_button.hit;
    case EDITOR_W_SET_SWITCH: return editor_set_switch_button.hit;
    case EDITOR_W_CLEAR_SWITCH: return editor_clear_switch_button.hit;
    case EDITOR_W_TILE: return editor_tile.hit;
    case EDITOR_W_DECAL_SPACING: return editor_decal_spacing.hit;
    case EDITOR_W_ORIENTATION: return editor_orientation.hit;
    case EDITOR_W_HIDE_DIFFERENT: return editor_hide_different.hit;
    case EDITOR_W_DUMMY: return editor_dummy_button.hit;
    default: return nullptr;
    }
}

// Only the ids tied to one mode are listed. The default covers the mode buttons, the shared
// settings and the dummy, which are shown in each mode, and gives 0 for an id out of range.
int editor_widget_shown(int id, int mode)
{
    switch (id) {
    case EDITOR_W_BILLBOARD_SPACING:
    case EDITOR_W_HEIGHT: return mode == EDITOR_BILLBOARDS;
    case EDITOR_W_NEW_GRADIENT:
    case EDITOR_W_COPY_GRADIENT: return mode == EDITOR_GRADIENT_PLACEMENT;
    case EDITOR_W_SEGMENT_TYPE:
    case EDITOR_W_GRANULARITY:
    case EDITOR_W_SET_FROM_TERRAIN:
    case EDITOR_W_FLATTEN: return mode == EDITOR_GRADIENT_EDIT;
    case EDITOR_W_SET_SWITCH:
    case EDITOR_W_CLEAR_SWITCH: return mode == EDITOR_TIMING_GATE;
    case EDITOR_W_TILE: return mode == EDITOR_TILEMAP;
    case EDITOR_W_DECAL_SPACING:
    case EDITOR_W_ORIENTATION:
    case EDITOR_W_HIDE_DIFFERENT: return mode == EDITOR_DECALS;
    default: return id >= 0 && id < EDITOR_WIDGET_COUNT;
    }
}

int editor_hit_widget()
{
    // The lowest matching id wins. The dummy button has the last id and spans the whole panel, so
    // it catches the gaps between widgets and keeps a click there from reaching the map behind.
    for (int id = 0; id < EDITOR_WIDGET_COUNT; id++) {
        if (!editor_widget_shown(id, editor.mode))
            continue;
        const int32_t* r = widget_rect(id);
        // A first value of -1 marks a rectangle that the panel drawing has unset.
        if (r && r[0] != -1 && widget_mouse_in_rect(r))
            return id;
    }
    return -1;
}

void editor_set_status(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Text beyond 127 characters is cut off, and the line stays terminated.
    vsnprintf(editor.status, sizeof editor.status, format, ap);
    va_end(ap);
}

float editor_feet_per_pixel()
{
    // A height of 0 counts as 1 so that the division below stays finite. For an extent of 4096 ft,
    // a height of 1024 and Zoom 1 the result is 4096 / (1024 * 2) = 2 ft.
    float h = (float)(widget_view.height > 0 ? widget_view.height : 1);
    return editor.terrain->extent / (h * std::exp2((float)editor_zoom.value));
}

float editor_pick_size()
{
    // One hundredth of the visible height. An extent of 4096 ft gives 20.48 ft at Zoom 1, while at
    // Zoom 6 the 0.64 ft is raised to 1 so that markers stay large enough to hit.
    float p = editor.terrain->extent / std::exp2((float)editor_zoom.value) * 0.01f;
    return p > 1 ? p : 1;
}

// A count of samples, not bytes; callers multiply by the element size. Both factors are widened
// before the product, so a large field cannot overflow an int.
static size_t samples() { return (size_t)editor.terrain->size * (size_t)editor.terrain->size; }

void editor_undo_push()
{
    editor_set_status("OK");
    // Without a change the newest level already equals the ground, and a second copy would make an
    // undo appear to do nothing.
    if (!editor.terrain_changed)
        return;
    Terrain* t = editor.terrain;
    editor.terrain_changed = 0;
    // The snapshot moves on together with the ring, so the next stroke is computed from the ground
    // as it is now.
    memcpy(editor.snapshot, t->heights, samples() * sizeof(float));
    EditorUndoLevel* level = &editor.undo[editor.undo_head];
    memcpy(level->heights, t->heights, samples() * sizeof(float));
    // Shading is optional. Without it the level's shading buffer is left alone, and editor_undo
    // skips it under the same test.
    if (t->shading)
        memcpy(level->shading, t->shading, samples() * 3);
    // undo_head is the slot to write next, so the newest level sits one before it. Once all 8
    // slots are in use the oldest is overwritten and the count stays at 8.
    editor.undo_head = (editor.undo_head + 1) % EDITOR_UNDO_LEVELS;
    if (editor.undo_count < EDITOR_UNDO_LEVELS)
        editor.undo_count++;
}

void editor_undo()
{
    // Edits not yet pushed become a level of their own first, so the step back lands on the state
    // before them. With levels A and B in slots 0 and 1 and an unpushed C, the push fills slot 2
    // and moves the head to 3; the head then returns to 2 and slot 1, B, is restored.
    editor_undo_push();
    // The last remaining level is the current ground itself, so there is nothing earlier to
    // restore.
    if (editor.undo_count <= 1) {
        editor_set_status("No more undo levels!");
        return;
    }
    Terrain* t = editor.terrain;
    // Adding the ring size before subtracting keeps the remainder from going negative: head 0
    // steps back to 7. The dropped slot is the next one written, so there is no redo.
    editor.undo_head = (editor.undo_head + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS;
    editor.undo_count--;
    const EditorUndoLevel* level = &editor.undo[(editor.undo_head + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS];
    memcpy(editor.snapshot, level->heights, samples() * sizeof(float));
    memcpy(t->heights, level->heights, samples() * sizeof(float));
    if (t->shading)
        memcpy(t->shading, level->shading, samples() * 3);
    // The ground now equals the newest level, so the next push must not store it again.
    editor.terrain_changed = 0;
    // The heights were replaced wholesale, so the whole field is marked as changed and its ground
    // textures are invalidated from corner to corner.
    t->heights_generation++;
    t->heights_changed = true;
    ground_invalidate_rect(t, 0, 0, t->size - 1, t->size - 1);
    editor_set_status("Undo!");
}

void editor_set_mode(int mode)
{
    // An unchanged or invalid mode returns before the push, leaving the undo ring and the status
    // line as they were.
    if (mode == editor.mode || mode < 0 || mode >= EDITOR_MODE_COUNT)
        return;
    editor_undo_push();
    editor.mode = mode;
}

void editor_save()
{
    billboard_save();
    gate_save();
    terrain_save(editor.terrain);
    editor_save_edinfo();
    editor_set_status("Saved!");
}

void editor_init(QuilWindow* window, Terrain* t)
{
    // Releases the buffers of an earlier track, so the editor can be set up again without a
    // separate free.
    editor_free();
    editor.window = window;
    editor.terrain = t;
    editor.mode = EDITOR_RAISE;
    // Here -1 means nothing is selected. The next line's selections start at 0 even when their
    // lists are empty, so users of those indices need a range check.
    editor.selected_gate = editor.selected_gradient = editor.selected_point = editor.placed_billboard = -1;
    editor.selected_billboard = editor.selected_statue = editor.selected_decal = 0;
    editor.left_button = editor.right_button = editor.brush_counter = editor.grab = 0;
    editor.terrain_changed = 0;
    editor.pan_x = editor.pan_z = t->extent / 2;
    // Together with the stored mouse position this leaves no widget hot until the mouse first
    // moves.
    editor.hot_widget = -1;
    editor.last_mouse[0] = widget_view.mouse_x;
    editor.last_mouse[1] = widget_view.mouse_y;
    editor.gradients = DynArray{};
    dynarray_init(&editor.gradients, (int)sizeof(EditorGradient));
    // samples() reads editor.terrain, so the terrain has to be assigned before any of these
    // allocations. The sizes hold for this terrain alone.
    editor.snapshot = (float*)mem_alloc(samples() * sizeof(float));
    for (EditorUndoLevel& level : editor.undo) {
        level.heights = (float*)mem_alloc(samples() * sizeof(float));
        level.shading = (unsigned char*)mem_alloc(samples() * 3);
    }
    editor.undo_head = editor.undo_count = 0;
    editor.active = 1;
    memcpy(editor.snapshot, t->heights, samples() * sizeof(float));
    editor.terrain_changed = 1; // the first level is pushed unconditionally
    // Leaves one level in the ring, the floor that editor_undo relies on when it refuses to go
    // below 1.
    editor_undo_push();
    // The slider keeps its value from one track to the next, so it is clamped when the new track
    // has fewer tiles.
    editor_tile.maximum = editor_plain_tile_count();
    if (editor_tile.value > editor_tile.maximum)
        editor_tile.value = editor_tile.maximum;
    // Zero means unbound. Without a window the codes stay 0, and editor_event skips every
    // comparison against them.
    editor.key_cursor_left = editor.key_cursor_right = 0;
    editor.key_left = editor.key_right = editor.key_up = editor.key_down = 0;
    if (window) {
        quil_key_code(window, &editor.key_cursor_left, "cursor-left");
        quil_key_code(window, &editor.key_cursor_right, "cursor-right");
        quil_key_code(window, &editor.key_left, "left");
        quil_key_code(window, &editor.key_right, "right");
        quil_key_code(window, &editor.key_up, "up");
        quil_key_code(window, &editor.key_down, "down");
    }
    editor_load_edinfo();
    editor_set_status("OK");
}

void editor_free()
{
    // Makes a repeated call harmless.
    if (!editor.active)
        return;
    free(editor.snapshot);
    editor.snapshot = nullptr;
    for (EditorUndoLevel& level : editor.undo) {
        free(level.heights);
        free(level.shading);
        level.heights = nullptr;
        level.shading = nullptr;
    }
    // Each gradient owns two arrays inside its element, so they are freed before the array that
    // holds the elements.
    for (int i = 0; i < editor.gradients.count; i++) {
        EditorGradient* g = (EditorGradient*)dynarray_at(&editor.gradients, i);
        dynarray_free(&g->points);
        dynarray_free(&g->types);
    }
    dynarray_free(&editor.gradients);
    editor.active = 0;
    // The terrain belongs to the caller; just the pointer is dropped.
    editor.terrain = nullptr;
}

static void update_hot_widget()
{
    // The hit test runs on mouse movement alone. A resting mouse keeps its hot widget even when
    // the rows beneath it change with the mode.
    if (widget_view.mouse_x == editor.last_mouse[0] && widget_view.mouse_y == editor.last_mouse[1])
        return;
    editor.last_mouse[0] = widget_view.mouse_x;
    editor.last_mouse[1] = widget_view.mouse_y;
    editor.hot_widget = editor_hit_widget();
}

static void map_click()
{
    float x, z;
    switch (editor.mode) {
    // A new stroke starts from a fresh snapshot that includes whatever was changed before the
    // press. The gradient painting and tile modes have no press action; map_drag drives them.
    case EDITOR_RAISE:
    case EDITOR_LOWER:
    case EDITOR_SMOOTH:
    case EDITOR_SNAP: editor_undo_push(); break;
    case EDITOR_SMUDGE:
        editor_undo_push();
        editor_mouse_point(&x, &z);
        // The anchor starts at the mouse, so a smudge begins with no offset between the two.
        editor.smudge_anchor[0] = x;
        editor.smudge_anchor[1] = z;
        break;
    case EDITOR_GRADIENT_PLACEMENT: editor_gradient_placement_click(); break;
    case EDITOR_GRADIENT_EDIT: editor_pick_profile_point(); break;
    case EDITOR_TIMING_GATE: editor_gate_click(); break;
    case EDITOR_BILLBOARDS: editor_billboard_click(); break;
    case EDITOR_STATUES: editor_statue_click(); break;
    case EDITOR_DECALS: editor_decal_click(); break;
    default: break;
    }
}

// A flat two-point gradient whose end was moved takes the new length.
static void gradient_release()
{
    EditorGradient* g = editor_gradient_selected();
    // Without a grab no end was moved, and a profile of three or more points has a shape that a
    // reset would lose.
    if (!g || editor.grab == 0 || g->points.count >= 3)
        return;
    // One height other than zero is enough to count as a shaped profile, which is then kept at its
    // old length.
    for (int i = 0; i < g->points.count; i++)
        if (editor_gradient_point(g, i)[1] != 0)
            return;
    editor_reset_gradient();
}

static int character_key(int code)
{
    switch (code) {
    // Half a unit changes the scale by the square root of two, about 1.41, so two presses double
    // it.
    case '=': editor_zoom.value += 0.5; return 1;
    case '-':
        editor_zoom.value -= 0.5;
        if (editor_zoom.value < editor_zoom.minimum)
            editor_zoom.value = editor_zoom.minimum;
        return 1;
    case ']':
        // One step of 0.25 multiplies the actual strength by about 1.19.
        editor_strength.value += editor_strength.step;
        if (editor_strength.value > editor_strength.maximum)
            editor_strength.value = editor_strength.maximum;
        return 1;
    case '[':
        editor_strength.value -= editor_strength.step;
        if (editor_strength.value < editor_strength.minimum)
            editor_strength.value = editor_strength.minimum;
        return 1;
    case 'i':
        if (editor.mode == EDITOR_STATUES)
            editor_interpolate_statues();
        return 1;
    case 's': editor_save(); return 1;
    case 'p':
        editor_export_pov();
        editor_set_status("Pov!");
        return 1;
    // Closes the edits so far as an undo level without leaving the mode.
    case 'u': editor_undo_push(); return 1;
    // Code 8 is backspace in ASCII; 127 below is delete.
    case 8: editor_undo(); return 1;
    case 'f': editor_reset_gradient(); return 1;
    case 127:
    case 'x':
        if (editor.mode == EDITOR_BILLBOARDS)
            editor_delete_billboard();
        else if (editor.mode == EDITOR_STATUES)
            editor_delete_statue();
        else if (editor.mode == EDITOR_DECALS)
            editor_delete_decals(editor_pick_size() / 2);
        else
            return 0;
        return 1;
    // A fixed 50 takes the place of the half pick size used by 'x', so this reach does not depend
    // on the zoom.
    case 'X':
        if (editor.mode != EDITOR_DECALS)
            return 0;
        editor_delete_decals(50);
        return 1;
    case 'd':
        if (editor.mode == EDITOR_STATUES)
            editor_duplicate_statue();
        else if (editor.mode == EDITOR_DECALS)
            editor_duplicate_decal();
        else
            return 0;
        return 1;
    default: break;
    }
    if (code >= '1' && code <= '9') {
        // '1' gives Smooth and '9' gives Timing Gate. Raise, Lower, Smudge and the modes after
        // Timing Gate have no digit and are reached by their buttons.
        static const int modes[9] = {2, 4, 5, 6, 7, 8, 9, 10, 11};
        editor_set_mode(modes[code - '1']);
        return 1;
    }
    return 0;
}

int editor_event(int code, int pressed)
{
    if (!editor.active)
        return 0;
    // Code 9 is Tab, left to the game for switching views before any editor state is touched.
    if (code == 9)
        return 0;
    // isprint is defined for unsigned character values, so larger key codes are kept away from it.
    // An action that sets its own status overwrites this text: 's' ends with "Saved!".
    if (pressed && code >= 0 && code < 256) {
        if (isprint(code))
            editor_set_status("Pressed 0x%02x ('%c')", code, code);
        else
            editor_set_status("Pressed 0x%02x", code);
    }
    // The mouse may have moved since the last step, and a press must go to what is under it now.
    update_hot_widget();
    // The test for a nonzero key code keeps an unbound button from matching event code 0.
    if (editor.key_cursor_left && code == editor.key_cursor_left) {
        if (pressed) {
            editor.brush_counter = 0;
            if (editor.hot_widget >= 0) {
                // The offset separates a held widget from the plain 1 of a map press: Zoom, id 18,
                // becomes 0x10012. editor_step subtracts it again.
                editor.left_button = editor.hot_widget + 0x10000;
                editor_click_widget(code);
                return 0;
            }
            editor.left_button = 1;
            map_click();
            return 1;
        }
        // A press that began on a widget ends without a map action. For the five brushes up to
        // Snap the release closes the stroke, making it one undo step.
        if (editor.left_button == 1) {
            if (editor.mode <= EDITOR_SNAP)
                editor_undo_push();
            else if (editor.mode == EDITOR_GRADIENT_PLACEMENT)
                gradient_release();
        }
        editor.left_button = 0;
        return 1;
    }
    if (editor.key_cursor_right && code == editor.key_cursor_right) {
        editor.right_button = pressed;
        if (pressed) {
            // Starting the anchor at the press makes the first pan step measure from here rather
            // than from an earlier drag.
            editor.pan_anchor[0] = widget_view.mouse_x;
            editor.pan_anchor[1] = widget_view.mouse_y;
        }
        return 1;
    }
    // Over the panel the widget takes all remaining keys, so an arrow key goes to it instead of
    // panning the map.
    if (editor.hot_widget >= 0) {
        if (pressed)
            editor_click_widget(code);
        return 1;
    }
    if (!pressed)
        return 0;
    // A quarter of the visible height: 512 ft for an extent of 4096 ft at Zoom 1.
    float quarter = editor.terrain->extent / std::exp2((float)editor_zoom.value) * 0.25f;
    if (editor.key_left && code == editor.key_left) {
        editor.pan_x -= quarter;
        return 1;
    }
    if (editor.key_right && code == editor.key_right) {
        editor.pan_x += quarter;
        return 1;
    }
    // z grows down the window, so moving up lowers it.
    if (editor.key_up && code == editor.key_up) {
        editor.pan_z -= quarter;
        return 1;
    }
    if (editor.key_down && code == editor.key_down) {
        editor.pan_z += quarter;
        return 1;
    }
    if (code >= 0 && code < 256)
        return character_key(code);
    return 0;
}

static void map_drag()
{
    // The press zeroed the counter, so a brush first acts on the 32nd held step and on every 32nd
    // after that. A shorter press leaves the ground alone.
    editor.brush_counter++;
    switch (editor.mode) {
    case EDITOR_RAISE:
    case EDITOR_LOWER:
    case EDITOR_SMOOTH:
    case EDITOR_SMUDGE:
    case EDITOR_GRADIENT_LINEAR_PAINT:
    case EDITOR_GRADIENT_LINEAR_ADD:
    case EDITOR_GRADIENT_RADIAL_PAINT:
    case EDITOR_GRADIENT_RADIAL_ADD:
        if (editor.brush_counter % 32 == 0)
            editor_brush_step();
        break;
    case EDITOR_SNAP:
        if (editor.brush_counter % 16 == 0)
            editor_snap_step();
        break;
    case EDITOR_GRADIENT_PLACEMENT: editor_gradient_placement_drag(); break;
    case EDITOR_GRADIENT_EDIT: editor_gradient_edit_drag(); break;
    case EDITOR_TIMING_GATE: editor_gate_drag(); break;
    case EDITOR_BILLBOARDS: editor_billboard_drag(); break;
    case EDITOR_STATUES: editor_statue_drag(); break;
    case EDITOR_TILEMAP:
        if (editor.brush_counter % 32 == 0)
            editor_tile_step();
        break;
    case EDITOR_DECALS: editor_decal_drag(); break;
    default: break;
    }
}

void editor_step()
{
    if (!editor.active)
        return;
    update_hot_widget();
    if (editor.right_button) {
        float fpp = editor_feet_per_pixel();
        // The view moves against the mouse, which keeps the grabbed ground under it: at 2 ft per
        // pixel, 10 pixels to the right lower pan_x by 20. The anchor then follows, so no movement
        // is counted twice.
        editor.pan_x += (editor.pan_anchor[0] - widget_view.mouse_x) * fpp;
        editor.pan_z += (editor.pan_anchor[1] - widget_view.mouse_y) * fpp;
        editor.pan_anchor[0] = widget_view.mouse_x;
        editor.pan_anchor[1] = widget_view.mouse_y;
    }
    if (editor.left_button == 0)
        return;
    if (editor.left_button >= 0x10000) {
        // A held widget responds only while the mouse is over it. Sliding off pauses it and does
        // not start a map drag.
        if (editor.hot_widget == editor.left_button - 0x10000)
            editor_click_widget(widget_key_drag);
        return;
    }
    map_drag();
}

void editor_click_widget(int code)
{
    int id = editor.hot_widget;
    if (id < 0)
        return;
    if (id < EDITOR_MODE_COUNT) {
        // Pushing before the mode changes keeps edits of the old mode apart from those of the new
        // one.
        if (widget_activated(editor_mode_buttons[id].hit, code) && id != editor.mode) {
            editor_set_status("OK");
            editor_undo_push();
            editor.mode = id;
        }
        return;
    }
    auto button = [code](Button* b) { return widget_activated(b->hit, code); };
    switch (id) {
    case EDITOR_W_SUBMODE: widget_choice_input(&editor_submode, code); break;
    case EDITOR_W_SEGMENT_TYPE: {
        widget_choice_input(&editor_segment_type, code);
        EditorGradient* g = editor_gradient_selected();
        // The choice also edits the selected profile point. The range check covers no selection,
        // which is -1, and a selection beyond the list.
        if (g && editor.selected_point >= 0 && editor.selected_point < g->types.count)
            *editor_gradient_type(g, editor.selected_point) = (unsigned char)editor_segment_type.index;
        break;
    }
    case EDITOR_W_ORIENTATION: widget_choice_input(&editor_orientation, code); break;
    case EDITOR_W_HIDE_DIFFERENT: widget_choice_input(&editor_hide_different, code); break;
    case EDITOR_W_SAVE:
        if (button(&editor_save_button))
            editor_save();
        break;
    case EDITOR_W_ZOOM: widget_slider_input(&editor_zoom, code); break;
    case EDITOR_W_STRENGTH: widget_slider_input(&editor_strength, code); break;
    case EDITOR_W_FOCUS: widget_slider_input(&editor_focus, code); break;
    case EDITOR_W_RADIUS: widget_slider_input(&editor_radius, code); break;
    case EDITOR_W_BILLBOARD_SPACING: widget_slider_input(&editor_billboard_spacing, code); break;
    case EDITOR_W_GRANULARITY: widget_slider_input(&editor_granularity, code); break;
    case EDITOR_W_TILE: widget_slider_input(&editor_tile, code); break;
    case EDITOR_W_DECAL_SPACING: widget_slider_input(&editor_decal_spacing, code); break;
    case EDITOR_W_HEIGHT:
        widget_slider_input(&editor_height, code);
        // Called for any event on the slider, whether or not the value moved.
        editor_billboard_height_changed();
        break;
    case EDITOR_W_NEW_GRADIENT:
        if (button(&editor_new_gradient_button))
            editor_new_gradient();
        break;
    case EDITOR_W_COPY_GRADIENT:
        if (button(&editor_copy_gradient_button))
            editor_copy_gradient();
        break;
    case EDITOR_W_SET_FROM_TERRAIN:
        if (button(&editor_set_from_terrain_button))
            editor_set_from_terrain();
        break;
    case EDITOR_W_FLATTEN:
        if (button(&editor_flatten_button))
            editor_reset_gradient();
        break;
    case EDITOR_W_SET_SWITCH:
        if (button(&editor_set_switch_button))
            editor_set_switch_point();
        break;
    case EDITOR_W_CLEAR_SWITCH:
        if (button(&editor_clear_switch_button))
            editor_clear_switch_point();
        break;
    // The dummy button ends up here: it absorbs the event without acting.
    default: break;
    }
}

// Reads the race's globals at the time of the call, so the track's terrain has to be loaded by
// then.
void editor_track_setup() { editor_init(game_devices.window, terrain); }

void editor_track_free() { editor_free(); }

void editor_link_race()
{
    // The race calls the editor through these pointers, so the signatures here must match the
    // slots.
    race_front.editor_event = editor_event;
    race_front.editor_step = editor_step;
    race_front.editor_draw = editor_draw;
    race_front.editor_track_setup = editor_track_setup;
    race_front.editor_track_free = editor_track_free;
}
