// The editor view: the ground straight from above as a map centred on the pan point, the
// overlays of the current mode, the widget panel and the status lines.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/tools.h"
#include "engine/font.h"
#include "engine/model.h"
#include "engine/mathlib.h"
#include "race/billboard.h"
#include "race/lighting.h"
#include "race/statue.h"
#include "race/timing.h"
#include "terrain/decal.h"
#include "terrain/ground_draw.h"
#include "terrain/ground_texture.h"
#include "terrain/terrain.h"

// Lies in the plane y = 0 and takes colour and line width from the caller. The loop joins the 64th
// point back to the first, so the end angle is not repeated.
static void circle(float x, float z, float r)
{
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 64; i++) {
        float a = i * 2 * math_pi_f / 64;
        glVertex3f(x + r * std::cos(a), 0, z + r * std::sin(a));
    }
    glEnd();
}

static void line(float x0, float z0, float x1, float z1)
{
    glBegin(GL_LINES);
    glVertex3f(x0, 0, z0);
    glVertex3f(x1, 0, z1);
    glEnd();
}

// Marks both ends of each gradient with circles one pick size across. The cross sits on the first
// end, where the profile's distance is 0, to tell it from the second.
static void draw_gradients(float p)
{
    for (int i = 0; i < editor.gradients.count; i++) {
        const EditorGradient* g = (const EditorGradient*)dynarray_at(&editor.gradients, i);
        bool selected = i == editor.selected_gradient;
        glLineWidth(selected ? 3.0f : 1.0f);
        glColor4f(1, 1, 1, selected ? 1.0f : 0.6f);
        line(g->x0, g->z0, g->x1, g->z1);
        line(g->x0 - p / 2, g->z0 - p / 2, g->x0 + p / 2, g->z0 + p / 2);
        line(g->x0 - p / 2, g->z0 + p / 2, g->x0 + p / 2, g->z0 - p / 2);
        circle(g->x0, g->z0, p / 2);
        circle(g->x1, g->z1, p / 2);
        if (selected && g->points.count > 0) {
            int k = editor.mode == EDITOR_GRADIENT_EDIT && editor.selected_point >= 0 &&
                            editor.selected_point < g->points.count
                        ? editor.selected_point
                        : g->points.count - 1;
            // A point's distance becomes a radius around the first end. For a profile whose last
            // point is at 120 ft, the ring lies 120 ft out and shows how far the profile reaches.
            circle(g->x0, g->z0, editor_gradient_point(g, k)[0]);
        }
    }
    // The overlays drawn afterwards expect thin lines.
    glLineWidth(1.0f);
}

// Draws the selected profile as a graph laid on the map from the gradient's first end. Distance
// runs along +x whatever the gradient's real direction, and height runs along -z, which is up the
// window.
static void draw_profile(float p)
{
    const EditorGradient* g = editor_gradient_selected();
    if (!g || g->points.count == 0)
        return;
    // The last point's distance serves as the graph's width, which relies on the points being in
    // order of distance.
    float length = editor_gradient_point(g, g->points.count - 1)[0];
    glColor4f(1, 1, 1, 0.25f);
    glBegin(GL_QUADS);
    glVertex3f(g->x0, 0, g->z0);
    glVertex3f(g->x0 + length, 0, g->z0);
    glVertex3f(g->x0 + length, 0, g->z0 - 100);
    glVertex3f(g->x0, 0, g->z0 - 100);
    glEnd();
    // A strong grid every 10 ft and a faint one every 2.5 ft. The backdrop covers heights from 0
    // to 100, so a point outside that range is drawn beyond it.
    for (float step : {10.0f, 2.5f}) {
        glColor4f(0, 0, 0, step == 10.0f ? 0.25f : 0.0625f);
        for (float d = 0; d <= length; d += step)
            line(g->x0 + d, g->z0, g->x0 + d, g->z0 - 100);
        for (float h = 0; h <= 100; h += step)
            line(g->x0, g->z0 - h, g->x0 + length, g->z0 - h);
    }
    glColor4f(0, 0, 0, 1);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < g->points.count; i++) {
        const float* a = editor_gradient_point(g, i);
        glVertex3f(g->x0 + a[0], 0, g->z0 - a[1]);
        // The last point starts no segment, so its type is not read. A curve gets 15 points in
        // between, at 1/16 to 15/16; its ends are the profile points themselves, and a line
        // segment needs none.
        if (i + 1 < g->points.count && *editor_gradient_type(g, i) == 1) {
            const float* b = editor_gradient_point(g, i + 1);
            for (int s = 1; s < 16; s++) {
                float u = s / 16.0f;
                // editor_hermite is given just a segment number, no gradient, so this curve is
                // meaningful because g is the selected one.
                glVertex3f(g->x0 + a[0] + (b[0] - a[0]) * u, 0, g->z0 - editor_hermite(i, u));
            }
        }
    }
    glEnd();
    for (int i = 0; i < g->points.count; i++) {
        const float* a = editor_gradient_point(g, i);
        if (i == editor.selected_point)
            glColor4f(1, 1, 0, 1);
        else
            glColor4f(0, 0, 0, 1);
        // The selected point is yellow. The markers come after the curve so that they lie on top
        // of it.
        circle(g->x0 + a[0], g->z0 - a[1], p / 2);
    }
}

