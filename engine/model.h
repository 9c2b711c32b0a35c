// The model cache: .vx models with bones and levels of detail, loaded once and shared.
//
// A model is a chain of material parts (the model is its first part), each one block
// holding its header, its arrays and its name. Parts with bones keep two copies of their
// positions, normals and tangents: the drawn (skinned) ones first, then the rest pose.
// A model also carries a chain of coarser levels, kept by ascending distance, read from
// the "_lod" files beside an '@' name.
//
// Generations: a model loaded before the first track load has generation 0 and stays
// until it is asked for again; every hit takes the current model_generation, and
// model_sweep (at the end of a race reset) frees whatever the new track did not ask for.
//
// .vx files are outside input: a file whose data runs short, holds an index at or past
// its part's vertex count, a negative count or a value that is not finite is refused as a
// whole with a message, and nothing of it is cached. The end of the file (no further
// material line) ends the part chain.
//
// Main thread only (the one holding the OpenGL context); model_parse needs no context.
#pragma once
#include <cstdint>

#include "engine/mem.h"

struct Stream;

struct Model {
    const char* name;     // the name it was loaded under; stored in the part's block
    Model* next_part;     // the next material part, or null
    int32_t generation;   // model_generation at load or last request (first part only)
    int32_t reflective;   // this part is; on the first part: any part of the model is
    uint32_t display_list; // 0 = none
    int32_t vertex_count, triangle_count;
    int32_t bone_count;   // 0 = no bones
    float colour[4];      // specular R, G, B and alpha (1 unless shininess < 0)
    float shininess;      // -1 = reflective part, -2 = self-lit part
    // 3 floats per vertex; with bones twice vertex_count entries (drawn, then rest pose).
    float* positions;
    float* normals;
    float* tangents;
    float* uvs;           // 2 per vertex; v is 1 - v of the file
    float* weights;       // 4 per vertex, bones only
    int32_t* bone_indices; // 4 per vertex, bones only; each below bone_count
    int32_t* triangles;   // 3 per triangle, each below vertex_count; counter-clockwise fronts
    float lod_distance;   // the distance at which this level takes over (0 for the full model)
    Model* next_lod;      // the next, coarser level, or null
};

// The detail values model drawing reads, copied from the race's render detail at start-up.
struct ModelSettings {
    int debug_level;       // above 0: sweeps are logged
    int shader_use;        // GLSL programs draw the models (display lists for every part)
    int no_vertex_arrays;  // immediate mode in place of vertex arrays
    int reflections;       // "Enable Reflections"
    float lod_bias;        // default 0
    float lod_scale;       // default 1
};
extern ModelSettings model_settings;

// What the world drawing shares with the model drawing for one frame: the camera position
// (for the level of detail), the track's ambient light (restored after self-lit parts) and
// the counters the drawing adds to (the world drawing zeroes and reads them).
struct ModelFrame {
    float camera[3];
    float light_model_ambient[3];
    float light_ambient[3];
    int32_t vertices;
    int32_t triangles;
};
extern ModelFrame model_frame;

// The generation of the model cache: 0 until the first track load.
extern int32_t model_generation;
// The cache: a DynArray of Model*, in load order.
extern DynArray model_list;

// The cached model of that name (exact, or ignoring case after a warning), loaded on first
// use with its "_lod" levels for '@' names; null when it cannot load. Owned by the cache.
Model* model_load(const char* name);
// Reads one .vx file without the cache, with display lists as the settings ask; null when it
// cannot be read. The caller frees it with model_free.
Model* model_read(const char* name);
// As model_read from an open stream (not closed here), but builds no display lists and touches
// no OpenGL state; name is stored with the parts. Null when the stream holds no model.
Model* model_parse(Stream* stream, const char* name);
// Reads one part of a version 1 or 2 file with its display list; null at the end of the parts
// or when the part is malformed (*malformed is then set, when given).
Model* model_read_part(Stream* stream, const char* name, int bone_count, int* malformed = nullptr);
// The name the model was loaded under.
const char* model_name(const Model* model);
// The level drawn for a model at position seen from the frame's camera.
const Model* model_choose_lod(const Model* model, const float position[3]);
// Draws the ordinary parts of the level for position (unskinned). The caller sets up the
// transform, lighting, textures and shader slot.
void model_draw(Model* model, const float eye[3], const float position[3], const float rotation[9]);
// As model_draw, skinned by count bones (centres, translations 3 floats each, rotations 9
// floats each, column by column); sets the bone uniforms of the current slot.
void model_draw_skinned(Model* model, const float eye[3], const float position[3], const float rotation[9],
                        const float* centres, const float* translations, const float* rotations, int count);
// Draws only the reflective parts (environment coordinates on the CPU without shaders).
void model_draw_reflective(Model* model, const float eye[3], const float position[3], const float rotation[9]);
// As model_draw_reflective, skinned.
void model_draw_reflective_skinned(Model* model, const float eye[3], const float position[3],
                                   const float rotation[9], const float* centres, const float* translations,
                                   const float* rotations, int count);
// 1 when the model has reflective parts and reflections are enabled.
int model_has_reflections(const Model* model);
// Draws each triangle of one part as a line loop.
void model_draw_wireframe(const Model* part);
// CPU skinning of one part into its drawn vertices; nothing when shaders are in use or count
// differs from the part's bone count.
void model_skin(Model* part, const float* centres, const float* translations, const float* rotations, int count);
// Recomputes the tangents of one part from its positions and uvs (unit length, or zero).
void model_compute_tangents(Model* part);
// Writes one part as a POV-Ray mesh2 block.
void model_export_pov(const Model* part, Stream* stream);
// Frees a part chain with its display lists.
void model_free_parts(Model* part);
// Frees a model with its levels of detail (it must not be in the cache).
void model_free(Model* model);
// Frees every cached model whose generation is neither 0 nor current.
void model_sweep();
