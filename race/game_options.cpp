// The command line and the detail values it overrides.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/quil_log.h"
#include "race/game.h"
#include "terrain/span.h"

int game_match_option(OptionCursor* cursor, const char* name, const char** value_out)
{
    if (cursor->left <= 0 || cursor->options_ended)
        return 0;
    const char* argument = cursor->argument[0];
    if (!value_out) {
        if (strcmp(argument, name) != 0)
            return 0;
        cursor->left--;
        cursor->argument++;
        return 1;
    }
    if (strcmp(argument, "--") == 0) {
        cursor->options_ended = 1;
        cursor->left--;
        cursor->argument++;
        return 0;
    }
    size_t n = strlen(name);
    if (strncmp(argument, name, n) != 0)
        return 0;
    if (argument[n] == '=') {
        *value_out = argument + n + 1;
        cursor->left--;
        cursor->argument++;
        return 1;
    }
    if (argument[n] != 0)
        return 0;
    if (cursor->left >= 2) {
        *value_out = cursor->argument[1];
        cursor->left -= 2;
        cursor->argument += 2;
    } else {
        // The name is the last argument: no value.
        *value_out = nullptr;
        cursor->left--;
        cursor->argument++;
    }
    return 1;
}

void game_options_defaults(GameOptions* o)
{
    memset(o, 0, sizeof *o);
    o->show_paused = 1;
    o->show_hud = 1;
    o->width = 640;
    o->height = 480;
    o->depth = 16;
    o->chase_center[0] = 0.0f;
    o->chase_center[1] = 2.52f;
    o->chase_center[2] = 0.52f;
}