static void draw_gates(float p)
{
    for (int i = 0; i < gate_layout.checkpoint_count; i++) {
        const Checkpoint* c = &gate_layout.checkpoints[i];
        if (i == editor.selected_gate)
            glColor4f(1, 1, 1, 1);
        else
            glColor4f(1, 0, 0, 1);
        // The length is taken on the ground plane, leaving out the y part. It can be zero, so the
        // angle falls back to 0 and the direction handle, which divides by d, is left out.
        float dx = c->direction[0], dz = c->direction[2], d = std::sqrt(dx * dx + dz * dz);
        float a0 = d > 0 ? std::atan2(dz, dx) : 0;
        glBegin(GL_LINE_LOOP);
        glVertex3f(c->centre[0], 0, c->centre[2]);
        // Half a circle centred on the gate's direction, closed through the centre, so the flat
        // side lies across that direction. For a direction along +x the arc runs from (0, -r) over
        // (r, 0) to (0, r).
        for (int s = 0; s <= 16; s++) {
            float a = a0 - math_pi_f / 2 + s * math_pi_f / 16;
            glVertex3f(c->centre[0] + c->radius * std::cos(a), 0, c->centre[2] + c->radius * std::sin(a));
        }
        glEnd();
        circle(c->centre[0], c->centre[2], p / 2);
        // The handle sits where the direction meets the arc, one radius from the centre.
        if (d > 0)
            circle(c->centre[0] + dx / d * c->radius, c->centre[2] + dz / d * c->radius, p / 2);
        char number[16];
        snprintf(number, sizeof number, "%d", i);
        glPushMatrix();
        glTranslatef(c->centre[0], 0, c->centre[2]);
        // Text is laid out in an upright xy plane; the turn lays it on the ground with its y along
        // +z, down the window. The negative y scale then sets it upright again. Scaling by the
        // pick size ties the digits to the zoom.
        glRotatef(90, 1, 0, 0);
        glScalef(4 * p, -4 * p, 1);
        text_draw(1, 1, 1, 1, number);
        glPopMatrix();
        // The next gate's outline must be drawn untextured, whatever state the text left behind.
        glDisable(GL_TEXTURE_2D);
    }
}

