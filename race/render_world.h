// World drawing: projection, sky, sun light, fog, ground, riders, statues, billboards and
// lens flares for one camera. Called between the platform library's begin-frame and
// end-frame, on the main thread.
//
// Camera matrices are 9 floats by rows whose columns are the camera's right, up and
// backward axes in world coordinates; the view looks along minus the third column.
#pragma once
#include <cstdint>

struct Billboard;

// Per-frame counters shown by the HUD's information overlay.
struct RenderStats {
    int ground_polygons;
    int model_polygons;
    int billboards;
    int texture_changes;
    int shader_changes;
};

// Cleared at the start of every world drawing; the drawing code adds to them.
extern RenderStats render_stats;
// The last camera drawn (position, rotation by rows), for the model drawing and the sound.
extern float render_last_camera_position[3];
extern float render_last_camera_matrix[9];
// Half-extents of the view at unit distance: right, top (set by render_set_projection).
extern float render_half_extents[2];
// Material alpha of the rider and statue drawing; 1.0 except while a translucent rider draws.
extern float render_bike_alpha;
// The "billboard_optimize_lookahead" value: entries searched ahead for the same texture.
extern int render_billboard_lookahead;

// Viewport (0, 0, width, height) and the perspective frustum for a field of view in degrees
// (horizontal, or that of a 4:3 window when wider than 4:3); keeps the half-extents and
// leaves the model-view matrix identity. A height below 1 counts as 1.
void render_set_projection(float width, float height, float fov_degrees);
// Draws the scene from the camera for the current window size; first_person_slot is the
// rider whose eyes the camera uses, -1 for none.
void render_world_frame(const float* position, const float* matrix, float fov_degrees, int first_person_slot);
// Tests every lens flare of the lighting against the drawn frame (colour and depth of one
// pixel each) and draws the visible ones; nothing when flares are switched off.
void render_flare_visibility(const float* position, const float* matrix);
// The flare test and drawing regardless of the setting.
void render_flares(const float* position, const float* matrix);
// Alpha of a demo ghost at distance feet from the local rider: 0 up to half the fade
// distance, 1 from the fade distance on; 1 when the fade distance is not positive.
float render_ghost_fade(float distance, float fade_distance);
// Per rider slot (160 entries) this frame's fade: 1 opaque, below 1 drawn translucent.
void render_rider_fades(float* fade);
// Sort key of a point along the camera's backward axis z (ascending = farthest first).
int32_t render_billboard_key(const float z[3], const float point[3]);
// Fills order with the indexes of the billboards to draw, farthest first (keys stored in
// the records), reordered by the batching look-ahead; returns their number. scratch must
// hold count entries.
int render_billboard_order(Billboard* records, int count, const float* position, const float* matrix,
                           int lookahead, int32_t* order, int32_t* scratch);
// Sorts and draws the billboards (blended, depth writes off); counts them and the binds.
void render_billboards(const float* position, const float* matrix);
