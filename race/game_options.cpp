// The command line and the detail values it overrides.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/mathlib.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "platform/quil_log.h"
#include "race/game_options.h"
#include "race/render_detail.h"
#include "terrain/span.h"
#include "terrain/terrain.h"

// Turns the command line into GameOptions and RenderDetail values and hands the detail values to
// the texture, model and terrain settings. The parser tries the rows of a table in order against a
// cursor; a match consumes the name and its value, and the row's function stores the result. The
// defaults must be filled in first, since the rows change only what the user gave. Deriving detail
// from the graphics settings overwrites several of the same fields, so a command-line value lasts
// only if it is applied afterwards. The renderers' settings change only when the values are
// published.
int game_match_option(OptionCursor* cursor, const char* name, const char** value_out)
{
    if (cursor->left <= 0 || cursor->options_ended)
        return 0;
    const char* argument = cursor->argument[0];
    // A null value_out marks a flag, which must match in full and takes nothing after it.
    if (!value_out) {
        if (strcmp(argument, name) != 0)
            return 0;
        cursor->left--;
        cursor->argument++;
        return 1;
    }
    // The first valued row to see "--" consumes it yet reports no match. The rows after it then
    // refuse the next argument, which the parser treats as a file.
    if (strcmp(argument, "--") == 0) {
        cursor->options_ended = 1;
        cursor->left--;
        cursor->argument++;
        return 0;
    }
    size_t n = strlen(name);
    if (strncmp(argument, name, n) != 0)
        return 0;
    // The name matched as a prefix, so the next character decides: "--width=800" gives "800",
    // "--width=" gives an empty text rather than null, and "--widths" is refused below.
    if (argument[n] == '=') {
        *value_out = argument + n + 1;
        cursor->left--;
        cursor->argument++;
        return 1;
    }
    if (argument[n] != 0)
        return 0;
    // The next argument is taken whatever it looks like, so a negative number works: "--lod-bias
    // -5" gives "-5".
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
    // Zero switches off every option not set below and leaves the file and text pointers empty,
    // which the parser relies on when it checks for a second demo file.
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
    // Lies 5 beyond max_detail_distance, the same gap that the "--max-detail-distance" row keeps.
    d->detail_fade_distance = 75.0f;
    d->model_lod_bias = 0.0f;
    d->model_lod_scale = 1.0f;
}

void game_render_detail_derive(RenderDetail* d, const GraphicsSettings* s)
{
    d->roost_frequency = (int)s->roost_density;
    // The scale is turned round: a setting of 10 gives 0, and 7 gives 3.
    d->texture_detail = (int)math_clampd(10.0 - s->model_texture_detail, 0, 10);
    d->ground_texture_detail = (int)math_clampd(10.0 - s->ground_texture_levels, 0, 10);
    int resolution = s->ground_texture_resolution;
    // Both limits must hold before the shift: a negative count is undefined, and a large one would
    // overflow the int. A setting of 2 gives 128, and 20 gives 33554432, which still fits.
    if (resolution < 0)
        resolution = 0;
    if (resolution > 20)
        resolution = 20;
    d->ground_texture_size = 32 << resolution;
    // This can only switch mipmaps off; a value that is already 0 stays 0 even when the setting is
    // on.
    if (!s->ground_mipmaps)
        d->ground_mipmaps = 0;
    d->texture_compression = s->compress_textures;
    d->reflections = s->reflections;
    // The slider reaches 0; a zero divisor would make the ground tolerance infinite, so 0
    // counts as the coarsest finite detail (that of 1).
    double ground = s->ground_geometric_detail < 1.0 ? 1.0 : s->ground_geometric_detail;
    // A higher setting gives a smaller tolerance: 6.25 gives the default of 0.02, and 50 gives
    // 0.0025.
    d->terrain_detail = (float)(0.125 / ground);
    double m = s->model_geometric_detail;
    // The bias falls in a straight line from 50 at a setting of 10 or less to 0 at 30 or more; a
    // setting of 20 gives 25.
    d->model_lod_bias = (float)(50.0 - 50.0 * math_clampd((m - 10.0) * 0.05, 0, 1));
    // The scale is 1 at a setting of 50 and shrinks to 0 at 100. Below 50 it is cubed, so it grows
    // steeply without a jump at 1: a setting of 25 gives 1.5 and then 3.375, and 0 gives 8.
    double scale = math_clampd(100.0 - m, 0, 100) * 0.02;
    if (scale > 1.0)
        scale = scale * scale * scale;
    d->model_lod_scale = (float)scale;
}

