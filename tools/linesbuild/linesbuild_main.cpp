// The lines builder: `kestrel_linesbuild FOLDER TRACK...` writes the auto pilot's lines files
// FOLDER/TRACK/lines_novice, lines_amateur and lines_expert for each track of the built game
// data in FOLDER (a search folder of the program, so "@TRACK/lines_novice" finds them).
//
// The lines are learned, not drawn: a rider of personality row 0 rides the track in a headless
// race with the game's own physics while the auto pilot's driving controller steers it along a
// seed line, and the game's learning keeps what it rode, section by section. The seed line
// follows the course centre line that the data builder left in FOLDER/guides/TRACK.guide, at a
// speed its curvature allows. The seed lines themselves are dropped again wherever a learned
// line took their section; a section whose every learned try failed keeps its seed, so that a
// robot always has a line to ride. Then robots ride the learned lines for two laps, so their
// statistics hold runs, and the store is written.
//
// The expert file holds what was learned; the novice and amateur files hold the same lines
// at 80 % and 90 % of their speed above 25 ft/s. Everything is deterministic: fixed seeds, fixed tick counts, no
// clock and one thread, so two builds give identical bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "engine/stream.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/rider_link.h"
#include "race/standings.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/autopilot.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "riders/lines.h"
#include "riders/route.h"
#include "terrain/terrain.h"

namespace {

const float kSeedTopSpeed = 45;     // ft/s on the straights
const float kSeedLateral = 16;      // ft/s^2 of turning the seed allows
const float kSeedBraking = 12;      // ft/s^2 of slowing into a turn
const float kSeedFrameHeight = 2.5; // the frame body above the ground
const float kSeedCrest = 0.8;       // of the speed at which a crest lifts the wheels
const float kGridCut = 40;          // ft of the first line cut behind the grid
const float kSlowFloor = 25;        // ft/s below which the lower skills keep the learned speed
const int kLearnLaps = 3;
const int kLearnRounds = 3;
const int kProveLaps = 2;
const int kProveRobots = 3;

// A seed's times, which no learned line has: the slowest that any learned line beats.
const int kSeedTime = LINES_NO_TIME / 2;

bool is_seed(const LineSlot* l) { return l->count > 0 && l->own_time == kSeedTime && l->two_time == kSeedTime; }

struct Guide {
    std::vector<float> x, z;
};

bool read_guide(const std::string& path, Guide* g)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    float x, z;
    while (fscanf(f, "%f %f", &x, &z) == 2) {
        g->x.push_back(x);
        g->z.push_back(z);
    }
    fclose(f);
    return g->x.size() >= 8;
}

// The seed speed at every guide point: the turning radius over 20 ft either side limits it,
// and a backward pass (twice round the loop) keeps the slowing into a turn within braking.
std::vector<float> seed_speeds(const Guide& g, float scale)
{
    int n = (int)g.x.size();
    std::vector<float> v((size_t)n);
    const int w = 20;
    for (int i = 0; i < n; i++) {
        int a = (i - w + n) % n, b = (i + w) % n;
        LinePoint p1 = {g.x[(size_t)a], 0, g.z[(size_t)a], 0, 0}, p2 = {g.x[(size_t)i], 0, g.z[(size_t)i], 0, 0},
                  p3 = {g.x[(size_t)b], 0, g.z[(size_t)b], 0, 0};
        LinePoint o = lines_circle_center(&p1, &p2, &p3);
        float r = std::hypot(o.x - p2.x, o.z - p2.z);
        float top = std::sqrt(kSeedLateral * r);
        v[(size_t)i] = (top < kSeedTopSpeed ? top : kSeedTopSpeed) * scale;
    }
    // Over a crest of the ground the bike stays on it below sqrt(g / curvature): the seed keeps
    // the wheels down, since a rider flying off a lip lands wherever its speed takes it.
    std::vector<float> h((size_t)n);
    for (int i = 0; i < n; i++)
        h[(size_t)i] = terrain_height_at(terrain, g.x[(size_t)i], g.z[(size_t)i]);
    const int c = 6;
    for (int i = 0; i < n; i++) {
        float k = -(h[(size_t)((i + c) % n)] - 2 * h[(size_t)i] + h[(size_t)((i - c + n) % n)]) / (c * c);
        if (k > 0) {
            float top = kSeedCrest * std::sqrt(32 / k);
            for (int d = -c; d <= c; d++) {
                size_t j = (size_t)((i + d + n) % n);
                v[j] = v[j] < top ? v[j] : top;
            }
        }
    }
    for (int pass = 0; pass < 2 * n; pass++) {
        int i = (n - 1 - pass % n + n) % n, next = (i + 1) % n;
        float ds = std::hypot(g.x[(size_t)next] - g.x[(size_t)i], g.z[(size_t)next] - g.z[(size_t)i]);
        float allowed = std::sqrt(v[(size_t)next] * v[(size_t)next] + 2 * kSeedBraking * ds);
        if (v[(size_t)i] > allowed)
            v[(size_t)i] = allowed;
    }
    return v;
}

