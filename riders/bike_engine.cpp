/*
 * Advances a bike's engine, clutch, gearbox and brakes by one tick, applying the results to its
 * ODE bodies and axle joints. The step may first shift gear, then reads engine torque off the
 * model's curves and passes it to the rear wheel through a clutch that acts as a damped spring
 * between crank_angle and the wheel's hinge angle. The load fed back through the clutch changes
 * engine_speed, which in turn moves crank_angle for the next step. Wheel contacts decide when
 * shifting, engine power or braking is held back.
 */
#include "riders/bike_engine.h"

#include "engine/mem.h"
#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/collide.h"

#include <ode/ode.h>

#include <cmath>

// Brings an angle into -pi..pi; a NaN passes through, since each comparison with it is false.
static float bike_wrap_angle(float a)
{
    // Far out of range (a rare runaway), take the remainder first: repeated steps of
    // 2pi would stop changing a float that large and never end.
    if (std::fabs(a) > 8 * math_pi_f)
        a = std::remainder(a, 2 * math_pi_f);
    while (a > math_pi_f)
        a -= 2 * math_pi_f;
    while (a < -math_pi_f)
        a += 2 * math_pi_f;
    return a;
}

static int bike_touches(const WheelContact* wheel) { return wheel->depth > 0; }

// |velocity of the wheel at its contact point|^2 > 4: sliding faster than 2 ft/s.
static int bike_slides(const WheelContact* wheel)
{
    const float* v = wheel->velocity;
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 4;
}

// Overall ratio from the engine to the rear wheel in the current gear.
static float bike_overall_ratio(const Bike* bike)
{
    const BikeModel* m = &bike->model;
    return m->primary_ratio * m->gears[bike->gear] * bike->final_drive;
}

float bike_engine_rpm(const Bike* bike) { return (float)(bike->engine_speed * 9.549296585513721); }

float bike_engine_torque(const Bike* bike)
{
    const BikeModel* m = &bike->model;
    // Curve points lie 500 RPM apart: 750 RPM gives x = 1.5, halfway between points 1 and 2. Past
    // the last point i and j coincide, so the torque stays at the end value.
    float x = math_clampf(bike_engine_rpm(bike) * 0.002f, 0, BIKE_CURVE_POINTS - 1);
    int i = (int)floorf(x);
    int j = math_clampi(i + 1, 0, BIKE_CURVE_POINTS - 1);
    i = math_clampi(i, 0, BIKE_CURVE_POINTS - 1);
    float frac = x - (float)i;
    float closed = m->closed_torque[i] + (m->closed_torque[j] - m->closed_torque[i]) * frac;
    float open = m->open_torque[i] + (m->open_torque[j] - m->open_torque[i]) * frac;
    float torque = closed + (open - closed) * bike->controls.throttle;

    // Only driving torque is cut, and only with the front wheel up and the rear one down; engine
    // braking stays.
    if ((bike->options & BIKE_OPT_STOP_WHEELIES) && torque > 0 && !bike_touches(&bike->wheels[0]) &&
        bike_touches(&bike->wheels[1])) {
        const dReal* w = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
        dVector3 local;
        dBodyVectorFromWorld(bike->bodies[BIKE_FRAME], w[0], w[1], w[2], local);
        // A nose already falling faster than this is left to come down under power.
        if (local[0] > -1.0 / 32)
            torque = 0;
    }
    return torque;
}

int bike_auto_shift_gear(const Bike* bike, float wheel_rpm)
{
    const BikeModel* m = &bike->model;
    int gear = bike->gear;
    if (wheel_rpm < m->downshift_rpm)
        gear = math_clampi(gear - 1, 0, BIKE_GEARS - 1);
    else if (wheel_rpm > m->upshift_rpm)
        gear = math_clampi(gear + 1, 0, BIKE_GEARS - 1);
    else
        return gear;
    // An upshift onto a gear without a positive ratio falls back to the gear it came from. Gear 0
    // is accepted unchecked.
    while (gear > 0 && m->gears[gear] <= 0)
        gear--;
    return gear;
}

static void bike_auto_shift(Bike* bike, dReal rear_rate)
{
    const WheelContact* rear = &bike->wheels[1];
    if (!(bike->options & BIKE_OPT_AUTO_SHIFT))
        return;
    if (dJointGetHingeAngle(bike->joints[BIKE_SWINGARM_PIVOT]) >= -0.01)
        return;  // the rear suspension is not loaded
    // At most one shift per 32 ticks, so the engine can respond before the next decision.
    if (contact_current_tick() % 32 != 0)
        return;
    if (bike_touches(rear) && bike_slides(rear))
        return;  // a spinning wheel says nothing about the road speed
    float wheel_rpm = (float)(bike_overall_ratio(bike) * rear_rate * 9.549296);
    bike->gear = bike_auto_shift_gear(bike, wheel_rpm);
}