void game_render_detail_defaults(RenderDetail* d)
{
    memset(d, 0, sizeof *d);
    d->roost_frequency = 1000;
    d->ground_texture_size = 128;
    d->ground_mipmaps = 1;
    d->terrain_normal_shading = 1;
    d->texture_compression = 1;
    d->shader_use = 1;
    d->reflections = 1;
    d->terrain_detail = 0.02f;
    d->max_detail_distance = 70.0f;
    d->detail_fade_distance = 75.0f;
    d->model_lod_bias = 0.0f;
    d->model_lod_scale = 1.0f;
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

void game_render_detail_derive(RenderDetail* d, const GraphicsSettings* s)
{
    d->roost_frequency = (int)s->roost_density;
    d->texture_detail = (int)clampd(10.0 - s->model_texture_detail, 0, 10);
    d->ground_texture_detail = (int)clampd(10.0 - s->ground_texture_levels, 0, 10);
    int resolution = s->ground_texture_resolution;
    if (resolution < 0)
        resolution = 0;
    if (resolution > 20)
        resolution = 20;
    d->ground_texture_size = 32 << resolution;
    if (!s->ground_mipmaps)
        d->ground_mipmaps = 0;
    d->texture_compression = s->compress_textures;
    d->reflections = s->reflections;
    // The slider reaches 0; a zero divisor would make the ground tolerance infinite, so 0
    // counts as the coarsest finite detail (that of 1).
    double ground = s->ground_geometric_detail < 1.0 ? 1.0 : s->ground_geometric_detail;
    d->terrain_detail = (float)(0.125 / ground);
    double m = s->model_geometric_detail;
    d->model_lod_bias = (float)(50.0 - 50.0 * clampd((m - 10.0) * 0.05, 0, 1));
    double scale = clampd(100.0 - m, 0, 100) * 0.02;
    if (scale > 1.0)
        scale = scale * scale * scale;
    d->model_lod_scale = (float)scale;
}

// Reads a whole number; 0 when the text holds none.
static int read_int(const char* text, int* out)
{
    return text && sscanf(text, "%d", out) == 1;
}

// "inf" and "nan" read as numbers but would hang the frame pacing or poison the detail
// values, so they count as bad arguments.
static int read_float(const char* text, float* out)
{
    return text && sscanf(text, "%f", out) == 1 && std::isfinite(*out);
}

// The leading decimal number of the text, 0 when there is none.
static int leading_int(const char* text)
{
    return text ? atoi(text) : 0;
}

static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

int game_parse_command_line(int argc, char** argv, GameOptions* o, RenderDetail* d, FILE* err)
{
    OptionCursor cursor = {argc > 0 ? argc - 1 : 0, argv + 1, 0};
    while (cursor.left > 0) {
        OptionCursor* c = &cursor;
        const char* v = nullptr;
        int i = 0;
        float f = 0;
#define BAD(name)                                  \
    do {                                           \
        fputs("Bad arg for " name "\n", err);      \
        return 1;                                  \
    } while (0)
        if (game_match_option(c, "--fugly", nullptr))
            d->flat_shading = 1;
        else if (game_match_option(c, "--nosound", nullptr))
            o->no_sound = 1;
        else if (game_match_option(c, "--novertexarrays", nullptr))
            d->no_vertex_arrays = 1;
        else if (game_match_option(c, "--learn", nullptr))
            o->learn = 1;
        else if (game_match_option(c, "--nolearn", nullptr))
            o->learn = 0;
        else if (game_match_option(c, "--nommx", nullptr)) {
            if (span_mmx)
                quil_log("Ignoring MMX\n");
            span_mmx = 0;
            o->nommx = 1;
        } else if (game_match_option(c, "--debug", nullptr))
            d->debug_level = 1;
        else if (game_match_option(c, "--super-debug", nullptr))
            d->debug_level = 2;
        else if (game_match_option(c, "--practice", nullptr))
            d->practice = 1;
        else if (game_match_option(c, "--warp", nullptr))
            o->warp = 1;
        else if (game_match_option(c, "--texture-detail", &v)) {
            if (!read_int(v, &i))
                BAD("--texture-detail");
            d->texture_detail = d->ground_texture_detail = clampi(i, 0, 4);
        } else if (game_match_option(c, "--ground-texture-detail", &v)) {
            if (!read_int(v, &i))
                BAD("--ground-texture-detail");
            d->ground_texture_detail = clampi(i, 0, 4);
        } else if (game_match_option(c, "--roostfrequency", &v)) {
            if (!read_int(v, &i))
                BAD("--roostfrequency");
            d->roost_frequency = clampi(i, 0, 1000);
        } else if (game_match_option(c, "--erode", &v)) {
            if (!read_float(v, &f))
                BAD("--erode");
            d->rut_depth = clampf(f, 0, 100);
        } else if (game_match_option(c, "--detail", &v)) {
            if (!read_float(v, &f))
                BAD("--detail");
            d->terrain_detail = f;
        } else if (game_match_option(c, "--max-detail-distance", &v)) {
            if (!read_float(v, &f))
                BAD("--max-detail-distance");
            d->max_detail_distance = f;
            d->detail_fade_distance = f + 5.0f;
        } else if (game_match_option(c, "--lod-scale", &v)) {
            if (!read_float(v, &f))
                BAD("--lod-scale");
            d->model_lod_scale = clampf(f, 1e-6f, 1e6f);
        } else if (game_match_option(c, "--lod-bias", &v)) {
            if (!read_float(v, &f))
                BAD("--lod-bias");
            d->model_lod_bias = f;
        } else if (game_match_option(c, "--lock-fps", &v)) {
            if (!read_float(v, &f))
                BAD("--lock-fps");
            o->lock_fps = f;
        } else if (game_match_option(c, "--fake-lag", &v)) {
            if (!read_float(v, &f))
                BAD("--fake-lag");
            o->fake_lag = clampf(f * 0.001f, 0, 1);
        } else if (game_match_option(c, "--fake-loss", &v)) {
            if (!read_int(v, &i))
                BAD("--fake-loss");
            o->fake_loss = clampi(i, 0, 100);
        } else if (game_match_option(c, "--record-audio", &v)) {
            if (v)
                o->record_audio = v;
        } else if (game_match_option(c, "--record-video", nullptr))
            o->record_video = 1;
        else if (game_match_option(c, "--rotate-lineup", &v))
            o->rotate_lineup = leading_int(v);
        else if (game_match_option(c, "--editor", nullptr))
            o->editor = 1;
        else if (game_match_option(c, "--hidden-pause", nullptr))
            o->show_paused = 0;
        else if (game_match_option(c, "--hidden-hud", nullptr))
            o->show_hud = 0;
        else if (game_match_option(c, "--bikes", &v))
            fputs("--bikes doesn't do anything anymore\n", err);
        else if (game_match_option(c, "--width", &v)) {
            if (v) {
                o->width = leading_int(v);
                o->width_given = 1;
            }
        } else if (game_match_option(c, "--height", &v)) {
            if (v) {
                o->height = leading_int(v);
                o->height_given = 1;
            }
        } else if (game_match_option(c, "--depth", &v)) {
            if (v)
                o->depth = leading_int(v);
        } else if (game_match_option(c, "--draw-fps", &v)) {
            if (v)
                o->draw_fps = leading_int(v);
        } else if (game_match_option(c, "--draw-time", &v)) {
            if (v)
                o->draw_time = leading_int(v);
        } else if (game_match_option(c, "--draw-ping", &v)) {
            if (v)
                o->draw_ping = leading_int(v);
        } else if (game_match_option(c, "--draw-render-stats", &v)) {
            if (v)
                o->draw_render_stats = leading_int(v);
        } else if (game_match_option(c, "--accurate-skip", nullptr))
            o->accurate_skip = 1;
        else if (game_match_option(c, "--track", &v)) {
            if (v)
                o->track = v;
        } else if (game_match_option(c, "--connect", &v)) {
            if (v)
                o->connect = strncmp(v, "kestrel:", 8) == 0 ? v + 8 : v;
        } else if (game_match_option(c, "--password", &v)) {
            if (v)
                o->password = v;
        } else if (game_match_option(c, "--chase-center", &v)) {
            float x, y, z;
            if (!v || sscanf(v, "%f,%f,%f", &x, &y, &z) != 3 || !std::isfinite(x) || !std::isfinite(y) ||
                !std::isfinite(z))
                BAD("--chase-center");
            o->chase_center[0] = x;
            o->chase_center[1] = y;
            o->chase_center[2] = z;
        } else if (game_match_option(c, "--open-home", nullptr)) {
            o->open_home = 1;
            return 0;
        } else if (game_match_option(c, "--glfinish", nullptr))
            o->glfinish = 1;
        else if (game_match_option(c, "--print-orientation", nullptr))
            o->print_orientation = 1;
        else if (game_match_option(c, "--record-demo", nullptr))
            o->record_demo = 1;
        else if (game_match_option(c, "--quit-after", &v)) {
            if (!read_float(v, &f) || f < 0)
                BAD("--quit-after");
            o->quit_after = f;
        }
        else {
            // A "--" seen by a valued test may have taken the last argument.
            if (cursor.left <= 0)
                break;
            const char* file = cursor.argument[0];
            cursor.left--;
            cursor.argument++;
            if (file[0] == '-' && !cursor.options_ended) {
                fprintf(err, "bad option '%s'\n", file);
                return 1;
            }
            if (o->demo_file) {
                fputs("Too many files!\n", err);
                return 1;
            }
            o->demo_file = file;
        }
#undef BAD
    }
    return -1;
}
