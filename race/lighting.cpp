#include "race/lighting.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/stream.h"
#include "engine/texture.h"

const Lighting lighting_defaults = {
    {1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}, 0.25f, 5000.0f, 0,
};
Lighting lighting = lighting_defaults;
uint32_t lighting_sky[LIGHTING_SKY_FACES];
uint32_t lighting_environment;
float lighting_fog_density;
float lighting_fog_colour[4] = {1, 1, 1, 1};
DynArray lighting_flares;

static const char* const sky_keywords[LIGHTING_SKY_FACES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
static const char* const sky_defaults[LIGHTING_SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm",
                                                             "@sky-w.ppm", "@sky-u.ppm"};

void lighting_copy_defaults() { lighting = lighting_defaults; }

void lighting_free_flares() { dynarray_free(&lighting_flares); }

static void flare_start(LensFlare* flare)
{
    memset(flare, 0, sizeof *flare);
    for (int i = 0; i < LIGHTING_FLARE_ELEMENTS; i++) {
        flare->colour[i][0] = flare->colour[i][1] = flare->colour[i][2] = 1;
        flare->size[i] = 1;
    }
    flare->kind = FLARE_DIRECTIONAL;
}

// Scans up to n floats of format from text and stores the leading ones that are finite:
// the C scanner accepts "nan" and "inf", which no light or plane can use, so a
// non-finite value ends the scan as a mismatch would. Returns the count stored.
static int scan_floats(const char* text, const char* format, float* out, int n)
{
    float v[4] = {0, 0, 0, 0};
    int got = sscanf(text, format, &v[0], &v[1], &v[2], &v[3]);
    int stored = 0;
    while (stored < got && stored < n && std::isfinite(v[stored])) {
        out[stored] = v[stored];
        stored++;
    }
    return stored;
}

static void scan_vector(const char* argument, float out[3])
{
    scan_floats(argument, " [ %f %f %f ] ", out, 3);
}

static void add_flare_element(LensFlare* flare, const char* argument)
{
    if (flare->element_count >= LIGHTING_FLARE_ELEMENTS)
        return;
    float a, b, r, g, bl, size;
    char name[1024];
    if (sscanf(argument, " [ %f %f ] [ %f %f %f ] %f %1023s", &a, &b, &r, &g, &bl, &size, name) != 7)
        return;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(r) || !std::isfinite(g) ||
        !std::isfinite(bl) || !std::isfinite(size))
        return;
    int k = flare->element_count;
    flare->placement[k][0] = a;
    flare->placement[k][1] = b;
    flare->colour[k][0] = r;
    flare->colour[k][1] = g;
    flare->colour[k][2] = bl;
    flare->size[k] = size;
    flare->texture[k] = texture_load_data(name);
    flare->element_count = k + 1;
}

