#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/bike_engine.h"

#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <vector>

// One race tick's drivetrain work for a full grid of throttled riders in gear: the
// engine, clutch, automatic shifting and brakes of each, without the world step.
static void BM_DrivetrainStep(benchmark::State& state)
{
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    std::vector<Bike*> bikes;
    for (int i = 0; i < state.range(0); i++) {
        Bike* bike = bike_create(world, "crf450(2011)", i, "1", nullptr, nullptr, nullptr, nullptr);
        bike_set_throttle(bike, 1);
        bike_set_clutch(bike, 1);
        bike_set_auto_shift(bike, 1);
        bike->engine_speed = 900;
        bikes.push_back(bike);
    }
    for (auto _ : state) {
        for (Bike* bike : bikes)
            bike_drivetrain_step(bike);
        benchmark::ClobberMemory();
    }
    for (Bike* bike : bikes)
        bike_destroy(bike);
    dWorldDestroy(world);
    dCloseODE();
}
BENCHMARK(BM_DrivetrainStep)->Arg(1)->Arg(40);
