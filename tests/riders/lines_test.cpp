#include "riders/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stream.h"
#include "race/game.h"
#include "race/timing.h"
#include "riders/gates.h"
#include "riders/rider_race.h"
#include "riders_data.h"
#include "riders_world.h"

namespace {

struct LinesRace {
    const TimingLayout* layout;
    int tick;
};
LinesRace race;

const TimingLayout* race_layout() { return race.layout; }
int race_tick() { return race.tick; }
int race_zero() { return 0; }
int race_final_lap() { return 1000000; }
Bike* race_no_bike(int) { return nullptr; }
int race_kind(int) { return 0; }
int race_no_leader(int* gates)
{
    *gates = 0;
    return -1;
}
void race_no_update() {}

// Three first-lap gates (sections end at entries 0 and 2), then laps of four (sections end at
// entries 3, 5 and 6): SF = 2, SL = 3, five stored sections.
TimingLayout three_and_four()
{
    TimingLayout l = {};
    l.checkpoint_count = 7;
    const int gates[7] = {0, GATE_NO_SWITCH + 1, 2, 3, GATE_NO_SWITCH + 4, 5, 6};
    memcpy(l.gates, gates, sizeof gates);
    l.first_lap_gates = 3;
    l.lap_gates = 4;
    l.first_lap_sections = 2;
    l.lap_sections = 3;
    return l;
}

LinePoint point(float x, float z, float speed = 40) { return {x, 1.5f, z, speed, 0.25f}; }

// Gives a slot n points along x from x0 and its times.
void fill(LineSlot* slot, int n, float x0, int own, int two, int runs = 0, int two_sum = 0, int failures = 0)
{
    lines_slot_clear(slot);
    slot->points = (LinePoint*)malloc(sizeof(LinePoint) * n);
    for (int i = 0; i < n; i++)
        slot->points[i] = point(x0 + (float)i * 8, 0.5f * (float)i, 30.0f + (float)i);
    slot->count = n;
    slot->own_time = own;
    slot->two_time = two;
    slot->runs = runs;
    slot->two_sum = two_sum;
    slot->own_sum = two_sum / 2;
    slot->failures = failures;
}

std::string temp_file(const std::string& text)
{
    static int counter = 0;
    std::string path = riders_data_dir() + "/../lines_case_" + std::to_string(counter++);
    riders_write_file(path, text.c_str());
    return path;
}

// Reads text into a fresh five-section store.
struct Loaded {
    TimingLayout layout = three_and_four();
    int result = -1;
    explicit Loaded(const std::string& text)
    {
        layout.line_store = lines_store_alloc(5);
        Stream* s = stream_open(temp_file(text).c_str(), "rb");
        EXPECT_TRUE(s);
        result = lines_read(s, &layout, 0);
        stream_close(s);
    }
    ~Loaded() { lines_store_destroy(layout.line_store); }
    int used(int section) const
    {
        int n = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            n += lines_block(layout.line_store, section)[i].count > 0;
        return n;
    }
    const LineSlot& slot(int section, int i) const { return lines_block(layout.line_store, section)[i]; }
};

const char* record = "2 100 250 3 90 240 270 720 1\n[1 2 3] 40 0.5\n[9 2 3] 41 0.25\n";

TEST(LinesFile, RoundTripKeepsOrderAndGivesNewIds)
{
    LineStore* store = lines_store_alloc(5);
    fill(&lines_block(store, 0)[0], 3, 0, 100, 250, 4, 1000, 1);
    fill(&lines_block(store, 0)[2], 2, 50, 110, 260);
    fill(&lines_block(store, 4)[44], 5, -20, 120, 300, 2, 600, 0);
    lines_block(store, 0)[0].id = 17;
    lines_block(store, 0)[0].last_picked = 77;
    lines_block(store, 0)[0].best_own = 95;
    lines_block(store, 0)[0].best_two = 245;
    lines_block(store, 0)[0].points[1].speed = -12.5f; // airborne
    ASSERT_TRUE(lines_save_to(store, "linestrack", "lines_expert"));

    std::ifstream in(riders_data_dir() + "/../home/Kestrel/linestrack/lines_expert");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "ct03 5");

