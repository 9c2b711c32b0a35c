// Reads arbitrary bytes as an "edinfo" file, line by line as the editor does: every
// gradient keeps finite ends and profile points, and writing them back then reading the
// text again gives the same gradients.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/editor_file.h"
#include "terrain/terrain.h"

static void parse_lines(const char* data, size_t size)
{
    // Lines of up to 1000 characters; a longer one comes in pieces, as stream_gets gives them.
    std::string line;
    for (size_t i = 0; i < size; i++) {
        line += data[i];
        if (data[i] == '\n' || line.size() == 1000) {
            editor_parse_edinfo_line(line.c_str());
            line.clear();
        }
    }
    if (!line.empty())
        editor_parse_edinfo_line(line.c_str());
}

static std::string gradients_text()
{
    std::string out;
    char buffer[256];
    for (int i = 0; i < editor.gradients.count; i++) {
        const EditorGradient* g = (const EditorGradient*)dynarray_at(&editor.gradients, i);
        snprintf(buffer, sizeof buffer, "add_gradient %f %f %f %f\n", g->x0, g->z0, g->x1, g->z1);
        out += buffer;
        for (int k = 0; k < g->points.count; k++) {
            const float* p = editor_gradient_point(g, k);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
                abort();
            snprintf(buffer, sizeof buffer, "add_point %d %f %f\n", (int)*editor_gradient_type(g, k), p[0], p[1]);
            out += buffer;
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Terrain* field = nullptr;
    static float heights[9];
    static unsigned char shading[27];
    if (!field) {
        field = (Terrain*)calloc(1, sizeof(Terrain));
        field->heights = heights;
        field->shading = shading;
        field->size = 3;
        field->spacing = 2;
        field->inv_spacing = 0.5f;
        field->extent = 4;
        widget_view.width = widget_view.height = 64;
    }
    editor_init(nullptr, field);
    parse_lines((const char*)data, size);
    std::string first = gradients_text();
    editor_init(nullptr, field);
    parse_lines(first.data(), first.size());
    if (gradients_text() != first)
        abort();
    editor_free();
    return 0;
}
