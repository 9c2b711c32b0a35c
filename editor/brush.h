// Terrain brushes and gradients of the editor's modes 0-10. Every application is computed
// from the snapshot of the last undo push and only ever increases a sample's displacement
// from it, so holding the button still paints towards a fixed target.
#pragma once

struct EditorGradient;

// The mouse pixel (px, py) as a ground point at the current pan and zoom.
void editor_screen_to_map(float px, float py, float* x, float* z);
// The mouse point on the ground.
void editor_mouse_point(float* x, float* z);

// The selected gradient, or none.
EditorGradient* editor_gradient_selected();
int editor_gradient_point_count(const EditorGradient* g);
float* editor_gradient_point(const EditorGradient* g, int i); // {distance, height}
unsigned char* editor_gradient_type(const EditorGradient* g, int i);
// Appends a profile point of type type.
void editor_gradient_add_point(EditorGradient* g, float distance, float height, int type);

// Height of the selected gradient's profile at distance t; 0 without points.
float editor_profile_height(float t);
// The profile slope at point i of the selected gradient.
float editor_profile_slope(int i);
// The Hermite value on segment i at u (0..1).
float editor_hermite(int i, float u);
// The two gradient shapes of the selected gradient at (x, z); 0 without one.
float editor_linear_gradient(float x, float z);
float editor_radial_gradient(float x, float z);

// Snapshot height of sample (column, row) on the grid of every 2^(L - level)-th sample,
// and at (x, z) interpolated on that grid like terrain_height_at.
float editor_snapshot_height_cell(int level, int column, int row);
float editor_snapshot_height_at(int level, float x, float z);

// "New Gradient": at the window centre, 50 ft long along x, selected and reset.
void editor_new_gradient();
// Resets the selected gradient to two flat points for its length.
void editor_reset_gradient();
// "Copy Gradient": 10 ft to the side; "No gradient selected" without one.
void editor_copy_gradient();
// "Set From Terrain": the profile sampled from the snapshot along the axis, simplified.
void editor_set_from_terrain();

// Mode 9 and 10 click and drag actions.
void editor_gradient_placement_click();
void editor_gradient_placement_drag();
void editor_pick_profile_point();
void editor_gradient_edit_drag();

// One brush application (modes 0-3, 5-8) and one "Snap" application at the mouse point.
void editor_brush_step();
void editor_snap_step();