int nearest_guide_point(const Guide& g, float x, float z)
{
    int best = 0;
    float best_d2 = 1e30f;
    for (size_t i = 0; i < g.x.size(); i++) {
        float d2 = (g.x[i] - x) * (g.x[i] - x) + (g.z[i] - z) * (g.z[i] - z);
        if (d2 < best_d2) {
            best_d2 = d2;
            best = (int)i;
        }
    }
    return best;
}

// Seed lines for the stored sections, walked along the guide from the grid: a point every
// quarter second of travel, the line cut at every section-ending gate of the race's order.
void seed_store(const Guide& g, const std::vector<float>& speed, float start_x, float start_z)
{
    TimingLayout* layout = &gate_layout;
    int sections = layout->line_store->sections;
    int n = (int)g.x.size();
    int at = nearest_guide_point(g, start_x, start_z);
    for (float ahead = 0; ahead < kGridCut;) {
        int next = (at + 1) % n;
        ahead += std::hypot(g.x[(size_t)next] - g.x[(size_t)at], g.z[(size_t)next] - g.z[(size_t)at]);
        at = next;
    }
    int gate = 0;
    std::vector<LinePoint> points;
    float since = 1e9f; // feet since the last point
    int section = 0;
    int inside = 0;
    for (int step = 0; step < 4 * n && section < sections; step++) {
        int i = (at + step) % n, prev = (at + step - 1 + n) % n;
        float x = g.x[(size_t)i], z = g.z[(size_t)i];
        float ds = step ? std::hypot(x - g.x[(size_t)prev], z - g.z[(size_t)prev]) : 0;
        since += ds;
        float v = speed[(size_t)i];
        if (since >= v * 0.25f) {
            LinePoint p = {x, terrain_height_at(terrain, x, z) + kSeedFrameHeight, z, v, 0};
            points.push_back(p);
            since = 0;
        }
        int entry = gates_entry(gate);
        const Checkpoint* c = &layout->checkpoints[entry >= GATE_NO_SWITCH ? entry - GATE_NO_SWITCH : entry];
        int now = gates_checkpoint_crossed(c, x, z);
        if (now && !inside) {
            gate++;
            if (entry < GATE_NO_SWITCH && points.size() >= 3) {
                LineSlot* block = lines_block(layout->line_store, section);
                LineSlot* slot = &block[0];
                lines_slot_clear(slot);
                slot->points = (LinePoint*)mem_alloc(points.size() * sizeof(LinePoint));
                memcpy(slot->points, points.data(), points.size() * sizeof(LinePoint));
                slot->count = (int)points.size();
                slot->own_time = slot->two_time = kSeedTime;
                slot->id = ++layout->line_id_counter;
                // The next line starts where this one ends, as learned lines do.
                points.erase(points.begin(), points.end() - 1);
                section++;
            }
        }
        inside = now;
    }
}

void clear_riders()
{
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        bike_destroy(game_riders.bike[i]);
        game_riders.bike[i] = nullptr;
    }
}

// Rides the race until every rider with a bike has passed `gates` gates or the tick limit;
// the learner in slot 0, when given, is steered by the auto pilot as if it were a robot.
void ride(int gates, int tick_limit, bool learner)
{
    for (int t = 0; t < tick_limit; t++) {
        Bike* b = game_riders.bike[0];
        if (learner && b) {
            b->personality = 1;
            autopilot_step(b);
            b->personality = 0;
        }
        race_tick();
        int done = 1;
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.bike[i]->gates.passed < gates)
                done = 0;
        if (done)
            return;
    }
}


