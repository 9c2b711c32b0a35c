// Reads arbitrary bytes as a track's "billboards" file over a small flat ground, writes
// the result back and reads that again: every billboard with a name comes back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_helper.h"
#include "race/billboard.h"
#include "terrain/terrain.h"

static float flat_heights[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    if (!ready) {
        ready = true;
        terrain->heights = flat_heights;
        terrain->size = 3;
        terrain->spacing = 10;
        terrain->inv_spacing = 0.1f;
    }
    const std::string path = "/fuzz/billboards", saved = "/fuzz/saved";
    fuzz_file(path, data, size);
    fuzz_file(saved, "");
    billboard_free_all();
    billboard_create(0, 0, 0, 1, 1, nullptr); // a particle's billboard, never written
    billboard_load(path.c_str());
    int named = 0;
    for (int i = billboard_first_own; i < billboards.count; i++) {
        const Billboard* b = (const Billboard*)dynarray_at(&billboards, i);
        named += b->texture_name && *b->texture_name;
    }
    if (billboard_scratch.count != 2 * billboards.count)
        abort();
    if (!billboard_save_to(saved.c_str()))
        abort();
    billboard_free_all();
    if (billboard_load(saved.c_str()) != named)
        abort();
    return 0;
}
