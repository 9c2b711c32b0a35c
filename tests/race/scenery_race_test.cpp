// The scenery of the built "rabbithill" in a race: start gates and trackside statues from
// its files, the gates dropping at the start, a rider driven into a statue, roost from a
// spinning rear wheel and ruts with a rut depth. The race runs in process through
// race_reset and race_tick, as the program's main loop drives them.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "support/race_world.h"
#include "race/particle.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/statue.h"
#include "race/timing.h"
#include "race/track.h"
#include "race_data.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/contact.h"
#include "riders/shape.h"
#include "terrain/terrain.h"

namespace {

struct SceneryRace : ::testing::Test {
    RaceWorld world{"rabbithill", "Rabbit Hill"};
    RenderDetail saved_detail;
    int codes[RIDER_SLOT_COUNT] = {};
    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        saved_detail = game_render_detail;
        world.open();
        race_link_riders();
        codes[0] = LINEUP_PLAYER;
    }
    void TearDown() override
    {
        world.close();
        game_render_detail = saved_detail;
    }
    Bike* own() { return game_riders.bike[0]; }
    // Spins the rear wheel about its axle at rate (rad/s) the way that drives the bike
    // forward: the tyre's bottom moving backward.
    void spin_rear(float rate)
    {
        Bike* bike = own();
        dBodyID wheel = bike->wheels[1].body;
        const dReal* f = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
        const dReal* r = dBodyGetPosition(wheel);
        const dReal* m = dBodyGetRotation(wheel);
        float axle[3] = {(float)m[0], (float)m[4], (float)m[8]};
        float fwd[3] = {(float)(f[0] - r[0]), 0, (float)(f[2] - r[2])};
        // (axle x down) . forward < 0 for the bottom to move backward.
        float bottom[3] = {axle[2], 0, -axle[0]}; // axle x (0, -1, 0)
        float sign = bottom[0] * fwd[0] + bottom[2] * fwd[2] < 0 ? 1.0f : -1.0f;
        dBodySetAngularVel(wheel, sign * rate * axle[0], sign * rate * axle[1], sign * rate * axle[2]);
    }
    void ticks_until(int tick)
    {
        while (game_race.tick < tick)
            race_tick();
    }
};

TEST_F(SceneryRace, GatesAndTracksideStatuesStandOnTheGround)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
    ASSERT_GT(gate_start_count, 0);
    EXPECT_EQ(track_first_own_statue, gate_start_count);
    EXPECT_GT(statue_count - track_first_own_statue, 20) << "the trackside statues of the statues file";
    int with_shape = 0;
    for (int i = 0; i < statue_count; i++) {
        const Statue& s = statues[i];
        ASSERT_TRUE(s.model) << i << " " << (s.model_name ? s.model_name : "null");
        with_shape += s.shape != nullptr;
        EXPECT_NEAR(s.position[1], terrain_height_at(terrain, s.position[0], s.position[2]) + s.height_offset, 1e-3);
    }
    EXPECT_EQ(with_shape, statue_count);
    for (int i = 0; i < gate_start_count; i++)
        EXPECT_STREQ(statues[gate_starts[i].statue].shape_name, "@startgate.shp");
    int listed = 0;
    for (int k = 0; k < 64; k++)
        listed += statue_grid_counts[k];
    EXPECT_GE(listed, statue_count);
}

TEST_F(SceneryRace, StartGatesDropAtTheStart)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
    ticks_until(game_race.start_tick - 10);
    for (int i = 0; i < gate_start_count; i++) {
        EXPECT_FLOAT_EQ(gate_starts[i].drop, 1) << i;
        // Standing: the plate's z axis points up.
        EXPECT_GT(statues[gate_starts[i].statue].rotation[5], 0.5f) << i;
    }
    ticks_until(game_race.start_tick + 20);
    int flat = 0;
    for (int i = 0; i < gate_start_count; i++) {
        const Statue& s = statues[gate_starts[i].statue];
        // A gate the waiting rider leans on keeps its drop for that tick (the contact rule).
        if (s.contact_tick > game_race.start_tick)
            continue;
        EXPECT_FLOAT_EQ(gate_starts[i].drop, 0) << i;
        EXPECT_LT(std::fabs(s.rotation[5]), 0.2f) << i;
        flat++;
    }
    EXPECT_GE(flat, gate_start_count - 1);
}

