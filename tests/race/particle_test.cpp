// Roost particles and ruts over a small flat field with one dirt tile type, with ODE
// bodies standing in for a bike's frame and wheels.
#include "race/particle.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/random.h"
#include "race/billboard.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/render_detail.h"
#include "riders/bike.h"
#include "support/flat_terrain.h"
#include "terrain/terrain.h"

namespace {

// Each test gets a freshly laid field, a billboard pool and an ODE world, all held in globals that
// SetUp fills and TearDown releases, so two of these tests cannot share a process at the same
// time. The roost tests make the rear wheel slip with spin_rear, emit, then read the particle
// counters and billboards. The rut tests write contact force and wheel speed by hand and read the
// bike's rut entries or the ground heights. No test steps the ODE world, so the bodies stay where
// they are put and serve only as sources of position and velocity.
struct RoostFixture : ::testing::Test {
    // Two cells to a tile give 64 cells, and one more sample closes the last cell. Heights are
    // stored row by row, at x + side * z.
    static const int side = 65; // level 5: 32 tiles, 64 cells of 1 ft
    FlatTerrain ground;
    Bike* bike = nullptr;
    RenderDetail saved_detail;

    void SetUp() override
    {
        saved_detail = game_render_detail;
        flat_terrain_lay(&ground, terrain, 5, 1, 0.0f, FLAT_TILES);
        terrain->no_deformation = false;
        terrain->shading = nullptr;
        terrain->block_stamps = nullptr;
        terrain->method = 1;
        RoostType dirt = tile_default_roost();
        dirt.kind = 1;
        dirt.count = 12;
        dirt.texture = 7;
        terrain->roost[0][0] = dirt;
        for (int k = 1; k < tile_max_roost; k++)
            terrain->roost[0][k] = tile_default_roost();
        static const float erosion[erode_param_count] = {1.0f, 50.0f, 150.0f, 2.0f, 4.0f, 0.25f, 10.0f, 15.0f};
        memcpy(terrain->erosion[0], erosion, sizeof erosion);
        // The pool needs its billboards before any particle is thrown: the tests look for them at
        // indexes 0 to PARTICLE_COUNT - 1.
        dynarray_init(&billboards, sizeof(Billboard));
        for (int i = 0; i < PARTICLE_COUNT; i++)
            billboard_create(0, 0, 0, 1, 1, nullptr);
        particle_reset_all();
        // A fixed seed makes the random draws repeat from run to run.
        mt_seed(1234);

        dInitODE2(0);
        game_world = dWorldCreate();
        // Zeroed memory leaves both wheels off the ground (depth 0) and the rut entries empty, so
        // a test sets only the contact it needs.
        bike = (Bike*)calloc(1, sizeof(Bike));
        bike->bodies[BIKE_FRAME] = dBodyCreate(game_world);
        dBodySetPosition(bike->bodies[BIKE_FRAME], 32, 2, 32);
        for (int w = 0; w < 2; w++) {
            WheelContact* c = &bike->wheels[w];
            c->body = dBodyCreate(game_world);
            // Wheel 1, the rear, stands at z = 36.9 and the front at 32, so the bike faces -z. The
            // radii add up to 1.13 ft, which puts the tyre's lowest point 0.03 ft under the
            // ground.
            dBodySetPosition(c->body, 32, 1.1, 32 + 4.9 * w);
            c->torus_radius = 0.8f;
            c->tube_radius = 0.33f;
        }
        game_race.tick = 0;
    }
    void TearDown() override
    {
        free(bike);
        // Destroying the world also destroys the frame and wheel bodies, so they are not freed one
        // by one.
        dWorldDestroy(game_world);
        dCloseODE();
        game_world = nullptr;
        billboard_free_all();
        flat_terrain_lift(&ground);
        game_render_detail = saved_detail;
    }
    // The rear wheel spinning in place on the ground: contact under it sliding backward.
    void spin_rear(float slip)
    {
        WheelContact* c = &bike->wheels[1];
        const dReal* p = dBodyGetPosition(c->body);
        float contact[3] = {(float)p[0], 0.0f, (float)p[2]};
        memcpy(c->point, contact, sizeof contact);
        c->normal[0] = c->normal[2] = 0;
        c->normal[1] = 1;
        c->depth = 0.05f;
        // The contact lies 1.1 ft below the axle, so this spin about x moves it at slip ft/s
        // toward +z: for 30, -27.27 rad/s times -1.1 ft gives +30.
        dBodySetAngularVel(c->body, -slip / 1.1f, 0, 0);
        dBodySetLinearVel(c->body, 0, 0, 0);
        dVector3 v;
        dBodyGetPointVel(c->body, contact[0], contact[1], contact[2], v);
        for (int k = 0; k < 3; k++)
            c->velocity[k] = (float)v[k];
    }
};

TEST_F(RoostFixture, DensityGivesParticlesPerWheelPerTick)
{
    // Density is in hundredths of a particle per tick. 250 means 2.5 on average, but a tick throws
    // whole particles, so that case gets a band: 960 to 1040 over 400 ticks.
    struct Case {
        int density;
        double low, high; // particles per tick from the spinning rear wheel alone
    } cases[] = {{0, 0, 0}, {100, 1, 1}, {250, 2.4, 2.6}, {1000, 10, 10}};
    for (const Case& c : cases) {
        game_render_detail.roost_frequency = c.density;
        particle_reset_all();
        spin_rear(30);
        const int ticks = 400;
        long thrown = 0;
        for (int t = 0; t < ticks; t++) {
            long before = particle_thrown_count();
            particle_emit_bike(bike, 1);
            thrown += particle_thrown_count() - before;
            // Emptying the pool each tick keeps a full pool from holding the rate down.
            particle_reset_all();
        }
        double per_tick = (double)thrown / ticks;
        EXPECT_GE(per_tick, c.low) << c.density;
        EXPECT_LE(per_tick, c.high) << c.density;
    }
}

TEST_F(RoostFixture, NoRoostBelowTheSlipThresholdOrOffTheGround)
{
    game_render_detail.roost_frequency = 1000;
    spin_rear(2); // below the default slip threshold of 4 ft/s
    particle_emit_bike(bike, 1);
    EXPECT_EQ(particle_active_count(), 0);
    spin_rear(30);
    // This has to follow spin_rear, which sets a depth of its own. The slip stays at 30, so only
    // the lost contact can stop the roost.
    bike->wheels[1].depth = 0;
    particle_emit_bike(bike, 1);
    EXPECT_EQ(particle_active_count(), 0);
}

TEST_F(RoostFixture, ParticlesFlyAndLandAndTheirBillboardsFollow)
{
    game_render_detail.roost_frequency = 300;
    spin_rear(30);
    particle_emit_bike(bike, 1);
    int live = particle_active_count();
    ASSERT_GT(live, 0);
    int shown = 0;
    // SetUp gave texture 7 to the dirt, so it marks the billboards that live particles have taken.
    for (int i = 0; i < PARTICLE_COUNT; i++)
        shown += ((Billboard*)dynarray_at(&billboards, i))->texture == 7;
    EXPECT_EQ(shown, live);
    // Every particle comes down within 10 s and its billboard is hidden again.
    for (int t = 0; t < 1280 && particle_active_count(); t++)
        particle_step();
    EXPECT_EQ(particle_active_count(), 0);
    for (int i = 0; i < PARTICLE_COUNT; i++)
        EXPECT_EQ(((Billboard*)dynarray_at(&billboards, i))->texture, 0u);
}

TEST_F(RoostFixture, PoolLimitAndRisingParticlesBelowTheGround)
{
    const RoostType* type = &terrain->roost[0][0];
    const float low[3] = {10, -5, 10}, up[3] = {0, 40, 0};
    // Counts the spawns that were accepted; the 50 requests beyond the pool's size must add
    // nothing.
    int taken = 0;
    for (int i = 0; i < PARTICLE_COUNT + 50; i++)
        taken += particle_spawn(low, up, type);
    EXPECT_EQ(taken, PARTICLE_COUNT);
    EXPECT_EQ(particle_active_count(), PARTICLE_COUNT);
    // Still rising, though below the ground: none is removed.
    particle_step();
    EXPECT_EQ(particle_active_count(), PARTICLE_COUNT);
    // Falling below the ground: all gone, and the pool is whole again.
    for (int t = 0; t < 1000; t++)
        particle_step();
    EXPECT_EQ(particle_active_count(), 0);
    for (int i = 0; i < PARTICLE_COUNT; i++)
        taken += particle_spawn(low, up, type);
    // The count runs on from the first filling, so twice the pool size shows that every slot came
    // back.
    EXPECT_EQ(taken, 2 * PARTICLE_COUNT);
}

TEST_F(RoostFixture, RutEntriesNeedForceAndAFastWheel)
{
    // The first two cases bracket the force limit between 40 and 60 at a good speed; the third has
    // ample force but a slow wheel.
    struct Case {
        float force, speed;
        bool recorded;
    } cases[] = {{40, 20, false}, {60, 20, true}, {200, 5, false}, {200, 20, true}};
    for (const Case& c : cases) {
        // Emptying the entries first makes a head of 1 mean that this very call recorded one.
        bike->rut_head = bike->rut_tail = 0;
        WheelContact* w = &bike->wheels[1];
        w->depth = 0.1f;
        w->point[0] = 32;
        w->point[2] = 36;
        w->feedback.f1[0] = 0;
        w->feedback.f1[2] = c.force;
        dBodySetLinearVel(w->body, 0, 0, -c.speed);
        track_push_rut(bike, w);
        EXPECT_EQ(bike->rut_head, c.recorded ? 1 : 0) << c.force << " lb at " << c.speed;
    }
}

TEST_F(RoostFixture, RutsDigOnlyWhereRiddenAndOnlyOnceTheBikeMovedOn)
{
    game_render_detail.rut_depth = 100;
    std::vector<float> before = ground.heights;
    WheelContact* w = &bike->wheels[1];
    w->depth = 0.1f;
    w->point[0] = 32;
    w->point[2] = 36;
    w->feedback.f1[0] = 0;
    w->feedback.f1[2] = 150;
    dBodySetLinearVel(w->body, 0, 0, -20);
    bike->wheels[0].depth = 0;
    // Standing still over its entries: nothing is applied.
    for (int t = 0; t < 20; t++)
        track_apply_ruts(bike);
    EXPECT_EQ(ground.heights, before);
    // No entry was pushed by hand: track_apply_ruts records the contact itself, and holds the
    // entries back while the bike is near.
    EXPECT_GT(bike->rut_head, 0);
    // Moved on by 20 ft: the entries dig at the contact and pile up behind it.
    w->depth = 0;
    // Only the frame moves, to 24 ft from the contact at z = 36. With the depth cleared first, the
    // next calls have just the entries recorded earlier to work on.
    dBodySetPosition(bike->bodies[BIKE_FRAME], 32, 2, 12);
    for (int t = 0; t < 20; t++)
        track_apply_ruts(bike);
    // The field was laid at height 0, so the sign alone tells dug ground from piled ground.
    EXPECT_LT(terrain_height_at(terrain, 32, 36), 0.0f);
    EXPECT_GT(terrain_height_at(terrain, 32, 34), 0.0f) << "the force pushes the ground away from it";
    // Far from the rut the ground is as it was.
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++)
            if (std::abs(x - 32) > 6 || std::abs(z - 35) > 7) {
                // Compared exactly, outside x 26 to 38 and z 28 to 42; with 1 ft cells, the
                // indexes are feet.
                ASSERT_EQ(ground.heights[x + side * z], before[x + side * z]) << x << "," << z;
            }
}

} // namespace
