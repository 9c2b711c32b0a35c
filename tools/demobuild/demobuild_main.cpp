// Records the sample demo shipped in "demos/": robots racing on the default track, run by
// the game's own race reset and race tick, so it always plays back in the game it ships with.
// Deterministic: the same build writes the same bytes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <ode/ode.h>

#include "race/demo.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/standings.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/contact.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: kestrel_demobuild DATA_FOLDER TRACK SECONDS OUTPUT\n");
        return 2;
    }
    // The data folder holds the built archive; the recording goes to a scratch home folder.
    char home[] = "/tmp/kestrel_demobuild_XXXXXX";
    if (!mkdtemp(home)) {
        perror("kestrel_demobuild");
        return 1;
    }
    setenv("XDG_DATA_HOME", home, 1);
    setenv("KS_HOME", argv[1], 1);
    const char* folders[2] = {argv[2], nullptr};
    const char* names[2] = {argv[2], nullptr};
    game_track_folders = folders;
    game_track_names = names;
    game_track_count = 1;
    int ticks = (int)(atof(argv[3]) / tick_length);

    dInitODE2(0);
    game_world = dWorldCreate();
    dWorldSetGravity(game_world, 0, -32, 0);
    game_contact_group = dJointGroupCreate(0);
    contact_set_world(game_world, game_contact_group);
    race_link_riders();
    results_link_riders();

    int lineup[RIDER_SLOT_COUNT] = {LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT};
    int ok = race_reset(lineup, 0, 1, 0, 3, 1) && demo_record_stream;
    for (int i = 0; ok && i < ticks; i++)
        race_tick();
    demo_close_write();
    ok = ok && demo_copy_file("@demos/default.ksdemo", argv[4]);

    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        bike_destroy(game_riders.bike[i]);
        game_riders.bike[i] = nullptr;
    }
    track_free();
    contact_set_world(nullptr, nullptr);
    dJointGroupDestroy(game_contact_group);
    dWorldDestroy(game_world);
    dCloseODE();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (!ok) {
        fprintf(stderr, "kestrel_demobuild: could not record a demo of '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