void game_render_detail_publish(const RenderDetail* d, unsigned targets)
{
    // The targets are bits, so one call can serve several renderers, and the groups not named keep
    // their present values.
    if (targets & RENDER_DETAIL_TEXTURES) {
        texture_settings.debug_level = d->debug_level;
        texture_settings.texture_detail = d->texture_detail;
        texture_settings.texture_compression = d->texture_compression;
    }
    if (targets & RENDER_DETAIL_MODELS) {
        model_settings.debug_level = d->debug_level;
        model_settings.shader_use = d->shader_use;
        model_settings.no_vertex_arrays = d->no_vertex_arrays;
        model_settings.reflections = d->reflections;
        model_settings.lod_bias = d->model_lod_bias;
        model_settings.lod_scale = d->model_lod_scale;
    }
    // Both ground targets need this value, so either bit writes it; the rest is split between the
    // two blocks below.
    if (targets & (RENDER_DETAIL_TRACK_GROUND | RENDER_DETAIL_FRAME_GROUND))
        terrain_settings.ground_texture_detail = d->ground_texture_detail;
    if (targets & RENDER_DETAIL_TRACK_GROUND) {
        terrain_settings.ground_mipmaps = d->ground_mipmaps;
        terrain_settings.ground_texture_size = d->ground_texture_size;
        terrain_settings.lod_tolerance = d->terrain_detail;
        terrain_settings.normal_shading = d->terrain_normal_shading;
        terrain_settings.debug_level = d->debug_level;
    }
    if (targets & RENDER_DETAIL_FRAME_GROUND)
        terrain_settings.no_vertex_arrays = d->no_vertex_arrays;
}

