// Level of detail and ground drawing: a restricted quadtree of triangle fans over the
// height field. Main thread only; the drawing calls need the GL context.
#pragma once

struct Terrain;

// Advances the activation distances by up to budget units; 1 when they are current
// (nothing to do, or this call completed a pass), 0 when the budget ran out mid-pass.
int terrain_update_lod_errors(Terrain* t, int budget);
// Rebuilds active_nodes for the camera stored in the record (forced ring windows plus
// distance selection); needs no GL.
void terrain_activate_nodes(Terrain* t);
// Marks a node and, while nearer than its distance, its children active; needs no GL.
void terrain_select_lod(Terrain* t, int level, int j, int k);
// 1 when node (j, k) of level is set in active_nodes.
int terrain_node_active(const Terrain* t, int level, int j, int k);
// When set, fans are handed here (count vertices of 3 floats, the centre first) instead
// of being drawn, and no texture is bound: lets the mesh be checked without GL.
extern void (*terrain_fan_sink)(const float* vertices, int count);
// Draws the ground for the camera and viewing direction stored in the record.
void terrain_draw(Terrain* t);
// Draws one node: culled, whole, or split around its active children.
void terrain_draw_node(Terrain* t, int level, int j, int k);
// One triangle fan around a node's centre through count rim positions from direction
// start, with immediate mode or through the static vertex arrays.
void terrain_fans_immediate(Terrain* t, int level, int j, int k, int start, int count, int texture_level);
void terrain_fans_arrays(Terrain* t, int level, int j, int k, int start, int count, int texture_level);
// Binds a node's ground texture (ring level 0..5 or 6 for its block) unless already bound.
void ground_bind_node_textures(Terrain* t, int level, int j, int k, int texture_level);
// The ground texture level (0..5 ring, 6 block) a node is drawn with.
int terrain_node_texture_level(const Terrain* t, int level, int j, int k);
// Window origin of ring level l along one axis for a camera cell, in level-l textures.
int terrain_ring_origin(int level, int ring_level, int camera_cell);
