// Tile physics from a hostile "tileinfo": whatever the file says, what loads stays within
// the physical ranges, and a bike riding on it for 30 simulated seconds keeps ODE's solver
// quiet (no message) and its bodies finite.
#include "contact_world.h"
#include "engine/stream.h"
#include "riders/bike_controls.h"
#include "riders/bike_step.h"
#include "riders/collide.h"
#include "riders/rider_race.h"
#include "support/upright_bike.h"
#include "terrain/tile.h"

#include <cmath>
#include <cstdarg>
#include <string>

namespace {

// ODE's message handler gets no user pointer, so the count lives at file scope; SetUp resets it,
// and the cases of one test add to the same count.
int ode_messages;
// One clock serves both rider_race.tick and the contact code. Only ride advances it, so a test's
// later cases carry on from the tick where the earlier ones stopped.
int hostile_tick;
int current_tick() { return hostile_tick; }
int start_tick() { return 0; }

// Handles only ODE's non-fatal messages, such as solver warnings; errors and debug stops go
// through separate handlers.
void count_message(int, const char*, va_list) { ode_messages++; }

void quiet(const char*) {}

class HostileTile : public ContactWorld {
protected:
    Bike* bike = nullptr;
    void SetUp() override
    {
        ContactWorld::SetUp();
        // 2^6 = 64 tiles a side in place of the base fixture's 16.
        make_flat_field(6);
        // The base SetUp turned recording on. Left on, the list would grow with every contact for
        // thousands of ticks, and nothing here reads it.
        contact_recorder = nullptr;
        dWorldSetGravity(world, 0, -32, 0);
        hostile_tick = 0;
        rider_race.tick = current_tick;
        rider_race.start_tick = start_tick;
        dSetMessageHandler(count_message);
        ode_messages = 0;
        tile_post = quiet;
    }
    void TearDown() override
    {
        bike_destroy(bike);
        rider_race_clear();
        contact_set_current_tick(0);
        dSetMessageHandler(nullptr);
        tile_post = msg_post;
        // Last, because it destroys the world that the bike's bodies belong to.
        ContactWorld::TearDown();
    }
    void load(const std::string& text)
    {
        // A failed ASSERT here leaves only this helper, not the calling test.
        Stream* s = stream_open_memory(text.data(), text.size());
        ASSERT_NE(s, nullptr);
        tile_read_tileinfo(terrain, s);
        stream_close(s);
    }
    // Full throttle in first gear, steering a little, for the given ticks; false at the
    // first non-finite body state.
    bool ride(int ticks)
    {
        // The bike is kept in the fixture, so the caller must destroy it before riding again.
        bike = upright_bike_create(world, "crf450(2011)", 0, "1", 128, 0, 200);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        for (int i = 0; i < ticks; i++) {
            // The steering changes side every 256 ticks, or 2 seconds: ticks 0 to 255 give -0.3,
            // 256 to 511 give 0.3. A 256-tick case steers one way only.
            bike_set_steer(bike, (i / 256) % 2 ? 0.3f : -0.3f);
            contact_set_current_tick(hostile_tick);
            // Contacts must be made before step, which solves with them and then empties their
            // group.
            contact_bike_ground(bike);
            step();
            bike_step(bike, 1);
            hostile_tick++;
            for (dBodyID body : bike->bodies)
                for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                    for (int k = 0; k < 3; k++)
                        if (!std::isfinite(v[k]))
                            return false;
        }
        return true;
    }
};

TEST_F(HostileTile, ExtremeValuesAreClampedAndRideQuietly)
{
    // The extremes are finite as floats, so a finiteness check alone would let them through: 3e38
    // is just under the float limit and 1e-45 is a denormal. 30 * 128 = 3840 ticks are 30 seconds.
    struct Case {
        const char* text;
        int ticks;
    } cases[] = {
        {"friction 3e38 1e-45\nroll_resist 3e38 -3e38 1e-45\naddtile\n", 30 * 128},
        {"roll_resist 1e12 1e12 1\naddtile\n", 256},
        {"friction 1e12 1e12\nroll_resist 1e12 1e12 1e12\nfriction -1e30 -1\naddtile\n", 30 * 128},
        {"friction 0 1\nfriction 1e-45 2\nroll_resist 0 0 1e-45\naddtile\n", 30 * 128},
        {"erode_depth 1e30\nerode_radius -1e30\nroost count=1e30 size=-5 slow_angle=1e9\naddtile\n", 256},
    };
    for (const Case& c : cases) {
        load(c.text);
        // Holds for every case only if a load replaces the tiles of the one before.
        ASSERT_EQ(terrain->tile_count, 1) << c.text;
        // Unused points are checked too. A NaN fails these range tests, as any comparison with it
        // is false.
        for (int k = 0; k < tile_max_points; k++) {
            EXPECT_TRUE(terrain->friction_values[0][k] >= 0 && terrain->friction_values[0][k] <= tile_max_friction);
            EXPECT_TRUE(terrain->friction_speeds[0][k] >= 0 && terrain->friction_speeds[0][k] <= tile_max_speed);
            EXPECT_TRUE(terrain->roll_speeds[0][k] >= 0 && terrain->roll_speeds[0][k] <= tile_max_speed);
            for (int j = 0; j < 2; j++)
                EXPECT_TRUE(terrain->roll_resist[0][k][j] >= 0 && terrain->roll_resist[0][k][j] <= tile_max_roll_resist)
                    << c.text;
        }
        for (int e = 0; e < erode_param_count; e++)
            EXPECT_TRUE(std::fabs(terrain->erosion[0][e]) <= 1e4f) << c.text;
        EXPECT_LE(terrain->roost[0][0].count, 1000.0f);
        EXPECT_GE(terrain->roost[0][0].size, 0.0f);
        EXPECT_TRUE(ride(c.ticks)) << c.text;
        EXPECT_EQ(ode_messages, 0) << c.text;
        bike_destroy(bike);
        // Keeps TearDown from destroying the same bike twice.
        bike = nullptr;
    }
}

// The guard where contacts reach ODE: a contact carrying absurd values is dropped, a sane
// one is made.
TEST_F(HostileTile, AbsurdContactsNeverReachOde)
{
    dBodyID body = dBodyCreate(world);
    auto contact = [](float mu, float depth, float nx) {
        dContact c;
        memset(&c, 0, sizeof c);
        // ODE ignores soft_erp and soft_cfm unless these mode bits are set.
        c.surface.mode = dContactSoftERP | dContactSoftCFM;
        c.surface.mu = mu;
        c.surface.soft_erp = 0.5;
        c.surface.soft_cfm = 0.001;
        c.geom.normal[0] = nx;
        c.geom.normal[1] = 1;
        c.geom.depth = depth;
        return c;
    };
    const float inf = INFINITY, nan = NAN;
    // Each bad case spoils one field of the sane first contact, which shows that the guard does
    // not drop everything. A normal of 1e20 is finite, but its square, 1e40, overflows a float.
    struct Case {
        dContact c;
        bool made;
    } cases[] = {
        {contact(1, 0.01f, 0), true},     {contact(3e38f, 0.01f, 0), false}, {contact(nan, 0.01f, 0), false},
        {contact(1, inf, 0), false},      {contact(1, 0.01f, nan), false},   {contact(1, 0.01f, 1e20f), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contact_joint(&c.c, body, 0, nullptr) != 0, c.made) << c.c.surface.mu << " " << c.c.geom.depth;
    dBodyDestroy(body);
}

}  // namespace