// Reads a whole number; 0 when the text holds none.
static int read_int(const char* text, int* out)
{
    // Text after the number is ignored, so "12abc" reads as 12. A missing value is refused here,
    // which makes an option without its argument a bad one.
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

// One command-line option: its name, whether it takes a value, and what it does with the
// value (none for a flag, or when a valued option is the last argument). apply returns
// OPTION_OK, OPTION_BAD ("Bad arg for" the name, status 1) or OPTION_STOP (parsing ends
// with status 0).
static const int OPTION_OK = 0, OPTION_BAD = 1, OPTION_STOP = 2;
struct OptionRow {
    const char* name;
    int takes_value;
    // The rows use lambdas without captures, which convert to this plain function pointer. In
    // "field = 1, OPTION_OK" the comma operator stores the value first and then returns the
    // status.
    int (*apply)(const char* v, GameOptions* o, RenderDetail* d, FILE* err);
};

// Rows in the order they are tried; a name matches exactly, a valued one also as "name=value".
static const OptionRow option_rows[] = {
    {"--fugly", 0, [](const char*, GameOptions*, RenderDetail* d, FILE*) { return d->flat_shading = 1, OPTION_OK; }},
    {"--nosound", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->no_sound = 1, OPTION_OK; }},
    {"--novertexarrays", 0,
     [](const char*, GameOptions*, RenderDetail* d, FILE*) { return d->no_vertex_arrays = 1, OPTION_OK; }},
    {"--learn", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->learn = 1, OPTION_OK; }},
    {"--nolearn", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->learn = 0, OPTION_OK; }},
    {"--nommx", 0,
     [](const char*, GameOptions* o, RenderDetail*, FILE*) {
         // Logged only while MMX is still on, so repeating the option does not repeat the message.
         if (span_mmx)
             quil_log("Ignoring MMX\n");
         span_mmx = 0;
         return o->nommx = 1, OPTION_OK;
     }},
    {"--debug", 0, [](const char*, GameOptions*, RenderDetail* d, FILE*) { return d->debug_level = 1, OPTION_OK; }},
    {"--super-debug", 0,
     [](const char*, GameOptions*, RenderDetail* d, FILE*) { return d->debug_level = 2, OPTION_OK; }},
    {"--practice", 0, [](const char*, GameOptions*, RenderDetail* d, FILE*) { return d->practice = 1, OPTION_OK; }},
    {"--warp", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->warp = 1, OPTION_OK; }},
    {"--texture-detail", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         int i;
         if (!read_int(v, &i))
             return OPTION_BAD;
         // Sets both details, so order matters: a later "--ground-texture-detail" refines the
         // ground alone, while an earlier one is overwritten here.
         d->texture_detail = d->ground_texture_detail = math_clampi(i, 0, 4);
         return OPTION_OK;
     }},
    {"--ground-texture-detail", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         int i;
         return read_int(v, &i) ? (d->ground_texture_detail = math_clampi(i, 0, 4), OPTION_OK) : OPTION_BAD;
     }},
    {"--roostfrequency", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         int i;
         return read_int(v, &i) ? (d->roost_frequency = math_clampi(i, 0, 1000), OPTION_OK) : OPTION_BAD;
     }},
    {"--erode", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         float f;
         return read_float(v, &f) ? (d->rut_depth = math_clampf(f, 0, 100), OPTION_OK) : OPTION_BAD;
     }},
    {"--detail", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         float f;
         return read_float(v, &f) ? (d->terrain_detail = f, OPTION_OK) : OPTION_BAD;
     }},
    {"--max-detail-distance", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         float f;
         if (!read_float(v, &f))
             return OPTION_BAD;
         d->max_detail_distance = f;
         // The fade distance moves along with it: 100 gives 105.
         d->detail_fade_distance = f + 5.0f;
         return OPTION_OK;
     }},
    {"--lod-scale", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         float f;
         // The lower limit keeps the scale above zero.
         return read_float(v, &f) ? (d->model_lod_scale = math_clampf(f, 1e-6f, 1e6f), OPTION_OK) : OPTION_BAD;
     }},
    {"--lod-bias", 1,
     [](const char* v, GameOptions*, RenderDetail* d, FILE*) {
         float f;
         return read_float(v, &f) ? (d->model_lod_bias = f, OPTION_OK) : OPTION_BAD;
     }},
    {"--lock-fps", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         float f;
         // Zero or a negative rate is accepted and leaves the pacing unlocked, since
         // game_frame_advance locks only above 0.
         return read_float(v, &f) ? (o->lock_fps = f, OPTION_OK) : OPTION_BAD;
     }},
    {"--fake-lag", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         float f;
         // Given in milliseconds and kept in seconds, at most one: 250 becomes 0.25.
         return read_float(v, &f) ? (o->fake_lag = math_clampf(f * 0.001f, 0, 1), OPTION_OK) : OPTION_BAD;
     }},
    {"--fake-loss", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         int i;
         return read_int(v, &i) ? (o->fake_loss = math_clampi(i, 0, 100), OPTION_OK) : OPTION_BAD;
     }},
    {"--record-audio", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         // The option keeps a pointer into the argument list, not a copy, so argv must outlive the
         // options.
         if (v)
             o->record_audio = v;
         return OPTION_OK;
     }},
    {"--record-video", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->record_video = 1, OPTION_OK; }},
    {"--rotate-lineup", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) { return o->rotate_lineup = leading_int(v), OPTION_OK; }},
    {"--editor", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->editor = 1, OPTION_OK; }},
    {"--hidden-pause", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->show_paused = 0, OPTION_OK; }},
    {"--hidden-hud", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->show_hud = 0, OPTION_OK; }},
    {"--bikes", 1,
     [](const char*, GameOptions*, RenderDetail*, FILE* err) {
         // The row still takes a value; otherwise the number in "--bikes 5" would be read as the
         // demo file.
         fputs("--bikes doesn't do anything anymore\n", err);
         return OPTION_OK;
     }},
    {"--width", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         // A missing value is ignored rather than reported. The separate mark lets a width from
         // the command line be told from the default, even when the two are equal.
         if (v) {
             o->width = leading_int(v);
             o->width_given = 1;
         }
         return OPTION_OK;
     }},
    {"--height", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v) {
             o->height = leading_int(v);
             o->height_given = 1;
         }
         return OPTION_OK;
     }},
    {"--depth", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->depth = leading_int(v);
         return OPTION_OK;
     }},
    {"--draw-fps", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->draw_fps = leading_int(v);
         return OPTION_OK;
     }},
    {"--draw-time", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->draw_time = leading_int(v);
         return OPTION_OK;
     }},
    {"--draw-ping", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->draw_ping = leading_int(v);
         return OPTION_OK;
     }},
    {"--draw-render-stats", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->draw_render_stats = leading_int(v);
         return OPTION_OK;
     }},
    {"--accurate-skip", 0,
     [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->accurate_skip = 1, OPTION_OK; }},
    {"--track", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->track = v;
         return OPTION_OK;
     }},
    {"--connect", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         // The prefix is optional: "kestrel:host" and "host" both store "host". The result points
         // into the argument itself.
         if (v)
             o->connect = strncmp(v, "kestrel:", 8) == 0 ? v + 8 : v;
         return OPTION_OK;
     }},
    {"--password", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         if (v)
             o->password = v;
         return OPTION_OK;
     }},
    {"--chase-center", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         float x, y, z;
         // Reads into locals first, so a malformed or non-finite triple leaves the stored centre
         // untouched.
         if (!v || sscanf(v, "%f,%f,%f", &x, &y, &z) != 3 || !std::isfinite(x) || !std::isfinite(y) ||
             !std::isfinite(z))
             return OPTION_BAD;
         o->chase_center[0] = x;
         o->chase_center[1] = y;
         o->chase_center[2] = z;
         return OPTION_OK;
     }},
    {"--open-home", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->open_home = 1, OPTION_STOP; }},
    {"--glfinish", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->glfinish = 1, OPTION_OK; }},
    {"--print-orientation", 0,
     [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->print_orientation = 1, OPTION_OK; }},
    {"--record-demo", 0, [](const char*, GameOptions* o, RenderDetail*, FILE*) { return o->record_demo = 1, OPTION_OK; }},
    {"--quit-after", 1,
     [](const char* v, GameOptions* o, RenderDetail*, FILE*) {
         float f;
         // A negative time is a bad argument, while 0 is accepted and means no limit, as
         // game_run_frame acts only above 0.
         return read_float(v, &f) && f >= 0 ? (o->quit_after = f, OPTION_OK) : OPTION_BAD;
     }},
};

