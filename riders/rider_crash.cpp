/*
 * Decides when the rider comes off, draws him back to the bike, and works out where his feet
 * belong in either state. rider_crash_check hands a crash to rider_crash_start, which sets
 * bike->crash_timer, and that timer then picks the branch taken elsewhere. While it is positive,
 * rider_feet_step moves the feet as free points, and rider_foot_targets blends from them to the
 * pegs as the timer runs down. The foot positions and velocities in Bike are the state these
 * functions share, and the two limit functions keep them within the legs' range.
 */
#include "riders/rider_crash.h"

#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/rider_race.h"
#include "riders/steering.h"
#include "terrain/terrain.h"

#include <cmath>

static void world_point(dBodyID body, const float local[3], float out[3])
{
    dVector3 p;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], p);
    for (int k = 0; k < 3; k++)
        out[k] = (float)p[k];
}

void rider_crash_start(Bike* bike)
{
    // With both bodies zero the joint stays allocated but no longer constrains anything, so the
    // rider body moves freely from the next step.
    dJointAttach(bike->joints[BIKE_RIDER_HINGE], 0, 0);
    // This must run while crash_timer is still 0. At 512 the blend in rider_foot_targets would be
    // 1 and would hand back the old contents of the foot arrays instead of the peg or dab points.
    rider_foot_targets(bike, bike->left_foot_pos, bike->right_foot_pos, nullptr, nullptr);
    dBodyID rider = bike->bodies[BIKE_RIDER];
    const float* feet[2] = {bike->left_foot_pos, bike->right_foot_pos};
    float* velocities[2] = {bike->left_foot_vel, bike->right_foot_vel};
    for (int side = 0; side < 2; side++) {
        dVector3 v;
        // The velocity is taken at the foot, not at the body's centre, so a spinning rider flings
        // his feet along with the spin.
        dBodyGetPointVel(rider, feet[side][0], feet[side][1], feet[side][2], v);
        for (int k = 0; k < 3; k++)
            velocities[side][k] = (float)v[k];
    }
    bike->crash_timer = rider_crash_ticks;
}

void rider_crash_check(Bike* bike)
{
    if (bike->crash_timer != 0)
        return;
    dBodyID rider = bike->bodies[BIKE_RIDER];
    const dReal* p = dBodyGetPosition(rider);
    const dReal* r = dBodyGetLinearVel(rider);
    dVector3 u;
    // The frame's velocity is taken at the rider's position, so a rider who merely turns with the
    // frame shows no relative speed. The limit below is squared: 31 * 31 = 961.
    dBodyGetPointVel(bike->bodies[BIKE_FRAME], p[0], p[1], p[2], u);
    float d2 = 0;
    for (int k = 0; k < 3; k++)
        d2 += (float)((r[k] - u[k]) * (r[k] - u[k]));
    bool crash = d2 > 961;
    if (!crash) {
        // The ring slot still holds the velocity of four ticks ago.
        const float* old = bike->rider_velocity[rider_race.tick() & 3];
        float a2 = 0;
        for (int k = 0; k < 3; k++) {
            // The change over four ticks is divided by their duration; at 128 ticks a second the
            // factor is 32. Adding 32 to y cancels gravity, so free fall counts as 0 and steady
            // riding as 32. The limit is again squared: 1376 * 1376 = 1893376.
            float a = (float)(r[k] - old[k]) * (float)(0.25 / tick_length) + (k == 1 ? 32.0f : 0.0f);
            a2 += a * a;
        }
        crash = a2 > 1893376;
    }
    if (crash)
        rider_crash_start(bike);
}

void rider_remount(Bike* bike)
{
    const BikeModel* m = &bike->model;
    // The slack falls linearly with the timer: 5 ft at 512, 2.5 ft at 320, and 0 from 128 down.
    float radius = 5 * math_clampf((bike->crash_timer - 128) / 384.0f, 0, 1);
    float o[3];
    for (int k = 0; k < 3; k++)
        o[k] = m->rider_pos[k] - m->frame_pos[k];
    dBodyID frame = bike->bodies[BIKE_FRAME], rider = bike->bodies[BIKE_RIDER];
    const float zero[3] = {0, 0, 0};
    contact_leash(frame, o, rider, zero, radius);
    // Two more pairs of points, 5 ft to either side and 10 ft up, make a triangle with the first.
    // Each pair has the same offset in both bodies, so closing all three also turns the rider to
    // match the frame, which one leash could not do.
    for (int side = -1; side <= 1; side += 2) {
        const float a[3] = {o[0] + 5 * side, o[1] + 10, o[2]};
        const float b[3] = {5.0f * side, 10, 0};
        contact_leash(frame, a, rider, b, radius);
    }
    if (bike->crash_timer > 319)
        return;
    bool left = bike_lean_angle(frame) < 0;
    const float* peg = m->peg[left ? 0 : 1];
    float* foot = left ? bike->left_foot_pos : bike->right_foot_pos;
    float* velocity = left ? bike->left_foot_vel : bike->right_foot_vel;
    const float lifted[3] = {peg[0], peg[1] + 3, peg[2] + 1};
    float target[3], g[3];
    world_point(frame, lifted, target);
    float length2 = 0;
    for (int k = 0; k < 3; k++) {
        g[k] = (target[k] - foot[k]) * 32;
        length2 += g[k] * g[k];
    }
    // The foot is sent toward the target at 4 ft/s while it is more than 1/32 ft away. Closer in,
    // the speed is 128 times the distance, which covers just the rest in one tick: 1/64 ft gives 2
    // ft/s. This prevents overshoot.
    float scale = length2 > 1 ? 1 / std::sqrt(length2) : 1;
    for (int k = 0; k < 3; k++)
        velocity[k] = 4 * g[k] * scale;
}

