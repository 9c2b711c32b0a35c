/*
 * Runs one tick of a bike and its rider by turning spring, damper and aid laws into joint motors
 * and soft contacts, which the physics solver applies in the following world step. bike_step
 * settles the crash state first, lets the aids alter a few controls, works out suspension,
 * steering and drivetrain with those altered controls, and then puts the player's values back. The
 * crash timer picks the path: steering runs at 0, while the leashes and the remount belong to a
 * timer above it.
 */
#include "riders/bike_step.h"

#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/bike_engine.h"
#include "riders/collide.h"
#include "riders/contact.h"
#include "riders/rider_crash.h"
#include "riders/rider_race.h"
#include "riders/shape.h"
#include "riders/steering.h"

#include <cmath>
#include <cstring>

// Every rider spring scales with the rider mass over that of the rider it was tuned on.
static const float rider_spring_scale = 0.21333334f;
// Subtracted again after the power law in bike_fork_step, so the air adds no force at full
// extension.
static const double air_spring = 82.461692810058594;

static void body_pose(dBodyID body, float position[3], float rotation[9])
{
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        position[i] = (float)p[i];
        for (int j = 0; j < 3; j++)
            rotation[i * 3 + j] = (float)r[i * 4 + j];
    }
}

// One soft spring contact on the rider body (first) against the frame.
static void seat_contact(Bike* bike, const dReal p[3], const dVector3 axis, float sign, float depth, float kp,
                         float kd)
{
    dContact c;
    memset(&c, 0, sizeof c);
    float erp, cfm;
    contact_soft(kp, kd, &erp, &cfm);
    c.surface.mode = dContactSoftERP | dContactSoftCFM;
    c.surface.mu = 0;
    c.surface.soft_erp = erp;
    c.surface.soft_cfm = cfm;
    // ODE pushes the first body, here the rider, along the normal. A contact can push but not
    // pull, so the callers flip sign to point at the target instead of passing a negative depth.
    for (int k = 0; k < 3; k++) {
        c.geom.pos[k] = p[k];
        c.geom.normal[k] = sign * axis[k];
    }
    c.geom.depth = depth;
    contact_joint(&c, bike->bodies[BIKE_RIDER], bike->bodies[BIKE_FRAME], nullptr);
}

void bike_seat_springs(Bike* bike)
{
    const BikeModel* m = &bike->model;
    const BikeSuspension* u = &bike->suspension;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    dVector3 y, z, q;
    dBodyVectorToWorld(frame, 0, 1, 0, y);
    dBodyVectorToWorld(frame, 0, 0, 1, z);
    dBodyGetRelPointPos(frame, m->rider_pos[0] - m->frame_pos[0], m->rider_pos[1] - m->frame_pos[1],
                        m->rider_pos[2] - m->frame_pos[2], q);
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    // From the rider to the seat point: positive back means the rider is ahead of that point,
    // positive up means he is below it.
    float d[3] = {(float)(q[0] - p[0]), (float)(q[1] - p[1]), (float)(q[2] - p[2])};
    float back = (float)(d[0] * z[0] + d[1] * z[1] + d[2] * z[2]);
    float up = (float)(d[0] * y[0] + d[1] * y[1] + d[2] * y[2]);
    float sit = bike->controls.sit_dab, lean = bike->controls.lean;
    float scale = m->rider_mass * rider_spring_scale;

    // The fore-aft target. With sit 0, lean 0.5 and up at -0.125, t is -0.0625 - 0.5 = -0.5625, so
    // the spring settles the rider 0.5625 ft behind the seat point.
    float t = math_clampf((0.5f + 0.5f * sit) * up - lean, -0.75f, 0.75f);
    float e = back - t;
    float kp, kd;
    if (back < -0.75f || back >= 0.75f) {
        kp = kd = 2500;
    } else {
        kp = 100 * std::fabs(e) + 600 * u->rider_forward_spring;
        kd = 0;
    }
    kp *= scale;
    kd *= scale;
    if (kp > 0)
        seat_contact(bike, p, z, e < 0 ? -1.0f : 1.0f, std::fabs(e), kp, kd);

    // The height target moves with sit: at 0 the rider rests 0.125 ft above the seat point, at 1
    // he rests 0.375 ft below it.
    float f = up + 0.125f - 0.5f * sit;
    if (up > 0.5f || up < -0.75f) {
        kp = kd = 2500;
    } else {
        kp = 400 * u->rider_vertical_spring;
        kd = 100 * u->rider_vertical_damping;
    }
    kp *= scale;
    kd *= scale;
    if (kp + kd > 0)
        seat_contact(bike, p, y, f < 0 ? -1.0f : 1.0f, std::fabs(f), kp, kd);

    dJointID hinge = bike->joints[BIKE_RIDER_HINGE];
    // With ERP 0 the suspension has no spring, and CFM becomes the inverse of a damping rate. The
    // added 5 keeps the divisor above zero when the damping setting is 0.
    dJointSetHinge2Param(hinge, dParamSuspensionERP, 0);
    dJointSetHinge2Param(hinge, dParamSuspensionCFM, 1 / ((30 * u->rider_forward_damping + 5) * scale));
}

