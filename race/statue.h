// Statues: the track's standing objects (start gates, scenery), their shapes and the
// 8 x 8 statue grid the collision drivers walk. Main thread only.
//
// The "statues" file is outside input: an item with a value that is not finite or a name
// that could leave the search folders ("..", absolute) is skipped with a message; a model
// that does not load leaves the statue invisible, a shape that does not load leaves it
// without collisions; a statue with neither is skipped. At most statue_max statues exist.
#pragma once
#include <cstdint>

struct Model;
struct Shape;
struct Stream;

enum { STATUE_MAX = 16384 };

// The start gates' model, texture and collision shape.
#define STATUE_START_GATE_MODEL "@startgate.vx"
#define STATUE_START_GATE_TEXTURE "@startgate.ppm"
#define STATUE_START_GATE_SHAPE "@startgate.shp"

struct Statue {
    float position[3];       // y = ground height at (x, z) + height_offset
    float rotation[9];       // rows; the identity for a viewer-facing statue
    float yaw;               // >= 3.25 faces the viewer; <= -2 pi stands upright
    float face_viewer_distance; // 2^yaw for viewer-facing statues, else 0 (never)
    Shape* shape;            // private copy, or none
    int contact_tick;
    float height_offset;
    Model* model;            // cached, or none
    uint32_t texture, normal_map, specular_map;
    // The names asked for (interned; none for "null"), written back by statue_save.
    const char* model_name;
    const char* texture_name;
    const char* shape_name;
};
extern Statue* statues;
extern int statue_count;
// The 8 x 8 statue grid: per cell a sorted list of statue indexes; rows by z, columns by x.
extern int* statue_grid_cells[64];
extern int statue_grid_counts[64];

// Reads "statues" items from stream until one does not match and creates their statues;
// the number created.
int statue_read(Stream* stream);
// Reads a "statues" file (path, "rb") and creates its statues; the number created.
int statue_load(const char* path);
// A new statue at (x, z) standing height_offset above the ground, facing yaw; any name may
// be none. Index of the new statue; when no statue can be added, the last index (-1 = none).
int statue_create(float x, float height_offset, float z, float yaw, const char* model_name,
                  const char* texture_name, const char* shape_name);
// The shape file name statue i was created with, as given; none without one.
const char* statue_shape_file(int i);
// Writes the own statues (from first_own) to path ("wb"): 1 when the file landed, else 0
// after posting why.
int statue_save_to(const char* path, int first_own);
// statue_save_to "@" + the current track folder + "/statues" from the first own statue.
int statue_save();
// After the ground changed: y and rotation from the terrain at (x, z) again.
void statue_reseat(int i);
// Enters statue i in the grid cells its shape's bounding circle covers (none without shape).
void statue_grid_insert(int i);
// Empties the 64 grid lists and inserts every statue in index order.
void statue_grid_build();
void statue_grid_rebuild();
// Frees the 64 grid lists.
void statue_grid_free();
// Frees every statue's shape copy and the statue array; count 0.
void statue_free_all();
// When name ends with suffix, the texture named with that suffix replaced by replacement;
// otherwise (or when it does not load) 0.
uint32_t track_load_suffix_texture(const char* name, const char* suffix, const char* replacement);
// The normal (kind "_norm") or specular ("_spec") map for a statue's texture and model
// names, trying the texture's companions first, then the model's; 0 when none loads.
uint32_t statue_find_map(const char* texture_name, const char* model_name, const char* kind);
// 1 when a name from a track file may be opened: no ".." component, not absolute.
int statue_name_safe(const char* name);
// Draws one statue for the camera; reflective 1 draws only its reflective parts. Returns 1
// when it was drawn (0 beyond the detail distance or without a model).
int statue_draw(Statue* s, const float camera[3], int reflective);
// Draws every statue with its materials (the statue pass of the world drawing).
void statue_draw_all(const float camera[3]);
// "Model Geometric Detail" as statue_draw reads it (above 10: no distance limit); taken
// from the setting by statue_draw_all when the setting exists, 20 until then.
extern float statue_geometric_detail;
