// Track loading. The order of the steps matters: the lighting comes before the terrain
// (ground shading reads the sun), the terrain before everything placed on the ground, the
// timing gates before the flaggers (they name checkpoints) and before the particle
// billboards, those before the track's own billboards and statues, so the editor only ever
// writes back the objects that came from its files.
#include "race/track.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <vector>
#include <string>
#include <algorithm>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/quil_log.h"
#include "race/billboard.h"
#include "race/flagger.h"
#include "race/game.h"
#include "race/game_lists.h"
#include "race/render_detail.h"
#include "race/lighting.h"
#include "race/statue.h"
#include "race/hud.h"
#include "race/race_front.h"
#include "race/timing.h"
#include "terrain/terrain.h"
#include "engine/widget.h"

unsigned char track_digest[20];
const char* track_display_name;
uint32_t track_map_texture;
int track_first_own_statue;

static void digest_file(Ripemd160* state, const char* folder, const char* suffix)
{
    char path[1100];
    if (snprintf(path, sizeof path, "@%s%s", folder, suffix) >= (int)sizeof path)
        return;
    Stream* s = stream_open(path, "rb");
    if (!s)
        return;
    // Only the first 64 MiB count: a real track file is far smaller, and an archive member
    // inflating to gigabytes must not hold up the load.
    unsigned char block[1024];
    int n;
    int64_t total = 0;
    while (total < track_digest_max_bytes && (n = stream_read(s, block, sizeof block)) > 0) {
        ripemd160_update(state, block, (size_t)n);
        total += n;
    }
    stream_close(s);
}

// The whole of a track file, or null when it does not open; *size gets its length.
static unsigned char* read_whole_file(const char* folder, const char* suffix, size_t* size)
{
    char path[1100];
    if (snprintf(path, sizeof path, "@%s%s", folder, suffix) >= (int)sizeof path)
        return nullptr;
    Stream* s = stream_open(path, "rb");
    if (!s)
        return nullptr;
    size_t used = 0, room = 1 << 16;
    unsigned char* bytes = (unsigned char*)mem_alloc(room);
    int n;
    while ((n = stream_read(s, bytes + used, (int)(room - used < (1u << 30) ? room - used : (1u << 30)))) > 0) {
        used += (size_t)n;
        if (used == room) {
            unsigned char* larger = (unsigned char*)mem_alloc(room * 2);
            memcpy(larger, bytes, used);
            free(bytes);
            bytes = larger;
            room *= 2;
        }
    }
    stream_close(s);
    *size = used;
    return bytes;
}

void track_digest_files(const char* folder, const char* const* suffixes, unsigned char out[20])
{
    Ripemd160 state;
    ripemd160_init(&state);
    for (int i = 0; suffixes[i]; i++)
        digest_file(&state, folder, suffixes[i]);
    ripemd160_final(&state);
    memcpy(out, state.digest, 20);
}

// The shape files the track's statues are made with, each once in the order of first use:
// the start gates' shape when "timing_gates" has start gates, then those of the "statues"
// items that the statue reader keeps. Read from the files alone, so a server that creates no
// statues digests what a client that loads them does.
static void course_shapes(const char* folder, std::vector<std::string>* shapes)
{
    auto add = [shapes](const char* name) {
        if (name && std::find(shapes->begin(), shapes->end(), name) == shapes->end())
            shapes->push_back(name);
    };
    char path[1100];
    snprintf(path, sizeof path, "@%s/timing_gates", folder);
    if (Stream* s = stream_open(path, "rb")) {
        GateFile* gates = (GateFile*)mem_alloc(sizeof(GateFile));
        gate_read(s, gates);
        stream_close(s);
        if (gates->start_count > 0)
            add(STATUE_START_GATE_SHAPE);
        free(gates);
    }
    snprintf(path, sizeof path, "@%s/statues", folder);
    Stream* s = stream_open(path, "rb");
    if (!s)
        return;
    for (int kept = 0; kept < STATUE_MAX;) {
        float v[4];
        char model[1024], texture[1024], shape[1024];
        if (stream_scanf(s, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], model, texture,
                         shape) != 7)
            break;
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3]))
            continue;
        const char* names[3] = {model, texture, shape};
        bool safe = true;
        for (const char* n : names)
            safe = safe && (strcmp(n, "null") == 0 || statue_name_safe(n));
        if (!safe)
            continue;
        kept++;
        if (strcmp(shape, "null") != 0)
            add(shape);
    }
    stream_close(s);
}

static void digest_shapes(Ripemd160* state, const char* folder)
{
    std::vector<std::string> shapes;
    course_shapes(folder, &shapes);
    for (const std::string& shape : shapes) {
        // The name comes from the track's files: looked up through the search folders only.
        char safe[1100];
        Stream* s = file_data_name(safe, sizeof safe, shape.c_str()) ? stream_open(safe, "rb") : nullptr;
        if (!s)
            continue;
        unsigned char block[1024];
        int n;
        while ((n = stream_read(s, block, sizeof block)) > 0)
            ripemd160_update(state, block, (size_t)n);
        stream_close(s);
    }
}

