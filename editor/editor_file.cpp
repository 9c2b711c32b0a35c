/*
 * Keeps the editor's height gradients in a line-based text file and writes the track as a POV-Ray
 * scene. Loading opens the file under the track folder and hands its lines one by one to the
 * parser; saving walks the same gradient list in the order the parser needs. The link between
 * lines is the editor's selected gradient: an "add_gradient" line creates one, and the "add_point"
 * lines after it append to whichever is selected. The export writes statues, billboards and ground
 * to one stream, turning file names into identifiers through a shared helper.
 */
#include "editor/editor_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "engine/stream.h"
#include "engine/model.h"
#include "race/billboard.h"
#include "race/statue.h"
#include "race/game.h"
#include "terrain/terrain.h"

// The rest of line after keyword when it starts with it followed by white space or the end.
static const char* after_keyword(const char* line, const char* keyword)
{
    size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0)
        return nullptr;
    // The character after the keyword decides, so "add_points 1 2 3" is not taken for "add_point".
    // The cast keeps a negative char out of isspace, where it would be undefined.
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
        // sscanf accepts "nan" and "inf" as floats, hence the separate test. It comes before the
        // gradient is created, so a rejected line leaves no half-filled entry behind.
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
        // Points and types are parallel arrays, entry k of one describing entry k of the other, so
        // they are emptied together before the file's own points arrive.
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

// Returns 1 only when the whole path fits. snprintf reports the length it wanted to write, so a
// result of size or more means the path was cut; without a track folder there is no path at all.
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

// Each gradient line comes directly before its own points, because the parser appends points to
// the selected gradient. A failed write clears ok but does not stop the loop.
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
    // The close is tested first so that it runs even when an earlier write has failed; with the
    // operands swapped, the short circuit would leave the stream open.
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
    // The slash itself is kept and later becomes '_', so "@dir/4x.png" gives "_4x", while "4x.png"
    // gets its '_' from the digit test. The dot is searched for only after this cut, so dots in
    // folder names do not count.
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
        // The identifier is written as a macro call, so the scene needs a POV-Ray macro of that
        // name for each billboard image.
        stream_printf(stream, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n", id, b->x, b->y, b->z);
    }
    stream_puts(stream, "}\n");
}

static void write_ground(Stream* stream)
{
    const Terrain* t = editor.terrain;
    stream_puts(stream, "#declare ground = height_field {\n\tpng \"terrain.png\"\n");
    // A POV-Ray height field fills the unit cube. Scaling z by -1 and moving it by 1 mirrors it
    // within that cube; only then is it stretched. With heights from 10 to 60, y is scaled by 50
    // and lifted by 10.
    stream_printf(stream, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", t->extent,
                  t->max_height - t->min_height, t->extent);
    stream_printf(stream, "\ttranslate <0,%f,0>\n}\n", t->min_height);
}

// One mesh2 declaration per distinct statue model (at its first statue), then the union of
// every statue with a model, placed by its orientation (written column by column) and
// position. Nothing without statues.
static void write_statues(Stream* stream)
{
    if (statue_count <= 0)
        return;
    for (int i = 0; i < statue_count; i++) {
        const Statue* st = &statues[i];
        if (!st->model || !st->model_name)
            continue;
        bool first = true;
        // Names are compared as pointers, so statues share one declaration only when they hold the
        // same string, not merely equal text.
        for (int j = 0; j < i && first; j++)
            first = !(statues[j].model && statues[j].model_name == st->model_name);
        if (!first)
            continue;
        char id[256];
        editor_pov_identifier(st->model_name, id, sizeof id);
        stream_printf(stream, "#declare %s = ", id);
        model_export_pov(st->model, stream);
    }
    stream_puts(stream, "#declare statues = union {\n");
    for (int i = 0; i < statue_count; i++) {
        const Statue* st = &statues[i];
        if (!st->model || !st->model_name)
            continue;
        char id[256];
        editor_pov_identifier(st->model_name, id, sizeof id);
        stream_printf(stream, "\tobject {\n\t\t%s\n", id);
        if (st->texture_name && *st->texture_name) {
            const char* file = st->texture_name[0] == '@' ? st->texture_name + 1 : st->texture_name;
            size_t n = strlen(file);
            // The match is case sensitive and needs at least one character before ".ppm"; every
            // other name is declared as png.
            const char* type = n >= 5 && strcmp(file + n - 4, ".ppm") == 0 ? "ppm" : "png";
            stream_printf(stream,
                          "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale <1,-1,1> }\n", type,
                          file);
        }
        // POV-Ray applies transformations in the order written, so the rotation has to precede the
        // translation, or the statue would swing around the origin.
        const float* m = st->rotation;
        stream_printf(stream, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", m[0], m[3], m[6], m[1], m[4], m[7],
                      m[2], m[5], m[8]);
        stream_printf(stream, "\t\ttranslate <%f,%f,%f>\n\t}\n", st->position[0], st->position[1],
                      st->position[2]);
    }
    stream_puts(stream, "}\n");
}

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
