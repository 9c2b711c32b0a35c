/*
 * Drives a bike by setting its controls once per tick so that it follows a chain of line points.
 * autopilot_step moves line_point along the chain, and near its end pick_line chooses a stored
 * line for the next section and append_line joins it on. The start procedure then has first call
 * on the controls; after it, autopilot_drive runs while autopilot_mode is 0 and recover otherwise.
 * The mode is a countdown: 3 seconds without reaching a point set it to 3, and each point reached
 * lowers it by one. The chain, its index, advance_tick, reaction and previous_throttle live in the
 * bike and carry over between ticks.
 */
#include "riders/autopilot.h"

#include <cmath>
#include <cstring>

#include "engine/mem.h"
#include "engine/random.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "riders/timing_layout.h"
#include "riders/rider_race.h"
#include "riders/route.h"
#include "riders/bike_engine.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "riders/lines.h"
#include "terrain/terrain.h"
#include "riders/steering.h"

// Row 0 means not driven: autopilot_step returns at once for it. Row 1 is the fallback for a name
// that is not found, so both rows must keep their places.
const Personality autopilot_personalities[AUTOPILOT_PERSONALITIES] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"kilo", 0, 0, 1.0f, 0.2f, 0.4f},
    {"tango", 2, 1, 10.0f, 0.2f, 0.4f},
    {"delta", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

// The auto pilot reckons its times in single precision.
static const float tick_seconds = (float)tick_length;

void autopilot_set_personality(Bike* bike, const char* name)
{
    // The search starts at row 1, so "empty" cannot be chosen by name. A null name matches nothing
    // and takes the fallback.
    for (int row = 1; row < AUTOPILOT_PERSONALITIES; row++) {
        if (name && std::strcmp(name, autopilot_personalities[row].name) == 0) {
            bike->personality = row;
            return;
        }
    }
    quil_log("auto pilot personality '%s' not found\n", name ? name : "");
    bike->personality = 1;
}

// No range check here: callers keep i inside the chain, or use line_clamped when an index may run
// off either end.
static LinePoint* line_at(const Bike* bike, int i)
{
    return (LinePoint*)dynarray_at(&bike->line, i);
}

// Finds where the bike stands along the chain as a fractional index. It walks back from the point
// before line_point to the first one lying behind the frame, measured along the frame's forward
// axis. An empty chain gives 0.
float autopilot_line_position(const Bike* bike)
{
    int n = bike->line.count;
    if (n <= 0)
        return 0;
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* R = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    float f[3] = {-(float)R[2], -(float)R[6], -(float)R[10]}; // forward = minus the z axis
    // Signed distance of point k ahead of the frame, negative when it is behind. The index is
    // clamped because the walk also asks for k + 1, which can equal the count.
    auto q = [&](int k) {
        k = k < 0 ? 0 : k >= n ? n - 1 : k;
        const LinePoint* lp = line_at(bike, k);
        return (lp->x - (float)p[0]) * f[0] + (lp->y - (float)p[1]) * f[1] + (lp->z - (float)p[2]) * f[2];
    };
    int first = bike->line_point - 1;
    for (int k = first; k >= 0; k--) {
        float qk = q(k);
        if (qk < 0) {
            // The first point tested is already behind, so there is nothing to interpolate and the
            // answer is line_point itself.
            if (k == first)
                return (float)(k + 1);
            float q1 = q(k + 1);
            if (q1 > 0)
                return k + 1 + math_clampf(-qk / (q1 - qk), 0, 1);
            return (float)(k + 1);
        }
    }
    // No point tested was behind, so q0 and q1 are both zero or more. The clamp therefore gives 0
    // when the second point is farther ahead than the first, and 1 when it is nearer.
    if (bike->line_point >= 2) {
        float q0 = q(0), q1 = q(1);
        return q1 != q0 ? math_clampf(-q0 / (q1 - q0), 0, 1) : 0;
    }
    return 0;
}

// Signed radius of the turn that leads to a target x to the side and f ahead, given the current
// radius a; the sign follows the side. A target that is not ahead gets the tight radius 10 toward
// its side.
float autopilot_turn_radius(float x, float f, float a)
{
    if (f <= 0)
        return x >= 0 ? 10.0f : -10.0f;
    // The target is pushed away from the nearest point of the current turn's circle, so the
    // arc found bends past the current radius rather than onto it.
    float L = std::sqrt((a - x) * (a - x) + f * f);
    // Moves the target away from the circle by twice its distance from it. With a = 30, x = 0, f =
    // 40: L is 50, the nearest circle point is (12, 24), the moved target (-24, 72), and the
    // radius 5760 / -48 = -120. L cannot be zero because f is positive here.
    float xp = x - 2 * ((a + std::fabs(a) * (x - a) / L) - x);
    float fp = f - 2 * (std::fabs(a) * f / L - f);
    // Keeps the division finite for a target straight ahead; the sign is kept so the turn stays on
    // its side.
    if (std::fabs(xp) < 1e-6f)
        xp = xp < 0 ? -1e-6f : 1e-6f;
    return (xp * xp + fp * fp) / (2 * xp);
}

// Slows the rest of the chain from full speed at the bike toward a quarter at the end. With 4
// points left the factors are 1, 0.8125, 0.625 and 0.4375. They are positive, so the negative
// speeds that mark airborne points keep their sign. The change is made in place, so a second call
// slows the line further.
void autopilot_finish_line(Bike* bike)
{
    int n = bike->line.count;
    int i = (int)autopilot_line_position(bike);
    for (int j = i; j < n; j++)
        line_at(bike, j)->speed *= 0.25f + 0.75f * (float)(n - j) / (float)(n - i);
}

// Maps a running section number to its stored section: the first lap has its own, later laps
// repeat. With 3 first-lap and 5 lap sections, section 9 gives 3 + 6 % 5 = 4. lap_sections must
// not be 0 once s is past the first lap.
static int fold_section(const TimingLayout* layout, int s)
{
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    return s < sf ? s : sf + (s - sf) % sl;
}

// The leader's lead over the second rider in ticks, at the last gate the second passed; 0 for
// everyone else and while fewer than two riders stand in the standings.
static int leader_gap_ticks(const Bike* bike)
{
    int gates = 0;
    int slot = rider_race.leader(&gates);
    if (slot < 0 || rider_race.slot_bike(slot) != bike)
        return 0;
    const Bike* second = rider_race.slot_bike(rider_race.standing(1));
    if (!second || second->gates.passed < 1)
        return 0;
    int g = second->gates.passed - 1;
    // Both ticks belong to the same gate g, so their difference is the lead. A missing tick of the
    // leader, or a second rider who was not later there, counts as no lead.
    int own = gates_tick_at(bike, g), their = gates_tick_at(second, g);
    return own > 0 && their > own ? their - own : 0;
}

// Adds a stored line to the chain and smooths the joint. The slot must hold at least one point,
// which pick_line ensures.
static void append_line(Bike* bike, const LineSlot* slot, int first_pick)
{
    // Keeps 30 points behind the index and drops older ones so the chain does not grow for the
    // whole race. With line_point 42, 12 points go and the same point is then number 30.
    if (bike->line_point > 30) {
        int drop = bike->line_point - 30;
        if (drop >= bike->line.count)
            bike->line.count = 0;
        else {
            std::memmove(bike->line.data, line_at(bike, drop), (size_t)(bike->line.count - drop) * sizeof(LinePoint));
            bike->line.count -= drop;
        }
        bike->line_point = 30;
    }
    // Five copies of the first point give an empty chain a seam to overwrite, so the curve can run
    // from the bike's own position to the line.
    if (bike->line.count == 0)
        for (int k = 0; k < 5; k++)
            dynarray_append(&bike->line, slot->points);
    int N = bike->line.count;
    // The seam starts five points before the old end, but never before the point being headed for.
    // With N = 40, line_point 33 gives J = 35 and line_point 37 gives J = 37.
    int J = N - 5 > bike->line_point ? N - 5 : bike->line_point;
    for (int k = 0; k < slot->count; k++)
        dynarray_append(&bike->line, slot->points + k);
    // The seam from point J to the new line's first point N is replaced by a cubic Hermite
    // curve, so the robot does not steer for a step in the chain; airborne ends are kept.
    int total = bike->line.count;
    // Without a point after N there is no direction to leave the seam with, so a slot of one point
    // is joined unsmoothed.
    if (J < 0 || J >= N || N + 1 >= total)
        return;
    LinePoint* pj = line_at(bike, J);
    LinePoint* pn = line_at(bike, N);
    if (pj->speed < 0 || pn->speed < 0)
        return;
    float k = (float)(N - J);
    float P0[3] = {pj->x, pj->y, pj->z}, T0[3];
    // At J = 0 no earlier point gives a direction, so the curve starts at the frame and leaves
    // along its forward axis, 7.5 units for each step of the seam.
    if (J == 0) {
        const dReal* fp = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        const dReal* R = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
        for (int a = 0; a < 3; a++) {
            P0[a] = (float)fp[a];
            T0[a] = -(float)R[4 * a + 2] * 7.5f * (float)N;
        }
    } else {
        const LinePoint* pb = line_at(bike, J - 1);
        // The curve parameter runs from 0 to 1 over k steps, so the distance between neighbouring
        // points is multiplied by k to serve as a tangent.
        T0[0] = (pj->x - pb->x) * k;
        T0[1] = (pj->y - pb->y) * k;
        T0[2] = (pj->z - pb->z) * k;
    }
    const LinePoint* pn1 = line_at(bike, N + 1);
    float P1[3] = {pn->x, pn->y, pn->z};
    float T1[3] = {(pn1->x - pn->x) * k, (pn1->y - pn->y) * k, (pn1->z - pn->z) * k};
    float sj = pj->speed, sn = pn->speed, lj = pj->lean, ln = pn->lean;
    for (int j = J + 1; j < N; j++) {
        float u = (float)(j - J) / k;
        LinePoint* q = line_at(bike, j);
        float out[3];
        for (int a = 0; a < 3; a++)
            out[a] = P0[a] + T0[a] * u + (3 * (P1[a] - P0[a]) - 2 * T0[a] - T1[a]) * u * u +
                     (2 * (P0[a] - P1[a]) + T0[a] + T1[a]) * u * u * u;
        q->x = out[0];
        q->y = out[1];
        q->z = out[2];
        float sp = sj + (sn - sj) * u;
        // The lower speed wins, so the seam never raises a recorded speed and a negative airborne
        // speed inside it survives.
        q->speed = q->speed < sp ? q->speed : sp;
        q->lean = lj + (ln - lj) * u;
    }
    // At the start the index skips to the first point more than 10 units from the chain's first.
    // If none is that far, the index equals the count and autopilot_step holds the bike still.
    if (first_pick) {
        const LinePoint* p0 = line_at(bike, 0);
        int k = 1;
        for (; k < bike->line.count; k++) {
            const LinePoint* pk = line_at(bike, k);
            float dx = pk->x - p0->x, dy = pk->y - p0->y, dz = pk->z - p0->z;
            if (dx * dx + dy * dy + dz * dz > 100)
                break;
        }
        bike->line_point = k;
        // With this fixed tick, the 3-second limit in autopilot_drive cannot run out before tick
        // 3840, unless a point reached earlier sets advance_tick again.
        bike->advance_tick = 3840;
    }
}

// Rates every slot of the coming section by route cost, by how recently it was picked, and by how
// well it continues the present chain, then appends the best.
static void pick_line(Bike* bike, const TimingLayout* layout, int tick)
{
    LineStore* store = layout->line_store;
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    int folded = fold_section(layout, bike->section);
    LineSlot* block = store->slots + folded * LINES_SLOTS;
    const Personality* pers = &autopilot_personalities[bike->personality];
    // Everyone but the leader has a gap of 0 and gets near_type; the leader changes to far_type
    // once his lead in seconds exceeds the personality's gap.
    int type = leader_gap_ticks(bike) * tick_seconds <= pers->gap ? pers->near_type : pers->far_type;

    // Static work tables shared by all bikes, so picks must run one after another.
    static int32_t K[LINES_SLOTS * LINES_SLOTS];
    static uint8_t choices[7 * LINES_SLOTS * LINES_SLOTS];
    lines_route_cost(choices, K, store, sf, sl, folded, 8, type);
    float m[LINES_SLOTS], best_m = 3.0e38f;
    // A slot's cost is the smallest entry in its row of K. best_m is the cheapest of all slots,
    // against which each is scored below.
    for (int i = 0; i < LINES_SLOTS; i++) {
        int32_t v = ROUTE_NO_LINK;
        for (int j = 0; j < LINES_SLOTS; j++)
            v = K[i * LINES_SLOTS + j] < v ? K[i * LINES_SLOTS + j] : v;
        m[i] = (float)v;
        best_m = m[i] < best_m ? m[i] : best_m;
    }
    // 0 stands for no planned line: type 3 has no table, and a slot with id 0 is not matched
    // either.
    int planned = type < 3 && layout->route_tables ? layout->route_tables[type * (sf + sl) + folded] : 0;
    const dReal* fp = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    int n = bike->line.count;
    LinePoint o = {0, 0, 0, 0, 0};
    float R = 0, vL = 0;
    if (n >= 3) {
        o = lines_circle_center(line_at(bike, n - 3), line_at(bike, n - 2), line_at(bike, n - 1));
        const LinePoint* L = line_at(bike, n - 1);
        // The chain's last three points give a turning centre o. Its distance R and the end speed
        // vL are compared below with the first points of each candidate.
        R = std::hypot(o.x - L->x, o.z - L->z);
        vL = std::fabs(L->speed);
    }
    int pick = 0;
    float best_total = 0, pick_score = 0, pick_match = 0;
    // Slot 0 stays picked when no total is above 0, so the logged age starts out as its own.
    float pick_since = (float)(tick - block[0].last_picked) * tick_seconds;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineSlot* s = block + i;
        // The cheapest slot scores 1 and one of twice its cost 0.5. A cost of zero or less counts
        // as 1.
        float score = m[i] <= 0 ? 1 : best_m / m[i];
        // The planned line gains weight between 40 and 60 seconds of race ticks. At 50 seconds
        // half of what is missing is added: 0.6 becomes 0.8.
        if (type != 3 && s->id != 0 && s->id == planned)
            score += (1 - score) * math_clampf((tick * tick_seconds - 40) * 0.05f, 0, 1);
        // For the first section scores are squeezed into 0.8 to 1, so being near the bike, worth
        // up to 10, decides.
        if (bike->section == 0)
            score = 0.8f + 0.2f * score;
        float match = 0;
        if (n < 3) {
            if (s->count >= 1) {
                float dx = s->points[0].x - (float)fp[0], dy = s->points[0].y - (float)fp[1];
                float dz = s->points[0].z - (float)fp[2];
                // 1 within 4 units of the slot's first point and 0 from 100 on. At 52 units mm is
                // 0.5 and match is 1.25.
                float mm = math_clampf((std::sqrt(dx * dx + dy * dy + dz * dz) - 100) * (-1.0f / 96), 0, 1);
                match = 10 * mm * mm * mm;
            }
        } else if (s->count >= 2) {
            float d0 = std::hypot(o.x - s->points[0].x, o.z - s->points[0].z);
            float d1 = std::hypot(o.x - s->points[1].x, o.z - s->points[1].z);
            // Three tests of a smooth join, each 0 to 1: a fails when the chain's end is 15 or
            // more faster than the slot's start, b when the start lies 5 or more off the present
            // circle, c when its first step moves 3 or more toward or away from the centre. Cubing
            // bc punishes a half fit: 0.5 counts as 0.125.
            float a = math_clampf((vL - std::fabs(s->points[0].speed) - 15) * -0.2f, 0, 1);
            float b = math_clampf((std::fabs(R - d0) - 5) * (-2.0f / 7), 0, 1);
            float c = math_clampf((std::fabs(d1 - d0) - 3) * -0.5f, 0, 1);
            float bc = b * c;
            match = a * bc * bc * bc;
        }
        float since = (float)(tick - s->last_picked) * tick_seconds;
        // A slot picked just now has no score and regains it over 3 seconds, which spreads riders
        // over the lines. The match is left whole, so a line that fits well can still be repeated.
        float total = score * math_clampf(since / 3, 0, 1) + match;
        if (total > best_total) {
            best_total = total;
            pick = i;
            pick_score = score;
            pick_match = match;
            pick_since = since;
        }
    }
    if (rider_race.debug_level() > 0)
        quil_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", pick, pick_score, pick_match,
                 pick_since);
    LineSlot* chosen = block + pick;
    chosen->last_picked = tick;
    // The section is not advanced for an empty slot, so a later tick tries again; the pick time
    // just stamped lowers this slot's score until then.
    if (chosen->count == 0)
        return;
    const LinePoint* cl = chosen->points + chosen->count - 1;
    for (int i = 0; i < LINES_SLOTS; i++) {
        LineSlot* s = block + i;
        if (s->count == 0)
            continue;
        const LinePoint* sl_ = s->points + s->count - 1;
        float dx = sl_->x - cl->x, dy = sl_->y - cl->y, dz = sl_->z - cl->z;
        // Slots that end within 3 units of the chosen one count as picked too, since they lead to
        // the same spot.
        if (dx * dx + dy * dy + dz * dz < 9)
            s->last_picked = tick;
    }
    // Must be read before section is incremented, as must the place in recent_lines, which keeps
    // the ids of the last four picks.
    int first = bike->section == 0;
    bike->recent_lines[bike->section & 3] = chosen->id;
    bike->section++;
    append_line(bike, chosen, first);
}

