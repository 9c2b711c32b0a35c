// The track editor: with "--editor", Tab reaches a third view that shows the loaded track
// from above as a map; the mouse and keys reshape the height field (editor/brush.h), place
// timing gates, billboards, statues, tiles and decals (editor/tools.h), and save the track's
// files back through '@' paths (editor/editor_file.h), which land in the home folder's copy
// of the track.
//
// The editor works on the loaded terrain in place. Brushes never accumulate within a stroke:
// each application is computed from the height snapshot taken at the last undo push, so the
// undo ring's newest level always mirrors the current ground and at most seven steps can be
// undone. Every position is in feet on the ground plane (x, z). The mouse and the window's
// size come from widget_view, which the main loop keeps up to date. Main thread only.
#pragma once
#include <cstdint>

#include "engine/mem.h"
#include "engine/widget.h"

struct QuilWindow;
struct Terrain;

enum EditorMode {
    EDITOR_RAISE,
    EDITOR_LOWER,
    EDITOR_SMOOTH,
    EDITOR_SMUDGE,
    EDITOR_SNAP,
    EDITOR_GRADIENT_LINEAR_PAINT,
    EDITOR_GRADIENT_LINEAR_ADD,
    EDITOR_GRADIENT_RADIAL_PAINT,
    EDITOR_GRADIENT_RADIAL_ADD,
    EDITOR_GRADIENT_PLACEMENT,
    EDITOR_GRADIENT_EDIT,
    EDITOR_TIMING_GATE,
    EDITOR_BILLBOARDS,
    EDITOR_STATUES,
    EDITOR_TILEMAP,
    EDITOR_DECALS,
    EDITOR_MODE_COUNT
};

// Widget ids after the 16 mode buttons.
enum EditorWidget {
    EDITOR_W_SUBMODE = 16,
    EDITOR_W_SAVE,
    EDITOR_W_ZOOM,
    EDITOR_W_STRENGTH,
    EDITOR_W_FOCUS,
    EDITOR_W_RADIUS,
    EDITOR_W_BILLBOARD_SPACING,
    EDITOR_W_HEIGHT,
    EDITOR_W_NEW_GRADIENT,
    EDITOR_W_COPY_GRADIENT,
    EDITOR_W_SEGMENT_TYPE,
    EDITOR_W_GRANULARITY,
    EDITOR_W_SET_FROM_TERRAIN,
    EDITOR_W_FLATTEN,
    EDITOR_W_SET_SWITCH,
    EDITOR_W_CLEAR_SWITCH,
    EDITOR_W_TILE,
    EDITOR_W_DECAL_SPACING,
    EDITOR_W_ORIENTATION,
    EDITOR_W_HIDE_DIFFERENT,
    EDITOR_W_DUMMY,
    EDITOR_WIDGET_COUNT
};

enum { EDITOR_UNDO_LEVELS = 8 };

// A height gradient: a ramp along the axis from (x0, z0) to (x1, z1) whose profile is a list
// of {distance, height} points, each with the type of the segment it starts (1 curve, 0 line).
struct EditorGradient {
    float x0, z0, x1, z1;
    DynArray points; // two floats each
    DynArray types;  // one byte each
};

struct EditorUndoLevel {
    unsigned char* shading; // size * size * 3
    float* heights;         // size * size
};

struct Editor {
    QuilWindow* window;
    Terrain* terrain;
    float* snapshot;        // the heights at the last undo push
    int terrain_changed;
    float pan_x, pan_z;     // the map point at the window's centre
    int left_button;        // 0 up, 1 on the map, widget id + 0x10000 on a widget
    int right_button;
    int brush_counter;      // steps since the left button went down
    float pan_anchor[2];    // mouse pixels at the last pan update
    int mode;
    int selected_gate;
    int grab;               // 0 nothing, 1 position (first end, profile point), 2 direction (second end)
    float smudge_anchor[2]; // feet, trailing the mouse point in "Smudge"
    DynArray gradients;     // EditorGradient
    int selected_point;
    int selected_gradient;
    int selected_billboard;
    int placed_billboard;
    int selected_statue;
    int selected_decal;
    EditorUndoLevel undo[EDITOR_UNDO_LEVELS];
    int undo_head, undo_count;
    char status[128];
    int hot_widget;
    float last_mouse[2];
    // Key codes of the mouse buttons and arrow keys, resolved at init (0 = none).
    int key_cursor_left, key_cursor_right, key_left, key_right, key_up, key_down;
    int active; // between editor_init and editor_free
};

extern Editor editor;

// The editor's widget records: the 16 mode buttons, then the settings of the panel.
extern Button editor_mode_buttons[EDITOR_MODE_COUNT];
extern Choice editor_submode, editor_segment_type, editor_orientation, editor_hide_different;
extern Button editor_save_button, editor_new_gradient_button, editor_copy_gradient_button,
    editor_set_from_terrain_button, editor_flatten_button, editor_set_switch_button,
    editor_clear_switch_button, editor_dummy_button;
extern Slider editor_zoom, editor_strength, editor_focus, editor_radius, editor_billboard_spacing,
    editor_height, editor_granularity, editor_tile, editor_decal_spacing;

// Sets the editor up for terrain t (window may be none: no key codes are bound): mode
// "Raise", selections cleared, panned to the field's centre, the undo ring holding the
// current ground, "edinfo" read, status "OK". Out of memory ends the program.
void editor_init(QuilWindow* window, Terrain* t);
// Frees the snapshot, the undo ring and the gradients; safe when never set up.
void editor_free();
// An input event in the editor view: 1 when the editor used it up, 0 to leave it to the game.
int editor_event(int code, int pressed);
// One fixed step in the editor view: panning, held widgets and the mode's drag action.
void editor_step();
// Draws the editor view (editor/editor_draw.cpp); inside a frame.
void editor_draw();
// The action of the hot widget for an event code.
void editor_click_widget(int code);
// Pushes an undo level when the terrain changed since the last one; status "OK".
void editor_undo_push();
// Restores the level before the newest: status "Undo!", or "No more undo levels!".
void editor_undo();
// Changes the mode, pushing an undo level first when it differs; status "OK".
void editor_set_mode(int mode);
// Saves the billboards, timing gates, terrain files, statues and "edinfo"; status "Saved!".
void editor_save();
// Sets the status line (printf-style).
void editor_set_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The widget id under the mouse, or -1; widgets not shown in the current mode cannot be hit.
int editor_hit_widget();
// 1 when widget id is shown in mode.
int editor_widget_shown(int id, int mode);
// Feet per window pixel at the current zoom.
float editor_feet_per_pixel();
// The pick size p: max(1, extent / 2^Zoom * 0.01) feet.
float editor_pick_size();

// The race's entries: sets the editor up for the loaded track, frees it.
void editor_track_setup();
void editor_track_free();
// Fills race_front's editor slots. Call once before game_main.
void editor_link_race();