void bike_fork_step(Bike* bike)
{
    const BikeSuspension* u = &bike->suspension;
    dJointID slider = bike->joints[BIKE_FORK_SLIDER];
    float x = (float)dJointGetSliderPosition(slider);
    float v = (float)dJointGetSliderPositionRate(slider);
    float c = v >= 0 ? u->fork_rebound : u->fork_compression;
    float T = bike->model.fork_travel;
    float L = T + u->fork_oil_level;
    float g = math_clampf(-x, 0, T);
    // Air compressed adiabatically in a column of length L. With T 1 and an oil level of 0.25,
    // half travel gives (1.25 / 0.75)^1.4 = 2.04 and so a force of about 86. The level must stay
    // above 0, or the divisor reaches 0 at full travel.
    float A = (float)(air_spring * std::pow(L / (L - g), 1.4f) - air_spring);
    float F = A + (u->fork_preload - x) * u->fork_spring - v * c;
    // Fades the force in over the first 1/32 of travel, so the motor does not kick as the fork
    // tops out: x at -T/64 gives half.
    float s = -32 * x / T;
    if (s < 0)
        F = 0;
    else
        F *= s < 1 ? s : 1;
    // The motor cannot exceed its force limit, so a far-off target speed of 100 makes it push with
    // F. A negative F, where rebound damping outweighs the springs, becomes a brake toward speed 0
    // that cannot drive the fork shut.
    dJointSetSliderParam(slider, dParamVel, F >= 0 ? 100 : 0);
    dJointSetSliderParam(slider, dParamFMax, std::fabs(F));
}

void bike_shock_step(Bike* bike)
{
    const BikeModel* m = &bike->model;
    const BikeSuspension* u = &bike->suspension;
    dJointID pivot = bike->joints[BIKE_SWINGARM_PIVOT];
    float a = (float)dJointGetHingeAngle(pivot);
    float w = (float)dJointGetHingeAngleRate(pivot);
    float T = m->swingarm_travel;
    float r0 = m->leverage_extended, r1 = m->leverage_compressed;
    float f = -a / T;
    float i = (r1 - r0) * f / T;
    float ratio = r0 + i;
    float stroke = 0.5f * i * f + r0 * f;
    float e = w >= 0 ? -w * u->shock_rebound : -w * u->shock_compression;
    float s = math_clampf(-32 * a / T, 0, 1);
    // Damping takes the ratio twice, once to turn the pivot rate into shock speed and once to turn
    // shock force into torque; the spring term needs only the second.
    float F = (e * ratio * ratio + (stroke + u->shock_preload) * u->shock_spring * ratio) * s;
    dJointSetHingeParam(pivot, dParamVel, F >= 0 ? 100 : 0);
    dJointSetHingeParam(pivot, dParamFMax, std::fabs(F));
}

