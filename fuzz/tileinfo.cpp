// "tileinfo" and "texturelist" reading: the input is read both ways.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/stream.h"
#include "fuzz_helper.h"
#include "terrain/terrain.h"

static void quiet(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tile_post = quiet;
    // One record for the run: a fresh one per input costs more than the reading itself.
    static Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    for (int legacy = 0; legacy < 2; legacy++) {
        t->method = 1 + legacy;
        Stream* s = stream_open_memory(data, size);
        if (!s)
            break;
        if (legacy)
            tile_read_texturelist(t, s);
        else
            tile_read_tileinfo(t, s);
        stream_close(s);
        if (t->tile_count < 0 || t->tile_count > tile_max_types)
            abort();
    }
    return 0;
}
