// Statues: the track's standing objects (start gates, scenery), their shapes and the
// 8 x 8 statue grid the collision drivers walk. Main thread only.
#pragma once

struct Shape;

struct Statue {
    float position[3];
    float rotation[9];
    float yaw;
    float face_viewer_distance;
    Shape* shape;
    int contact_tick;
};
extern Statue* statues;
extern int statue_count;
// The 8 x 8 statue grid: per cell a sorted list of statue indexes.
extern int* statue_grid_cells[64];
extern int statue_grid_counts[64];

// Reads a "statues" file (path, "rb") and creates its statues; the number created.
int statue_load(const char* path);
// A new statue at (x, z) standing height_offset above the ground, facing yaw; any name may
// be none. Index of the new statue, -1 = none.
int statue_create(float x, float height_offset, float z, float yaw, const char* model_name,
                  const char* texture_name, const char* shape_name);
// The shape file name statue i was created with, as given; none without one.
const char* statue_shape_file(int i);
// Empties the 64 grid lists and inserts every statue.
void statue_grid_build();
// Frees the 64 grid lists.
void statue_grid_free();
// Frees every statue's shape copy and the statue array; count 0.
void statue_free_all();
// Draws every statue with its materials (the statue pass of the world drawing).
void statue_draw_all();