static float speed_squared(dBodyID body)
{
    const dReal* v = dBodyGetLinearVel(body);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The crash for one tick: leashes and body contacts while the rider still moves, the
// timer otherwise, then the remount pull and at 0 the rider put back in the seat.
static void bike_crash_step(Bike* bike)
{
    const BikeModel* m = &bike->model;
    dBodyID rider = bike->bodies[BIKE_RIDER], steering = bike->bodies[BIKE_STEERING];
    dBodyID frame = bike->bodies[BIKE_FRAME];
    // The limit is 2 ft/s. Above it the timer stands still, so a rider who is still sliding gets
    // no closer to being reseated.
    if (speed_squared(rider) >= 4) {
        float reach = (m->upper_arm + m->forearm) * 0.875f;
        contact_leash(rider, m->shoulder[0], steering, m->grip[0], reach);
        contact_leash(rider, m->shoulder[1], steering, m->grip[1], reach);
        // Only before the countdown has begun: the hips are drawn to within 8 ft of a point 10 ft
        // behind the grips, which tends to keep them 2 ft or more back from the bars.
        if (bike->crash_timer == rider_crash_ticks) {
            const float hip[3] = {0, m->hip[1][1], m->hip[1][2]};
            const float behind[3] = {0, m->grip[1][1], m->grip[1][2] + 10};
            contact_leash(rider, hip, steering, behind, 8);
        }
        if (bike->rider_shape) {
            float rp[3], rr[9], p[3], r[9];
            body_pose(rider, rp, rr);
            if (bike->frame_shape) {
                body_pose(frame, p, r);
                contact_shape_shape(bike->frame_shape, frame, p, r, bike->rider_shape, rider, rp, rr, CONTACT_JOINT);
            }
            if (bike->steering_shape) {
                body_pose(steering, p, r);
                contact_shape_shape(bike->steering_shape, steering, p, r, bike->rider_shape, rider, rp, rr,
                                    CONTACT_JOINT);
            }
        }
    } else {
        bike->crash_timer--;
    }
    if (bike->crash_timer < rider_crash_ticks)
        rider_remount(bike);
    if (bike->crash_timer == 0) {
        dVector3 seat;
        dBodyGetRelPointPos(frame, m->rider_pos[0] - m->frame_pos[0], m->rider_pos[1] - m->frame_pos[1],
                            m->rider_pos[2] - m->frame_pos[2], seat);
        // Moved onto the seat before the hinge is attached, so the joint does not start with a gap
        // to close.
        dBodySetPosition(rider, seat[0], seat[1], seat[2]);
        dBodySetRotation(rider, dBodyGetRotation(frame));
        dJointAttach(bike->joints[BIKE_RIDER_HINGE], rider, frame);
    }
}

// The dab and back-up aids; they change the sit/dab and brake controls for this step.
static void bike_dab_step(Bike* bike)
{
    BikeControls* c = &bike->controls;
    dBodyID frame = bike->bodies[BIKE_FRAME];
    bool crashed = bike->crash_timer > 0;
    float s2 = speed_squared(frame);
    if (c->back_up <= 0 || s2 >= 25) {
        if (!(bike->options & BIKE_OPT_DAB_WHEN_STOPPED))
            return;
        float d = bike->setup.max_dab_speed;
        bool idle = c->throttle == 0 || c->clutch == 0;
        // The aid needs low speed plus a reason to put a foot down: no drive, under 5 ft/s, or a
        // lean beyond 11.25 degrees. At a max_dab_speed of 10 and 4 ft/s, sit becomes 1 - 0.4 =
        // 0.6.
        if (s2 <= d * d && (idle || s2 < 25 || std::fabs(bike_lean_angle(frame)) > math_pi_f / 16)) {
            float sit = math_clampf(1 - std::sqrt(s2) / d, 0, 1);
            if (c->sit_dab > sit)
                sit = c->sit_dab;
            c->sit_dab = crashed ? 0 : math_clampf(sit, 0, 1);
        }
        if (s2 < 25 && idle && bike->wheels[0].depth > 0 && bike->wheels[1].depth > 0) {
            c->front_brake = 1;
            c->rear_brake = 1;
            const float rest[3] = {0, 0, 0};
            bike_match_velocity(frame, 1000, rest);
        }
        return;
    }
    // Backing up below 5 ft/s: pushes in pulses of one second.
    int tick = rider_race.tick();
    float pulse = (float)((1 - std::cos((tick % 128) * 2 * 3.14159265358979 / 127)) / 2);
    // The first multiple of 128 after the start tick: 1000 gives 1024. Until then only one pulse
    // in four is let through, when tick modulo 512 is under 128.
    int first = (rider_race.start_tick() + 128) & ~127;
    if (tick < first && (tick & 384) != 0)
        pulse = 0;
    c->sit_dab = crashed ? 0 : 1;
    dVector3 z;
    dBodyVectorToWorld(frame, 0, 0, 1, z);
    const float target[3] = {(float)(4 * pulse * z[0]), (float)(4 * pulse * z[1]), (float)(4 * pulse * z[2])};
    bike_match_velocity(frame, 2000, target);
    dWorldID world = contact_world();
    dJointGroupID group = contact_group();
    if (world && group) {
        dJointID motor = dJointCreateAMotor(world, group);
        dJointAttach(motor, frame, 0);
        dJointSetAMotorNumAxes(motor, 1);
        dJointSetAMotorAxis(motor, 0, 0, 0, 1, 0);
        dJointSetAMotorParam(motor, dParamVel, -c->steer * pulse * (math_pi_f / 2));
        dJointSetAMotorParam(motor, dParamFMax, 2000);
    }
}

void bike_step(Bike* bike, int simulate)
{
    dBodyID frame = bike->bodies[BIKE_FRAME];
    if (bike->stopped == 0 && rider_race.tick() * tick_length > rider_race.start_tick() * tick_length + 2 &&
        speed_squared(frame) < 25)
        bike->stopped = 1;
    if (!simulate) {
        for (int i = 0; i < BIKE_BODIES; i++) {
            dBodySetForce(bike->bodies[i], 0, 0, 0);
            dBodySetTorque(bike->bodies[i], 0, 0, 0);
        }
        return;
    }
    bike->bump = bike->bump <= 1 ? 0 : bike->bump - 1;
    rider_crash_check(bike);
    if (bike->crash_timer > 0)
        bike_crash_step(bike);

    BikeControls* c = &bike->controls;
    // The aids write into the live controls, so the player's values are kept here and put back
    // before the feet step.
    float saved_sit = c->sit_dab, saved_front = c->front_brake, saved_rear = c->rear_brake;
    bike_dab_step(bike);
    bike_seat_springs(bike);
    bike_fork_step(bike);
    bike_shock_step(bike);
    // Read after the crash step, which may just have reseated the rider; steering then resumes in
    // the same tick.
    bool crashed = bike->crash_timer > 0;
    if (!crashed) {
        if (bike->options & BIKE_OPT_ARCADE)
            bike_steer_arcade(bike);
        else
            bike_steer_normal(bike);
    }
    bike_drivetrain_step(bike);
    bike_steering_damper(bike->bodies[BIKE_FRONT_WHEEL], frame, bike->setup.steering_damping);
    bike_feedback_compensate(bike);
    bike_balance_assist(bike);
    c->sit_dab = saved_sit;
    c->front_brake = saved_front;
    c->rear_brake = saved_rear;
    rider_feet_step(bike);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_RIDER]);
    float* ring = bike->rider_velocity[rider_race.tick() & 3];
    for (int k = 0; k < 3; k++)
        ring[k] = (float)v[k];
}