// Sets throttle, brakes and clutch to bring speed s to target t. With the rear wheel off the
// ground the same controls correct the bike's pitch instead.
void autopilot_pedals(Bike* bike, float s, float t)
{
    BikeControls* c = &bike->controls;
    int crashed = bike->crash_timer != 0;
    if (bike->wheels[1].depth <= 0) {
        c->front_brake = c->rear_brake = 0;
        c->clutch = 1;
        const dReal* w = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
        dVector3 wl;
        dBodyVectorFromWorld(bike->bodies[BIKE_FRAME], w[0], w[1], w[2], wl);
        const dReal* fw = dBodyGetPosition(bike->wheels[0].body);
        const dReal* rw = dBodyGetPosition(bike->wheels[1].body);
        // wl[0] is the pitch rate, negative while the nose drops. Dropping with the front already
        // lower, or faster than pi/4 per second, is met with throttle.
        if ((rw[1] > fw[1] && wl[0] < 0) || wl[0] < -math_pi / 4) {
            c->throttle = crashed ? 0 : 1;
            c->clutch = 0.125f;
        } else {
            c->throttle = 0;
            // The front is more than 1 unit higher and not yet dropping fast, so the rear wheel is
            // braked with the clutch at 0 to bring the nose down.
            if (fw[1] - rw[1] > 1 && wl[0] >= -math_pi / 8) {
                c->clutch = 0;
                c->rear_brake = 1;
            } else {
                c->clutch = 0.125f;
            }
        }
        return;
    }
    c->front_brake = c->rear_brake = 0;
    // Throttle and brakes are proportional within 1 unit of the target. For t = 20, a speed of
    // 19.6 gives throttle 0.4 and 20.3 gives both brakes 0.3.
    if (s < t - 1)
        c->throttle = 1;
    else if (s < t)
        c->throttle = t - s;
    else {
        c->throttle = 0;
        c->front_brake = c->rear_brake = math_clampf(s - t, 0, 1);
    }
    if (crashed)
        c->throttle = 0;
    // Without a forward gear the clutch follows the engine: 0 at 1000 rpm below downshift_rpm, 1
    // at downshift_rpm.
    c->clutch = bike->gear > 0 ? 1 : math_clampf((bike_engine_rpm(bike) - bike->model.downshift_rpm + 1000) / 1000, 0, 1);
}