void rider_limit_distance(dBodyID body, const float c[3], float radius, float p[3], float v[3])
{
    float d[3], d2 = 0;
    for (int k = 0; k < 3; k++) {
        d[k] = p[k] - c[k];
        d2 += d[k] * d[k];
    }
    // A point inside the sphere keeps both its position and its velocity, so the leg acts as a
    // rope and not as a rod.
    if (d2 < radius * radius)
        return;
    float length = std::sqrt(d2);
    if (!(length > 0))
        return;  // a zero reach with the foot at the hip: no direction to push along
    float n[3];
    for (int k = 0; k < 3; k++) {
        n[k] = d[k] / length;
        p[k] = c[k] + radius * n[k];
    }
    dVector3 u;
    dBodyGetPointVel(body, c[0], c[1], c[2], u);
    float vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    float un = (float)(u[0] * n[0] + u[1] * n[1] + u[2] * n[2]);
    // Only the part of v along n is replaced, so the foot can still swing around the centre. With
    // a body at rest, a point 5 ft out on a 3 ft radius moves in to 3 ft and loses its outward
    // speed.
    for (int k = 0; k < 3; k++)
        v[k] = v[k] - n[k] * vn + n[k] * un;
}

void rider_limit_plane(dBodyID body, const float n[3], const float q[3], float p[3], float v[3])
{
    // k0 is the signed distance from the plane, which holds only for a unit n. At -0.5 the point
    // moves half a foot along n and lands on the plane.
    float k0 = (p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2];
    if (k0 >= 0)
        return;
    for (int k = 0; k < 3; k++)
        p[k] -= k0 * n[k];
    dVector3 u;
    dBodyGetPointVel(body, p[0], p[1], p[2], u);
    float vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    float un = (float)(u[0] * n[0] + u[1] * n[1] + u[2] * n[2]);
    for (int k = 0; k < 3; k++)
        v[k] = v[k] - n[k] * vn + n[k] * un;
}

void rider_feet_step(Bike* bike)
{
    BikeControls* c = &bike->controls;
    // The amount drops by 1/32 a tick, riding or crashed, so this stands before the crash test.
    // bike_balance_assist adds twice as much per tick, so the foot goes down while it asks for
    // that and comes back up when it stops.
    float down = c->foot_down - (float)(4 * tick_length);
    c->foot_down = down > 0 ? down : 0;
    if (bike->crash_timer <= 0)
        return;
    const BikeModel* m = &bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER];
    float hips[2][3], n[3];
    world_point(rider, m->hip[0], hips[0]);
    world_point(rider, m->hip[1], hips[1]);
    dVector3 down_axis;
    dBodyVectorToWorld(rider, 0, -1, 0, down_axis);
    for (int k = 0; k < 3; k++)
        n[k] = (float)down_axis[k];
    // One plane serves both feet. It lies 1 ft below the left hip along the rider's own down axis,
    // so it tilts with him and keeps the feet from folding up past the hips.
    const float plane[3] = {hips[0][0] + n[0], hips[0][1] + n[1], hips[0][2] + n[2]};
    float* feet[2] = {bike->left_foot_pos, bike->right_foot_pos};
    float* velocities[2] = {bike->left_foot_vel, bike->right_foot_vel};
    const float h = (float)tick_length;
    for (int side = 0; side < 2; side++) {
        float* p = feet[side];
        float* v = velocities[side];
        for (int k = 0; k < 3; k++)
            p[k] += v[k] * h;
        v[1] -= 32 * h;
        float g = terrain_height_at(terrain, p[0], p[2]);
        // Touching the ground stops the foot dead, with no sliding, and holds it a quarter foot
        // above the terrain.
        if (p[1] < g + 0.25f) {
            p[1] = g + 0.25f;
            v[0] = v[1] = v[2] = 0;
        }
        // Drag takes a sixteenth of the speed each tick. Against the 0.25 ft/s that gravity adds
        // per tick, a falling foot settles at 3.75 ft/s.
        for (int k = 0; k < 3; k++)
            v[k] *= 0.9375f;
        // The leg limits come after the ground test and so win over it: a foot may be drawn off
        // its ground height but does not stay out of reach. The plane comes last and has the final
        // say.
        rider_limit_distance(rider, hips[side], m->thigh + m->shin, p, v);
        rider_limit_plane(rider, n, plane, p, v);
    }
}

