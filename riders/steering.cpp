/*
 * Steers and balances the bike by adding forces, torques and short-lived motors to its bodies, and
 * finds the point a rider should head for. bike_steer_normal works through steering torque, while
 * bike_steer_arcade drives the lean directly with a motor; both rest on bike_lean_angle and
 * bike_travel_steer_angle. bike_balance_assist puts a foot down at low speed, pushes a leaning
 * bike upright and may turn a stopped one toward the point from autopilot_lookahead. Nothing here
 * moves a body itself: the effects appear when the world is next stepped.
 */
#include "riders/steering.h"

#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/gates.h"
#include "riders/lines.h"
#include "riders/rider_race.h"
#include "riders/timing_layout.h"
#include "terrain/terrain.h"

#include <cmath>

float bike_lean_angle(dBodyID body)
{
    const dReal* p = dBodyGetPosition(body);
    dVector3 up_point, forward_point;
    dBodyGetRelPointPos(body, 0, 1, 0, up_point);
    dBodyGetRelPointPos(body, 0, 0, -1, forward_point);
    float u[3], f[3];
    for (int k = 0; k < 3; k++) {
        u[k] = (float)(up_point[k] - p[k]);
        f[k] = (float)(forward_point[k] - p[k]);
    }
    // h: the horizontal direction to the body's right, square to its heading.
    float hx = -f[2], hz = f[0];
    float length = std::sqrt(hx * hx + hz * hz);
    // A body pointing straight up or down has no heading to measure against and counts as upright.
    if (!(length > 0.0f))
        return 0.0f;
    hx /= length;
    hz /= length;
    float c = u[0] * hx + u[2] * hz;
    // Rounding can carry c just past 1, where acos would return NaN.
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    return std::acos(c) - math_pi_f / 2;
}

void bike_match_velocity(dBodyID body, float strength, const float target[3])
{
    const dReal* v = dBodyGetLinearVel(body);
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = (float)v[k] - target[k];
    float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Below 0.25 ft/s of difference nothing is done, which keeps the force from jittering around
    // the target. Above that it ramps up and reaches full strength at 1.5 ft/s; 0.875 gives half.
    if (d2 < 0.0625f)
        return;
    float m = std::sqrt(d2);
    float k = math_clampf((m - 0.25f) * 0.8f, 0, 1);
    float s = -(k * strength / m);
    // The vertical difference counts toward the size above, but no vertical force is applied, so
    // gravity and the suspension are left alone.
    dBodyAddForce(body, s * d[0], 0, s * d[2]);
}

// The unit steering axis of the catalogue, in the frame's coordinates.
static void steering_axis(const Bike* bike, float axis[3])
{
    const BikeModel* m = &bike->model;
    float length = 0;
    for (int k = 0; k < 3; k++) {
        axis[k] = m->steering_pos[k] - m->fork_lower_pos[k];
        length += axis[k] * axis[k];
    }
    length = std::sqrt(length);
    // If the two model points coincide the axis is zero, and the steering torque built on it is
    // zero as well.
    for (int k = 0; k < 3; k++)
        axis[k] = length > 0 ? axis[k] / length : 0;
}

void bike_apply_steer_torque(Bike* bike, float torque)
{
    float s[3];
    steering_axis(bike, s);
    dVector3 a;
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], s[0], s[1], s[2], a);
    // The wheel and the frame get equal and opposite torques, so steering adds no net rotation to
    // the bike as a whole.
    dBodyAddTorque(bike->bodies[BIKE_FRONT_WHEEL], torque * a[0], torque * a[1], torque * a[2]);
    dBodyAddTorque(bike->bodies[BIKE_FRAME], -torque * a[0], -torque * a[1], -torque * a[2]);
}

float bike_travel_steer_angle(const Bike* bike)
{
    float s[3];
    steering_axis(bike, s);
    // t is square to the steering axis in the body's y/z plane and, for an upright axis, points
    // backward; this takes the axis to have no x part. Rolling ahead and to the right at equal
    // speed gives -pi/4, so left is positive.
    float t[3] = {0, -s[2], s[1]};
    const dReal* w = dBodyGetLinearVel(bike->bodies[BIKE_FRONT_WHEEL]);
    dVector3 v;
    dBodyVectorFromWorld(bike->bodies[BIKE_STEERING], w[0], w[1], w[2], v);
    float a = (float)v[0];
    float b = (float)(v[0] * t[0] + v[1] * t[1] + v[2] * t[2]);
    // At 1 ft/s or less the direction of travel is mostly noise, so it counts as straight ahead.
    if (a * a + b * b > 1)
        return -std::atan2(a, -b);
    return 0;
}

