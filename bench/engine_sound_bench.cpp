#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <ode/ode.h>

#include "platform/quil_audio.h"
#include "race/engine_sound.h"
#include "race/game_local.h"
#include "riders/bike.h"

// engine_sound_update for N riders through the readback driver, one iteration per frame
// of 1/30 s (the mixer's render between frames is not counted). "core_%_per_rider" is
// the time spent per rider per second of sound, as a percentage of one core. Every rider
// revs through the speed range on its own phase; the crf450s read their sound files, the
// others take the built-in tables.
static void BM_EngineSoundUpdate(benchmark::State& state)
{
    setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
    setenv("XDG_DATA_HOME", "/tmp/kestrel_bench_home", 1);
    const int riders = (int)state.range(0);
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    game_devices.audio = quil_audio_open_readback(nullptr, 88320, 690);
    const char* models[] = {"crf450(2011)", "kx250(2006)", "crf250(2009)", "cr125"};
    std::vector<Bike*> bikes;
    std::vector<QuilSound*> voices;
    for (int i = 0; i < riders; i++) {
        Bike* b = bike_create(world, models[i % 4], i, "1", nullptr, nullptr, nullptr, nullptr);
        QuilSound* v = nullptr;
        engine_sound_create(&v, b, nullptr);
        b->controls.throttle = 0.5f + 0.5f * (i % 2);
        bikes.push_back(b);
        voices.push_back(v);
    }
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < riders; i++) {
            float rpm = 3000 + 4000 * (1 + std::sin(frame * 0.05f + i));
            bikes[i]->engine_speed = rpm * 2 * 3.14159265f / 60;
            engine_sound_update(bikes[i], voices[i], 1.0f);
        }
        state.PauseTiming();
        quil_audio_commit(game_devices.audio);
        // 1/30 s of output: 2944 samples in blocks of 690.
        for (int k = 0; k < (frame % 3 == 2 ? 5 : 4); k++)
            benchmark::DoNotOptimize(quil_audio_render(game_devices.audio));
        frame++;
        state.ResumeTiming();
    }
    state.counters["core_%_per_rider"] =
        benchmark::Counter(riders / 30.0 / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    for (int i = 0; i < riders; i++) {
        quil_sound_free(voices[i]);
        engine_sounds[i].voice = nullptr;
        bike_destroy(bikes[i]);
    }
    quil_audio_close(game_devices.audio);
    game_devices.audio = nullptr;
    dWorldDestroy(world);
    dCloseODE();
}
BENCHMARK(BM_EngineSoundUpdate)->Arg(1)->Arg(10)->Arg(40);
