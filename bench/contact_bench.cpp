// The contact work of one race tick (every bike against the ground, every pair of
// bikes against each other) for 1, 10 and 40 bikes standing on a small flat field,
// beside the world step that then solves those contacts for the same bodies.
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "riders/shape.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kLevel = 5;  // 32 x 32 tiles of 4 ft
const float kSpacing = 2.0f;

// A shape copy built from body-frame spheres, as shape_instance makes it.
Shape* bench_shape(const std::vector<ShapeSphere>& spheres)
{
    auto build = [&spheres]() {
        Shape* shape = (Shape*)calloc(1, sizeof(Shape) + spheres.size() * sizeof(ShapeSphere));
        shape->name = "bench";
        shape->count = (int)spheres.size();
        shape->spheres = (ShapeSphere*)(shape + 1);
        memcpy(shape->spheres, spheres.data(), spheres.size() * sizeof(ShapeSphere));
        for (const ShapeSphere& s : spheres) {
            float extent = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.radius;
            shape->radius = extent > shape->radius ? extent : shape->radius;
        }
        return shape;
    };
    Shape* copy = build();
    copy->source = build();  // lives until the process ends, as cached shapes do
    return copy;
}

Shape* bench_wheel_shape(const BikeWheelSpec& wheel)
{
    std::vector<ShapeSphere> rim;
    for (int k = 0; k < 8; k++) {
        float a = (float)k * 0.7853982f;
        rim.push_back({0, wheel.torus_radius * std::cos(a), wheel.torus_radius * std::sin(a), wheel.tube_radius,
                       1, 5000, 100});
    }
    return bench_shape(rim);
}

void bench_set_shape(Shape** slot, Shape* shape)
{
    shape_free(*slot);
    *slot = shape;
}

struct BodyState {
    dBodyID body;
    dVector3 position;
    dQuaternion rotation;
};

// N bikes on the ground in rows of 8, neighbours 1.5 ft apart so that their frames
// touch; every body's pose is kept so that each step starts from the same state.
struct Scene {
    dWorldID world;
    dJointGroupID group;
    FlatTerrain field;  // the track terrain's fields, put back when the scene ends
    std::vector<Bike*> bikes;
    std::vector<BodyState> start;

    explicit Scene(int count)
    {
        static const bool ode_ready = (dInitODE2(0), true);
        (void)ode_ready;
        world = dWorldCreate();
        dWorldSetGravity(world, 0, -32, 0);
        group = dJointGroupCreate(0);
        contact_set_world(world, group);
        flat_terrain_lay(&field, terrain, kLevel, kSpacing, 1.0f, FLAT_TILES);
        const float friction_speeds[3] = {10, 40, 80}, friction_values[3] = {1.2f, 1.0f, 0.8f};
        for (int k = 0; k < 3; k++) {
            terrain->friction_speeds[0][k] = friction_speeds[k];
            terrain->friction_values[0][k] = friction_values[k];
            terrain->roll_speeds[0][k] = friction_speeds[k];
            terrain->roll_resist[0][k][0] = 5;
            terrain->roll_resist[0][k][1] = 15;
        }
        for (int i = 0; i < count; i++) {
            Bike* bike = bike_create(world, "crf450(2011)", i, "1", nullptr, nullptr, nullptr, nullptr);
            const BikeModel& m = bike->model;
            bench_set_shape(&bike->frame_shape, bench_shape({{0, 0, 0, 0.8f, 1, 5000, 100},
                                                             {0, 0.5f, -1, 0.5f, 1, 5000, 100}}));
            bench_set_shape(&bike->steering_shape, bench_shape({{0, 0, 0, 0.3f, 1, 5000, 100}}));
            bench_set_shape(&bike->fork_lower_shape, bench_shape({{0, 0, 0, 0.3f, 1, 5000, 100}}));
            bench_set_shape(&bike->swingarm_shape, bench_shape({{0, 0, 0, 0.3f, 1, 5000, 100}}));
            bench_set_shape(&bike->rider_shape, bench_shape({{0, 0, 0, 1.0f, 1, 5000, 100}}));
            bench_set_shape(&bike->front_wheel_shape, bench_wheel_shape(m.front));
            bench_set_shape(&bike->rear_wheel_shape, bench_wheel_shape(m.rear));
            float bottom = m.rear.axle[1] - m.rear.torus_radius - m.rear.tube_radius;
            bike_translate(bike, 20.0f + 1.5f * (float)(i % 8), 1.0f - 0.05f - bottom, 20.0f + 10.0f * (float)(i / 8));
            bikes.push_back(bike);
            for (dBodyID body : bike->bodies) {
                BodyState s;
                s.body = body;
                memcpy(s.position, dBodyGetPosition(body), sizeof s.position);
                memcpy(s.rotation, dBodyGetQuaternion(body), sizeof s.rotation);
                start.push_back(s);
            }
        }
    }

    ~Scene()
    {
        for (Bike* bike : bikes)
            bike_destroy(bike);
        contact_set_world(0, 0);
        dJointGroupDestroy(group);
        dWorldDestroy(world);
    }

    void restore()
    {
        for (const BodyState& s : start) {
            dBodySetPosition(s.body, s.position[0], s.position[1], s.position[2]);
            dBodySetQuaternion(s.body, s.rotation);
            dBodySetLinearVel(s.body, 0, 0, 0);
            dBodySetAngularVel(s.body, 0, 0, 0);
            dBodySetForce(s.body, 0, 0, 0);
            dBodySetTorque(s.body, 0, 0, 0);
        }
    }

    // The contacts of one tick: ground for every bike, then every pair.
    int contacts(int tick)
    {
        contact_set_current_tick(tick);
        int touched = 0;
        for (Bike* bike : bikes)
            touched += contact_bike_ground(bike) != 0;
        contact_bike_pairs(bikes.data(), (int)bikes.size(), 0);
        return touched;
    }
};

int joints_made;

void count_joint(const dContact*, dBodyID, dBodyID) { joints_made++; }

void BM_ContactTick(benchmark::State& state)
{
    Scene scene((int)state.range(0));
    joints_made = 0;
    contact_recorder = count_joint;
    scene.contacts(0);
    contact_recorder = nullptr;
    dJointGroupEmpty(scene.group);
    int tick = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.contacts(tick++));
        dJointGroupEmpty(scene.group);
    }
    state.counters["joints"] = joints_made;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorldStep(benchmark::State& state)
{
    Scene scene((int)state.range(0));
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.restore();
        scene.contacts(tick++);
        state.ResumeTiming();
        dWorldStep(scene.world, 1.0 / 128);
        dJointGroupEmpty(scene.group);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each bike count's contact tick next to its world step.
const int kRegistered = [] {
    for (int count : {1, 10, 40}) {
        benchmark::RegisterBenchmark("BM_ContactTick", BM_ContactTick)->Arg(count)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_WorldStep", BM_WorldStep)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
    return 0;
}();

}  // namespace
