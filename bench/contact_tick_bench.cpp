// The riders' share of a race tick on "rabbithill": 1, 10 and 40 robots' bikes spread
// along the course and riding (30 ft/s along it), each tick the per-rider step, every
// contact (ground, then the pairs) and the world step. The time is the whole tick; the
// counters split it and give the tick's ratio to its bare world step. Second argument:
// 1 with the contact early-outs, 0 without (the exhaustive tests).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "race/game.h"
#include "race/race_reset.h"
#include "riders/bike.h"
#include "riders/bike_step.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "support/race_world.h"
#include "terrain/terrain.h"

namespace {

// The course's control points in travel order (the data builder's centre line).
const float kCourse[][2] = {
    {380, 1050}, {600, 1050}, {820, 1050}, {950, 1000}, {990, 880},  {920, 780},  {780, 760},
    {640, 800},  {520, 800},  {430, 720},  {450, 600},  {580, 560},  {760, 580},  {900, 560},
    {1060, 600}, {1180, 520}, {1160, 380}, {1040, 320}, {860, 360},  {700, 330},  {540, 360},
    {400, 420},  {300, 560},  {270, 760},  {290, 950},
};
const int kCoursePoints = (int)(sizeof kCourse / sizeof kCourse[0]);

struct BodyState {
    dBodyID body;
    dVector3 position, velocity;
    dQuaternion rotation;
};

struct Field {
    RaceWorld world{"rabbithill", "Rabbit Hill"};
    std::vector<Bike*> bikes;
    std::vector<BodyState> start;
    bool ok = false;

    explicit Field(int count)
    {
        world.open();
        int codes[RIDER_SLOT_COUNT] = {};
        for (int i = 0; i < count; i++)
            codes[i] = 1000 + i;
        race_force_reload = 1;
        if (!race_reset(codes, 0, 0, 0, 3, 1))
            return;
        for (int i = 0; i < count; i++) {
            Bike* bike = game_riders.bike[i];
            if (!bike)
                return;
            // Evenly along the loop, on the centre line, heading to the next point.
            float at = (float)i * (float)kCoursePoints / (float)count;
            int k = (int)at;
            float f = at - (float)k;
            const float* a = kCourse[k];
            const float* b = kCourse[(k + 1) % kCoursePoints];
            float x = a[0] + (b[0] - a[0]) * f, z = a[1] + (b[1] - a[1]) * f;
            float dx = b[0] - a[0], dz = b[1] - a[1], len = std::sqrt(dx * dx + dz * dz);
            dx /= len;
            dz /= len;
            bike_reset(bike);
            // A bike faces -z: turn it to face (dx, dz).
            bike_rotate(bike, 0, 1, 0, std::atan2(-dx, -dz));
            const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
            float clear = 2.2f;
            bike_translate(bike, x - (float)p[0], terrain_height_at(terrain, x, z) + clear - (float)p[1],
                           z - (float)p[2]);
            for (dBodyID body : bike->bodies)
                dBodySetLinearVel(body, 30.0f * dx, 0, 30.0f * dz);
            bikes.push_back(bike);
            for (dBodyID body : bike->bodies) {
                BodyState s;
                s.body = body;
                memcpy(s.position, dBodyGetPosition(body), sizeof s.position);
                memcpy(s.velocity, dBodyGetLinearVel(body), sizeof s.velocity);
                memcpy(s.rotation, dBodyGetQuaternion(body), sizeof s.rotation);
                start.push_back(s);
            }
        }
        ok = true;
    }
    ~Field() { world.close(); }
    void restore()
    {
        for (const BodyState& s : start) {
            dBodySetPosition(s.body, s.position[0], s.position[1], s.position[2]);
            dBodySetQuaternion(s.body, s.rotation);
            dBodySetLinearVel(s.body, s.velocity[0], s.velocity[1], s.velocity[2]);
            dBodySetAngularVel(s.body, 0, 0, 0);
            dBodySetForce(s.body, 0, 0, 0);
            dBodySetTorque(s.body, 0, 0, 0);
        }
    }
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_RidersTick(benchmark::State& state)
{
    const int saved = contact_culling;
    contact_culling = (int)state.range(1);
    Field field((int)state.range(0));
    if (!field.ok) {
        contact_culling = saved;
        state.SkipWithError("the track or its riders did not load");
        return;
    }
    double step_total = 0, contact_total = 0, rider_total = 0;
    int tick = 0;
    for (auto _ : state) {
        // A second and a bit of riding, then back to the start places.
        if (tick % 160 == 0)
            field.restore();
        game_race.tick = ++tick;
        contact_set_current_tick(tick);
        Clock::time_point t0 = Clock::now();
        for (Bike* bike : field.bikes)
            bike_step(bike, 1);
        Clock::time_point t1 = Clock::now();
        for (Bike* bike : field.bikes)
            contact_bike_ground(bike);
        contact_bike_pairs(field.bikes.data(), (int)field.bikes.size(), 0);
        Clock::time_point t2 = Clock::now();
        dWorldStep(game_world, tick_length);
        dJointGroupEmpty(game_contact_group);
        Clock::time_point t3 = Clock::now();
        rider_total += seconds(t0, t1);
        contact_total += seconds(t1, t2);
        step_total += seconds(t2, t3);
        state.SetIterationTime(seconds(t0, t3));
    }
    contact_culling = saved;
    double n = (double)state.iterations();
    state.counters["rider_step_us"] = 1e6 * rider_total / n;
    state.counters["contacts_us"] = 1e6 * contact_total / n;
    state.counters["world_step_us"] = 1e6 * step_total / n;
    state.counters["tick_per_step"] = (rider_total + contact_total + step_total) / step_total;
    state.counters["x_real_time"] = tick_length * n / (rider_total + contact_total + step_total);
}

const int kRegistered = [] {
    for (int count : {1, 10, 40})
        for (int culling : {1, 0})
            benchmark::RegisterBenchmark("BM_RidersTick", BM_RidersTick)
                ->Args({count, culling})
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    return 0;
}();

} // namespace
