#include "riders/autopilot.h"

#include <cmath>
#include <cstring>

#include "engine/mem.h"
#include "engine/random.h"
#include "platform/quil_log.h"
#include "riders/timing_layout.h"
#include "riders/rider_race.h"
#include "riders/route.h"
#include "riders/bike_engine.h"
#include "riders/steering.h"

const Personality autopilot_personalities[AUTOPILOT_PERSONALITIES] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"kilo", 0, 0, 1.0f, 0.2f, 0.4f},
    {"tango", 2, 1, 10.0f, 0.2f, 0.4f},
    {"delta", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

static const float tick_seconds = 1.0f / 128;

static float clampf(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }

void autopilot_set_personality(Bike* bike, const char* name)
{
    for (int row = 1; row < AUTOPILOT_PERSONALITIES; row++) {
        if (name && std::strcmp(name, autopilot_personalities[row].name) == 0) {
            bike->personality = row;
            return;
        }
    }
    quil_log("auto pilot personality '%s' not found\n", name ? name : "");
    bike->personality = 1;
}

static LinePoint* line_at(const Bike* bike, int i)
{
    return (LinePoint*)dynarray_at(&bike->line, i);
}

float autopilot_line_position(const Bike* bike)
{
    int n = bike->line.count;
    if (n <= 0)
        return 0;
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* R = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    float f[3] = {-(float)R[2], -(float)R[6], -(float)R[10]}; // forward = minus the z axis
    auto q = [&](int k) {
        k = k < 0 ? 0 : k >= n ? n - 1 : k;
        const LinePoint* lp = line_at(bike, k);
        return (lp->x - (float)p[0]) * f[0] + (lp->y - (float)p[1]) * f[1] + (lp->z - (float)p[2]) * f[2];
    };
    int first = bike->line_point - 1;
    for (int k = first; k >= 0; k--) {
        float qk = q(k);
        if (qk < 0) {
            if (k == first)
                return (float)(k + 1);
            float q1 = q(k + 1);
            if (q1 > 0)
                return k + 1 + clampf(-qk / (q1 - qk), 0, 1);
            return (float)(k + 1);
        }
    }
    if (bike->line_point >= 2) {
        float q0 = q(0), q1 = q(1);
        return q1 != q0 ? clampf(-q0 / (q1 - q0), 0, 1) : 0;
    }
    return 0;
}

float autopilot_turn_radius(float x, float f, float a)
{
    if (f <= 0)
        return x >= 0 ? 10.0f : -10.0f;
    // The target is pushed away from the nearest point of the current turn's circle, so the
    // arc found bends past the current radius rather than onto it.
    float L = std::sqrt((a - x) * (a - x) + f * f);
    float xp = x - 2 * ((a + std::fabs(a) * (x - a) / L) - x);
    float fp = f - 2 * (std::fabs(a) * f / L - f);
    if (std::fabs(xp) < 1e-6f)
        xp = xp < 0 ? -1e-6f : 1e-6f;
    return (xp * xp + fp * fp) / (2 * xp);
}

void autopilot_finish_line(Bike* bike)
{
    int n = bike->line.count;
    int i = (int)autopilot_line_position(bike);
    for (int j = i; j < n; j++)
        line_at(bike, j)->speed *= 0.25f + 0.75f * (float)(n - j) / (float)(n - i);
}

static int fold_section(const TimingLayout* layout, int s)
{
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    return s < sf ? s : sf + (s - sf) % sl;
}

// The leader's lead over the second rider in ticks; 0 for everyone else.
static int leader_gap_ticks(const Bike* bike)
{
    int gates = 0;
    int slot = rider_race.leader(&gates);
    if (slot < 0 || rider_race.slot_bike(slot) != bike)
        return 0;
    // The narrow race interface has no second standings entry: the nearest rider by gates
    // passed stands in for it.
    const Bike* second = nullptr;
    for (int s = 0; s < 160; s++) {
        const Bike* other = rider_race.slot_bike(s);
        if (other && other != bike && (!second || other->gates.passed > second->gates.passed))
            second = other;
    }
    if (!second || second->gates.passed < 1)
        return 0;
    int g = second->gates.passed - 1;
    if (g >= bike->gates.ticks.count || g >= second->gates.ticks.count)
        return 0;
    int own = *(int32_t*)dynarray_at(&bike->gates.ticks, g);
    int their = *(int32_t*)dynarray_at(&second->gates.ticks, g);
    return own > 0 && their > own ? their - own : 0;
}

static void append_line(Bike* bike, const LineSlot* slot, int first_pick)
{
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
    if (bike->line.count == 0)
        for (int k = 0; k < 5; k++)
            dynarray_append(&bike->line, slot->points);
    int N = bike->line.count;
    int J = N - 5 > bike->line_point ? N - 5 : bike->line_point;
    for (int k = 0; k < slot->count; k++)
        dynarray_append(&bike->line, slot->points + k);
    // The seam from point J to the new line's first point N is replaced by a cubic Hermite
    // curve, so the robot does not steer for a step in the chain; airborne ends are kept.
    int total = bike->line.count;
    if (J < 0 || J >= N || N + 1 >= total)
        return;
    LinePoint* pj = line_at(bike, J);
    LinePoint* pn = line_at(bike, N);
    if (pj->speed < 0 || pn->speed < 0)
        return;
    float k = (float)(N - J);
    float P0[3] = {pj->x, pj->y, pj->z}, T0[3];
    if (J == 0) {
        const dReal* fp = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
        const dReal* R = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
        for (int a = 0; a < 3; a++) {
            P0[a] = (float)fp[a];
            T0[a] = -(float)R[4 * a + 2] * 7.5f * (float)N;
        }
    } else {
        const LinePoint* pb = line_at(bike, J - 1);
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
        q->speed = q->speed < sp ? q->speed : sp;
        q->lean = lj + (ln - lj) * u;
    }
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
        bike->advance_tick = 3840;
    }
}