int game_parse_command_line(int argc, char** argv, GameOptions* o, RenderDetail* d, FILE* err)
{
    // Skips the program name; an empty argument list gives a count of 0, so argv is not read.
    OptionCursor cursor = {argc > 0 ? argc - 1 : 0, argv + 1, 0};
    while (cursor.left > 0) {
        const OptionRow* matched = nullptr;
        // Reset for each argument so that a flag does not receive the value of an earlier option.
        const char* v = nullptr;
        for (const OptionRow& row : option_rows)
            if (game_match_option(&cursor, row.name, row.takes_value ? &v : nullptr)) {
                matched = &row;
                break;
            }
        if (matched) {
            int result = matched->apply(v, o, d, err);
            if (result == OPTION_BAD) {
                fprintf(err, "Bad arg for %s\n", matched->name);
                return 1;
            }
            // Ends at once with status 0; the arguments after this option are not read or checked.
            if (result == OPTION_STOP)
                return 0;
            continue;
        }
        // A "--" seen by a valued test may have taken the last argument.
        if (cursor.left <= 0)
            break;
        const char* file = cursor.argument[0];
        cursor.left--;
        cursor.argument++;
        // After "--" a leading dash no longer matters, so "-- -run" takes "-run" as the file.
        // Before it, even a lone "-" is a bad option.
        if (file[0] == '-' && !cursor.options_ended) {
            fprintf(err, "bad option '%s'\n", file);
            return 1;
        }
        // Only one demo file is allowed, and the pointer itself serves as the mark that one was
        // given.
        if (o->demo_file) {
            fputs("Too many files!\n", err);
            return 1;
        }
        o->demo_file = file;
    }
    // Tells the caller to carry on; 0 and 1 are exit statuses.
    return -1;
}