static void draw_overlays(float gx, float gz)
{
    float p = editor_pick_size();
    float fpp = editor_feet_per_pixel();
    // Radius is in pixels and focus a fraction of it. With radius 64, focus 0.5 and 2 ft per pixel
    // the circles measure 128 and 64 ft.
    float outer = (float)editor_radius.value * fpp, inner = (float)(editor_radius.value * editor_focus.value) * fpp;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    // The overlays lie at y = 0, so any ground above that would hide them if depth were tested.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    int mode = editor.mode;
    // The ranges depend on the order of EditorMode: Raise to Smudge, then the four gradient
    // brushes. Snap falls between them and shows a square instead.
    if (mode <= EDITOR_SMUDGE || (mode >= EDITOR_GRADIENT_LINEAR_PAINT && mode <= EDITOR_GRADIENT_RADIAL_ADD)) {
        glColor4f(1, 1, 1, 1);
        circle(gx, gz, outer);
        circle(gx, gz, inner);
    }
    if (mode >= EDITOR_GRADIENT_LINEAR_PAINT && mode <= EDITOR_GRADIENT_PLACEMENT)
        draw_gradients(p);
    // A spacing of 0 would give a block of size 0 and a division by zero.
    if (mode == EDITOR_SNAP && editor.terrain->spacing > 0) {
        const Terrain* t = editor.terrain;
        float amount = std::exp2((float)editor_strength.value);
        int k = 0;
        // Doubles the block from one sample spacing until it reaches the strength, stopping at the
        // terrain's level. With a spacing of 4 and Strength 3, which is 8 ft, k becomes 1 and the
        // block is 8 ft wide.
        while (k < t->level && t->spacing * (float)(1 << k) < amount)
            k++;
        float b = t->spacing * (float)(1 << k);
        // floor, unlike a cast, keeps the blocks aligned below zero too. With 8 ft blocks, x = 21
        // gives the block from 16 to 24 and x = -3 the one from -8 to 0.
        float x0 = std::floor(gx / b) * b, z0 = std::floor(gz / b) * b;
        glColor4f(1, 1, 1, 1);
        glBegin(GL_LINE_LOOP);
        glVertex3f(x0, 0, z0);
        glVertex3f(x0 + b, 0, z0);
        glVertex3f(x0 + b, 0, z0 + b);
        glVertex3f(x0, 0, z0 + b);
        glEnd();
    }
    if (mode == EDITOR_GRADIENT_EDIT)
        draw_profile(p);
    if (mode == EDITOR_TIMING_GATE)
        draw_gates(p);
    if (mode == EDITOR_BILLBOARDS) {
        // Entries before billboard_first_own get no marker. The selection is an index into the
        // whole array, so the loop does not renumber.
        for (int i = billboard_first_own; i < billboards.count; i++) {
            const Billboard* b = (const Billboard*)dynarray_at(&billboards, i);
            if (i == editor.selected_billboard)
                glColor4f(1, 1, 0, 1);
            else
                glColor4f(1, 1, 1, 1);
            circle(b->x, b->z, p / 2);
        }
    }
    if (mode == EDITOR_STATUES) {
        for (int i = 0; i < statue_count; i++) {
            const Statue* s = &statues[i];
            if (i == editor.selected_statue)
                glColor4f(1, 1, 0, 1);
            else
                glColor4f(1, 1, 1, 1);
            circle(s->position[0], s->position[2], p / 2);
            // The heading handle lies four pick sizes from the centre. A yaw of 0 points along -z,
            // up the window.
            float hx = s->position[0] - std::sin(s->yaw) * 4 * p, hz = s->position[2] - std::cos(s->yaw) * 4 * p;
            line(s->position[0], s->position[2], hx, hz);
            circle(hx, hz, p / 4);
        }
    }
    if (mode == EDITOR_DECALS && editor.terrain->decals) {
        // The decals within 100 ft of the window's centre, outlined at their angle.
        float cx, cz;
        editor_screen_to_map(widget_view.width / 2.0f, widget_view.height / 2.0f, &cx, &cz);
        int count = 0;
        // The query yields indices into the terrain's decal array, not decals, and reports their
        // number through count.
        const int32_t* near = decal_grid_query(editor.terrain, cx - 100, cz - 100, cx + 100, cz + 100, &count);
        const DynArray* all = editor.terrain->decals;
        // The selection starts at 0 even with no decals, so it is checked before use. With none
        // selected, "Hide different" hides nothing.
        const Decal* selected = editor.selected_decal >= 0 && editor.selected_decal < all->count
                                    ? (const Decal*)dynarray_at(all, editor.selected_decal)
                                    : nullptr;
        for (int k = 0; k < count; k++) {
            const Decal* d = (const Decal*)dynarray_at(all, near[k]);
            // Compares the pointers, not the image contents: decals count as alike when they share
            // the same pixels.
            if (editor_hide_different.index == 1 && selected && d->pixels != selected->pixels)
                continue;
            if (d == selected)
                glColor4f(1, 1, 0, 1);
            else
                glColor4f(1, 1, 1, 0.8f);
            // size is the full extent along v and size * aspect the one along u. A size of 8 and
            // an aspect of 2 outline 16 by 8 ft.
            float hu = d->size * d->aspect / 2, hv = d->size / 2;
            // u and v are the decal's unit axes on the ground. With cos 1 and sin 0 they are +x
            // and +z, giving an unturned rectangle.
            float ux = d->cos, uz = -d->sin, vx = d->sin, vz = d->cos;
            glBegin(GL_LINE_LOOP);
            glVertex3f(d->x - ux * hu - vx * hv, 0, d->z - uz * hu - vz * hv);
            glVertex3f(d->x + ux * hu - vx * hv, 0, d->z + uz * hu - vz * hv);
            glVertex3f(d->x + ux * hu + vx * hv, 0, d->z + uz * hu + vz * hv);
            glVertex3f(d->x - ux * hu + vx * hv, 0, d->z - uz * hu + vz * hv);
            glEnd();
            // The direction line runs along -v, the same sense as a statue's heading.
            line(d->x, d->z, d->x - d->sin * 4 * p, d->z - d->cos * 4 * p);
        }
    }
    if (mode == EDITOR_TILEMAP) {
        glColor4f(1, 1, 1, 1);
        // The outer circle alone: the focus fraction is not shown for tiles.
        circle(gx, gz, outer);
    }
    glEnable(GL_DEPTH_TEST);
}