static void pick_line(Bike* bike, const TimingLayout* layout, int tick)
{
    LineStore* store = layout->line_store;
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    int folded = fold_section(layout, bike->section);
    LineSlot* block = store->slots + folded * LINES_SLOTS;
    const Personality* pers = &autopilot_personalities[bike->personality];
    int type = leader_gap_ticks(bike) * tick_seconds <= pers->gap ? pers->near_type : pers->far_type;

    static int32_t K[LINES_SLOTS * LINES_SLOTS];
    static uint8_t choices[7 * LINES_SLOTS * LINES_SLOTS];
    lines_route_cost(choices, K, store, sf, sl, folded, 8, type);
    float m[LINES_SLOTS], best_m = 3.0e38f;
    for (int i = 0; i < LINES_SLOTS; i++) {
        int32_t v = ROUTE_NO_LINK;
        for (int j = 0; j < LINES_SLOTS; j++)
            v = K[i * LINES_SLOTS + j] < v ? K[i * LINES_SLOTS + j] : v;
        m[i] = (float)v;
        best_m = m[i] < best_m ? m[i] : best_m;
    }
    int planned = type < 3 && layout->route_tables ? layout->route_tables[type * (sf + sl) + folded] : 0;
    const dReal* fp = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    int n = bike->line.count;
    LinePoint o = {0, 0, 0, 0, 0};
    float R = 0, vL = 0;
    if (n >= 3) {
        o = lines_circle_center(line_at(bike, n - 3), line_at(bike, n - 2), line_at(bike, n - 1));
        const LinePoint* L = line_at(bike, n - 1);
        R = std::hypot(o.x - L->x, o.z - L->z);
        vL = std::fabs(L->speed);
    }
    int pick = 0;
    float best_total = 0;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineSlot* s = block + i;
        float score = m[i] <= 0 ? 1 : best_m / m[i];
        if (type != 3 && s->id != 0 && s->id == planned)
            score += (1 - score) * clampf((tick * tick_seconds - 40) * 0.05f, 0, 1);
        if (bike->section == 0)
            score = 0.8f + 0.2f * score;
        float match = 0;
        if (n < 3) {
            if (s->count >= 1) {
                float dx = s->points[0].x - (float)fp[0], dy = s->points[0].y - (float)fp[1];
                float dz = s->points[0].z - (float)fp[2];
                float mm = clampf((std::sqrt(dx * dx + dy * dy + dz * dz) - 100) * (-1.0f / 96), 0, 1);
                match = 10 * mm * mm * mm;
            }
        } else if (s->count >= 2) {
            float d0 = std::hypot(o.x - s->points[0].x, o.z - s->points[0].z);
            float d1 = std::hypot(o.x - s->points[1].x, o.z - s->points[1].z);
            float a = clampf((vL - std::fabs(s->points[0].speed) - 15) * -0.2f, 0, 1);
            float b = clampf((std::fabs(R - d0) - 5) * (-2.0f / 7), 0, 1);
            float c = clampf((std::fabs(d1 - d0) - 3) * -0.5f, 0, 1);
            float bc = b * c;
            match = a * bc * bc * bc;
        }
        float total = score * clampf((float)(tick - s->last_picked) * tick_seconds / 3, 0, 1) + match;
        if (total > best_total) {
            best_total = total;
            pick = i;
        }
    }
    LineSlot* chosen = block + pick;
    chosen->last_picked = tick;
    if (chosen->count == 0)
        return;
    const LinePoint* cl = chosen->points + chosen->count - 1;
    for (int i = 0; i < LINES_SLOTS; i++) {
        LineSlot* s = block + i;
        if (s->count == 0)
            continue;
        const LinePoint* sl_ = s->points + s->count - 1;
        float dx = sl_->x - cl->x, dy = sl_->y - cl->y, dz = sl_->z - cl->z;
        if (dx * dx + dy * dy + dz * dz < 9)
            s->last_picked = tick;
    }
    int first = bike->section == 0;
    bike->recent_lines[bike->section & 3] = chosen->id;
    bike->section++;
    append_line(bike, chosen, first);
}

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
        if ((rw[1] > fw[1] && wl[0] < 0) || wl[0] < -M_PI / 4) {
            c->throttle = crashed ? 0 : 1;
            c->clutch = 0.125f;
        } else {
            c->throttle = 0;
            if (fw[1] - rw[1] > 1 && wl[0] >= -M_PI / 8) {
                c->clutch = 0;
                c->rear_brake = 1;
            } else {
                c->clutch = 0.125f;
            }
        }
        return;
    }
    c->front_brake = c->rear_brake = 0;
    if (s < t - 1)
        c->throttle = 1;
    else if (s < t)
        c->throttle = t - s;
    else {
        c->throttle = 0;
        c->front_brake = c->rear_brake = clampf(s - t, 0, 1);
    }
    if (crashed)
        c->throttle = 0;
    c->clutch = bike->gear > 0 ? 1 : clampf((bike_engine_rpm(bike) - bike->model.downshift_rpm + 1000) / 1000, 0, 1);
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