TEST_F(SceneryRace, RiderSentIntoATyreStackHitsItAndCrashes)
{
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
    ticks_until(game_race.start_tick + 20);
    int target = -1;
    for (int i = track_first_own_statue; i < statue_count && target < 0; i++)
        if (statues[i].shape_name && strcmp(statues[i].shape_name, "@tyres.shp") == 0)
            target = i;
    ASSERT_GE(target, 0);
    Statue* s = &statues[target];
    // The bike faces +x from the gates: put its frame 10 ft short of the stack, on the
    // ground there, and send it at 35 ft/s.
    Bike* bike = own();
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    float dx = s->position[0] - 10 - (float)p[0], dz = s->position[2] - (float)p[2];
    float dy = terrain_height_at(terrain, s->position[0] - 10, s->position[2]) -
               terrain_height_at(terrain, (float)p[0], (float)p[2]) + 0.5f;
    bike_translate(bike, dx, dy, dz);
    for (int b = 0; b < BIKE_BODIES; b++)
        if (bike->bodies[b])
            dBodySetLinearVel(bike->bodies[b], 35, 0, 0);
    int hit_tick = 0, crashed = 0;
    for (int t = 0; t < 128; t++) {
        bike_set_throttle(bike, 0);
        race_tick();
        if (s->contact_tick > 0 && !hit_tick)
            hit_tick = s->contact_tick;
        crashed |= bike->crash_timer > 0 || bike->stopped != 0;
    }
    EXPECT_GT(hit_tick, game_race.start_tick) << "the statue's contact tick";
    EXPECT_TRUE(crashed) << "a hit at more than 20 ft/s crashes the rider";
    // The bike did not pass through: it stays short of the stack's far side.
    EXPECT_LT(dBodyGetPosition(bike->bodies[BIKE_FRAME])[0], s->position[0] + 2.0);
}

TEST_F(SceneryRace, RoostFromASpinningRearWheelAndNoneAtFrequencyZero)
{
    // A robot holds its bike upright at the gate while the wheel spins.
    codes[0] = LINEUP_ROBOT;
    for (int frequency : {300, 0}) {
        ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
        game_render_detail.roost_frequency = frequency;
        long thrown = 0;
        int most = 0;
        ticks_until(game_race.start_tick + 1);
        long before = particle_thrown_count();
        for (int t = 0; t < 256; t++) {
            spin_rear(40);
            race_tick();
            int live = particle_active_count();
            most = live > most ? live : most;
        }
        thrown = particle_thrown_count() - before;
        if (frequency) {
            EXPECT_GT(thrown, 50) << "dirt thrown in 2 s of wheel spin";
            EXPECT_GT(most, 10);
        } else {
            EXPECT_EQ(thrown, 0);
            EXPECT_EQ(most, 0);
        }
    }
}

TEST_F(SceneryRace, RutsDeepenTheGroundOnlyWhereRidden)
{
    codes[0] = LINEUP_ROBOT;
    ASSERT_EQ(race_reset(codes, 0, 0, 0, 1, 0), 1);
    game_render_detail.rut_depth = 100;
    ticks_until(game_race.start_tick + 1);
    std::vector<float> before(terrain->heights, terrain->heights + (size_t)terrain->size * terrain->size);
    std::vector<float> path; // wheel contact points, x and z
    // Ridden along the start straight at 20 ft/s (faster than the tiles' erode_on_speed)
    // with the rear wheel spinning.
    for (int t = 0; t < 128; t++) {
        const dReal* f = dBodyGetPosition(own()->bodies[BIKE_FRONT_WHEEL]);
        const dReal* r = dBodyGetPosition(own()->bodies[BIKE_REAR_WHEEL]);
        double dx = f[0] - r[0], dz = f[2] - r[2], len = std::sqrt(dx * dx + dz * dz);
        for (int b = 0; b < BIKE_BODIES; b++)
            if (own()->bodies[b]) {
                const dReal* v = dBodyGetLinearVel(own()->bodies[b]);
                dBodySetLinearVel(own()->bodies[b], 20 * dx / len, v[1], 20 * dz / len);
            }
        spin_rear(40);
        race_tick();
        for (const WheelContact& w : own()->wheels)
            if (w.depth > 0) {
                path.push_back(w.point[0]);
                path.push_back(w.point[2]);
            }
    }
    // The last ruts are dug once the bike has left them behind: carry it 30 ft to the side.
    bike_translate(own(), 0, 0, 30);
    for (int t = 0; t < 128; t++) {
        race_tick();
        for (const WheelContact& w : own()->wheels)
            if (w.depth > 0) {
                path.push_back(w.point[0]);
                path.push_back(w.point[2]);
            }
    }
    ASSERT_FALSE(path.empty());
    int deeper = 0, changed = 0, far = 0;
    float s = terrain->spacing;
    for (int z = 0; z < terrain->size; z++)
        for (int x = 0; x < terrain->size; x++) {
            size_t k = (size_t)x + (size_t)terrain->size * z;
            float d = terrain->heights[k] - before[k];
            if (d == 0)
                continue;
            changed++;
            deeper += d < 0;
            float best = 1e30f;
            for (size_t i = 0; i < path.size(); i += 2) {
                float ex = path[i] - x * s, ez = path[i + 1] - z * s;
                best = std::fmin(best, ex * ex + ez * ez);
            }
            // Within the erosion radius and push of a contact (4 + 2 ft, and a sample).
            far += best > 8.0f * 8.0f;
        }
    EXPECT_GT(deeper, 0) << "the ground under the wheels went down";
    EXPECT_EQ(far, 0) << "of " << changed << " changed samples";
}

} // namespace