static void hold_still(Bike* bike)
{
    BikeControls* c = &bike->controls;
    c->throttle = 0;
    c->clutch = 0;
    c->front_brake = c->rear_brake = 1;
    c->steer = 0;
    c->sit_dab = 1;
}

// Axes taken from the direction of motion, not from where the bike points. At rest the world axes
// stand in. lateral is level and is not scaled to length 1, so it gets shorter as the motion gets
// steeper.
static TravelFrame travel_frame(dBodyID frame)
{
    const dReal* v = dBodyGetLinearVel(frame);
    float len = std::sqrt((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    TravelFrame t = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (len > 0) {
        for (int k = 0; k < 3; k++)
            t.back[k] = -(float)v[k] / len;
        t.lateral[0] = t.back[2];
        t.lateral[1] = 0;
        t.lateral[2] = -t.back[0];
    }
    return t;
}

static float body_speed(dBodyID body)
{
    const dReal* v = dBodyGetLinearVel(body);
    return std::sqrt((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// Roll rate: the frame's angular velocity about its own z axis.
static float roll_rate(dBodyID frame)
{
    const dReal* w = dBodyGetAngularVel(frame);
    dVector3 wl;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], wl);
    return (float)wl[2];
}

// Indexes past either end give the end point, so looking ahead near the end of the chain aims at
// its last point. The chain must not be empty.
static const LinePoint* line_clamped(const Bike* bike, int k)
{
    int n = bike->line.count;
    return line_at(bike, k < 0 ? 0 : k >= n ? n - 1 : k);
}

// The followed line's point at position p (interpolated between whole points).
static void line_point_at(const Bike* bike, float p, float out[3])
{
    int i = (int)std::floor(p);
    float f = p - (float)i;
    const LinePoint* a = line_clamped(bike, i);
    const LinePoint* b = line_clamped(bike, i + 1);
    out[0] = a->x + (b->x - a->x) * f;
    out[1] = a->y + (b->y - a->y) * f;
    out[2] = a->z + (b->z - a->z) * f;
}

// The first point in [i, min(i + 20, count)) airborne together with its successor; -1 if none.
static int jump_ahead(const Bike* bike, int i)
{
    int n = bike->line.count;
    int end = i + 20 < n ? i + 20 : n;
    // A negative speed marks an airborne point and its magnitude is still the speed, hence the
    // fabs elsewhere. A lone airborne point is not taken for a jump.
    for (int k = i < 0 ? 0 : i; k < end; k++)
        if (k + 1 < n && line_at(bike, k)->speed < 0 && line_at(bike, k + 1)->speed < 0)
            return k;
    return -1;
}

void autopilot_footprint(float out[4][3], const float centre[3], const TravelFrame* frame, float x1, float z1,
                         float x2, float z2)
{
    // The corners go round the rectangle, so corners k and k + 1 bound an edge, as
    // footprints_touch expects.
    const float xs[4] = {x1, x1, x2, x2}, zs[4] = {z1, z2, z2, z1};
    for (int c = 0; c < 4; c++)
        for (int k = 0; k < 3; k++)
            out[c][k] = centre[k] + frame->lateral[k] * xs[c] + frame->back[k] * zs[c];
}

static int footprints_touch(const float a[4][3], const float b[4][3])
{
    for (int k = 0; k < 4; k++) {
        LinePoint a1 = {a[k][0], 0, a[k][2], 0, 0}, a2 = {a[(k + 1) & 3][0], 0, a[(k + 1) & 3][2], 0, 0};
        LinePoint b1 = {b[k][0], 0, b[k][2], 0, 0}, b2 = {b[(k + 1) & 3][0], 0, b[(k + 1) & 3][2], 0, 0};
        // The test is made in the x-z plane, height being set to 0. Edge k is compared with edge k
        // of the other footprint, and the crossing must hold in both argument orders.
        if (lines_segments_cross(&a1, &a2, &b1, &b2) && lines_segments_cross(&b1, &b2, &a1, &a2))
            return 1;
    }
    return 0;
}

static void footprint_of(const Bike* bike, float out[4][3], TravelFrame* frame_out)
{
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const dReal* p = dBodyGetPosition(frame);
    float centre[3] = {(float)p[0], 0, (float)p[2]};
    *frame_out = travel_frame(frame);
    // 4 units wide, 4 behind, and ahead 4 plus the distance covered in one second: at speed 30 it
    // reaches 34 units forward.
    autopilot_footprint(out, centre, frame_out, -2, -(4 + body_speed(frame)), 2, 4);
}

// The nearest other bike whose footprint overlaps this one's and which is more ahead of it
// than it is ahead of the other; none when no bike is.
static const Bike* rider_ahead(const Bike* bike)
{
    float own[4][3];
    TravelFrame own_frame;
    footprint_of(bike, own, &own_frame);
    const dReal* P = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const Bike* ahead = nullptr;
    float best = 1e6f;
    for (int slot = 0; slot < 160; slot++) {
        const Bike* other = rider_race.slot_bike(slot);
        if (!other || other == bike || !other->bodies[BIKE_FRAME])
            continue;
        float theirs[4][3];
        TravelFrame their_frame;
        footprint_of(other, theirs, &their_frame);
        if (!footprints_touch(own, theirs))
            continue;
        const dReal* Q = dBodyGetPosition(other->bodies[BIKE_FRAME]);
        float d[3] = {(float)(Q[0] - P[0]), (float)(Q[1] - P[1]), (float)(Q[2] - P[2])};
        float d2 = vec3_dot(d, d);
        // Both values are negative when the other party is in front. Following a bike 10 units
        // ahead on the same course gives mine = -10 and theirs_ = 10, so it counts; seen from that
        // bike the values swap and it does not yield in turn.
        float mine = vec3_dot(d, own_frame.back), theirs_ = -vec3_dot(d, their_frame.back);
        if (d2 < best && mine < theirs_) {
            best = d2;
            ahead = other;
        }
    }
    return ahead;
}

// Lowers the speed limit so the bike does not run into the rider ahead; the result is never above
// limit.
float autopilot_follow_speed(Bike* bike, float r, const TravelFrame* frame, float s, float limit, const Bike* other)
{
    float e = (float)(rider_race.tick() - rider_race.start_tick()) * tick_seconds;
    e = e < 100 ? e : 100;
    // w rises from 0 to 1 between 3 and 5 seconds after the start, stays there until 20, and sinks
    // to 0.2 at 100. The gap is thus 12 at the start, then 20, and 13.6 late in the race.
    float w = math_clampf((e - 3) * 0.5f, 0, 1) * math_clampf((120 - e) * 0.01f, 0, 1);
    float gap = 8 * w + 12;
    const dReal* own = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* pos = dBodyGetPosition(other->bodies[BIKE_FRAME]);
    const dReal* vel = dBodyGetLinearVel(other->bodies[BIKE_FRAME]);
    float D[3], u[3], sep[3];
    for (int k = 0; k < 3; k++) {
        float A = (float)own[k] + r * frame->lateral[k]; // the centre of the current turn
        D[k] = (float)pos[k] - A;
        u[k] = (float)vel[k];
        sep[k] = (float)(own[k] - pos[k]);
    }
    float dd = vec3_dot(D, D);
    if (dd > 0) {
        // Takes out the part of the other's velocity that points to or from the turn's centre,
        // leaving its speed around the turn.
        float along = vec3_dot(u, D) / dd;
        for (int k = 0; k < 3; k++)
            u[k] -= along * D[k];
    }
    // A rider not moving along our direction counts as standing.
    float c = vec3_dot(u, frame->back) < 0 ? std::sqrt(vec3_dot(u, u)) : 0;
    float dist = std::sqrt(vec3_dot(sep, sep));
    if (dist < gap)
        return std::fmin(limit, (1 - 0.25f * w) * c);
    if (c < limit) {
        // Time to slow from s to c at 5 units per second squared; q is the ground gained on the
        // other meanwhile, less the distance now. With s = 30, c = 20, dist = 25: k = 2 and q = 50
        // - 65 = -15. For a gap of 20 that is above -20, and the limit drops fully to 20.
        float k = (s - c) / 5;
        float q = s * k - 2.5f * k * k - (k * c + dist);
        if (q > -gap) {
            limit += (c - limit) * math_clampf((q + gap) / 3, 0, 1);
            std::memset(bike->recent_lines, 0, sizeof bike->recent_lines);
        }
    }
    return limit;
}

// Turns with radius r at speed s under load G; r is kept finite so that a bike standing upright
// has a very large but usable radius.
static float current_radius(float s, float G, float lean)
{
    float t = std::tan(lean);
    // The inverse of the lean formula in autopilot_drive, so a positive lean gives a negative
    // radius.
    float r = -s * s / (32 * G * (std::fabs(t) > 1e-6f ? t : (t < 0 ? -1e-6f : 1e-6f)));
    return math_clampf(r, -1e6f, 1e6f);
}

// How far the ground lets the bike lean at a point: the lean target is kept within the grip
// angle of the ground's tile around the slope across the bike there.
static float ground_limit(dBodyID frame, float x, float z, float lean, float target)
{
    if (!terrain)
        return target;
    float n[3];
    terrain_normal_at(terrain, x, z, n);
    dVector3 nl;
    dBodyVectorFromWorld(frame, n[0], n[1], n[2], nl);
    float a = std::atan2((float)nl[0], (float)nl[1]);
    int tile = contact_tile_index(terrain, x, z);
    // The grip angle is the arctangent of the tile's first friction value: a value of 1 allows
    // pi/4 to either side. The cap keeps very grippy ground from allowing the bike to lie flat.
    float beta = std::atan(terrain->friction_values[tile][0]);
    beta = beta < 1.1780972f ? beta : 1.1780972f;
    return math_clampf(target, lean - a - beta, lean - a + beta);
}

// Works from the line to the controls: wanted speed, target point, turn radius, lean, roll rate,
// then steering and pedals. Grip, other riders and a coming jump each adjust these on the way, so
// the order of the steps matters.
void autopilot_drive(Bike* bike)
{
    BikeControls* c = &bike->controls;
    int tick = rider_race.tick();
    // Stuck: recovery begins with the next tick, and this tick's controls stay as they were.
    if ((tick - bike->advance_tick) * tick_seconds > 3) {
        bike->autopilot_mode = 3;
        return;
    }
    c->sit_dab = 0;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const dReal* fp = dBodyGetPosition(frame);
    float F[3] = {(float)fp[0], (float)fp[1], (float)fp[2]};
    float s = body_speed(frame);
    float p = autopilot_line_position(bike);
    int n = bike->line.count, i = (int)p;
    float fr = p - (float)i;
    const LinePoint* pi = line_clamped(bike, i);
    float line_speed = std::fabs(pi->speed) * (1 - fr) + std::fabs(line_clamped(bike, i + 1)->speed) * fr;

    int j = jump_ahead(bike, i);
    float tj = 1e6f;
    if (j >= 0) {
        float d[3] = {pi->x - F[0], pi->y - F[1], pi->z - F[2]};
        // Seconds until take-off, at a quarter second per line point plus the time to reach point
        // i. 6 points and 3 units at speed 30 give 1.6. Without a jump tj stays huge and the jump
        // terms below vanish.
        tj = (float)(j - i) * 0.25f + std::sqrt(vec3_dot(d, d)) / (s > 1e-3f ? s : 1e-3f);
    }

    float load = (float)(bike->wheels[0].feedback.f1[1] + bike->wheels[1].feedback.f1[1]) / (32 * bike->total_mass);
    // G grows with the load on the wheels but is at least 1. More load permits a tighter turn for
    // the same lean and lowers the roll rate limit Lmax.
    float G = load - 1 > 1 ? load - 1 : 1;
    float Lmax = math_pi_f / G;
    float lean = bike_lean_angle(frame);
    float r = current_radius(s, G, lean);
    TravelFrame tf = travel_frame(frame);

    const Bike* ahead = rider_ahead(bike);
    if (ahead)
        line_speed = autopilot_follow_speed(bike, r, &tf, s, line_speed, ahead);

    float target[3];
    float gain = 4;
    if (bike->gates.passed < 1) {
        line_point_at(bike, p + 4, target);
    } else {
        // Counts how many of the next six points lie in a narrow cone around the direction of
        // travel. Up to 3 leave the gain at 4; all 6 reduce it to 14/17 of that, for calmer
        // steering on straights.
        int end = i + 7 < n ? i + 7 : n;
        int k = i + 1;
        for (; k < end; k++) {
            const LinePoint* q = line_at(bike, k);
            float d[3] = {q->x - F[0], q->y - F[1], q->z - F[2]};
            float ahead_by = -vec3_dot(d, tf.back), side = vec3_dot(d, tf.lateral);
            if (ahead_by <= 0 || std::fabs(side) > ahead_by / 8)
                break;
        }
        int straight = k - i - 1;
        float f = math_clampf((float)(straight - 20) * (-1.0f / 17), 0, 1);
        gain = 4 * f;
        Lmax = f * Lmax;
        if (tj >= 2) {
            line_point_at(bike, straight > 4 && std::fabs(lean) < math_pi_f / 8 ? p + 3 : p + 2, target);
        } else {
            // From 2 to 1.5 seconds before a jump the target moves from the line to a point offset
            // from the bike by the chain's own course at take-off. The bike then flies parallel to
            // the line instead of still turning toward it.
            float e = math_clampf((tj - 2) * -2, 0, 1);
            const LinePoint* a = line_clamped(bike, i + 3);
            const LinePoint* b = line_clamped(bike, j + 3);
            const LinePoint* c0 = line_clamped(bike, j);
            target[0] = a->x + (b->x + F[0] - c0->x - a->x) * e;
            target[1] = a->y + (b->y + F[1] - c0->y - a->y) * e;
            target[2] = a->z + (b->z + F[2] - c0->z - a->z) * e;
        }
    }

    float d[3] = {target[0] - F[0], target[1] - F[1], target[2] - F[2]};
    float Rt = autopilot_turn_radius(vec3_dot(d, tf.lateral), -vec3_dot(d, tf.back), r);
    float lean_target = std::atan(-s * s / (32 * G * Rt));

    float unlimited = lean_target;
    // Each limit is applied to the result of the one before, nearest point last. The spot the
    // front wheel reaches in a quarter second comes after them and has the final say.
    for (int k = i + 4; k >= i; k--) {
        const LinePoint* q = line_clamped(bike, k);
        lean_target = ground_limit(frame, q->x, q->z, lean, lean_target);
    }
    const dReal* wp = dBodyGetPosition(bike->wheels[0].body);
    const dReal* wv = dBodyGetLinearVel(bike->wheels[0].body);
    lean_target = ground_limit(frame, (float)(wp[0] + 0.25 * wv[0]), (float)(wp[2] + 0.25 * wv[2]), lean, lean_target);
    if (lean_target != unlimited) {
        // The fastest speed at which the reduced lean still holds the turn: a tangent of 0.5 with
        // G = 1 and radius 100 gives 40.
        float v = std::sqrt(std::tan(std::fabs(lean_target)) * G * std::fabs(Rt) * 32);
        line_speed = line_speed < v ? line_speed : v;
        bike->lean_limit_tick = tick;
    }

    const float* cv = bike->wheels[0].velocity;
    float slip = std::sqrt(vec3_dot(cv, cv));
    float ts = math_clampf(1 - slip / 16, 0, 1);
    // Below 7.5 the bike stays upright with full throttle allowed, and up to 10 the normal lean
    // and throttle limit fade in.
    if (s < 7.5f) {
        lean_target = 0;
        ts = 1;
    } else if (s < 10) {
        float e = (s - 7.5f) * 0.4f;
        lean_target *= e;
        ts = 1 - (1 - ts) * e;
    }

    // Between 3 seconds and 1 second before take-off the throttle limit is lifted, the speed is
    // held at no less than the line's plus 2, and the lean is narrowed to about 0.2.
    float e = math_clampf((tj - 3) * -0.5f, 0, 1);
    ts += (1 - ts) * e;
    float jump_speed = std::fabs(pi->speed) + 2;
    line_speed += ((s > jump_speed ? s : jump_speed) - line_speed) * e;
    float lim = math_pi_f / 2 - 1.3744469f * e;
    lean_target = math_clampf(lean_target, -lim, lim);
    float e2 = math_clampf((tj - 3) * (-1.0f / 3), 0, 1);
    Lmax += (math_pi_f / 8 - Lmax) * e2;

    float err = (lean_target - lean) * gain;
    if ((lean >= 0 && err < 0) || (lean < 0 && err >= 0))
        Lmax *= 2; // back toward upright goes twice as fast
    float rate = math_clampf(err, -Lmax, Lmax);
    float wz = roll_rate(frame);
    // Errors in roll rate of up to 0.125 are ignored; for larger ones only the excess steers.
    float dead = math_clampf(rate - wz, -0.125f, 0.125f);

    float base = bike_steer_servo(bike, bike_travel_steer_angle(bike));
    if (bike->wheels[0].depth > 0) {
        float x = (wz - (rate - dead)) * 4;
        // Steering for lean fades out as the front wheel slips: full at 0, none from 4 on, where
        // the servo toward the direction of travel takes over. In the air only that servo is used.
        float blend = math_clampf((slip - 4) * -0.25f, 0, 1);
        c->steer = math_clampf(base + (x - base) * blend, -1, 1);
    } else {
        c->steer = math_clampf(base, -1, 1);
    }

    autopilot_pedals(bike, s, line_speed);

    float th = ts * c->throttle;
    // The throttle changes by at most 1/32 per tick in one direction: normally it may only fall
    // that slowly, but for 0.125 seconds after a lean limit it may only rise that slowly and can
    // close at once.
    if ((tick - bike->lean_limit_tick) * tick_seconds >= 0.125f)
        th = math_clampf(th, bike->previous_throttle - 1.0f / 32, 1);
    else
        th = math_clampf(th, 0, bike->previous_throttle + 1.0f / 32);
    bike->previous_throttle = th;
    if (bike->crash_timer)
        th = 0;
    c->throttle = math_clampf(th, 0, 1);
}

// Recovery: back toward the point at the index, leaning for it while it is in reach, pulled
// to it after 19 s, moved on to a pseudo-random point after 40 s.
static void recover(Bike* bike, int tick)
{
    BikeControls* c = &bike->controls;
    int crashed = bike->crash_timer != 0;
    if ((tick - bike->advance_tick) * tick_seconds > 40) {
        bike->autopilot_mode = 3;
        // The chain is not empty here, because autopilot_step holds the bike still before calling
        // with an empty one.
        bike->line_point = tick % bike->line.count;
        bike->advance_tick = tick;
    }
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const LinePoint* pc = line_clamped(bike, bike->line_point);
    int i = (int)autopilot_line_position(bike);
    int j = jump_ahead(bike, i);
    if ((tick - bike->advance_tick) * tick_seconds <= 19) {
        float s = body_speed(frame);
        float lean = bike_lean_angle(frame);
        c->sit_dab = 0;
        float target_speed = 15, m;
        dVector3 q;
        // The point in the frame's own coordinates, where ahead is negative z.
        dBodyGetPosRelPoint(frame, pc->x, pc->y, pc->z, q);
        if (s < 10) {
            c->sit_dab = 1;
            m = 1.0f / 6;
            if (std::fabs(lean) > 1.0f / 6)
                target_speed = 5;
        } else if (s < 20) {
            // The lean limit grows from 1/6 at speed 10 to 1/2 at 20, meeting the fixed values on
            // both sides.
            m = ((s - 10) * 0.1f * 2 / 3 + 1.0f / 3) * 0.5f;
        } else {
            m = 0.5f;
        }
        float qx = (float)q[0], qz = (float)q[2];
        float f;
        // Within 45 degrees of straight ahead the lean is proportional: qx = 2, qz = -8 gives
        // -0.125. Farther aside it is the full limit toward the point.
        if (std::fabs(qx) <= -qz)
            f = math_clampf(0.5f * qx / qz, -m, m);
        else
            f = qx >= 0 ? -m : m;
        // Restarts the countdown while the point is well off to the side or a jump begins within 8
        // points, so normal driving resumes only when lined up.
        if (-qz < 4 * std::fabs(qx) || (j >= i && j <= i + 8))
            bike->autopilot_mode = 3;
        c->steer = math_clampf(2 * (roll_rate(frame) - math_clampf(4 * (f - lean), -4, 4)), -1, 1);
        autopilot_pedals(bike, s, target_speed);
        return;
    }
    dBodyID front = bike->wheels[0].body;
    const dReal* w = dBodyGetPosition(front);
    float dir[3] = {pc->x - (float)w[0], 0, pc->z - (float)w[2]};
    float len = std::sqrt(vec3_dot(dir, dir));
    float v[3] = {0, 0, 0};
    if (len > 0)
        for (int k = 0; k < 3; k += 2)
            v[k] = 5 * dir[k] / len;
    bike_match_velocity(front, 2000, v);
    // Lifts half of the 32 * total_mass that autopilot_drive counts as a load of 1, so the front
    // wheel can be drawn along more easily.
    dBodyAddForce(frame, 0, 16 * bike->total_mass, 0);
    dJointID head = bike->joints[BIKE_STEERING_HEAD];
    float angle = head ? (float)dJointGetHingeAngle(head) : 0, rate = head ? (float)dJointGetHingeAngleRate(head) : 0;
    c->steer = math_clampf(-(angle + rate) * 0.25f, -1, 1);
    c->sit_dab = crashed ? 0 : 1;
    c->throttle = c->clutch = c->front_brake = c->rear_brake = 0;
}

// From 0 to 1; the largest values round up to exactly 1 in single precision.
static float rand01() { return (float)(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f); }

// In the gate: seated, in first gear (neutral on a bike without one), clutch out, brakes on.
static void gate_hold_still(Bike* bike)
{
    BikeControls* c = &bike->controls;
    int crashed = bike->crash_timer != 0;
    c->sit_dab = crashed ? 0 : 1;
    // autopilot_step turns automatic shifting on every tick before this runs, so it has to be
    // cleared again here to keep the gear.
    bike->options &= (uint8_t)~BIKE_OPT_AUTO_SHIFT;
    bike->gear = bike->model.gears[1] > 0 ? 1 : 0;
    c->clutch = 0;
    c->front_brake = c->rear_brake = 1;
    c->steer = 0;
}

// Clutch release after the start, t seconds after the reaction time: over 0.25 s.
static void gate_release(Bike* bike, float t)
{
    BikeControls* c = &bike->controls;
    int crashed = bike->crash_timer != 0;
    float x = 4 * t;
    x = x < 0 ? 0 : x;
    // The gear is held until the clutch is three quarters in, about 0.19 seconds, then automatic
    // shifting may take over.
    if (x < 0.75f) {
        bike->options &= (uint8_t)~BIKE_OPT_AUTO_SHIFT;
        bike->gear = bike->model.gears[1] > 0 ? 1 : 0;
    } else {
        bike->options |= BIKE_OPT_AUTO_SHIFT;
        x = x > 1 ? 1 : x;
    }
    c->throttle = crashed ? 0 : 1;
    c->sit_dab = crashed ? 0 : math_clampf(1 - x, 0, 1);
    c->clutch = x;
    c->front_brake = c->rear_brake = 0;
    c->steer = 0;
}

// The start procedure; 1 when it set this tick's controls. The reaction value's sign tells
// the phases apart: negative while the engine is blipped in the gate, positive while it rests.
static int start_procedure(Bike* bike, int tick)
{
    float t = tick * tick_seconds, S = rider_race.start_tick() * tick_seconds;
    float T5 = rider_race.five_seconds() * tick_seconds;
    if (t >= S + 5)
        return 0;
    int crashed = bike->crash_timer != 0;
    const Personality* pers = &autopilot_personalities[bike->personality];
    // 0 means not drawn yet; the first rest in the gate ends within 2 seconds.
    if (bike->reaction == 0)
        bike->reaction = rand01() * 2;
    if (t < T5) {
        gate_hold_still(bike);
        if (bike->reaction < 0) {
            bike->controls.throttle = crashed ? 0 : 1;
            if (t > -bike->reaction) {
                // A blip is over: rest for 2 to 2.5 seconds, but not beyond T5. The rest branch
                // below then starts a blip of 0.25 to 0.75 seconds by storing its end as a
                // negative time.
                float v = t + 2 + 0.5f * rand01();
                bike->reaction = v < T5 ? v : T5;
            }
        } else {
            bike->controls.throttle = 0;
            if (t > bike->reaction)
                bike->reaction = -(t + 0.25f + 0.5f * rand01());
        }
        return 1;
    }
    // From T5 on reaction is a plain time: first the moment to open the throttle, 0.125 to 0.5
    // seconds after T5, and once that has passed, the start tick's time plus the personality's
    // delay.
    if (bike->reaction <= T5)
        bike->reaction = T5 + 0.125f + 0.375f * rand01();
    if (bike->reaction < S) {
        if (t < bike->reaction) {
            gate_hold_still(bike);
            bike->controls.throttle = 0;
            return 1;
        }
        bike->reaction = S + pers->reaction_min + (pers->reaction_max - pers->reaction_min) * rand01();
    }
    // Full throttle against brakes and an open clutch until the reaction time comes.
    if (t < bike->reaction) {
        gate_hold_still(bike);
        bike->controls.throttle = crashed ? 0 : 1;
        return 1;
    }
    if (t < bike->reaction + 2) {
        gate_release(bike, t - bike->reaction);
        return 1;
    }
    return 0;
}

void autopilot_step(Bike* bike)
{
    if (bike->personality == 0)
        return;
    bike->options |= BIKE_OPT_STOP_WHEELIES | BIKE_OPT_STOP_FRONT_WHEELIES | BIKE_OPT_FRONT_ANTILOCK |
                     BIKE_OPT_REAR_ANTILOCK | BIKE_OPT_AUTO_SHIFT;
    int tick = rider_race.tick();
    const dReal* fp = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    if (bike->line_point >= 0 && bike->line_point < bike->line.count) {
        const LinePoint* pc = line_at(bike, bike->line_point);
        // Points count as reached from 60 units away, but from 30 just after recovery begins.
        // Height is ignored.
        float R = bike->autopilot_mode == 3 ? 30 : 60;
        float dx = pc->x - (float)fp[0], dz = pc->z - (float)fp[2];
        float d2 = dx * dx + dz * dz;
        if (d2 < R * R) {
            int hold = 0;
            if (d2 > 16 && bike->line_point > 0) {
                const LinePoint* pp = line_at(bike, bike->line_point - 1);
                float sx = pc->x - pp->x, sz = pc->z - pp->z;
                const dReal* Rm = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
                // A point more than 4 units away is not counted when the line runs into it against
                // the bike's heading, so a bike facing backwards does not advance.
                hold = sx * sx + sz * sz > 1 && sx * -(float)Rm[2] + sz * -(float)Rm[10] < 0;
            }
            if (!hold) {
                bike->line_point++;
                bike->advance_tick = tick;
                if (bike->autopilot_mode > 0)
                    bike->autopilot_mode--;
                if (bike->line_point >= bike->line.count)
                    bike->line_point = bike->line.count = 0;
            }
        }
    }
    const TimingLayout* layout = rider_race.layout();
    // Refills the chain with 10 or fewer points left. lap_sections is checked because fold_section
    // divides by it, and a finished rider gets no more lines.
    if (bike->line_point >= bike->line.count - 10 && layout && layout->line_store &&
        layout->lap_sections > 0 && !bike->finished) {
        LineSlot* block = layout->line_store->slots + fold_section(layout, bike->section) * LINES_SLOTS;
        int used = 0;
        for (int i = 0; i < LINES_SLOTS && !used; i++)
            used = block[i].count > 0;
        if (used)
            pick_line(bike, layout, tick);
    }
    if (bike->line_point >= bike->line.count) {
        hold_still(bike);
        return;
    }
    // Comes after the line is picked, so a chain is ready when the start procedure hands over.
    if (start_procedure(bike, tick))
        return;
    if (bike->autopilot_mode == 0)
        autopilot_drive(bike);
    else
        recover(bike, tick);
}