    TimingLayout layout = three_and_four();
    layout.line_store = lines_store_alloc(5);
    ASSERT_TRUE(lines_load(&layout, "linestrack", "lines_expert", 0));
    struct Pair {
        int old_section, old_slot, new_slot, id;
    } pairs[] = {{0, 0, 0, 1}, {0, 2, 1, 2}, {4, 44, 0, 3}};
    for (const Pair& p : pairs) {
        const LineSlot& a = lines_block(store, p.old_section)[p.old_slot];
        const LineSlot& b = lines_block(layout.line_store, p.old_section)[p.new_slot];
        ASSERT_EQ(b.count, a.count);
        EXPECT_EQ(b.own_time, a.own_time);
        EXPECT_EQ(b.two_time, a.two_time);
        EXPECT_EQ(b.runs, a.runs);
        EXPECT_EQ(b.best_own, a.best_own);
        EXPECT_EQ(b.best_two, a.best_two);
        EXPECT_EQ(b.own_sum, a.own_sum);
        EXPECT_EQ(b.two_sum, a.two_sum);
        EXPECT_EQ(b.failures, a.failures);
        EXPECT_EQ(b.id, p.id);
        EXPECT_EQ(b.last_picked, 0); // not in the file
        for (int i = 0; i < a.count; i++)
            EXPECT_EQ(0, memcmp(&a.points[i], &b.points[i], sizeof(LinePoint))) << i;
    }
    EXPECT_EQ(lines_block(layout.line_store, 0)[2].count, 0);
    EXPECT_EQ(layout.line_id_counter, 3);
    lines_store_destroy(layout.line_store);
    lines_store_destroy(store);
}

TEST(LinesFile, SavedThroughTheHomeFolder)
{
    LineStore* store = lines_store_alloc(5);
    fill(&lines_block(store, 1)[0], 2, 0, 10, 20);
    std::string path = riders_data_dir() + "/../home/Kestrel/learntrack/lines_novice";
    EXPECT_TRUE(lines_save_to(store, "learntrack", "lines_novice"));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "ct03 5\n0\n1\n2 10 20 0 1000000 1000000 0 0 0\n"
                    "[0.000000 1.500000 0.000000] 30.000000 0.250000\n"
                    "[8.000000 1.500000 0.500000] 31.000000 0.250000\n0\n0\n0\n");
    lines_store_destroy(store);
}

