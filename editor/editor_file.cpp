#include "editor/editor_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "engine/stream.h"
#include "race/billboard.h"
#include "race/game.h"
#include "terrain/terrain.h"

// The rest of line after keyword when it starts with it followed by white space or the end.
static const char* after_keyword(const char* line, const char* keyword)
{
    size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0)
        return nullptr;
    char c = line[n];
    if (c != '\0' && !isspace((unsigned char)c))
        return nullptr;
    return line + n;
}

int editor_parse_edinfo_line(const char* line)
{
    while (*line && isspace((unsigned char)*line))
        line++;
    if (const char* rest = after_keyword(line, "add_gradient")) {
        float v[4];
        if (sscanf(rest, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) != 4)
            return 0;
        for (float f : v)
            if (!std::isfinite(f))
                return 0;
        editor_new_gradient();
        EditorGradient* g = editor_gradient_selected();
        if (!g)
            return 0;
        g->x0 = v[0];
        g->z0 = v[1];
        g->x1 = v[2];
        g->z1 = v[3];
        dynarray_clear(&g->points);
        dynarray_clear(&g->types);
        return 1;
    }
    if (const char* rest = after_keyword(line, "add_point")) {
        int type;
        float d, h;
        if (sscanf(rest, "%d %f %f", &type, &d, &h) != 3 || !std::isfinite(d) || !std::isfinite(h))
            return 0;
        EditorGradient* g = editor_gradient_selected();
        if (!g)
            return 0;
        editor_gradient_add_point(g, d, h, type == 1);
        return 1;
    }
    return 0;
}

void editor_read_edinfo(Stream* stream)
{
    char line[1001];
    while (stream_gets(stream, line, sizeof line))
        editor_parse_edinfo_line(line);
}

static int track_path(char* out, size_t size, const char* name)
{
    if (!game_track_folder)
        return 0;
    return snprintf(out, size, "@%s/%s", game_track_folder, name) < (int)size;
}

void editor_load_edinfo()
{
    char path[1200];
    if (!track_path(path, sizeof path, "edinfo"))
        return;
    Stream* s = stream_open(path, "rb");
    if (!s)
        return;
    editor_read_edinfo(s);
    stream_close(s);
}

int editor_write_edinfo(Stream* stream)
{
    int ok = 1;
    for (int i = 0; i < editor.gradients.count; i++) {
        const EditorGradient* g = (const EditorGradient*)dynarray_at(&editor.gradients, i);
        ok &= stream_printf(stream, "add_gradient %f %f %f %f\n", g->x0, g->z0, g->x1, g->z1) > 0;
        for (int k = 0; k < g->points.count; k++) {
            const float* p = editor_gradient_point(g, k);
            ok &= stream_printf(stream, "add_point %d %f %f\n", (int)*editor_gradient_type(g, k), p[0], p[1]) > 0;
        }
    }
    return ok;
}

int editor_save_edinfo()
{
    char path[1200];
    Stream* s = track_path(path, sizeof path, "edinfo") ? stream_open(path, "wb") : nullptr;
    if (!s) {
        msg_post("Can't open 'edinfo'\n");
        return 0;
    }
    int ok = editor_write_edinfo(s);
    if (!stream_close_checked(s) || !ok)
        msg_post("Can't write 'edinfo'\n");
    return 0;
}

int editor_pov_identifier(const char* name, char* out, int size)
{
    if (size < 1)
        return 0;
    if (*name == '@')
        name++;
    if (const char* slash = strrchr(name, '/'))
        name = slash;
    const char* dot = strrchr(name, '.');
    size_t len = dot ? (size_t)(dot - name) : strlen(name);
    int n = 0;
    if (len > 0 && isdigit((unsigned char)name[0]) && n < size - 1)
        out[n++] = '_';
    for (size_t i = 0; i < len && n < size - 1; i++) {
        unsigned char c = (unsigned char)name[i];
        out[n++] = isalnum(c) ? (char)c : '_';
    }
    out[n] = '\0';
    return n;
}

static void write_billboards(Stream* stream)
{
    stream_puts(stream, "#declare billboards = union {\n");
    for (int i = 0; i < billboards.count; i++) {
        const Billboard* b = (const Billboard*)dynarray_at(&billboards, i);
        if (!b->texture_name || !*b->texture_name)
            continue;
        char id[256];
        editor_pov_identifier(b->texture_name, id, sizeof id);
        stream_printf(stream, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n", id, b->x, b->y, b->z);
    }
    stream_puts(stream, "}\n");
}

static void write_ground(Stream* stream)
{
    const Terrain* t = editor.terrain;
    stream_puts(stream, "#declare ground = height_field {\n\tpng \"terrain.png\"\n");
    stream_printf(stream, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", t->extent,
                  t->max_height - t->min_height, t->extent);
    stream_printf(stream, "\ttranslate <0,%f,0>\n}\n", t->min_height);
}

// Statue models as mesh2 declarations and the statues' union; the statue records carry no
// models yet, so there is nothing to write.
static void write_statues(Stream*) {}

void editor_write_pov(Stream* stream)
{
    write_statues(stream);
    write_billboards(stream);
    write_ground(stream);
}

void editor_export_pov()
{
    char path[1200];
    if (!track_path(path, sizeof path, "track.pov"))
        return;
    Stream* s = stream_open(path, "wb");
    if (!s)
        return;
    editor_write_pov(s);
    if (!stream_close_checked(s))
        msg_post("Can't write 'track.pov'\n");
}
