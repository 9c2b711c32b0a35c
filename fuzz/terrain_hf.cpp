// "terrain.hf" and what it pulls in: the input becomes the height field file of a track
// folder whose other files are valid (all memory files), and the terrain's files are read,
// its level-of-detail errors computed and the record freed. The field is kept small: the
// reader is asked for any level from 0, and a header asking for a level above 3 that the
// reader accepts is read as level 3 (17 x 17 samples), so that no input spends its time on tens of thousands of
// samples. The level-7 minimum of a track is the same code with a larger size.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/stream.h"
#include "fuzz_helper.h"
#include "terrain/terrain.h"

static const std::string folder = "/fuzz/hf";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    if (!ready) {
        ready = true;
        // Level 3 companions; inputs of another level fail at the shading size, which
        // still runs the header and sample reading in full.
        fuzz_file(folder + "/shading.ppm", "P6\n17 17\n255\n" + std::string(17 * 17 * 3, 'x'));
        fuzz_file(folder + "/tileinfo", "friction 1 2\naddtile\n");
        fuzz_file(folder + "/tilemap", std::string(8 * 8, '\3'));
    }
    // The level as the reader's own scanf reads it (signs, leading zeros, wrapping past the
    // int range): a level of 4..11 becomes "3"; the rest stays, to be refused.
    std::string hf((const char*)data, size);
    if (Stream* s = stream_open_memory(data, size)) {
        auto at = [s] { return (size_t)(s->position - (s->lookahead >= 0 ? 1 : 0)); };
        int level = 0;
        stream_scanf(s, " ");
        size_t start = at();
        if (stream_scanf(s, "%d", &level) == 1 && level >= 4 && level <= 11)
            hf.replace(start, at() - start, "3");
        stream_close(s);
    }
    fuzz_file(folder + "/terrain.hf", hf);
    // One record for the run (the load clears it): a fresh one per input costs more than
    // the reading itself.
    static Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    if (terrain_read_files(t, folder.c_str(), 0)) {
        terrain_height_at(t, 10.0f, 20.0f);
        terrain_free(t);
    }
    return 0;
}