void track_course_digest(const char* folder, unsigned char out[20])
{
    static const char* const files[] = {"/terrain.hf", "/terrain.png", "/texturelist", "/tilemap", "/tileinfo",
                                        "/timing_gates", "/statues"};
    Ripemd160 state;
    ripemd160_init(&state);
    for (const char* f : files)
        digest_file(&state, folder, f);
    digest_shapes(&state, folder);
    ripemd160_final(&state);
    memcpy(out, state.digest, 20);
}

int track_terrain_method(int index)
{
    static const int methods[5] = {1, 2, 3, 2, 3};
    return index >= 0 && index < 5 ? methods[index] : 1;
}

static const char* find_display_name(const char* folder)
{
    for (int i = 0; i < game_track_count; i++)
        if (game_track_folders && strcmp(game_track_folders[i], folder) == 0)
            return game_track_names[i];
    return folder;
}

static void track_path(char* out, size_t size, const char* suffix)
{
    snprintf(out, size, "@%s%s", game_track_folder, suffix);
}

int track_load()
{
    const char* folder = game_track_folder;
    // A folder that does not fit a path would name another track's files.
    if (!folder || strlen(folder) > 1000) {
        msg_post("Can't load track: no track folder\n");
        game_track_folder = nullptr;
        return 0;
    }
    track_display_name = find_display_name(folder);
    Ripemd160 digest;
    ripemd160_init(&digest);

    dynarray_init(&billboards, sizeof(Billboard));
    dynarray_init(&billboard_scratch, sizeof(int32_t));
    dynarray_init(&flaggers, sizeof(Flagger));

    render_loading_screen("Loading track...");
    // The height file is inflated once: its bytes feed the digest and then the terrain.
    size_t hf_size = 0;
    unsigned char* hf = read_whole_file(folder, "/terrain.hf", &hf_size);
    if (hf)
        ripemd160_update(&digest, hf, hf_size);
    static const char* const terrain_files[] = {"/terrain.png", "/texturelist", "/tilemap", "/tileinfo"};
    for (const char* f : terrain_files)
        digest_file(&digest, folder, f);

    char base[1100], path[1100];
    snprintf(base, sizeof base, "@%s", folder);
    if (game_render_detail.debug_level > 0)
        quil_log("Loading '%s'\n", base);

    track_path(path, sizeof path, "/lighting");
    lighting_load(path);
    // The terrain composes and shades its ground from these; it never reads the race's records.
    game_render_detail_publish(&game_render_detail, RENDER_DETAIL_TRACK_GROUND);
    for (int k = 0; k < 3; k++) {
        terrain_settings.sun[k] = lighting.sun[k];
        terrain_settings.sun_colour[k] = lighting.sun_colour[k];
        terrain_settings.ambient[k] = lighting.ambient[k];
    }
    terrain_settings.dynamic_lighting = lighting.dynamic;

    int method = track_terrain_method((int)widget_setting_value("Terrain Rendering Method"));
    terrain_use_height_file(hf, hf_size);
    int loaded = terrain_load(terrain, base, method);
    terrain_use_height_file(nullptr, 0);
    free(hf);
    if (!loaded) {
        char text[1100];
        snprintf(text, sizeof text, "Can't load track '%.900s'\n", folder);
        msg_post(text);
        // Nothing of a track that failed may stay behind: the lighting's flares and the
        // empty arrays are freed at once, so no later reset or shutdown depends on them.
        track_free();
        game_track_folder = nullptr;
        track_display_name = nullptr;
        return 0;
    }
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after hf creation\n", texture_memory);

    digest_file(&digest, folder, "/timing_gates");
    track_path(path, sizeof path, "/timing_gates");
    gate_load(path);

    for (int i = 0; i < TRACK_PARTICLES; i++)
        billboard_create(0, 0, 0, 1, 1, nullptr);

    track_path(path, sizeof path, "/flaggers");
    flagger_load(path, gate_layout.checkpoint_count);
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after flagger creation\n", texture_memory);

    track_first_own_statue = statue_count;
    track_path(path, sizeof path, "/billboards");
    billboard_load(path);
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after billboard creation\n", texture_memory);

    digest_file(&digest, folder, "/statues");
    track_path(path, sizeof path, "/statues");
    statue_load(path);
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after statue creation\n", texture_memory);

    track_path(path, sizeof path, "/map.png");
    track_map_texture = texture_load(path);

    statue_grid_build();
    if (game_run.editor_enabled)
        race_front.editor_track_setup();

    digest_shapes(&digest, folder);
    ripemd160_final(&digest);
    memcpy(track_digest, digest.digest, 20);
    return 1;
}

void track_free()
{
    quil_log("Deallocating track\n");
    if (game_run.editor_enabled)
        race_front.editor_track_free();
    gate_free();
    statue_grid_free();
    statue_free_all();
    lighting_free_flares();
    billboard_free_all();
    flagger_free_all();
    terrain_free(terrain);
    track_map_texture = 0;
    track_first_own_statue = 0;
    quil_log("Finished deallocating track\n");
}
