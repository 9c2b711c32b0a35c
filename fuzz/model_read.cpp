// Reads arbitrary bytes as a ".vx" file without OpenGL: a model comes back whole, with every
// index inside its part and every value finite, or not at all.
#include "engine/model.h"
#include "engine/stream.h"
#include "fuzz_helper.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static void check_part(const Model* p)
{
    if (p->vertex_count < 0 || p->triangle_count < 0 || p->bone_count < 0 || p->display_list)
        abort();
    for (int i = 0; i < p->triangle_count * 3; i++)
        if (p->triangles[i] < 0 || p->triangles[i] >= p->vertex_count)
            abort();
    int copies = p->bone_count > 0 ? 2 : 1;
    for (int i = 0; i < p->vertex_count * 3 * copies; i++)
        if (!std::isfinite(p->positions[i]) || !std::isfinite(p->normals[i]))
            abort();
    for (int i = 0; p->bone_count > 0 && i < p->vertex_count * 4; i++)
        if (p->bone_indices[i] < 0 || p->bone_indices[i] >= p->bone_count || !std::isfinite(p->weights[i]))
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream* stream = stream_open_memory(data, size);
    if (!stream)
        return 0;
    Model* model = model_parse(stream, "fuzz.vx");
    stream_close(stream);
    for (const Model* p = model; p; p = p->next_part)
        check_part(p);
    model_free(model);
    return 0;
}