// x moved toward 0 by step without crossing it.
static float toward_zero(float x, float step)
{
    if (x > step)
        return x - step;
    if (x < -step)
        return x + step;
    return 0;
}

float bike_steer_servo(const Bike* bike, float target)
{
    dJointID head = bike->joints[BIKE_STEERING_HEAD];
    float angle = (float)dJointGetHingeAngle(head);
    float rate = (float)dJointGetHingeAngleRate(head);
    // The angle error becomes a wanted turning rate, and the output is half of what the present
    // rate lacks. Errors within 1/32 rad only brake the bar. An error of 0.1 at rest leaves
    // 0.06875, asks for 0.55 rad/s and returns about 0.275; from 0.25 up the output is held at
    // 2/3.
    float p = toward_zero(math_clampf(target - angle, -0.25f, 0.25f), 1.0f / 32);
    float f = p == 0 ? -rate : 8 * p - rate;
    f = toward_zero(f, 1.0f / 2400);
    return math_clampf(0.5f * f, -2.0f / 3, 2.0f / 3);
}

void bike_steering_damper(dBodyID a, dBodyID b, float gain)
{
    const dReal* w = dBodyGetAngularVel(a);
    dVector3 x;
    dBodyVectorToWorld(a, 1, 0, 0, x);
    dReal wx = w[0] * x[0] + w[1] * x[1] + w[2] * x[2];
    dReal t[3];
    // Subtracting the part of the spin about a's x axis first means that rotation is not damped,
    // while all other rotation of a is. Body b takes the opposite torque, though its own spin is
    // never read.
    for (int k = 0; k < 3; k++)
        t[k] = (x[k] * wx - w[k]) * gain;
    dBodyAddTorque(a, t[0], t[1], t[2]);
    dBodyAddTorque(b, -t[0], -t[1], -t[2]);
}

