// "tileinfo" and "texturelist" reading: the input is read both ways.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/stream.h"
#include "terrain/terrain.h"

static void quiet(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/kestrel_fuzz_tileinfo_XXXXXX";
        path = std::string(mkdtemp(tmpl)) + "/tileinfo";
        tile_post = quiet;
    }
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    for (int legacy = 0; legacy < 2; legacy++) {
        t->method = 1 + legacy;
        Stream* s = stream_open(path.c_str(), "rb");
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
    free(t);
    return 0;
}
