// Reads arbitrary bytes as a ".shp" file: a shape comes back whole or not at all.
#include "engine/stream.h"
#include "fuzz_helper.h"
#include "riders/shape.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream* stream = stream_open_memory(data, size);
    if (!stream)
        return 0;
    Shape* shape = shape_read(stream, "fuzz.shp");
    stream_close(stream);
    if (shape) {
        if (shape->count < 0 || shape->count > SHAPE_MAX_SPHERES || !std::isfinite(shape->radius))
            abort();
        for (int i = 0; i < shape->count; i++)
            if (!std::isfinite(shape->spheres[i].x) || !std::isfinite(shape->spheres[i].damping))
                abort();
        shape_free(shape);
    }
    return 0;
}