static void bike_brake(dJointID axle, float torque)
{
    // The hinge motor aims for zero speed with at most this torque, so a zero torque lets the
    // wheel roll freely.
    dJointSetHingeParam(axle, dParamVel, 0);
    dJointSetHingeParam(axle, dParamFMax, torque);
}

void bike_drivetrain_step(Bike* bike)
{
    const BikeModel* m = &bike->model;
    const float h = (float)tick_length;
    dJointID rear_axle = bike->joints[BIKE_REAR_AXLE];
    dReal rear_rate = dJointGetHingeAngleRate(rear_axle);
    float rear_angle = (float)dJointGetHingeAngle(rear_axle);

    // Must precede the torque and ratio reads, so the whole step uses one gear.
    bike_auto_shift(bike, rear_rate);

    float engine_torque = bike_engine_torque(bike);
    float ratio = bike_overall_ratio(bike);
    float rpm = bike_engine_rpm(bike);
    float clutch = bike->controls.clutch;

    // Both angles lie within -pi..pi, so one turn of correction is enough.
    float windup = bike->crank_angle - rear_angle;
    if (windup > math_pi_f)
        windup -= 2 * math_pi_f;
    else if (windup < -math_pi_f)
        windup += 2 * math_pi_f;

    float auto_rpm = bike->setup.auto_clutch_rpm;
    float k = clutch;
    // The clutch closes over 2000 RPM above auto_rpm but never beyond the control: with auto_rpm
    // 1500, 2000 RPM gives at most 0.25.
    if (rpm <= auto_rpm + 2000) {
        float closing = math_clampf((rpm - auto_rpm) / 2000, 0, 1);
        k = closing < clutch ? closing : clutch;
    }

    float slip = math_clampf((bike->engine_speed - (float)(ratio * rear_rate)) * m->clutch_damping, -500, 500);
    float clutch_torque = m->clutch_stiffness * windup + slip;
    // When the wheel drives the engine the automatic opening does not apply: engine
    // braking works at any RPM.
    if (clutch_torque < 0)
        k = clutch;
    clutch_torque = math_clampf(clutch_torque, -1000000, 1000000);

    // Limits the windup the spring may store, dragging the crank along as the clutch slips. At k =
    // 0.5 the limit is pi/8 and a quarter of the torque passes; at k = 0 no windup is left to jolt
    // the wheel later.
    float slack = k * (math_pi_f / 4);
    if (windup > slack)
        bike->crank_angle = rear_angle + slack;
    if (windup < -slack)
        bike->crank_angle = rear_angle - slack;

    float transmitted = k * k * clutch_torque;
    dBodyAddRelTorque(bike->bodies[BIKE_REAR_WHEEL], -transmitted, 0, 0);
    dBodyAddRelTorque(bike->bodies[BIKE_FRAME], transmitted, 0, 0);

    // Wheel torque is divided by the ratio to get the load on the engine. Both divisions need a
    // nonzero ratio. The crank angle advances at wheel scale, using the engine speed just updated.
    bike->engine_speed += h * (engine_torque - transmitted / ratio) / bike->engine_inertia;
    bike->crank_angle = bike_wrap_angle(bike->crank_angle + h * bike->engine_speed / ratio);

    const WheelContact* front = &bike->wheels[0];
    const WheelContact* rear = &bike->wheels[1];
    float front_brake = bike->setup.front_brake_torque * bike->controls.front_brake;
    if ((bike->options & BIKE_OPT_FRONT_ANTILOCK) && bike_touches(front) && bike_slides(front))
        front_brake = 0;
    if ((bike->options & BIKE_OPT_STOP_FRONT_WHEELIES) && bike_touches(front) && !bike_touches(rear))
        front_brake = 0;
    // Set on every step, even at zero, because the joint keeps its last motor torque.
    bike_brake(bike->joints[BIKE_FRONT_AXLE], front_brake);

    float rear_brake = bike->setup.rear_brake_torque * bike->controls.rear_brake;
    if ((bike->options & BIKE_OPT_REAR_ANTILOCK) && bike_touches(rear) && bike_slides(rear))
        rear_brake = 0;
    bike_brake(rear_axle, rear_brake);
}