// Drops the seeds wherever a learned line shares their section; the number of sections that
// keep theirs.
int drop_seeds()
{
    int kept = 0;
    LineStore* store = gate_layout.line_store;
    for (int s = 0; s < store->sections; s++) {
        LineSlot* block = lines_block(store, s);
        int learned = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            learned += block[i].count > 0 && !is_seed(&block[i]);
        if (!learned) {
            kept++;
            continue;
        }
        for (int i = 0; i < LINES_SLOTS; i++)
            if (is_seed(&block[i]))
                lines_slot_clear(&block[i]);
    }
    return kept;
}

// The first section's lines begin where the learner stood on the grid; robots standing at the
// other gates would head sideways for that point. Their first 40 ft are cut, so every robot's
// first line starts ahead of the whole grid.
void trim_grid_points()
{
    LineSlot* block = lines_block(gate_layout.line_store, 0);
    for (int i = 0; block && i < LINES_SLOTS; i++) {
        LineSlot* l = &block[i];
        int k = 0;
        while (k < l->count - 3 &&
               std::hypot(l->points[k].x - l->points[0].x, l->points[k].z - l->points[0].z) < kGridCut)
            k++;
        if (k > 0) {
            memmove(l->points, l->points + k, (size_t)(l->count - k) * sizeof(LinePoint));
            l->count -= k;
        }
    }
}

// The speeds sampled over whoops swing from point to point with the bounces; a robot chasing
// each sample brakes and accelerates on every whoop. Each speed becomes the mean of the five
// around it (the sign, airborne or not, is kept).
void smooth_speeds()
{
    LineStore* store = gate_layout.line_store;
    for (int i = 0; i < store->sections * LINES_SLOTS; i++) {
        LineSlot* l = &store->slots[i];
        std::vector<float> mean((size_t)l->count);
        for (int k = 0; k < l->count; k++) {
            float sum = 0;
            int n = 0;
            for (int j = k - 2; j <= k + 2; j++)
                if (j >= 0 && j < l->count) {
                    sum += std::fabs(l->points[j].speed);
                    n++;
                }
            mean[(size_t)k] = sum / n;
        }
        for (int k = 0; k < l->count; k++)
            l->points[k].speed = l->points[k].speed < 0 ? -mean[(size_t)k] : mean[(size_t)k];
    }
}

// A slower skill rides the fast parts slower; below 25 ft/s, where the ground decides the pace,
// it rides as learned.
void slow_down(LinePoint* p, float factor)
{
    float v = std::fabs(p->speed), slow = v * factor;
    slow = slow > kSlowFloor ? slow : (v < kSlowFloor ? v : kSlowFloor);
    p->speed = p->speed < 0 ? -slow : slow;
}

bool write_store(const std::string& path)
{
    std::string temp = path + "." + std::to_string((long)getpid()) + ".part";
    Stream* s = stream_open(temp.c_str(), "wb");
    if (!s)
        return false;
    int ok = lines_write(s, gate_layout.line_store);
    ok = stream_close_checked(s) && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
        return false;
    }
    return true;
}

