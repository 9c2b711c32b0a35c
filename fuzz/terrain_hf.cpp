// "terrain.hf" and what it pulls in: the input becomes the height field file of a track
// folder whose other files are valid (all memory files), and the whole terrain is loaded
// and freed. The field is kept small: a header asking for a level above 7 is read as level
// 7, so that no input spends its time on a field of millions of samples.
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_helper.h"
#include "terrain/terrain.h"

static const std::string folder = "/fuzz/hf";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    if (!ready) {
        ready = true;
        // No ground textures: without GL they are built only to be thrown away.
        terrain_settings.ground_texture_size = 0;
        // Level 7 companions; inputs of another level fail at the shading size, which
        // still runs the header and sample reading in full.
        fuzz_file(folder + "/shading.ppm", "P6\n257 257\n255\n" + std::string(257 * 257 * 3, 'x'));
        fuzz_file(folder + "/tileinfo", "friction 1 2\naddtile\n");
        fuzz_file(folder + "/tilemap", std::string(128 * 128, '\3'));
    }
    std::string hf((const char*)data, size);
    size_t at = 0;
    while (at < hf.size() && isspace((unsigned char)hf[at]))
        at++;
    if (at + 1 < hf.size() && hf[at] >= '8' && hf[at] <= '9' && !isdigit((unsigned char)hf[at + 1]))
        hf[at] = '7';
    else if (at + 2 < hf.size() && hf[at] == '1' && hf[at + 1] >= '0' && hf[at + 1] <= '1' &&
             !isdigit((unsigned char)hf[at + 2]))
        hf.replace(at, 2, "7");
    fuzz_file(folder + "/terrain.hf", hf);
    // One record for the run (the load clears it): a fresh one per input costs more than
    // the reading itself.
    static Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    if (terrain_load(t, folder.c_str(), 1)) {
        terrain_height_at(t, 10.0f, 20.0f);
        terrain_free(t);
    }
    return 0;
}
