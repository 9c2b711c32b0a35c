// "terrain.hf" and what it pulls in: the input becomes the height field file of a
// track folder whose other files are valid (handed over in memory, as the track load
// does), and the whole terrain is loaded and freed.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "terrain/terrain.h"

static std::string folder;

static void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

static void make_folder()
{
    char tmpl[] = "/tmp/kestrel_fuzz_hf_XXXXXX";
    folder = mkdtemp(tmpl);
    // Level 7 companions; inputs of another level fail at the shading size, which
    // still runs the header and sample reading in full.
    write_file(folder + "/shading.ppm", "P6\n257 257\n255\n" + std::string(257 * 257 * 3, 'x'));
    write_file(folder + "/tileinfo", "friction 1 2\naddtile\n");
    write_file(folder + "/tilemap", std::string(128 * 128, '\3'));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (folder.empty())
        make_folder();
    // Read from memory, as the track load hands over the bytes it digested.
    terrain_use_height_file(data, size);
    Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
    if (terrain_load(t, folder.c_str(), 1)) {
        terrain_height_at(t, 10.0f, 20.0f);
        terrain_free(t);
    }
    terrain_use_height_file(nullptr, 0);
    free(t);
    return 0;
}