TEST(LinesFile, RefusedOrDamagedFiles)
{
    struct Case {
        const char* name;
        std::string text;
        int result;
        int used0, used1;
    } cases[] = {
        {"empty", "", 0, 0, 0},
        {"other version", std::string("ct02 5\n1\n") + record, 0, 0, 0},
        {"other section count", std::string("ct03 4\n1\n") + record, 0, 0, 0},
        {"no count", "ct03\n1\n", 0, 0, 0},
        {"whole", std::string("ct03 5\n1\n") + record + "1\n" + record, 1, 1, 1},
        {"section count missing", std::string("ct03 5\n1\n") + record + "x\n", 1, 1, 0},
        {"short record", "ct03 5\n1\n2 100 250 3 90 240 270 720\n", 1, 0, 0},
        {"truncated point", "ct03 5\n1\n2 100 250 3 90 240 270 720 1\n[1 2 3] 40 0.5\n[9 2", 1, 0, 0},
        {"claims two billion points", "ct03 5\n1\n2000000000 1 1 1 1 1 1 1 1\n[1 2 3] 4 5\n", 1, 0, 0},
        {"claims two billion records", std::string("ct03 5\n2000000000\n") + record, 1, 1, 0},
        {"negative counts", std::string("ct03 5\n-3\n") + record, 1, 0, 0},
        {"no points", "ct03 5\n1\n0 1 1 1 1 1 1 1 1\n1\n" + std::string(record), 1, 0, 1},
        {"text in a point", "ct03 5\n1\n1 1 1 1 1 1 1 1 1\n[a b c] d e\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        Loaded l(c.text);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.used(0), c.used0) << c.name;
        EXPECT_EQ(l.used(1), c.used1) << c.name;
    }
}

TEST(LinesFile, FiftyRecordsLoadFortyFiveAndSkipTheRest)
{
    std::string text = "ct03 5\n50\n";
    for (int i = 0; i < 50; i++)
        text += std::to_string(1) + " " + std::to_string(i) + " 2 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n";
    text += std::string("1\n") + record;
    Loaded l(text);
    EXPECT_EQ(l.used(0), 45);
    EXPECT_EQ(l.slot(0, 44).own_time, 44);
    EXPECT_EQ(l.used(1), 1); // the skipped records and their points were read past
    EXPECT_EQ(l.slot(1, 0).id, 46);
}

TEST(LinesFile, StatisticsAreRescaledIntoRange)
{
    struct Case {
        const char* fields;
        int runs, failures, own_sum, two_sum;
    } cases[] = {
        // Mean two-section time 2000 over 200000 runs: halved twice, the mean kept.
        {"200000 200000000 400000000 0", 50000, 0, 50000000, 100000000},
        // A sum that halving with the runs cannot bring down is clamped.
        {"10 500 2000000000 0", 1, 0, 50, 100000000},
        // Too many failures halve the runs with them.
        {"3 30 60 200000", 1, 50000, 10, 20},
        {"-2 40 80 -7", 0, 0, 40, 80},                 // counts below 0 from a damaged file
        {"5 100 200 -5", 5, 0, 100, 200},              // runs + failures would be 0
    };
    for (const Case& c : cases) {
        std::istringstream f(c.fields);
        std::string runs, own, two, failures;
        f >> runs >> own >> two >> failures;
        std::string text = "ct03 5\n1\n1 100 200 " + runs + " 90 190 " + own + " " + two + " " + failures +
                           "\n[1 2 3] 4 5\n";
        Loaded l(text);
        const LineSlot& s = l.slot(0, 0);
        ASSERT_EQ(s.count, 1) << c.fields;
        EXPECT_EQ(s.runs, c.runs) << c.fields;
        EXPECT_EQ(s.failures, c.failures) << c.fields;
        EXPECT_EQ(s.own_sum, c.own_sum) << c.fields;
        EXPECT_EQ(s.two_sum, c.two_sum) << c.fields;
        EXPECT_GE(lines_expected_time(&s), 0) << c.fields;
    }
}

// Times from a damaged file are kept within 0..LINES_MAX_SUM: five quarters of a time near
// the int limit overflowed (a fuzz finding).
TEST(LinesFile, TimesAreClampedIntoRange)
{
    struct Case {
        const char* times;  // own two best_own best_two
        int own, two, best_own, best_two;
    } cases[] = {
        {"100 1999999999 90 2147483647", 100, LINES_MAX_SUM, 90, LINES_MAX_SUM},
        {"-2000000000 -5 -1 250", 0, 0, 0, 250},
    };
    for (const Case& c : cases) {
        std::istringstream f(c.times);
        std::string own, two, best_own, best_two;
        f >> own >> two >> best_own >> best_two;
        Loaded l("ct03 5\n1\n1 " + own + " " + two + " 0 " + best_own + " " + best_two + " 0 0 0\n[1 2 3] 4 5\n");
        const LineSlot& s = l.slot(0, 0);
        ASSERT_EQ(s.count, 1) << c.times;
        EXPECT_EQ(s.own_time, c.own) << c.times;
        EXPECT_EQ(s.two_time, c.two) << c.times;
        EXPECT_EQ(s.best_own, c.best_own) << c.times;
        EXPECT_EQ(s.best_two, c.best_two) << c.times;
        EXPECT_EQ(lines_expected_time(&s), (int)((int64_t)c.two * 5 / 4)) << c.times;
    }
}

TEST(LinesStore, ExpectedTime)
{
    struct Case {
        int two_time, runs, two_sum, failures, expected;
    } cases[] = {
        {1000, 0, 0, 0, 1250},
        {1000, 0, 0, 2, 1250 + 640},
        {1000, 4, 2000, 0, 500},
        {1000, 3, 3000, 1, 160 + 1000},
        {1000000, 0, 0, 0, 1250000}, // an empty slot
    };
    for (const Case& c : cases) {
        LineSlot s = {};
        lines_slot_clear(&s);
        s.two_time = c.two_time;
        s.runs = c.runs;
        s.two_sum = c.two_sum;
        s.failures = c.failures;
        EXPECT_EQ(lines_expected_time(&s), c.expected) << c.two_time << " " << c.runs << " " << c.failures;
    }
}

// A full block: every line starts next to another (none isolated), slot i expected 1000 + i
// ticks; the first `reliable` slots have more runs than failures.
struct FullBlock {
    LineSlot block[LINES_SLOTS] = {};
    explicit FullBlock(int reliable)
    {
        for (int i = 0; i < LINES_SLOTS; i++) {
            fill(&block[i], 2, (float)(i / 2) * 0.5f, 100, 0, 1, 1000 + i, i < reliable ? 0 : 1);
            block[i].failures = i < reliable ? 0 : 1;
            block[i].two_sum = (1000 + i) - (i < reliable ? 0 : 320);
        }
    }
    ~FullBlock()
    {
        for (LineSlot& s : block)
            lines_slot_clear(&s);
    }
};

TEST(LinesStore, EvictionSparesReliableLinesUntilThereAreEnough)
{
    {
        FullBlock b(22); // unreliable slots are 22..44; the slowest of them is 44
        EXPECT_EQ(lines_pick_evict_slot(b.block), 44);
    }
    {
        FullBlock b(45); // all reliable: the slowest is taken
        EXPECT_EQ(lines_pick_evict_slot(b.block), 44);
    }
    {
        // Fewer than 23 reliable: a reliable slow line stays, an unreliable faster one goes.
        FullBlock b(22);
        b.block[3].two_sum = 900000;
        EXPECT_EQ(lines_pick_evict_slot(b.block), 44);
        FullBlock c(23);
        c.block[3].two_sum = 900000;
        EXPECT_EQ(lines_pick_evict_slot(c.block), 3);
    }
    {
        // An isolated line counts 3/4 of its time: slot 44 far away is no longer the slowest.
        FullBlock b(45);
        for (int i = 0; i < 2; i++)
            b.block[44].points[i].x += 500;
        EXPECT_EQ(lines_pick_evict_slot(b.block), 43);
    }
    {
        LineSlot empty[LINES_SLOTS] = {};
        for (LineSlot& s : empty)
            lines_slot_clear(&s);
        EXPECT_EQ(lines_pick_evict_slot(empty), -1);
    }
}

// 45 parallel lines 1 ft apart along x, with slot 7 laid across the others and slot 30 the
// slowest: one round drops the line crossing the most, then the eviction choice.
TEST(LinesStore, ThinningACrowdedFirstLapSection)
{
    LineStore* store = lines_store_alloc(3);
    LineSlot* block = lines_block(store, 0);
    for (int i = 0; i < LINES_SLOTS; i++) {
        fill(&block[i], 3, 0, 100, 200 + (i == 30 ? 500 : i));
        for (int k = 0; k < 3; k++)
            block[i].points[k].z = (float)i;
    }
    block[7].points[0] = point(4, -1);
    block[7].points[2] = point(12, 50);
    block[7].points[1] = point(8, 24);
    // The second stored section is a lap section: never thinned.
    for (int i = 0; i < LINES_SLOTS; i++)
        fill(&lines_block(store, 1)[i], 3, 0, 100, 200);
    lines_thin_first_lap(store, 1);
    int used = 0;
    for (int i = 0; i < LINES_SLOTS; i++)
        used += block[i].count > 0;
    EXPECT_EQ(used, 43);
    EXPECT_EQ(block[7].count, 0);
    EXPECT_EQ(block[30].count, 0);
    EXPECT_EQ(lines_block(store, 1)[44].count, 3);
    // 43 lines are not crowded: nothing more goes.
    lines_thin_first_lap(store, 1);
    EXPECT_EQ(block[0].count, 3);
    lines_clear_last_use(store);
    EXPECT_EQ(block[0].last_picked, -1000000);
    EXPECT_EQ(lines_block(store, 2)[44].last_picked, -1000000);
    lines_store_destroy(store);
}

TEST(LinesStore, SegmentsCross)
{
    struct Case {
        LinePoint p1, p2, q1, q2;
        int crosses;
    } cases[] = {
        {point(0, 0), point(10, 0), point(5, -5), point(5, 5), 1},
        {point(0, 0), point(10, 0), point(5, 1), point(5, 5), 0},
        {point(0, 0), point(10, 0), point(5, -1), point(6, -5), 0},
        {point(0, 0), point(0, 10), point(-3, 4), point(3, 4), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines_segments_cross(&c.p1, &c.p2, &c.q1, &c.q2), c.crosses);
}

// A rider with a frame body standing at x, the gate ticks given, personality row 0.
class Learning : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    TimingLayout layout = three_and_four();
    Bike* bike = nullptr;
    void SetUp() override
    {
        riders_data_dir();
        world = dWorldCreate();
        layout.line_store = lines_store_alloc(5);
        race = {&layout, 0};
        rider_race = {race_layout, race_tick, race_zero, race_zero, race_final_lap,
                      race_no_bike, race_kind, race_no_leader, race_no_update, [] { return 0; }, [](int) { return -1; }};
        bike = new Bike();
        bike->bodies[BIKE_FRAME] = dBodyCreate(world);
        dBodySetPosition(bike->bodies[BIKE_FRAME], 3, 1, 4);
        dBodySetLinearVel(bike->bodies[BIKE_FRAME], 30, 0, 40);
        bike->wheels[1].depth = 0.1f;
        dynarray_init(&bike->line_samples[0], (int)sizeof(LinePoint));
        dynarray_init(&bike->line_samples[1], (int)sizeof(LinePoint));
        dynarray_init(&bike->line, (int)sizeof(LinePoint));
    }
    void TearDown() override
    {
        dynarray_free(&bike->gates.ticks);
        dynarray_free(&bike->line_samples[0]);
        dynarray_free(&bike->line_samples[1]);
        dynarray_free(&bike->line);
        delete bike;
        lines_store_destroy(layout.line_store);
        rider_race_clear();
        dWorldDestroy(world);
    }
    void ticks(const std::vector<int>& t)
    {
        for (size_t i = 0; i < t.size(); i++)
            gates_set_tick(bike, (int)i, t[i]);
    }
    void samples(int parity, int n, float x0 = 0)
    {
        for (int i = 0; i < n; i++) {
            LinePoint p = point(x0 + (float)i, (float)i);
            dynarray_append(&bike->line_samples[parity], &p);
        }
    }
    // The crossing of gate g, as the gate lists make it: passed = g while the lines learn.
    void cross(int g, int expected = 1, int robot = 0)
    {
        bike->gates.passed = g;
        lines_section_end(bike, g, expected, robot);
        bike->gates.passed = g + 1;
    }
    const LineSlot& slot(int section, int i) { return lines_block(layout.line_store, section)[i]; }
};

TEST_F(Learning, SamplingEvery32TicksIntoTheSectionsParity)
{
    for (race.tick = 0; race.tick < 100; race.tick++)
        lines_sample(bike);
    ASSERT_EQ(bike->line_samples[0].count, 4); // ticks 0, 32, 64, 96
    const LinePoint* p = (const LinePoint*)dynarray_at(&bike->line_samples[0], 0);
    EXPECT_FLOAT_EQ(p->x, 3);
    EXPECT_FLOAT_EQ(p->z, 4);
    EXPECT_FLOAT_EQ(p->speed, 50);

    bike->gates.passed = 1; // past gate 0: section 1
    bike->wheels[1].depth = 0;
    race.tick = 128;
    lines_sample(bike);
    ASSERT_EQ(bike->line_samples[1].count, 1);
    EXPECT_FLOAT_EQ(((const LinePoint*)dynarray_at(&bike->line_samples[1], 0))->speed, -50); // airborne

    bike->personality = 2; // robots of other rows do not sample
    race.tick = 160;
    lines_sample(bike);
    EXPECT_EQ(bike->line_samples[1].count, 1);
}

TEST_F(Learning, ASectionsEndStoresTheLineOfTheSectionBefore)
{
    ticks({100, 150, 300});
    samples(0, 6);
    cross(0); // section 0 ends: nothing before it to store
    EXPECT_EQ(slot(0, 0).count, 0);
    EXPECT_EQ(bike->line_samples[0].count, 6);
    cross(2); // section 1 ends: section 0's line is judged with both sections' times
    ASSERT_EQ(slot(0, 0).count, 6);
    EXPECT_EQ(slot(0, 0).own_time, 100);
    EXPECT_EQ(slot(0, 0).two_time, 300);
    EXPECT_EQ(slot(0, 0).runs, 0);
    EXPECT_EQ(slot(0, 0).best_two, 1000000);
    EXPECT_EQ(slot(0, 0).id, 1);
    EXPECT_EQ(layout.line_id_counter, 1);
    EXPECT_EQ(bike->line_samples[0].count, 0); // refilled for section 2

    // The same points again are a duplicate.
    samples(0, 6);
    cross(2);
    EXPECT_EQ(slot(0, 1).count, 0);
}

TEST_F(Learning, SpoiledMissedOrUnexpectedSectionsStoreNothing)
{
    struct Case {
        const char* name;
        std::vector<int> ticks;
        int flags, expected;
    } cases[] = {
        {"fell in the section", {100, 150, 300}, 1, 1},
        {"a gate of the span missed", {100, -1, 300}, 0, 1},
        {"not the expected gate", {100, 150, 300}, 0, 0},
    };
    for (const Case& c : cases) {
        dynarray_clear(&bike->gates.ticks);
        ticks(c.ticks);
        bike->learn_flags = c.flags;
        samples(0, 4);
        samples(1, 2);
        cross(2, c.expected);
        EXPECT_EQ(slot(0, 0).count, 0) << c.name;
        if (!c.expected) {
            EXPECT_EQ(bike->line_samples[0].count, 0) << c.name;
            EXPECT_EQ(bike->line_samples[1].count, 0) << c.name;
        } else {
            EXPECT_EQ(bike->line_samples[0].count, 0) << c.name; // the next section's buffer
            EXPECT_EQ(bike->line_samples[1].count, 2) << c.name; // the other is left
            EXPECT_EQ(bike->learn_flags & 1, 0) << c.name;
        }
        dynarray_clear(&bike->line_samples[1]);
    }
}

TEST_F(Learning, ATooSlowLineIsRejectedFromAFullSection)
{
    FullBlock fast(45);
    memcpy(lines_block(layout.line_store, 0), fast.block, sizeof fast.block);
    memset(fast.block, 0, sizeof fast.block); // the store owns the points now
    for (LineSlot& s : fast.block)
        lines_slot_clear(&s);
    ticks({100, 150, 3000});
    samples(0, 5, 1000);
    cross(2);
    for (int i = 0; i < LINES_SLOTS; i++)
        ASSERT_EQ(slot(0, i).count, 2) << i;
    EXPECT_EQ(layout.line_id_counter, 0);

    // A fast line replaces the slowest.
    dynarray_clear(&bike->gates.ticks);
    ticks({100, 150, 500});
    samples(0, 5, 1000);
    cross(2);
    EXPECT_EQ(slot(0, 44).count, 5);
    EXPECT_EQ(slot(0, 44).two_time, 500);
}

TEST_F(Learning, RaceSectionsFoldOntoTheStoredOnes)
{
    // Gate 9 is lap 2's entry 5: section 6 ends, so section 5 (lap 1's last) is judged; it
    // folds onto stored section SF + (5 - SF) mod SL = 2.
    std::vector<int> t;
    for (int i = 0; i < 10; i++)
        t.push_back(100 * (i + 1));
    ticks(t);
    samples(1, 3);
    cross(9);
    ASSERT_EQ(slot(2, 0).count, 3);
    EXPECT_EQ(slot(2, 0).own_time, 800 - 700); // gates 6 to 7
    EXPECT_EQ(slot(2, 0).two_time, 1000 - 700);
    for (int s : {0, 1, 3, 4})
        EXPECT_EQ(slot(s, 0).count, 0) << s;
}

TEST_F(Learning, RobotsCreditAndChargeTheirLines)
{
    fill(&lines_block(layout.line_store, 0)[4], 3, 0, 100, 300);
    lines_block(layout.line_store, 0)[4].id = 7;
    ticks({100, 150, 300});
    // Followed line from (0, 1, 4) to (10, 1, 4) at 60 ft/s: the bike at (3, 1, 4), facing
    // along it (+x), is on it between points 0 and 1. The line then turns away; the look-ahead
    // point (index 2) lies on the turn, but the test is made where the robot is.
    dMatrix3 facing_x;
    dRFromAxisAndAngle(facing_x, 0, 1, 0, -M_PI / 2);
    dBodySetRotation(bike->bodies[BIKE_FRAME], facing_x);
    LinePoint a = {0, 1, 4, 60, 0}, b = {10, 1, 4, 60, 0};
    dynarray_append(&bike->line, &a);
    dynarray_append(&bike->line, &b);
    LinePoint c = {20, 1, 20, 60, 0};
    dynarray_append(&bike->line, &c);
    bike->line_point = 2;
    bike->personality = 1;
    bike->recent_lines[0] = 7;
    samples(0, 3);
    cross(2, 0, 1);
    const LineSlot& s = slot(0, 4);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(s.best_own, 100);
    EXPECT_EQ(s.best_two, 300);
    EXPECT_EQ(s.own_sum, 100);
    EXPECT_EQ(s.two_sum, 300);
    EXPECT_EQ(bike->line_samples[0].count, 0);

    // Faster than its line (60 < 0.9375 x 70): off the line, so the line it rides in the
    // section that ends (section 1, recent id [1]) is charged and nothing is credited.
    fill(&lines_block(layout.line_store, 1)[0], 3, 0, 100, 300);
    lines_block(layout.line_store, 1)[0].id = 8;
    dBodySetLinearVel(bike->bodies[BIKE_FRAME], 70, 0, 0);
    bike->recent_lines[0] = 7;
    bike->recent_lines[1] = 8;
    cross(2, 0, 1);
    EXPECT_EQ(slot(1, 0).failures, 1);
    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(s.runs, 1);
    for (int id : bike->recent_lines)
        EXPECT_EQ(id, 0);

    // A fall charges the line of the current section.
    bike->gates.passed = 0;
    bike->recent_lines[0] = 7;
    bike->stopped = 1;
    lines_fall_check(bike, 1);
    EXPECT_EQ(bike->stopped, 2);
    EXPECT_EQ(s.failures, 1);
    EXPECT_EQ(bike->recent_lines[0], 0);
}

} // namespace