// Normal driving, reduced: lean toward the point two ahead on the line at the line's speed.
static void drive(Bike* bike, int tick)
{
    BikeControls* c = &bike->controls;
    if ((tick - bike->advance_tick) * tick_seconds > 3) {
        bike->autopilot_mode = 3;
        return;
    }
    c->sit_dab = 0;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const dReal* v = dBodyGetLinearVel(frame);
    float s = std::sqrt((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    float p = autopilot_line_position(bike);
    int n = bike->line.count, i = (int)p;
    int i1 = i + 1 < n ? i + 1 : n - 1;
    i = i < n ? i : n - 1;
    float fr = p - (float)(int)p;
    float line_speed = std::fabs(line_at(bike, i)->speed) * (1 - fr) + std::fabs(line_at(bike, i1)->speed) * fr;
    int ti = i + 2 < n ? i + 2 : n - 1;
    const LinePoint* T = line_at(bike, ti);
    dVector3 q;
    dBodyGetPosRelPoint(frame, T->x, T->y, T->z, q);
    float lean = bike_lean_angle(frame);
    float target = 0;
    if (q[2] < 0 && s >= 7.5f) {
        // Radius of the arc through the target, and the lean that balances it.
        float x = (float)q[0], f = (float)-q[2];
        float r = (x * x + f * f) / (2 * (std::fabs(x) > 1e-6f ? x : 1e-6f));
        target = std::atan(-s * s / (32 * r));
    }
    float rate = clampf((target - lean) * 4, -(float)M_PI, (float)M_PI);
    const dReal* w = dBodyGetAngularVel(frame);
    dVector3 wl;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], wl);
    c->steer = clampf(((float)wl[2] - rate) * 4 * 0.25f, -1, 1);
    autopilot_pedals(bike, s, line_speed);
    float th = c->throttle;
    th = clampf(th, bike->previous_throttle - 1.0f / 32, 1);
    bike->previous_throttle = th;
    c->throttle = bike->crash_timer ? 0 : clampf(th, 0, 1);
}

static float rand01() { return (float)(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f); }

// In the gate: seated, in first gear (neutral on a bike without one), clutch out, brakes on.
static void gate_hold_still(Bike* bike)
{
    BikeControls* c = &bike->controls;
    int crashed = bike->crash_timer != 0;
    c->sit_dab = crashed ? 0 : 1;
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
    if (x < 0.75f) {
        bike->options &= (uint8_t)~BIKE_OPT_AUTO_SHIFT;
        bike->gear = bike->model.gears[1] > 0 ? 1 : 0;
    } else {
        bike->options |= BIKE_OPT_AUTO_SHIFT;
        x = x > 1 ? 1 : x;
    }
    c->throttle = crashed ? 0 : 1;
    c->sit_dab = crashed ? 0 : clampf(1 - x, 0, 1);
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
    if (bike->reaction == 0)
        bike->reaction = rand01() * 2;
    if (t < T5) {
        gate_hold_still(bike);
        if (bike->reaction < 0) {
            bike->controls.throttle = crashed ? 0 : 1;
            if (t > -bike->reaction) {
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
        float R = bike->autopilot_mode == 3 ? 30 : 60;
        float dx = pc->x - (float)fp[0], dz = pc->z - (float)fp[2];
        float d2 = dx * dx + dz * dz;
        if (d2 < R * R) {
            int hold = 0;
            if (d2 > 16 && bike->line_point > 0) {
                const LinePoint* pp = line_at(bike, bike->line_point - 1);
                float sx = pc->x - pp->x, sz = pc->z - pp->z;
                const dReal* Rm = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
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
    if (start_procedure(bike, tick))
        return;
    if (bike->autopilot_mode == 0)
        drive(bike, tick);
    else {
        // Recovery, reduced: crawl on toward the point at the index.
        dBodyID frame = bike->bodies[BIKE_FRAME];
        const dReal* v = dBodyGetLinearVel(frame);
        float s = std::sqrt((float)(v[0] * v[0] + v[2] * v[2]));
        if ((tick - bike->advance_tick) * tick_seconds > 40) {
            bike->autopilot_mode = 3;
            bike->line_point = tick % bike->line.count;
            bike->advance_tick = tick;
        }
        bike->controls.sit_dab = s < 10 ? 1 : 0;
        bike->controls.steer = 0;
        autopilot_pedals(bike, s, 15);
    }
}
