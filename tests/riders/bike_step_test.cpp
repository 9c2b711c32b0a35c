#include "riders/bike_step.h"

#include "contact_world.h"
#include "riders/bike_controls.h"
#include "riders/collide.h"
#include "riders/rider_crash.h"
#include "riders/rider_race.h"
#include "riders/steering.h"

#include <cmath>

namespace {

int ride_tick = 0;
int ride_start_tick = 0;
int current_tick() { return ride_tick; }
int start_tick() { return ride_start_tick; }

// A bike on a flat field of 256 x 256 ft under gravity, run as the race tick runs it:
// ground contacts, world step, group emptied, then the per-rider step.
class Ride : public ContactWorld {
protected:
    static constexpr int big_level = 6;
    Bike* bike = nullptr;

    void SetUp() override
    {
        ContactWorld::SetUp();
        int size = 2 * (1 << big_level) + 1;
        heights.assign((size_t)size * size, 0.0f);
        tiles.assign((size_t)(1 << big_level) * (1 << big_level), 0);
        terrain->level = big_level;
        terrain->size = size;
        terrain->extent = (float)(2 << big_level) * spacing;
        terrain->heights = heights.data();
        terrain->tile_map = tiles.data();
        contact_recorder = nullptr;
        dWorldSetGravity(world, 0, -32, 0);
        ride_tick = 0;
        ride_start_tick = 0;
        rider_race.tick = current_tick;
        rider_race.start_tick = start_tick;
    }
    void TearDown() override
    {
        bike_destroy(bike);
        rider_race_clear();
        contact_set_current_tick(0);
        ContactWorld::TearDown();
    }
    // An upright bike facing -z with its lowest tyre point on the ground at (x, z).
    Bike* place(float x = 128, float z = 200)
    {
        bike = bike_create(world, "crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        const BikeModel& m = bike->model;
        float front = m.front.axle[1] - m.front.torus_radius - m.front.tube_radius;
        float rear = m.rear.axle[1] - m.rear.torus_radius - m.rear.tube_radius;
        bike_translate(bike, x, -(front < rear ? front : rear), z);
        return bike;
    }
    void tick()
    {
        contact_set_current_tick(ride_tick);
        contact_bike_ground(bike);
        step();
        bike_step(bike, 1);
        ride_tick++;
    }
    // Runs n ticks; false at the first non-finite body state.
    bool run(int n)
    {
        for (int i = 0; i < n; i++) {
            tick();
            if (!finite())
                return false;
        }
        return true;
    }
    bool finite() const
    {
        for (dBodyID body : bike->bodies)
            for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                for (int k = 0; k < 3; k++)
                    if (!std::isfinite(v[k]))
                        return false;
        return true;
    }
    const dReal* frame_pos() const { return dBodyGetPosition(bike->bodies[BIKE_FRAME]); }
    float frame_up_y() const
    {
        dVector3 y;
        dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 1, 0, y);
        return (float)y[1];
    }
    float heading() const
    {
        dVector3 f;
        dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, f);
        return (float)std::atan2(-f[0], -f[2]);  // positive turning left
    }
};

TEST_F(Ride, StandingBikeSettlesUprightOnItsWheels)
{
    place();
    float start_y = (float)frame_pos()[1];
    ASSERT_TRUE(run(4 * 128));
    EXPECT_GT(frame_up_y(), 0.95f);
    EXPECT_GT(bike->wheels[0].depth, 0.0f);
    EXPECT_GT(bike->wheels[1].depth, 0.0f);
    for (int w = 0; w < 2; w++)
        EXPECT_LT(bike->wheels[w].depth, bike->wheels[w].tube_radius) << "wheel " << w;
    float y = (float)frame_pos()[1];
    EXPECT_LT(std::fabs(y - start_y), 0.75f) << "the suspension sags a little, never to the stops";
    float fork = (float)dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]);
    EXPECT_LT(fork, 0.0f);
    EXPECT_GT(fork, -bike->model.fork_travel);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5);
    EXPECT_EQ(bike->crash_timer, 0);
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    EXPECT_GT(rider[1], y) << "the rider stays on his seat";
}

}  // namespace