// Draws one row and moves down a line. The matrix is restored before the move, so nothing the text
// does to it can shift the rows below.
static void panel_text(float cursor[2], const char* text)
{
    glPushMatrix();
    text_draw_white_shadow(text);
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
    widget_move(cursor, 0, -1);
}

static void hide_widget(int32_t hit[4])
{
    // editor_hit_widget tests the first value for -1; the rest are set along with it so that no
    // old coordinates remain.
    for (int k = 0; k < 4; k++)
        hit[k] = -1;
}

static void draw_panel(float gx, float gz)
{
    const float lines = 64;
    // Window pixels per panel unit. The panel is 64 lines high with y upward and pixels count
    // downward, hence the negative y scale: in a window 1024 high a line is 16 pixels, and cursor
    // y = -3 lies 48 pixels down.
    float scale[2] = {widget_view.height / lines, -widget_view.height / lines};
    float cursor[2] = {0, 0};
    int hot = editor.hot_widget;
    const float background[4] = {0, 0, 0, 0.5f};
    widget_begin_overlay(lines);
    widget_fill_rect(background, 0, 1, 21, 1 - 64);
    // Covers the same 21 by 64 units as the background, which is 336 by 1024 pixels in a window
    // 1024 high. It is recomputed each frame to follow the window's size.
    editor_dummy_button.hit[0] = 0;
    editor_dummy_button.hit[1] = 0;
    editor_dummy_button.hit[2] = (int32_t)(21 * scale[0]);
    editor_dummy_button.hit[3] = (int32_t)(64 * -scale[1]);
    const float width = 20, split = 0.5f;
    for (int i = 0; i < EDITOR_MODE_COUNT; i++) {
        widget_button(&editor_mode_buttons[i], i == editor.mode || i == hot, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
    }
    widget_choice(&editor_submode, hot == EDITOR_W_SUBMODE, cursor, scale, width, 0, split);
    widget_move(cursor, 0, -1);
    widget_button(&editor_save_button, hot == EDITOR_W_SAVE, cursor, scale, width, 0);
    widget_move(cursor, 0, -1);
    // The highlight below is found by adding the loop index to EDITOR_W_ZOOM, so this order must
    // match the four ids in EditorWidget.
    Slider* common[] = {&editor_zoom, &editor_strength, &editor_focus, &editor_radius};
    for (int i = 0; i < 4; i++) {
        widget_slider(common[i], hot == EDITOR_W_ZOOM + i, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
    }
    float fpp = editor_feet_per_pixel();
    char text[256];
    // The settings converted to what the brush uses: radius 64 and focus 0.5 at 2 ft per pixel
    // read 128.00 (64.00).
    snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", editor_radius.value * fpp,
             editor_radius.value * editor_focus.value * fpp);
    panel_text(cursor, text);
    snprintf(text, sizeof text, "Actual Strength: %.3f", std::exp2(editor_strength.value));
    panel_text(cursor, text);

    // Widgets of other modes get an unset rectangle so that they cannot be hit.
    for (int id = EDITOR_W_BILLBOARD_SPACING; id < EDITOR_W_DUMMY; id++)
        if (!editor_widget_shown(id, editor.mode)) {
            // Otherwise a widget would keep the rectangle from the last time its mode was drawn. A
            // new widget tied to a mode needs a case here as well as in widget_rect and
            // editor_widget_shown.
            switch (id) {
            case EDITOR_W_BILLBOARD_SPACING: hide_widget(editor_billboard_spacing.hit); break;
            case EDITOR_W_HEIGHT: hide_widget(editor_height.hit); break;
            case EDITOR_W_NEW_GRADIENT: hide_widget(editor_new_gradient_button.hit); break;
            case EDITOR_W_COPY_GRADIENT: hide_widget(editor_copy_gradient_button.hit); break;
            case EDITOR_W_SEGMENT_TYPE: hide_widget(editor_segment_type.hit); break;
            case EDITOR_W_GRANULARITY: hide_widget(editor_granularity.hit); break;
            case EDITOR_W_SET_FROM_TERRAIN: hide_widget(editor_set_from_terrain_button.hit); break;
            case EDITOR_W_FLATTEN: hide_widget(editor_flatten_button.hit); break;
            case EDITOR_W_SET_SWITCH: hide_widget(editor_set_switch_button.hit); break;
            case EDITOR_W_CLEAR_SWITCH: hide_widget(editor_clear_switch_button.hit); break;
            case EDITOR_W_TILE: hide_widget(editor_tile.hit); break;
            case EDITOR_W_DECAL_SPACING: hide_widget(editor_decal_spacing.hit); break;
            case EDITOR_W_ORIENTATION: hide_widget(editor_orientation.hit); break;
            case EDITOR_W_HIDE_DIFFERENT: hide_widget(editor_hide_different.hit); break;
            default: break;
            }
        }

    // The mode's own rows follow the shared ones, so the shared widgets keep their places when the
    // mode changes.
    switch (editor.mode) {
    case EDITOR_BILLBOARDS: {
        widget_slider(&editor_billboard_spacing, hot == EDITOR_W_BILLBOARD_SPACING, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        widget_slider(&editor_height, hot == EDITOR_W_HEIGHT, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        const Billboard* b = editor.selected_billboard >= 0 && editor.selected_billboard < billboards.count
                                 ? (const Billboard*)dynarray_at(&billboards, editor.selected_billboard)
                                 : nullptr;
        // "[none]" stands for a selection out of range as well as for a billboard without a
        // texture name.
        panel_text(cursor, b && b->texture_name ? b->texture_name : "[none]");
        break;
    }
    case EDITOR_GRADIENT_PLACEMENT: {
        widget_button(&editor_new_gradient_button, hot == EDITOR_W_NEW_GRADIENT, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        widget_button(&editor_copy_gradient_button, hot == EDITOR_W_COPY_GRADIENT, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        const EditorGradient* g = editor_gradient_selected();
        float ax = g ? g->x1 - g->x0 : 0, az = g ? g->z1 - g->z0 : 0;
        snprintf(text, sizeof text, "Length: %.2f", std::sqrt(ax * ax + az * az));
        panel_text(cursor, text);
        break;
    }
    case EDITOR_GRADIENT_EDIT: {
        widget_choice(&editor_segment_type, hot == EDITOR_W_SEGMENT_TYPE, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        widget_slider(&editor_granularity, hot == EDITOR_W_GRANULARITY, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        widget_button(&editor_set_from_terrain_button, hot == EDITOR_W_SET_FROM_TERRAIN, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        widget_button(&editor_flatten_button, hot == EDITOR_W_FLATTEN, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        const EditorGradient* g = editor_gradient_selected();
        // Slope and height need a selected point. Without one both rows are left out and the lines
        // below move up.
        if (g && editor.selected_point >= 0 && editor.selected_point < g->points.count) {
            snprintf(text, sizeof text, "Slope: %.3f", editor_profile_slope(editor.selected_point));
            panel_text(cursor, text);
            snprintf(text, sizeof text, "Height: %.2f", editor_gradient_point(g, editor.selected_point)[1]);
            panel_text(cursor, text);
        }
        break;
    }
    case EDITOR_TIMING_GATE:
        panel_text(cursor, editor_switch_point_text());
        widget_button(&editor_set_switch_button, hot == EDITOR_W_SET_SWITCH, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        widget_button(&editor_clear_switch_button, hot == EDITOR_W_CLEAR_SWITCH, cursor, scale, width, 0);
        widget_move(cursor, 0, -1);
        break;
    case EDITOR_TILEMAP: {
        widget_slider(&editor_tile, hot == EDITOR_W_TILE, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        // The slider's value is fractional, so it is rounded to the nearest index and then checked
        // against the track's tiles. A texture name of 0 means there is nothing to show.
        int tile = (int)std::lround(editor_tile.value);
        if (tile >= 0 && tile < editor.terrain->tile_count && editor.terrain->tile_textures[tile]) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, editor.terrain->tile_textures[tile]);
            glColor4f(1, 1, 1, 1);
            // A preview 4 units square, drawn down from the cursor's row; the cursor then skips
            // the same 4 lines. It has no hit rectangle of its own.
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0);
            glVertex2f(0, 0);
            glTexCoord2f(1, 0);
            glVertex2f(4, 0);
            glTexCoord2f(1, 1);
            glVertex2f(4, -4);
            glTexCoord2f(0, 1);
            glVertex2f(0, -4);
            glEnd();
            glDisable(GL_TEXTURE_2D);
            widget_move(cursor, 0, -4);
        }
        break;
    }
    case EDITOR_DECALS:
        widget_slider(&editor_decal_spacing, hot == EDITOR_W_DECAL_SPACING, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        widget_choice(&editor_orientation, hot == EDITOR_W_ORIENTATION, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        widget_choice(&editor_hide_different, hot == EDITOR_W_HIDE_DIFFERENT, cursor, scale, width, 0, split);
        widget_move(cursor, 0, -1);
        break;
    default: break;
    }
    // The ground point under the mouse, with the terrain height between x and z.
    snprintf(text, sizeof text, "%.2f %.2f %.2f", gx, terrain_height_at(editor.terrain, gx, gz), gz);
    panel_text(cursor, text);
    panel_text(cursor, editor.status);
    widget_end_view();
}

void editor_draw()
{
    // Also covers a terrain without heights, which terrain_draw and the height readout could not
    // be given.
    if (!editor.active || !editor.terrain || !editor.terrain->heights)
        return;
    Terrain* t = editor.terrain;
    float gx, gz;
    editor_mouse_point(&gx, &gz);
    float zoom = std::exp2((float)editor_zoom.value);
    // The ground textures are updated for a camera at the mouse point with no view direction,
    // rather than one in the race. The terrain's camera fields are overwritten each frame this
    // view is drawn.
    t->camera[0] = gx;
    t->camera[1] = 0;
    t->camera[2] = gz;
    t->view_dir[0] = t->view_dir[1] = t->view_dir[2] = 0;
    for (int i = 0; i < 8; i++)
        ground_textures_update(t);

    // A window without size counts as one pixel, which keeps the aspect ratio finite.
    int w = widget_view.width > 0 ? widget_view.width : 1, h = widget_view.height > 0 ? widget_view.height : 1;
    float aspect = (float)w / (float)h;
    // Half the visible height in feet, from the same extent and zoom as editor_feet_per_pixel. The
    // two must agree or clicks would miss what is drawn: 4096 ft at Zoom 1 gives 1024 here, so
    // 2048 ft over 1024 pixels are 2 ft each.
    float half = t->extent / zoom / 2;
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Seen from above, height becomes depth, so ground between -1000 and 1000 ft is kept and the
    // rest is clipped.
    glOrtho(-half * aspect, half * aspect, -half, half, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Ground x to the right, ground z down the window, as the mouse mapping has it.
    glRotatef(90, 1, 0, 0);
    // Being issued last, the translation applies to the vertices first: the pan point goes to the
    // origin and the turn is made around it.
    glTranslatef(-editor.pan_x, 0, -editor.pan_z);
    // The map has no distance: the world view's fog would whiten it all.
    glDisable(GL_FOG);
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // A fourth component of 0 makes this a direction rather than a place. OpenGL transforms it by
    // the current modelview matrix when it is set, so it has to follow the map's rotation.
    const float sun[4] = {lighting.sun[0], lighting.sun[1], lighting.sun[2], 0};
    const float colour[4] = {lighting.sun_colour[0], lighting.sun_colour[1], lighting.sun_colour[2], 1};
    const float ambient[4] = {lighting.ambient[0], lighting.ambient[1], lighting.ambient[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // The ground's composed textures carry its shading: drawn as the world view draws them.
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    // Shows the texture's colours without the current colour. GL_MODULATE is put back after the
    // ground so that later textured drawing can be tinted again.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    // The detail setting is shared with the world view, so the override lasts just for this draw.
    // Decals mode keeps the user's own value.
    int detail = terrain_settings.ground_texture_detail;
    if (editor.mode != EDITOR_DECALS)
        terrain_settings.ground_texture_detail = 6;
    terrain_draw(t);
    terrain_settings.ground_texture_detail = detail;
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Every statue's model as a black wireframe first, then as the world view draws it.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor4f(0, 0, 0, 1);
    for (int i = 0; i < statue_count; i++) {
        const Statue* st = &statues[i];
        if (!st->model)
            continue;
        const float* r = st->rotation;
        // The rotation is stored by rows and OpenGL reads columns, so the nine values are
        // transposed, with the position as the last column.
        const float place[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0,
                                 st->position[0], st->position[1], st->position[2], 1};
        glPushMatrix();
        glMultMatrixf(place);
        // All parts in the chain share the statue's one matrix.
        for (const Model* part = st->model; part; part = part->next_part)
            model_draw_wireframe(part);
        glPopMatrix();
    }
    const float camera[3] = {gx, 0, gz};
    statue_draw_all(camera);

    // Has to come before the panel, which replaces the map's projection and modelview matrices.
    draw_overlays(gx, gz);

    // The panel is laid out in text lines over a projection of half extents (aspect, 1).
    float saved_half[2] = {widget_view.half_width, widget_view.half_height};
    // The widget view must describe the same projection as the frustum below. Its half extents of
    // aspect * 0.5 and 0.5 at distance 0.5 grow to aspect and 1 at distance 1, where the panel
    // lies.
    widget_view.half_width = aspect;
    widget_view.half_height = 1;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-aspect * 0.5f, aspect * 0.5f, -0.5f, 0.5f, 0.5f, 10); // the panel at distance 1 is inside
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    draw_panel(gx, gz);
    // Other views use these values too, so the panel's extents must not outlast it.
    widget_view.half_width = saved_half[0];
    widget_view.half_height = saved_half[1];
    glEnable(GL_DEPTH_TEST);
}
