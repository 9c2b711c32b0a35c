// The race tick on "rabbithill" with 1, 10 and 40 robots riding, spread on the grid as the race
// reset places them, beside the bare world step of the same bodies. Each run resets the race
// and rides it until 8 s after the start, so the robots are out of the gates and on their lines;
// the timed ticks then carry the race on. "x_real_time" is the multiple of real time: race
// seconds per second (one tick is 7812.5 us of race time).
//
// Runs headless on the built data (KS_HOME is the build folder; a scratch home folder keeps the
// user's lines out). Another speed study reuses this file: keep the scenes as they are.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/mem.h"
#include "race/game.h"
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

namespace {

const char* kTrack[2] = {"rabbithill", nullptr};

void race_setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static std::string home = [] {
        char root[] = "/tmp/kestrel_bench_XXXXXX";
        if (!mkdtemp(root))
            abort();
        return std::string(root);
    }();
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    });
    dInitODE2(0);
    game_world = dWorldCreate();
    dWorldSetGravity(game_world, 0, -32, 0);
    game_contact_group = dJointGroupCreate(0);
    contact_set_world(game_world, game_contact_group);
    race_link_riders();
    results_link_riders();
    game_track_folders = kTrack;
    game_track_names = kTrack;
    game_track_count = 1;
}

// A race of robots robots on rabbithill, riding: 1 when it stands ready.
bool race_riding(int robots)
{
    race_setup_once();
    // Other benchmarks of the program point the contact drivers at their own worlds.
    contact_set_world(game_world, game_contact_group);
    int codes[RIDER_SLOT_COUNT] = {};
    for (int i = 0; i < robots; i++)
        codes[i] = 2; // a robot
    game_race.tick = 0;
    if (!race_reset(codes, 0, 0, 0, 1000, 2))
        return false;
    int ready = game_race.start_tick + 8 * 128;
    while (game_race.tick < ready)
        race_tick();
    return true;
}

void set_counters(benchmark::State& state, int robots)
{
    state.counters["robots"] = robots;
    state.counters["x_real_time"] =
        benchmark::Counter((double)state.iterations() * tick_length, benchmark::Counter::kIsRate);
}

void BM_RaceTick(benchmark::State& state)
{
    int robots = (int)state.range(0);
    if (!race_riding(robots)) {
        state.SkipWithError("rabbithill did not load (is the game data built?)");
        return;
    }
    for (auto _ : state)
        race_tick();
    set_counters(state, robots);
}

// The same world stepped alone: the bikes' permanent joints and bodies, no contacts.
void BM_BareWorldStep(benchmark::State& state)
{
    int robots = (int)state.range(0);
    if (!race_riding(robots)) {
        state.SkipWithError("rabbithill did not load (is the game data built?)");
        return;
    }
    dJointGroupEmpty(game_contact_group);
    for (auto _ : state)
        dWorldStep(game_world, tick_length);
    set_counters(state, robots);
}

BENCHMARK(BM_RaceTick)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWorldStep)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

} // namespace
