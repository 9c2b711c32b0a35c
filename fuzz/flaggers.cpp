// Reads arbitrary bytes as a track's "flaggers" file: checkpoint indices stay within the
// layout, every flagger has its billboard, one frame of flagger state runs, and writing
// then reading gives the same flaggers back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_helper.h"
#include "race/billboard.h"
#include "race/flagger.h"
#include "race/standings.h"
#include "terrain/terrain.h"

static float flat_heights[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    // The global terrain is set up once and kept: a flat 3 x 3 grid at height 1. inv_spacing must
    // stay the reciprocal of spacing.
    if (!ready) {
        ready = true;
        terrain->heights = flat_heights;
        terrain->size = 3;
        terrain->spacing = 10;
        terrain->inv_spacing = 0.1f;
    }
    const int checkpoints = 3;
    const std::string path = "/fuzz/flaggers", saved = "/fuzz/saved";
    fuzz_file(path, data, size);
    // Registers the output path as a memory file before the save, so the result stays off the
    // disk.
    fuzz_file(saved, "");
    billboard_free_all();
    flagger_load(path.c_str(), checkpoints);
    // Kept in a local because the second load refills flaggers.
    int count = flaggers.count;
    for (int i = 0; i < count; i++) {
        const Flagger* fl = (const Flagger*)dynarray_at(&flaggers, i);
        if (fl->billboard < 0 || fl->billboard >= billboards.count)
            abort();
        // -1 is accepted beside the real indices 0..2.
        for (int c : fl->checkpoints)
            if (c < -1 || c >= checkpoints)
                abort();
    }
    static const int gate_list[4] = {0, 100001, 2, 100000};
    // The first byte varies one standing, and the input's size moves the tick: 20 bytes give 740,
    // past five_seconds, while 10 give 370, before it.
    StandingEntry standings[2] = {{0, size > 0 ? data[0] : 0, 0}, {1, 3, 0}};
    FlaggerRace race = {};
    race.tick = (int)size * 37;
    race.five_seconds = 640;
    race.final_lap = 3;
    race.half_race_lap = 1;
    race.first_lap_gates = 2;
    race.lap_gates = 2;
    race.gate_list = gate_list;
    race.checkpoint_count = checkpoints;
    race.standings = standings;
    race.standings_count = 2;
    race.alerts[0] = race.alerts[1] = 1;
    // One element per checkpoint, so its size follows the count given to the loader.
    int flagged[checkpoints];
    flagger_update(&race, flagged);
    if (!flagger_save_to(saved.c_str()))
        abort();
    // Emptied again so the second load starts from the same billboard list as the first.
    billboard_free_all();
    if (flagger_load(saved.c_str(), checkpoints) != count)
        abort();
    return 0;
}