void rider_foot_targets(Bike* bike, float left[3], float right[3], float* left_weight, float* right_weight)
{
    const BikeModel* m = &bike->model;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    float pegs[2][3];
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < 3; k++)
            pegs[side][k] = m->peg[side][k];
    int timer = bike->crash_timer;
    bool crashed = timer > 0;
    if (crashed) {
        // The raised peg points come down in stages. From timer 128 up they sit 0.5 ft outward,
        // 1.75 ft up and 1 ft back. At 64 the outward part is gone but the full height remains; at
        // 32 the height is halved to 0.875 ft.
        float t = math_clampf((float)timer, 1, 128) / 128;
        float a = math_clampf(2 * t - 1, 0, 1) * 0.5f;
        float b = math_clampf(2 * t, 0, 1);
        float c = math_clampf(t * 4 / 3, 0, 1);
        pegs[0][0] -= a;
        pegs[1][0] += a;
        for (int side = 0; side < 2; side++) {
            pegs[side][1] += 1.75f * b;
            pegs[side][2] += c;
        }
    }
    float targets[2][3], weights[2] = {0, 0};
    world_point(frame, pegs[0], targets[0]);
    world_point(frame, pegs[1], targets[1]);

    float foot_down = bike->controls.foot_down;
    if (foot_down != 0 && timer <= 127) {
        dBodyID rider = bike->bodies[BIKE_RIDER];
        float H1[3], H2[3], D[3], o[3];
        world_point(rider, m->hip[0], H1);
        world_point(rider, m->hip[1], H2);
        dVector3 f;
        dBodyVectorToWorld(frame, 0, 0, -1, f);
        const dReal* fv = dBodyGetLinearVel(frame);
        float lean = bike_lean_angle(frame);
        float k = math_clampf(std::fabs(lean) * 4 / math_pi_f, 0, 1);
        float mm = math_clampf((float)(fv[0] * f[0] + fv[1] * f[1] + fv[2] * f[2]) / 15, 0, 1);
        for (int i = 0; i < 3; i++) {
            D[i] = H2[i] - H1[i];
            // The dab point shifts along the frame's heading, scaled by lean: at 45 degrees or
            // more it is 0.625 ft behind at rest and 2.5 ft ahead from 15 ft/s up.
            o[i] = (float)f[i] * (1.25f * mm - 0.25f) * k * 2.5f;
        }
        float w0 = 1 - foot_down;
        for (int side = 0; side < 2; side++) {
            // Within 0.1 rad of upright both feet may go down; beyond that only the foot on the
            // side the bike leans to.
            if (side == 0 ? !(lean > -0.1f) : !(lean < 0.1f))
                continue;
            const float* H = side == 0 ? H1 : H2;
            // Upright, the foot lands half a hip width outside its hip; from 45 degrees of lean on
            // it lands level with the hip.
            float along = side == 0 ? 0.5f * k - 0.5f : 0.5f - 0.5f * k;
            float P[3];
            for (int i = 0; i < 3; i++)
                P[i] = H[i] + D[i] * along + o[i];
            float g = terrain_height_at(terrain, P[0], P[2]);
            float lift = side == 0 ? (lean + 0.5f) * 2.5f : (0.5f - lean) * 2.5f;
            float w = 1 - math_clampf(lift, 0, 1) * w0;
            const float ground[3] = {P[0], g + 0.125f, P[2]};
            for (int i = 0; i < 3; i++)
                targets[side][i] += (ground[i] - targets[side][i]) * w;
            weights[side] = w;
        }
    }
    if (crashed) {
        // The free foot rules completely down to timer 128, by half at 96, and hardly at all from
        // 64 down, where the pegs take over.
        float s = math_clampf(2.0f * timer - 128, 1, 128) / 128;
        const float* feet[2] = {bike->left_foot_pos, bike->right_foot_pos};
        for (int side = 0; side < 2; side++) {
            for (int i = 0; i < 3; i++)
                targets[side][i] += (feet[side][i] - targets[side][i]) * s;
            weights[side] = 1;
        }
    }
    // The results are copied out last because rider_crash_start passes the bike's own foot arrays,
    // which the blend above may still have to read.
    for (int i = 0; i < 3; i++) {
        left[i] = targets[0][i];
        right[i] = targets[1][i];
    }
    if (left_weight)
        *left_weight = weights[0];
    if (right_weight)
        *right_weight = weights[1];
}
