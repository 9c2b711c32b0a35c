/*
 * Chooses, for each route type, the chain of stored lines with the lowest total cost.
 * route_compute_tables calls lines_plan_route per type, which runs the dynamic program in
 * lines_route_cost twice: once around the lap, then over the first-lap sections leading into it.
 * route_connects decides which slots may follow each other and route_line_cost prices them. The
 * program leaves costs in K and its decisions in choices, and walk_back turns the decisions into
 * line ids, so each walk must happen before the next run overwrites them.
 */
#include "riders/route.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "riders/timing_layout.h"
#include "riders/rider_race.h"

LinePoint lines_circle_center(const LinePoint* p1, const LinePoint* p2, const LinePoint* p3)
{
    float dx = p2->x - p1->x, dz = p2->z - p1->z;
    float mx = p1->x + dx * 0.5f, mz = p1->z + dz * 0.5f;
    float ex = (p3->x - p2->x) * 0.5f, ez = (p3->z - p2->z) * 0.5f;
    float det = -dx * ez + dz * ex;
    LinePoint c = {0, p1->y, 0, 0, 0};
    if (std::fabs(det) > 1e-6f) {
        // The centre is where the bisector of p1 p2, followed from its midpoint by t, meets the
        // bisector of p2 p3. For (0,0), (1,1), (2,0), det is 1 and t is 0.5, which gives (1,0).
        float t = (((p2->x + ex) * ex + (p2->z + ez) * ez) - (ex * mx + ez * mz)) / det;
        c.x = mx + dz * t;
        c.z = mz - dx * t;
    } else {
        // The offset is 10^6 times the vector from p1 to p2, turned square to it. If those two
        // points coincide it is zero and the centre is p1 itself.
        c.x = mx + 1e6f * dz;
        c.z = mz - 1e6f * dx;
    }
    return c;
}

static float horizontal_distance(const LinePoint* a, const LinePoint* b)
{
    float dx = a->x - b->x, dz = a->z - b->z;
    return std::sqrt(dx * dx + dz * dz);
}

int route_connects(const LineSlot* a, const LineSlot* b)
{
    if (a->count < 3 || b->count < 2)
        return 0;
    const LinePoint* last = a->points + a->count - 1;
    LinePoint o = lines_circle_center(last - 2, last - 1, last);
    float r = horizontal_distance(&o, last);
    // The inner radius stops at 0 because it is squared below. With r = 1, an unclamped -1.5 would
    // square to 2.25 and turn away a line that starts exactly on the circle.
    float rmin = r - 2.5f > 0 ? r - 2.5f : 0;
    float d0 = horizontal_distance(&o, b->points), d1 = horizontal_distance(&o, b->points + 1);
    // The next line must start within 2.5 ft of the circle, and its second point may be at most 2
    // ft nearer or farther, so it runs along the circle and not across it. The speed at the join
    // may exceed the next line's starting speed by at most 15.
    return std::fabs(last->speed) <= std::fabs(b->points[0].speed) + 15 && rmin * rmin <= d0 * d0 &&
           d0 * d0 <= (r + 2.5f) * (r + 2.5f) && std::fabs(d1 - d0) <= 2;
}

int route_line_cost(const LineSlot* s, int route_type)
{
    float fail = s->runs + s->failures > 0 ? (float)s->failures / (float)(s->runs + s->failures) : 0;
    float mean = s->runs > 0 ? (float)s->own_sum / (float)s->runs : 0;
    switch (route_type) {
    // The cost is the mean time in ticks plus up to 640 for failures. With 6 runs, 2 failures and
    // a sum of 1800 the mean is 300 and the failure rate 0.25, so type 0 costs 460, type 1 482 and
    // type 2, which quadruples the rate, 940.
    case 0: return s->runs > 4 ? (int)(640 * math_clampf(fail, 0, 1) + mean) : ROUTE_UNUSABLE;
    case 1: return s->runs > 4 ? (int)(640 * math_clampf(1.1428572f * fail, 0, 1) + mean) : ROUTE_UNUSABLE;
    case 2: return s->runs > 0 ? (int)(640 * math_clampf(4 * fail, 0, 1) + mean) : ROUTE_UNUSABLE;
    default: {
        if (s->failures > 4 * s->runs && s->runs + s->failures >= 6)
            return 100000;
        // This type favours lines that were seldom tried: the cost grows with the bit length of
        // the weighted tries, and an untried slot costs 0. The 6 runs and 2 failures above give
        // 14, four bits, hence 8000.
        unsigned v = (unsigned)(s->runs + 4 * s->failures), b = 0;
        while (v) {
            b++;
            v >>= 1;
        }
        return b ? (int)(1000 * (b + 4)) : 0;
    }
    }
}

static int fold(int k, int sf, int sl)
{
    // Later laps reuse the stored lap sections: with sf = 3 and sl = 4, section 7 is section 3
    // again. sl must not be 0 once k reaches sf.
    return k < sf ? k : sf + (k - sf) % sl;
}

