// Every contact of a recorded sequence of ticks with 40 riders on the start-up track,
// compared bit for bit: against the digest of what the contact code produced before its
// early-outs existed, and live against the exhaustive tests (early-outs switched off).
#include "race/race_reset.h"
#include "support/race_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/track.h"
#include "race_data.h"
#include "riders/bike.h"
#include "riders/bike_step.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "terrain/terrain.h"

namespace {

// One contact as handed to ODE, with its bodies as indices (-1 the environment).
struct Recorded {
    int mode;
    double values[14];
    int body1, body2;
    bool operator==(const Recorded& o) const
    {
        return mode == o.mode && body1 == o.body1 && body2 == o.body2 && std::memcmp(values, o.values, sizeof values) == 0;
    }
};

std::vector<Recorded>* recording;
std::map<dBodyID, int>* body_index;

void record(const dContact* c, dBodyID b1, dBodyID b2)
{
    Recorded r;
    std::memset(&r, 0, sizeof r);
    r.mode = c->surface.mode;
    const dReal v[14] = {c->surface.mu,     c->surface.soft_erp, c->surface.soft_cfm, c->geom.pos[0],
                         c->geom.pos[1],    c->geom.pos[2],      c->geom.normal[0],   c->geom.normal[1],
                         c->geom.normal[2], c->geom.depth,       c->fdir1[0],         c->fdir1[1],
                         c->fdir1[2],       0};
    for (int k = 0; k < 14; k++)
        r.values[k] = (double)v[k];
    auto index = [](dBodyID b) {
        if (!b)
            return -1;
        auto it = body_index->find(b);
        return it == body_index->end() ? -2 : it->second;
    };
    r.body1 = index(b1);
    r.body2 = index(b2);
    recording->push_back(r);
}

// FNV-1a over the recorded fields.
uint64_t digest(const std::vector<Recorded>& contacts)
{
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= ((const unsigned char*)p)[i];
            h *= 1099511628211ull;
        }
    };
    for (const Recorded& r : contacts) {
        add(&r.mode, sizeof r.mode);
        add(r.values, sizeof r.values);
        add(&r.body1, sizeof r.body1);
        add(&r.body2, sizeof r.body2);
    }
    return h;
}

struct RecordedRace : ::testing::Test {
    RaceWorld world{"rabbithill", "Rabbit Hill"};
    void SetUp() override
    {
        ASSERT_TRUE(race_test_folders_set);
        world.open();
    }
    void TearDown() override
    {
        contact_recorder = nullptr;
        world.close();
    }

    // 40 robots on the grid, moved into ten groups of four along the course, each group
    // running into its middle; then the contact work and the world step of each tick.
    std::vector<Recorded> run(int ticks)
    {
        int codes[RIDER_SLOT_COUNT] = {};
        for (int i = 0; i < 40; i++)
            codes[i] = 1000 + i;
        race_force_reload = 1;
        EXPECT_EQ(race_reset(codes, 0, 0, 0, 3, 1), 1);
        static const float places[10][2] = {{600, 1050}, {820, 1050}, {990, 880}, {780, 760}, {520, 800},
                                            {450, 600},  {760, 580},  {1060, 600}, {1040, 320}, {400, 420}};
        std::vector<Bike*> bikes;
        std::map<dBodyID, int> index;
        for (int i = 0; i < 40; i++) {
            Bike* bike = game_riders.bike[i];
            EXPECT_NE(bike, nullptr) << i;
            if (!bike)
                return {};
            bikes.push_back(bike);
            for (int b = 0; b < BIKE_BODIES; b++)
                index[bike->bodies[b]] = i * BIKE_BODIES + b;
            const float* place = places[i / 4];
            int m = i % 4;
            float ox = (m & 1) ? 2.6f : -2.6f, oz = (m & 2) ? 1.9f : -1.9f;
            const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
            float px = (float)p[0], py = (float)p[1], pz = (float)p[2];
            float clear = py - terrain_height_at(terrain, px, pz);
            float tx = place[0] + ox, tz = place[1] + oz;
            bike_translate(bike, tx - px, terrain_height_at(terrain, tx, tz) + clear + 0.3f - py, tz - pz);
            for (int b = 0; b < BIKE_BODIES; b++)
                dBodySetLinearVel(bike->bodies[b], -ox * 4.0f, 1.0f, -oz * 5.0f);
        }
        std::vector<Recorded> out;
        recording = &out;
        body_index = &index;
        contact_recorder = record;
        for (int t = 0; t < ticks; t++) {
            game_race.tick++;
            contact_set_current_tick(game_race.tick);
            for (Bike* bike : bikes)
                bike_step(bike, 1);
            for (Bike* bike : bikes)
                contact_bike_ground(bike);
            contact_bike_pairs(bikes.data(), (int)bikes.size(), 0);
            dWorldStep(game_world, tick_length);
            dJointGroupEmpty(game_contact_group);
        }
        contact_recorder = nullptr;
        return out;
    }
};

// The digest was taken from the contact code before it had any early-out (every pair of
// bikes, every part pair, every triangle solved). Physics changes elsewhere (bike step,
// grid, shapes) change it too; then re-take it with contact_culling = 0 on the old code.
const uint64_t kRecordedDigest = 0x6b29b6a80e8ab5e7ull;
const size_t kRecordedContacts = 92170;

// What one run produced, handed back from the child process that ran it.
struct Outcome {
    size_t contacts;
    int between_bikes;
    uint64_t digest;
};

TEST_F(RecordedRace, FortyRidersContactsAreUnchanged)
{
    // A reset leaves state behind that the next reset's grid and robots start from, so
    // each run starts from the same process state in a child of its own.
    auto run_in_child = [this](int culling) {
        Outcome out = {0, 0, 0};
        int fds[2];
        if (pipe(fds) != 0)
            return out;
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            contact_culling = culling;
            std::vector<Recorded> contacts = run(256);
            Outcome o = {contacts.size(), 0, digest(contacts)};
            for (const Recorded& r : contacts)
                o.between_bikes += r.body1 >= 0 && r.body2 >= 0 && r.body1 / BIKE_BODIES != r.body2 / BIKE_BODIES;
            ssize_t written = write(fds[1], &o, sizeof o);
            _exit(written == (ssize_t)sizeof o ? 0 : 1);
        }
        close(fds[1]);
        if (read(fds[0], &out, sizeof out) != (ssize_t)sizeof out)
            out = Outcome{0, 0, 0};
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return out;
    };
    Outcome full = run_in_child(0), culled = run_in_child(1);
    EXPECT_GT(full.between_bikes, 1000) << "the sequence must bring riders together";
    EXPECT_EQ(full.contacts, kRecordedContacts);
    EXPECT_EQ(full.digest, kRecordedDigest);
    EXPECT_EQ(culled.contacts, kRecordedContacts);
    EXPECT_EQ(culled.digest, kRecordedDigest) << "the early-outs changed a contact";
}

} // namespace