bool build_track(const std::string& folder, const char* track)
{
    Guide g;
    if (!read_guide(folder + "/guides/" + track + ".guide", &g)) {
        fprintf(stderr, "kestrel_linesbuild: no guide for %s\n", track);
        return false;
    }
    const char* folders[2] = {track, nullptr};
    const char* names[2] = {track, nullptr};
    game_track_folders = folders;
    game_track_names = names;
    game_track_count = 1;
    std::string out = folder + "/" + track;
    mkdir(out.c_str(), 0777);
    int codes[RIDER_SLOT_COUNT] = {};
    codes[0] = LINEUP_PLAYER;
    const int expert = 2;
    int learner_gates = 0, seeded = 0, rounds = 0;
    // Learning: slot 0 rides the seed lines, and in later rounds what it learned before, which
    // the race reset loads from the scratch home folder. The first lap's sections have one try a
    // round, so a fall there is made good by the next round.
    for (; rounds < kLearnRounds && (rounds == 0 || seeded > 0); rounds++) {
        game_race.tick = 0;
        if (!race_reset(codes, 0, 0, 0, kLearnLaps, rounds ? expert : -1) || !gate_layout.line_store ||
            gate_layout.checkpoint_count <= 0) {
            fprintf(stderr, "kestrel_linesbuild: can't load %s\n", track);
            return false;
        }
        if (rounds == 0) {
            const dReal* p = dBodyGetPosition(game_riders.bike[0]->bodies[BIKE_FRAME]);
            seed_store(g, seed_speeds(g, 1), (float)p[0], (float)p[2]);
            route_compute_tables();
        }
        int lap = gate_layout.lap_gates, first = gate_layout.first_lap_gates;
        ride(first + (kLearnLaps - 1) * lap, 128 * 240 * kLearnLaps, true);
        learner_gates = game_riders.bike[0]->gates.passed;
        seeded = drop_seeds();
        lines_save_to(gate_layout.line_store, track, lines_file_names[expert]);
    }
    trim_grid_points();
    smooth_speeds();
    int lap = gate_layout.lap_gates, first = gate_layout.first_lap_gates;

    // Proving: robots ride what was learned and collect runs. The store goes through the home
    // folder (a scratch one) so that the race reset loads it as a game would.
    lines_save_to(gate_layout.line_store, track, lines_file_names[expert]);
    for (int i = 0; i < kProveRobots; i++)
        codes[i] = LINEUP_ROBOT;
    game_race.tick = 0;
    race_reset(codes, 0, 0, 0, kProveLaps, expert);
    ride(first + (kProveLaps - 1) * lap, 128 * 240 * kProveLaps, false);
    printf("%s: %d learning rounds, learner %d gates, %d of %d sections kept their seed; robots", track, rounds,
           learner_gates, seeded, gate_layout.line_store->sections);
    int missed = 0;
    for (int i = 0; i < kProveRobots; i++) {
        Bike* b = game_riders.bike[i];
        printf(" %d", b ? b->gates.passed : -1);
        for (int k = 0; b && k < b->gates.passed; k++)
            missed += gates_tick_at(b, k) == -1;
    }
    printf(" of %d gates, %d missed\n", first + (kProveLaps - 1) * lap, missed);

    // The lower skills ride the same lines more slowly.
    static const float pace[3] = {0.8f, 0.9f, 1.0f};
    for (int skill = 2; skill >= 0; skill--) {
        LineStore* store = gate_layout.line_store;
        if (skill < expert)
            for (int i = 0; i < store->sections * LINES_SLOTS; i++)
                for (int k = 0; k < store->slots[i].count; k++)
                    slow_down(&store->slots[i].points[k], pace[skill] / pace[skill + 1]);
        if (!write_store(out + "/" + lines_file_names[skill])) {
            fprintf(stderr, "kestrel_linesbuild: can't write %s/%s\n", out.c_str(), lines_file_names[skill]);
            return false;
        }
    }
    clear_riders();
    track_free();
    game_track_folder = nullptr;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: kestrel_linesbuild FOLDER TRACK...\n");
        return 2;
    }
    std::string folder = argv[1];
    // The data folder is the one just built; the home folder a scratch one, so that no lines
    // the user learned take part, and the lines files of an earlier build are not read.
    char home[] = "/tmp/kestrel_linesbuild_XXXXXX";
    if (!mkdtemp(home)) {
        fprintf(stderr, "kestrel_linesbuild: no scratch folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", home, 1);
    setenv("KS_HOME", folder.c_str(), 1);
    for (int i = 2; i < argc; i++)
        for (const char* name : lines_file_names)
            remove((folder + "/" + argv[i] + "/" + name).c_str());

    dInitODE2(0);
    game_world = dWorldCreate();
    dWorldSetGravity(game_world, 0, -32, 0);
    game_contact_group = dJointGroupCreate(0);
    contact_set_world(game_world, game_contact_group);
    race_link_riders();
    results_link_riders();
    int ok = 1;
    for (int i = 2; i < argc && ok; i++)
        ok = build_track(folder, argv[i]);
    contact_set_world(nullptr, nullptr);
    dJointGroupDestroy(game_contact_group);
    dWorldDestroy(game_world);
    dCloseODE();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return ok ? 0 : 1;
}