void lines_route_cost(uint8_t* choices, int32_t* K, const LineStore* store, int sf, int sl, int a, int n,
                int route_type)
{
    const LineSlot* sa = store->slots + fold(a, sf, sl) * LINES_SLOTS;
    const LineSlot* sb = store->slots + fold(a + 1, sf, sl) * LINES_SLOTS;
    for (int i = 0; i < LINES_SLOTS; i++) {
        int c = route_line_cost(sa + i, route_type);
        // The start of the program is a chain of one section. It carries the cost of slot i only;
        // the slot it arrives at is never included in the price.
        for (int j = 0; j < LINES_SLOTS; j++)
            K[i * LINES_SLOTS + j] = route_connects(sa + i, sb + j) ? c : ROUTE_NO_LINK;
    }
    int32_t row[LINES_SLOTS];
    for (int k = a + 1; k < a + n; k++) {
        const LineSlot* sk = store->slots + fold(k, sf, sl) * LINES_SLOTS;
        const LineSlot* sn = store->slots + fold(k + 1, sf, sl) * LINES_SLOTS;
        int32_t c[LINES_SLOTS];
        uint8_t link[LINES_SLOTS][LINES_SLOTS];
        for (int m = 0; m < LINES_SLOTS; m++) {
            c[m] = route_line_cost(sk + m, route_type);
            for (int j = 0; j < LINES_SLOTS; j++)
                link[m][j] = (uint8_t)route_connects(sk + m, sn + j);
        }
        uint8_t* layer = choices + (size_t)(k - a - 1) * LINES_SLOTS * LINES_SLOTS;
        for (int i = 0; i < LINES_SLOTS; i++) {
            for (int j = 0; j < LINES_SLOTS; j++) {
                int32_t best = ROUTE_NO_LINK;
                int choice = ROUTE_NO_CHOICE;
                for (int m = 0; m < LINES_SLOTS; m++) {
                    if (!link[m][j])
                        continue;
                    // Both terms stay below 10^8 + 10^6, so the sum cannot overflow.
                    int32_t v = K[i * LINES_SLOTS + m] + c[m];
                    // A chain that is already broken costs at least ROUTE_NO_LINK, so it cannot
                    // win here and the break carries forward. Among equal costs the lowest slot
                    // wins.
                    if (v < best) {
                        best = v;
                        choice = m;
                    }
                }
                row[j] = best;
                layer[i * LINES_SLOTS + j] = (uint8_t)choice;
            }
            // The new row is built aside because every j still reads the old row of K.
            std::memcpy(K + i * LINES_SLOTS, row, sizeof row);
        }
    }
}

static int32_t planned_id(const LineSlot* block, int m)
{
    if (m < 0 || m >= LINES_SLOTS)
        return 0;
    // A line with four runs or fewer gets id 0 even if the chain goes through it, as it can under
    // route type 2.
    return block[m].runs > 4 ? block[m].id : 0;
}

// Walks a chain back from its end; a missing link leaves the rest of the walk at 0.
static void walk_back(int32_t* table, const LineStore* store, const uint8_t* choices, int a, int n,
                      int start, int end)
{
    int current = end;
    for (int k = a + n - 1; k >= a + 1; k--) {
        // The layer for section k gives the slot there from which the chain reaches current in
        // section k + 1. ROUTE_NO_CHOICE is no valid slot, so after one missing link the test
        // fails for all earlier sections too.
        int m = current < (int)LINES_SLOTS
                    ? choices[(size_t)(k - a - 1) * LINES_SLOTS * LINES_SLOTS + start * LINES_SLOTS + current]
                    : (int)ROUTE_NO_CHOICE;
        table[k] = planned_id(store->slots + k * LINES_SLOTS, m);
        current = m;
    }
    table[a] = planned_id(store->slots + a * LINES_SLOTS, start);
}

void lines_plan_route(int32_t* table, const LineStore* store, int sf, int sl, int route_type,
                int32_t* first_cost, int32_t* lap_cost)
{
    int most = sf > sl ? sf : sl;
    // One buffer serves both runs, so it is sized for the longer of the two.
    uint8_t* choices = (uint8_t*)mem_alloc((size_t)(most > 0 ? most : 1) * LINES_SLOTS * LINES_SLOTS);
    static int32_t K[LINES_SLOTS * LINES_SLOTS];
    lines_route_cost(choices, K, store, sf, sl, sf, sl, route_type);
    // Section sf + sl folds back onto sf, so a diagonal entry is a lap that ends in the slot it
    // began with and can be repeated. If none connects, s stays 0 and the cost is at least
    // ROUTE_NO_LINK.
    int s = 0;
    for (int i = 1; i < LINES_SLOTS; i++)
        if (K[i * LINES_SLOTS + i] < K[s * LINES_SLOTS + s])
            s = i;
    if (lap_cost)
        *lap_cost = K[s * LINES_SLOTS + s];
    walk_back(table, store, choices, sf, sl, s, s);
    if (sf > 0) {
        lines_route_cost(choices, K, store, sf, sl, 0, sf, route_type);
        // The first lap may start in any slot but has to arrive in slot s, where the repeating lap
        // begins.
        int f = 0;
        for (int i = 1; i < LINES_SLOTS; i++)
            if (K[i * LINES_SLOTS + s] < K[f * LINES_SLOTS + s])
                f = i;
        if (first_cost)
            *first_cost = K[f * LINES_SLOTS + s];
        walk_back(table, store, choices, 0, sf, f, s);
    } else if (first_cost) {
        *first_cost = 0;
    }
    free(choices);
}

void route_compute_tables()
{
    const TimingLayout* layout = rider_race.layout();
    // SL = 0 has no lap to fold onto; such a layout is left unplanned.
    if (!layout || !layout->line_store || !layout->route_tables || layout->lap_sections <= 0)
        return;
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    for (int t = 0; t < 3; t++) {
        int32_t first = 0, lap = 0;
        // The three tables lie one after another, each with one entry per stored section.
        lines_plan_route(layout->route_tables + t * (sf + sl), layout->line_store, sf, sl, t, &first, &lap);
        if (rider_race.debug_level() > 0) {
            quil_log("First lap: %f\n", first * tick_length);
            quil_log("Normal lap: %f\n", lap * tick_length);
        }
    }
}
