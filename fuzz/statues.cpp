// Reads arbitrary bytes as a track's "statues" file over a small flat ground, builds the
// grid, writes the own statues back and reads that again: the same count comes back and
// every grid list stays sorted.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mem.h"
#include "fuzz_helper.h"
#include "race/statue.h"
#include "terrain/terrain.h"

static float flat_heights[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/fuzz/statues", saved = "/fuzz/saved";
    static bool ready;
    if (!ready) {
        ready = true;
        terrain->heights = flat_heights;
        terrain->size = 3;
        terrain->level = 0;
        terrain->spacing = 10;
        terrain->inv_spacing = 0.1f;
        terrain->extent = 20;
        // A shape the input can name by its plain path.
        fuzz_file("s.shp", std::string("2\n0 0 0 1 0.5 1000 100\n0 1 0 0.5 0.5 1000 100\n"));
    }
    fuzz_file(path, data, size);
    fuzz_file(saved, "");
    statue_grid_free();
    statue_free_all();
    int created = statue_load(path.c_str());
    if (created != statue_count || statue_count > STATUE_MAX)
        abort();
    for (int i = 0; i < statue_count; i++)
        if (!std::isfinite(statues[i].position[0]) || !std::isfinite(statues[i].position[2]))
            abort();
    statue_grid_build();
    for (int k = 0; k < 64; k++)
        for (int j = 1; j < statue_grid_counts[k]; j++)
            if (statue_grid_cells[k][j - 1] >= statue_grid_cells[k][j])
                abort();
    if (!statue_save_to(saved.c_str(), 0))
        abort();
    statue_free_all();
    if (statue_load(saved.c_str()) != created)
        abort();
    return 0;
}
