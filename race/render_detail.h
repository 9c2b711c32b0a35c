// The run's detail and debugging values: what the command line and the graphics settings
// give the renderers.
#pragma once

struct RenderDetail {
    int flat_shading;
    int no_vertex_arrays;
    int roost_frequency;
    int debug_level;
    int practice;
    int texture_detail;
    int ground_texture_detail;
    int ground_texture_size;
    int ground_mipmaps;
    int terrain_normal_shading;
    int texture_compression;
    int shader_use;
    int reflections;
    float rut_depth;
    float terrain_detail;
    float max_detail_distance;
    float detail_fade_distance;
    float model_lod_bias;
    float model_lod_scale;
};

// The setting values the detail derivation reads (slider values, choice indexes).
struct GraphicsSettings {
    double roost_density;
    double model_texture_detail;
    double ground_texture_levels;
    int ground_texture_resolution;
    int ground_mipmaps;
    int compress_textures;
    int reflections;
    double ground_geometric_detail;
    double model_geometric_detail;
};

// The run's detail values.
extern RenderDetail game_render_detail;

// The detail values before the settings are applied.
void game_render_detail_defaults(RenderDetail* detail);
// Derives the settings-dependent detail values (shader-dependent ones come after OpenGL start).
void game_render_detail_derive(RenderDetail* detail, const GraphicsSettings* settings);

// The lower subsystems' settings records game_render_detail_publish fills. Each moment takes
// only what its readers need then: the models and textures keep their start-up values until
// the next start, the ground takes its texture detail again with every frame.
enum RenderDetailTarget {
    RENDER_DETAIL_TEXTURES = 1,      // texture_settings: debug level, texture detail, compression
    RENDER_DETAIL_MODELS = 2,        // model_settings: debug level, shaders, vertex arrays, reflections, LOD
    RENDER_DETAIL_TRACK_GROUND = 4,  // terrain_settings for a track load: texture detail, mipmaps, size, tolerance
    RENDER_DETAIL_FRAME_GROUND = 8,  // terrain_settings for a frame: ground texture detail, vertex arrays
};
// Copies detail into the records the RenderDetailTarget bits of targets name; the texture,
// model and terrain code read those records, never the race's.
void game_render_detail_publish(const RenderDetail* detail, unsigned targets);