// Adds up what all the joints did to the bike and applies the opposite to the frame. Forces
// between two parts of one bike should cancel, so the sum is the net push the joints wrongly gave
// the whole. The values come from the last world step, so the correction trails it.
void bike_feedback_compensate(Bike* bike)
{
    if (rider_race.tick() <= 1 || bike->crash_timer > 0)
        return;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const dReal* o = dBodyGetPosition(frame);
    dReal force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
    for (int i = 0; i < BIKE_JOINTS; i++) {
        dJointID j = bike->joints[i];
        dBodyID bodies[2] = {dJointGetBody(j, 0), dJointGetBody(j, 1)};
        // A joint without both bodies cancels the whole correction, not just its own share,
        // because a partial sum would push the bike. Nothing has been applied yet at this point.
        if (!bodies[0] || !bodies[1])
            return;
        const dJointFeedback* fb = &bike->feedback[i];
        const dReal* f[2] = {fb->f1, fb->f2};
        const dReal* t[2] = {fb->t1, fb->t2};
        for (int s = 0; s < 2; s++) {
            const dReal* p = dBodyGetPosition(bodies[s]);
            dReal r[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
            force[0] += f[s][0];
            force[1] += f[s][1];
            force[2] += f[s][2];
            // Each force is moved to the frame's position, where the total is applied, so its
            // lever arm r x f has to be added to the joint's own torque.
            torque[0] += t[s][0] + r[1] * f[s][2] - r[2] * f[s][1];
            torque[1] += t[s][1] + r[2] * f[s][0] - r[0] * f[s][2];
            torque[2] += t[s][2] + r[0] * f[s][1] - r[1] * f[s][0];
        }
    }
    dBodyAddForce(frame, -force[0], -force[1], -force[2]);
    dBodyAddTorque(frame, -torque[0], -torque[1], -torque[2]);
}

float bike_lean_allowance(const Bike* bike, float v, int exponent)
{
    const BikeSetup* s = &bike->setup;
    float dab = s->max_dab_speed;
    if (v == 0)
        return 0;
    // At this speed and above, a full turn stands for no limit at all.
    if (v >= dab)
        return 2 * math_pi_f;
    if (v <= 15) {
        // Up to 15 ft/s the allowance climbs from 0 toward roll_limit_angle, and faster with a
        // higher exponent. With a dab speed of 30 and v = 15, c is 0.25: exponent 4 gives 0.68 of
        // the angle, exponent 32 practically all of it.
        float c = math_clampf(v * v / (dab * dab), 0, 1);
        float r = 1;
        for (int i = 0; i < exponent; i++)
            r *= 1 - c;
        return s->roll_limit_angle * (1 - r);
    }
    // Here v is above 15 and below dab, so dab * dab - 225 is positive and the division is sound.
    return s->roll_limit_angle +
           (2 * math_pi_f - s->roll_limit_angle) * math_clampf((v * v - 225) / (dab * dab - 225), 0, 1);
}

float bike_allowed_lock(const Bike* bike, float sp)
{
    const BikeSetup* s = &bike->setup;
    // Low and reverse speeds count as 1, which keeps the reciprocal finite and gives the widest
    // lock the formula allows.
    float q = sp > 1 ? sp : 1;
    float hs = s->full_lock_speed + 1 > s->restricted_lock_speed ? s->full_lock_speed + 1 : s->restricted_lock_speed;
    // The lock follows 1 / speed, from pi/4 at full_lock_speed to the restricted angle at hs. With
    // 10 and 40, a speed of 16 gives (0.0625 - 0.025) / 0.075 = 0.5, halfway between them. hs is
    // kept at least 1 above full_lock_speed so that the divisor is not 0.
    float t = math_clampf((1 / q - 1 / hs) / (1 / s->full_lock_speed - 1 / hs), 0, 1);
    return s->restricted_lock_angle + (math_pi_f / 4 - s->restricted_lock_angle) * t;
}

static float body_speed(dBodyID body)
{
    const dReal* v = dBodyGetLinearVel(body);
    return (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The z component of the body's angular velocity in its own coordinates.
static float roll_rate(dBodyID body)
{
    const dReal* w = dBodyGetAngularVel(body);
    dVector3 local;
    dBodyVectorFromWorld(body, w[0], w[1], w[2], local);
    return (float)local[2];
}

// Sums the rider's steering torque and a stabilising torque, then clamps the result between lo and
// hi. The lock works by moving those two limits, so it overrides both parts.
void bike_steer_normal(Bike* bike)
{
    const BikeSetup* s = &bike->setup;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    float hi = s->max_steering_force, lo = -hi;
    float base = s->steering_strength * bike->controls.steer * s->direct_steering;

    float R = bike->model.front.torus_radius, r = bike->model.front.tube_radius;
    float axle_rate = (float)dJointGetHingeAngleRate(bike->joints[BIKE_FRONT_AXLE]);
    float sp = (R + r) * axle_rate;
    float trav = bike_travel_steer_angle(bike);
    float lock = bike_allowed_lock(bike, sp);

    const dReal* wheel = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    float h = (float)wheel[1] - terrain_height_at(terrain, (float)wheel[0], (float)wheel[2]) - R - r;
    if (sp > 1 && h < 0.5f) {
        // The lock opens up to pi/4 as the tyre rises to half a foot above the ground.
        float lk = lock + (math_pi_f / 4 - lock) * math_clampf(2 * h, 0, 1);
        float m = 1.125f * lk + 0.015f;
        // Past the lock the torque limit on that side shrinks and then changes sign, so beyond m
        // the clamp itself forces at least a quarter of the maximum back toward centre. With lk =
        // 0.4, m is 0.465, and at 0.4325 the limit is down to 0.375 of its value.
        if (trav > lk)
            lo = lo * (1.25f * math_clampf((trav - m) / (lk - m), 0, 1) - 0.25f);
        if (trav < -lk)
            hi = hi * (1.25f * math_clampf((trav + m) / (m - lk), 0, 1) - 0.25f);
    }

    float stability;
    float head_angle = (float)dJointGetHingeAngle(bike->joints[BIKE_STEERING_HEAD]);
    if (bike->wheels[0].depth <= 0 || std::fabs(axle_rate) <= math_pi_f / 4) {
        // Each tick without contact or rolling rearms the extra damping, so it is at full strength
        // on landing. Until then the bar is only sprung back to centre.
        bike->landing_damping = s->landing_damping_factor;
        stability = -50 * head_angle;
        if (!(bike->options & BIKE_OPT_STEER_IN_AIR))
            base = 0;
    } else {
        float wz = roll_rate(frame);
        float f = bike->landing_damping;
        float d = wz * s->roll_damping * f;
        if (f > 1) {
            // The extra factor fades in a straight line to 1 over landing_damping_falloff seconds;
            // d above still uses the value from before this step.
            if (s->landing_damping_falloff > 0)
                f -= (s->landing_damping_factor - 1) * tick_length / s->landing_damping_falloff;
            else
                f = 1;
            bike->landing_damping = f < 1 ? 1 : f;
        }
        float v = body_speed(frame);
        float lean = bike_lean_angle(frame);
        float L = s->leveling * lean;
        if (v < s->slow_damping_speed) {
            float k = s->slow_damping_factor + (1 - s->slow_damping_factor) * math_clampf(v / s->slow_damping_speed, 0, 1);
            L *= k;
            d *= k;
        }
        // Lean and roll rate have the same sign when the bike is falling further over. Only then,
        // and past the roll limit, is damping raised, so the bike is not held back while it rights
        // itself.
        bool increasing = (wz < 0 && lean < 0) || (wz >= 0 && lean >= 0);
        if (increasing && std::fabs(lean) > s->roll_limit_angle)
            d *= (std::fabs(lean) - s->roll_limit_angle) * s->roll_limit_factor + 1;
        stability = d + L;
        if (s->direct_steering < 1) {
            float a = bike_lean_allowance(bike, v, 4);
            // In this mode the stick asks for a lean angle, and the error times 2.5 is the wanted
            // roll rate. Rolling back toward upright may go 2.5 times as fast as leaning over.
            float target = (-bike->controls.steer * a - lean) * 2.5f;
            bool righting = (lean >= 0 && target < 0) || (lean < 0 && target >= 0);
            float limit = righting ? 9.817477f : 3.926991f;
            target = math_clampf(target, -limit, limit);
            // Within 0.125 rad/s of the wanted rate, target - e equals wz and u is 0. Beyond that
            // band the torque grows and is at its full value another 0.25 rad/s on.
            float e = math_clampf(target - wz, -0.125f, 0.125f);
            float u = math_clampf(4 * (wz - (target - e)), -1, 1);
            base = s->direct_steering * base + (1 - s->direct_steering) * (s->steering_strength * u);
        }
    }

    float bump = bike->bump;
    if (bump > 0 && bump <= 192) {
        // As bump rises to 192 the stabilising torque is squeezed to nothing: 96 allows 100 either
        // way. Above that it returns with its sign reversed, by half at 224 and fully from 256.
        float limit = 200 * math_clampf((192 - bump) / 192, 0, 1);
        stability = math_clampf(stability, -limit, limit);
    } else if (bump > 192) {
        stability = -math_clampf((bump - 192) / 64, 0, 1) * stability;
    }
    bike_apply_steer_torque(bike, math_clampf(1.5f * (base + stability), lo, hi));
}

// A one-axis angular motor on the frame alone in the per-step group; none without a
// world.
static dJointID frame_motor(Bike* bike, const dReal axis[3], int relative, float velocity, float fmax)
{
    dWorldID world = contact_world();
    dJointGroupID group = contact_group();
    if (!world || !group)
        return 0;
    // The motor belongs to the contact group, so it lasts only until that group is emptied and no
    // caller has to destroy it. With no second body it acts against the world.
    dJointID motor = dJointCreateAMotor(world, group);
    dJointAttach(motor, bike->bodies[BIKE_FRAME], 0);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, relative, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(motor, dParamVel, velocity);
    dJointSetAMotorParam(motor, dParamFMax, fmax);
    return motor;
}

void bike_steer_arcade(Bike* bike)
{
    const BikeSetup* s = &bike->setup;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    float steer = bike->controls.steer;
    float lean = bike_lean_angle(frame);
    float g = math_clampf((s->roll_damping - 40) * 0.025f, 0, 1);
    float target = -math_pi_f / 4 * steer;
    float gap = std::fabs(lean - target);
    // The motor closes the gap at 16 times its size, held at 1.5 rad/s for roll_damping up to 40
    // and 1 rad/s from 80 up. Inside 1/16 rad it slows in proportion, so the lean settles without
    // swinging past.
    float speed = 16 * (1.5f - 0.5f * g) * (gap < 0.0625f ? gap : 0.0625f);
    if (target <= lean)
        speed = -speed;
    dVector3 z;
    dBodyVectorToWorld(frame, 0, 0, 1, z);
    frame_motor(bike, z, 0, speed, 1000);

    // The bar is aimed relative to the direction the wheel is already moving in, so a centred
    // stick makes it follow the travel.
    float u = bike_steer_servo(bike, -0.5f * steer + bike_travel_steer_angle(bike));
    bike_apply_steer_torque(bike, u * s->steering_strength);

    dVector3 v;
    // Drag at a point 20 ft behind the frame works like the tail of a weathervane and swings the
    // bike into its direction of travel.
    dBodyGetRelPointVel(frame, 0, 0, 20, v);
    dBodyAddForceAtRelPos(frame, -0.25 * v[0], -0.25 * v[1], -0.25 * v[2], 0, 0, 20);
}

// The next timing gate's checkpoint centre; 0 on an untimed track.
static int lookahead_gate_target(const Bike* bike, float point[3])
{
    const TimingLayout* layout = rider_race.layout();
    if (!layout || layout->checkpoint_count <= 0 || layout->first_lap_gates + layout->lap_gates <= 0)
        return 0;
    int entry = gates_entry(bike->gates.passed);
    // Entries from GATE_NO_SWITCH up carry the checkpoint index with that constant added, so it is
    // taken off before the range check.
    int index = entry >= GATE_NO_SWITCH ? entry - GATE_NO_SWITCH : entry;
    if (index < 0 || index >= layout->checkpoint_count)
        return 0;
    for (int k = 0; k < 3; k++)
        point[k] = layout->checkpoints[index].centre[k];
    return 1;
}

// The race section s folded onto the stored sections.
static int fold_race_section(const TimingLayout* layout, int s)
{
    int sf = layout->first_lap_sections, sl = layout->lap_sections;
    // Without lap sections the index is returned as it is, which avoids a remainder by 0;
    // lines_block then gets the unfolded number.
    return s < sf || sl <= 0 ? s : sf + (s - sf) % sl;
}

// The best line of a stored section: the slot with points that is quickest to the section's
// end (the first of equals); none when no slot has points.
static const LineSlot* best_line(const TimingLayout* layout, int folded)
{
    const LineSlot* block = lines_block(layout->line_store, folded);
    const LineSlot* best = nullptr;
    for (int i = 0; block && i < LINES_SLOTS; i++)
        if (block[i].count > 0 && (!best || block[i].own_time < best->own_time))
            best = &block[i];
    return best;
}

// Finds the point to head for and returns 0, leaving point untouched, when there is none. A bike
// with a personality follows its own line; others use the quickest stored line of their section.
// Either way the next gate is the fallback.
int autopilot_lookahead(Bike* bike, float point[3], int n)
{
    if (bike->personality != 0) {
        const DynArray* line = &bike->line;
        int i = bike->line_point;
        if (i < line->count) {
            i = i < 0 ? 0 : i;
            const BikeLinePoint* p = (const BikeLinePoint*)line->data + i;
            point[0] = p->x;
            point[1] = p->y;
            point[2] = p->z;
            return 1;
        }
        return lookahead_gate_target(bike, point);
    }
    const TimingLayout* layout = rider_race.layout();
    // The call for the end of a line raises n by one, so this test ends the recursion after one
    // further section.
    if (!layout || !layout->line_store || layout->checkpoint_count <= 0 || n > 1)
        return lookahead_gate_target(bike, point);
    int section = gates_section_after(bike->gates.passed) + n;
    const LineSlot* line = best_line(layout, fold_race_section(layout, section));
    if (!line || line->count < 2)
        return lookahead_gate_target(bike, point);
    const dReal* at = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    int nearest = 0;
    float best_d2 = 0;
    for (int k = 0; k < line->count; k++) {
        const LinePoint* p = &line->points[k];
        float dx = p->x - (float)at[0], dy = p->y - (float)at[1], dz = p->z - (float)at[2];
        float d2 = dx * dx + dy * dy + dz * dz;
        if (k == 0 || d2 < best_d2) {
            nearest = k;
            best_d2 = d2;
        }
    }
    const LinePoint* result = &line->points[nearest];
    // The nearest point is stored before the nested call below, so it remains the answer if that
    // call finds nothing.
    point[0] = result->x;
    point[1] = result->y;
    point[2] = result->z;
    if (nearest == line->count - 1) {
        // At the end of this section's line the next one leads on; untimed beyond, the
        // nearest point stays.
        autopilot_lookahead(bike, point, n + 1);
        return 1;
    }
    // The aim is four points ahead and may run into the next section's line: with 10 points and
    // nearest 8, index 12 becomes point 2 there. Without a next line the nearest point is kept.
    int ahead = nearest + 4;
    if (ahead < line->count)
        result = &line->points[ahead];
    else {
        const LineSlot* next = best_line(layout, fold_race_section(layout, section + 1));
        if (next) {
            int k = ahead - line->count;
            result = &next->points[k < next->count ? k : next->count - 1];
        }
    }
    point[0] = result->x;
    point[1] = result->y;
    point[2] = result->z;
    return 1;
}

// Finishing by stopping: a slow, fallen rider who has passed a gate after the leader
// ended the race is finished. 1 when the flag was set now.
static int finish_by_stopping(Bike* bike)
{
    const TimingLayout* layout = rider_race.layout();
    if (!layout || layout->checkpoint_count <= 0 || bike->finished || bike->gates.passed < 1)
        return 0;
    int leader_gates = 0;
    int slot = rider_race.leader(&leader_gates);
    Bike* leader = slot >= 0 ? rider_race.slot_bike(slot) : nullptr;
    if (!leader)
        return 0;
    int F = layout->first_lap_gates, P = layout->lap_gates;
    int final_lap = rider_race.final_lap();
    // This is the gate that closes the final lap. With F = 5, P = 4 and three laps it is 2 * 4 + 5
    // - 1 = 12.
    int final_gate = final_lap == 0 ? 0 : (final_lap - 1) * P + F - 1;
    int leader_tick = gates_tick_at(leader, final_gate);
    if (leader_tick < 0)
        return 0;
    int passed = bike->gates.passed;
    // This is the last lap-closing gate the rider has passed, or gate 0 during the first lap. With
    // F = 5, P = 4 and 10 passed it is 4 + 4 = 8. He finishes only if he passed it no earlier than
    // the leader ended the race.
    int own_gate = passed < F || P <= 0 ? 0 : F - 1 + ((passed - F) / P) * P;
    if (gates_tick_at(bike, own_gate) < leader_tick)
        return 0;
    bike->finished = 1;
    return 1;
}

void bike_balance_assist(Bike* bike)
{
    BikeControls* c = &bike->controls;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    if (bike->crash_timer > 0) {
        // The rise is 1/16 a tick and rider_feet_step takes back half of it, so the foot is fully
        // down after about a quarter of a second.
        c->foot_down = c->foot_down + 8 * tick_length < 1 ? c->foot_down + 8 * tick_length : 1;
        return;
    }
    if (c->sit_dab == 0)
        return;
    if (bike->wheels[0].depth <= 0) {
        const dReal* p = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
        float centre[3] = {(float)p[0], (float)p[1], (float)p[2]};
        float point[3], normal[3], depth;
        // With wheels[0] off the ground the assist still works if the rider is near enough to the
        // ground to reach it with a foot.
        if (!contact_sphere_ground_test(terrain, centre, bike->model.rider_pos[1] + 1, point, normal, &depth))
            return;
    }
    float v = body_speed(frame);
    if (v > bike->setup.max_dab_speed)
        return;
    float lean = bike_lean_angle(frame);
    float w = std::fabs(lean);
    bool both = bike->wheels[0].depth > 0 && bike->wheels[1].depth > 0;
    // Above 15 ft/s a dab needs both wheels down and a lean of at least 3 pi / 16, about 34
    // degrees.
    if (!(v <= 15 || (both && w >= 0.5890486f)))
        return;
    c->foot_down = c->foot_down + 8 * tick_length < 1 ? c->foot_down + 8 * tick_length : 1;
    if ((bike->options & BIKE_OPT_ARCADE) || bike->bump > 0)
        return;

    bool stopped_fallen = v < 5 && w > math_pi_f / 8 && w < 1.0995574f;
    // finish_by_stopping is tried for every stopped, fallen bike, whatever its options, and the
    // turn toward the course is skipped on the tick it sets the flag.
    if (!(stopped_fallen && finish_by_stopping(bike)) && stopped_fallen &&
        (bike->options & BIKE_OPT_DAB_WHEN_STOPPED) && c->back_up <= 0.125f) {
        float target[3];
        dVector3 z;
        dBodyVectorToWorld(frame, 0, 0, 1, z);
        float bl2 = (float)(z[0] * z[0] + z[2] * z[2]);
        if (autopilot_lookahead(bike, target, 0) && bl2 > 1.0f / 1024) {
            const dReal* p = dBodyGetPosition(frame);
            float bl = std::sqrt(bl2);
            float bx = (float)z[0] / bl, bz = (float)z[2] / bl;
            float dx = target[0] - (float)p[0], dz = target[2] - (float)p[2];
            // b points backward, so O is positive for a target behind the bike, and Q is positive
            // for one to the right, which needs a negative turn about the up axis.
            float O = dx * bx + dz * bz;
            float Q = dx * bz - dz * bx;
            float N = 320 * bike->total_mass;
            float turn = Q >= 0 ? -math_pi_f / 2 : math_pi_f / 2;
            const dReal up[3] = {0, 1, 0};
            if (O >= 0 || std::fabs(Q) >= -0.25f * O) {
                frame_motor(bike, up, 0, turn, N);
                // Each grounded wheel is lifted with the weight of the whole bike, which takes
                // load off the tyres so that the frame can pivot on the spot.
                for (int i = 0; i < 2; i++)
                    if (bike->wheels[i].depth > 0)
                        dBodyAddForce(bike->wheels[i].body, 0, 32 * bike->total_mass, 0);
                return;
            }
            // Nearly on course, the motor's strength shrinks with the heading error: a target 10
            // ahead and 1 to the side gets 0.4 of N. The righting below still runs in this case.
            frame_motor(bike, up, 0, turn, std::fabs(Q / (0.25f * O)) * N);
        }
    }

    float wz = roll_rate(frame);
    // F is the roll rate wanted toward upright, and g pushes only while the bike rights itself
    // more slowly than that. Both fade near upright: at a lean of pi/64, F is a quarter of its
    // value and g is 200 instead of 400, so the bike does not tip over to the other side.
    float F = lean >= 0 ? -math_pi_f / 8 : math_pi_f / 8;
    if (w < math_pi_f / 16)
        F = F * w * 16 / math_pi_f;
    float g = 0;
    if (F > 0 && wz < F)
        g = -400;
    else if (F < 0 && wz > F)
        g = 400;
    if (w < math_pi_f / 32)
        g = g * w * 32 / math_pi_f;
    if (c->back_up < 0.125f) {
        // The rider keeps a lean he may hold at this speed. Help comes in as the lean passes 1.25
        // times the allowance, in full 0.25 rad later, or as he steers away from the lean by more
        // than half. With K and J both 0.5 the push is 0.75 of g.
        float a = bike_lean_allowance(bike, v, 32);
        float side = F >= 0 ? -c->steer : c->steer;
        float J = math_clampf(2 * (side - 0.5f), 0, 1);
        float K = math_clampf((w - 1.25f * a) / 0.25f, 0, 1);
        g = g * (K + J * (1 - K));
    }
    if (g != 0) {
        dVector3 y;
        dBodyVectorToWorld(frame, 0, 1, 0, y);
        // Up to about 45 degrees the frame is pushed sideways at a point 4 ft up, with a little
        // lift. Lying flatter, a sideways push would act largely up or down, so that point is
        // simply lifted.
        if (y[1] >= 0.707) {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(g) / 8, 0, 0, 4, 0);
            dBodyAddRelForceAtRelPos(frame, g, 0, 0, 0, 4, 0);
        } else {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(g), 0, 0, 4, 0);
        }
    }
}