// One line without its line feed: 1 to go on, 0 after an unknown keyword.
static int read_line(char* line, LensFlare* flare)
{
    char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p)
        return 1;
    char* keyword = p;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (*p) {
        *p++ = 0;
        while (*p == ' ' || *p == '\t')
            p++;
    }
    const char* argument = p;

    if (!strcmp(keyword, "sun_vector"))
        scan_vector(argument, lighting.sun);
    else if (!strcmp(keyword, "sun_color"))
        scan_vector(argument, lighting.sun_colour);
    else if (!strcmp(keyword, "ambient"))
        scan_vector(argument, lighting.ambient);
    else if (!strcmp(keyword, "global_ambient"))
        scan_vector(argument, lighting.global_ambient);
    else if (!strcmp(keyword, "sky_env"))
        lighting_environment = texture_load_data(argument);
    else if (!strcmp(keyword, "flare_element"))
        add_flare_element(flare, argument);
    else if (!strcmp(keyword, "flare_point") || !strcmp(keyword, "flare_vector")) {
        scan_vector(argument, flare->position);
        flare->kind = !strcmp(keyword, "flare_point") ? FLARE_POINT : FLARE_DIRECTIONAL;
        dynarray_append(&lighting_flares, flare); // a flare that does not fit is left out
        flare_start(flare);
    } else if (!strcmp(keyword, "fog")) {
        float v[4];
        if (scan_floats(argument, " [ %f %f %f ] %f ", v, 4) == 4) {
            lighting_fog_colour[0] = v[0];
            lighting_fog_colour[1] = v[1];
            lighting_fog_colour[2] = v[2];
            lighting_fog_density = v[3];
        }
    } else if (!strcmp(keyword, "dynamic_lighting"))
        lighting.dynamic = strtol(argument, nullptr, 10) > 0;
    else if (!strcmp(keyword, "near_plane"))
        scan_floats(argument, "%f", &lighting.near_plane, 1);
    else if (!strcmp(keyword, "far_plane"))
        scan_floats(argument, "%f", &lighting.far_plane, 1);
    else {
        for (int i = 0; i < LIGHTING_SKY_FACES; i++)
            if (!strcmp(keyword, sky_keywords[i])) {
                lighting_sky[i] = texture_load_data(argument);
                return 1;
            }
        char text[1100];
        snprintf(text, sizeof text, "Error reading lighting: Unknown identifier '%.950s'\n", keyword);
        msg_post(text);
        return 0;
    }
    return 1;
}

// Every line up to the end or an unknown keyword.
static void lighting_read(Stream* stream)
{
    LensFlare flare;
    flare_start(&flare);
    char line[1024];
    while (stream_gets(stream, line, sizeof line)) {
        // A real file is a few hundred bytes: an endless one is cut at a MiB.
        if (stream->position > (1 << 20)) {
            msg_post("Error reading lighting: longer than 1 MiB, the rest is ignored\n");
            break;
        }
        char* end = strchr(line, '\n');
        if (end)
            *end = 0;
        if (!read_line(line, &flare))
            break;
    }
    // A flare without its closing flare_point or flare_vector is dropped.
}

// The clamps of the planes and the unit sun that end a load.
static void lighting_finish()
{
    const float near_min = 0.0009765625f, near_max = 0.875f, far_max = 1048576.0f;
    if (lighting.near_plane < near_min)
        lighting.near_plane = near_min;
    if (lighting.near_plane > near_max)
        lighting.near_plane = near_max;
    if (lighting.far_plane < lighting.near_plane)
        lighting.far_plane = lighting.near_plane;
    else if (lighting.far_plane > far_max)
        lighting.far_plane = far_max;

    // In double, so that components up to the float limit do not overflow the sum. A sun
    // of length 0 has no direction: the default direction is kept instead of NaNs.
    double x = lighting.sun[0], y = lighting.sun[1], z = lighting.sun[2];
    double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0)) {
        x = lighting_defaults.sun[0];
        y = lighting_defaults.sun[1];
        z = lighting_defaults.sun[2];
        length = std::sqrt(x * x + y * y + z * z);
    }
    lighting.sun[0] = (float)(x / length);
    lighting.sun[1] = (float)(y / length);
    lighting.sun[2] = (float)(z / length);
}

void lighting_load(const char* path)
{
    lighting = lighting_defaults;
    dynarray_free(&lighting_flares);
    dynarray_init(&lighting_flares, sizeof(LensFlare));
    memset(lighting_sky, 0, sizeof lighting_sky);
    lighting_environment = 0;
    lighting_fog_density = 0;

    Stream* stream = stream_open(path, "rb");
    if (!stream)
        return;
    lighting_read(stream);
    lighting_finish();
    stream_close(stream);

    for (int i = 0; i < LIGHTING_SKY_FACES; i++)
        if (!lighting_sky[i])
            lighting_sky[i] = texture_load(sky_defaults[i]);
    if (!lighting_environment)
        lighting_environment = texture_load("@sky-env.ppm");

    // Without a current context these calls do nothing; the world drawing only turns fog on.
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, lighting_fog_density);
    glFogfv(GL_FOG_COLOR, lighting_fog_colour);
}
