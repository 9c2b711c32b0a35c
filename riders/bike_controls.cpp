#include "riders/bike_controls.h"

#include "engine/texture.h"
#include "riders/bike.h"
#include "engine/widget.h"

#include <cmath>
#include <cstdint>

static const float bike_pi = 3.14159265358979f;

static const float bike_max_teeth = 100;


static int bike_crashed(const Bike* bike) { return bike->crash_timer > 0; }

// A setup value clamped to lo..hi; a NaN keeps the stored value.
static void bike_store(float* field, float value, float lo, float hi)
{
    if (std::isnan(value))
        return;
    *field = value < lo ? lo : (value > hi ? hi : value);
}

// A setup value of at least lo; a NaN or +infinity keeps the stored value.
static void bike_store_at_least(float* field, float value, float lo)
{
    if (std::isnan(value) || value == INFINITY)
        return;
    *field = value < lo ? lo : value;
}

// A control clamped to lo..hi; a NaN is a released control.
static float bike_control(float value, float lo, float hi)
{
    if (std::isnan(value))
        return 0;
    return value < lo ? lo : (value > hi ? hi : value);
}

static void bike_set_bits(Bike* bike, unsigned bits, unsigned value)
{
    bike->options = (uint8_t)((bike->options & ~bits) | (value & bits));
}

// --- Controls ---

void bike_set_throttle(Bike* bike, float value)
{
    bike->controls.throttle = bike_crashed(bike) ? 0 : bike_control(value, 0, 1);
}

void bike_set_clutch(Bike* bike, float value) { bike->controls.clutch = bike_control(value, 0, 1); }

void bike_set_front_brake(Bike* bike, float value) { bike->controls.front_brake = bike_control(value, 0, 1); }

void bike_set_rear_brake(Bike* bike, float value) { bike->controls.rear_brake = bike_control(value, 0, 1); }

void bike_set_steer(Bike* bike, float value) { bike->controls.steer = bike_control(value, -1, 1); }

void bike_set_sit_dab(Bike* bike, float value)
{
    bike->controls.sit_dab = bike_crashed(bike) ? 0 : bike_control(value, 0, 1);
}

void bike_set_back_up(Bike* bike, float value)
{
    bike->controls.back_up = bike_crashed(bike) ? 0 : bike_control(value, 0, 1);
}

void bike_set_lean(Bike* bike, float value)
{
    bike->controls.lean = bike_crashed(bike) ? 0 : bike_control(value, -1, 1);
}

void bike_shift(Bike* bike, int direction)
{
    if (bike_crashed(bike) || direction < -1 || direction > 1 || direction == bike->last_shift)
        return;
    bike->last_shift = direction;
    int gear = bike->gear + direction;
    gear = gear < 0 ? 0 : (gear > BIKE_GEARS - 1 ? BIKE_GEARS - 1 : gear);
    while (gear > 0 && bike->model.gears[gear] <= 0)
        gear--;
    bike->gear = gear;
}

// --- Setup values ---

void bike_set_leveling(Bike* bike, float value) { bike_store(&bike->setup.leveling, value, 0, 200); }

void bike_set_roll_damping(Bike* bike, float value) { bike_store(&bike->setup.roll_damping, value, 0, 200); }

void bike_set_roll_limit_angle(Bike* bike, float radians)
{
    bike_store(&bike->setup.roll_limit_angle, radians, 0, bike_pi);
}

void bike_set_roll_limit_factor(Bike* bike, float value)
{
    bike_store(&bike->setup.roll_limit_factor, value, 0, 64);
}

void bike_set_steering_damping(Bike* bike, float value)
{
    bike_store(&bike->setup.steering_damping, value, 0, 100);
}

void bike_set_steering_strength(Bike* bike, float value)
{
    bike_store(&bike->setup.steering_strength, value, 0, 200);
}

void bike_set_max_steering_force(Bike* bike, float value)
{
    bike_store(&bike->setup.max_steering_force, value, 0, 1000);
}

void bike_set_direct_steering(Bike* bike, float value) { bike_store(&bike->setup.direct_steering, value, 0, 1); }

void bike_set_slow_damping_speed(Bike* bike, float value)
{
    bike_store(&bike->setup.slow_damping_speed, value, 0, 100);
}

void bike_set_slow_damping_factor(Bike* bike, float value)
{
    bike_store(&bike->setup.slow_damping_factor, value, 1, 10);
}

void bike_set_landing_damping_falloff(Bike* bike, float value)
{
    bike_store(&bike->setup.landing_damping_falloff, value, 0, 1);
}

void bike_set_landing_damping_factor(Bike* bike, float value)
{
    bike_store(&bike->setup.landing_damping_factor, value, 1, 3);
}

void bike_set_full_lock_speed(Bike* bike, float value) { bike_store_at_least(&bike->setup.full_lock_speed, value, 1); }

void bike_set_restricted_lock_speed(Bike* bike, float value)
{
    bike_store_at_least(&bike->setup.restricted_lock_speed, value, 1);
}

void bike_set_restricted_lock_angle(Bike* bike, float radians)
{
    if (std::isfinite(radians))
        bike->setup.restricted_lock_angle = radians;
}

void bike_set_auto_clutch_rpm(Bike* bike, float value)
{
    bike_store(&bike->setup.auto_clutch_rpm, value, 0, 5000);
}

void bike_set_front_brake_torque(Bike* bike, float value)
{
    bike_store(&bike->setup.front_brake_torque, value, 0, 500);
}

void bike_set_rear_brake_torque(Bike* bike, float value)
{
    bike_store(&bike->setup.rear_brake_torque, value, 0, 500);
}

void bike_set_max_dab_speed(Bike* bike, float feet_per_second)
{
    bike_store(&bike->setup.max_dab_speed, feet_per_second, 7, 30);
}

// Teeth after an offset: at least 3, and at most a bound past which the final drive is
// so far from 1 that the clutch spring's explicit step runs away into infinities. A
// non-finite offset counts as 0.
static float bike_teeth(float teeth, float offset)
{
    float t = teeth + (std::isfinite(offset) ? offset : 0);
    return t < 3 ? 3 : (t > bike_max_teeth ? bike_max_teeth : t);
}

void bike_set_final_drive(Bike* bike, float countershaft_offset, float rear_offset)
{
    const BikeModel* m = &bike->model;
    bike->final_drive = bike_teeth(m->rear_teeth, rear_offset) / bike_teeth(m->countershaft_teeth, countershaft_offset);
}

// The row's damping times a factor 0..2; a NaN keeps the stored value.
static void bike_store_damping(float* field, float row_value, float factor)
{
    if (std::isnan(factor))
        return;
    *field = row_value * (factor < 0 ? 0 : (factor > 2 ? 2 : factor));
}

// lower + s (upper - lower) for s 0..1; a NaN keeps the stored value.
static void bike_store_range(float* field, const float range[2], float s)
{
    if (std::isnan(s))
        return;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    *field = range[0] + s * (range[1] - range[0]);
}

void bike_set_fork(Bike* bike, float compression, float rebound, float spring, float preload, float oil_level)
{
    const BikeModel* m = &bike->model;
    BikeSuspension* u = &bike->suspension;
    bike_store_damping(&u->fork_compression, m->fork_compression, compression);
    bike_store_damping(&u->fork_rebound, m->fork_rebound, rebound);
    bike_store_range(&u->fork_spring, m->fork_spring, spring);
    bike_store_range(&u->fork_preload, m->fork_preload, preload);
    bike_store_range(&u->fork_oil_level, m->fork_oil_level, oil_level);
}

void bike_set_shock(Bike* bike, float compression, float rebound, float spring, float preload)
{
    const BikeModel* m = &bike->model;
    BikeSuspension* u = &bike->suspension;
    bike_store_damping(&u->shock_compression, m->shock_compression, compression);
    bike_store_damping(&u->shock_rebound, m->shock_rebound, rebound);
    bike_store_range(&u->shock_spring, m->shock_spring, spring);
    bike_store_range(&u->shock_preload, m->shock_preload, preload);
}

void bike_set_rider_springs(Bike* bike, float vertical, float forward)
{
    bike_store(&bike->suspension.rider_vertical_spring, vertical, 0, 1);
    bike_store(&bike->suspension.rider_forward_spring, forward, 0, 1);
}

void bike_set_rider_damping(Bike* bike, float vertical, float forward)
{
    bike_store(&bike->suspension.rider_vertical_damping, vertical, 0, 1);
    bike_store(&bike->suspension.rider_forward_damping, forward, 0, 1);
}

void bike_set_rider_mass_split(Bike* bike, float x)
{
    // ODE ends the process on a body without positive mass.
    if (!(x > 0 && x < 1))
        return;
    const BikeModel* m = &bike->model;
    dReal rider_mass = m->rider_mass;
    dMass mass;
    dMassSetBoxTotal(&mass, (dReal)m->frame_mass + (1 - (dReal)x) * rider_mass, m->frame_box[0], m->frame_box[1],
                     m->frame_box[2]);
    dBodySetMass(bike->bodies[BIKE_FRAME], &mass);
    dMassSetSphereTotal(&mass, (dReal)x * rider_mass, 1);
    dBodySetMass(bike->bodies[BIKE_RIDER], &mass);
}

// --- Options ---

void bike_set_arcade_physics(Bike* bike, int value) { bike_set_bits(bike, BIKE_OPT_ARCADE, (unsigned)value << 7); }

void bike_set_front_antilock(Bike* bike, int value)
{
    bike_set_bits(bike, BIKE_OPT_FRONT_ANTILOCK, (unsigned)value << 3);
}

void bike_set_rear_antilock(Bike* bike, int value)
{
    bike_set_bits(bike, BIKE_OPT_REAR_ANTILOCK, (unsigned)value << 4);
}

void bike_set_auto_shift(Bike* bike, int value) { bike_set_bits(bike, BIKE_OPT_AUTO_SHIFT, (unsigned)value << 5); }

void bike_set_dab_when_stopped(Bike* bike, int value)
{
    bike_set_bits(bike, BIKE_OPT_DAB_WHEN_STOPPED, (unsigned)value << 6);
}

void bike_set_stop_wheelies(Bike* bike, int value)
{
    bike_set_bits(bike, BIKE_OPT_STOP_WHEELIES | BIKE_OPT_STOP_FRONT_WHEELIES, (unsigned)value << 1);
}

// --- The settings copy ---

const BikeSettingValues bike_setting_defaults = {
    20,    // leveling
    60,    // roll damping
    45,    // roll limit angle
    10,    // roll limit factor
    45,    // steering damping
    75,    // steering strength
    400,   // max steering force
    1,     // arcade physics: "Yes"
    1,     // front brake: "Antilock"
    0,     // rear brake: "Normal"
    0,     // stop wheelies: "No"
    1,     // automatic shifting: "Yes"
    1,     // dab when stopped: "Yes"
    1,     // direct steering
    40,    // slow damping speed
    2,     // slow damping factor
    0.25,  // landing damping falloff
    2,     // landing damping factor
    10,    // full lock speed
    50,    // restricted lock speed
    7.5,   // restricted lock angle
    5000,  // auto clutch RPMs
    250,   // braking torque (front)
    250,   // braking torque (rear)
    20,    // max dab speed, MPH
    0,     // countershaft sprocket
    0,     // rear sprocket
    50, 50, 50, 50, 50,  // fork
    50, 50, 50, 50,      // shock
    50, 50,              // rider springs
    50, 50,              // rider dampings
    0.33,  // rider mass distribution
    0,     // no-arcade rule
};

double bike_degrees_to_radians(double degrees) { return degrees * 0.017453292519943295; }

double bike_radians_to_degrees(double radians) { return radians / 0.017453292519943295; }

double bike_mph_to_feet_per_second(double mph) { return mph * 1.4666666666666666; }

double bike_feet_per_second_to_mph(double feet_per_second) { return feet_per_second / 1.4666666666666666; }

double bike_damping_factor(double setting) { return pow(2.0, 0.02 * setting - 1); }

// "No" clears both wheelie stops, "Yes" sets both, "Front Only" only the front brake's.
static int bike_stop_wheelies_bits(int item)
{
    static const int bits[3] = {0, 3, 2};
    return item >= 0 && item < 3 ? bits[item] : 0;
}

void bike_apply_setting_values(Bike* bike, const BikeSettingValues* v)
{
    bike_set_leveling(bike, (float)v->leveling);
    bike_set_roll_damping(bike, (float)v->roll_damping);
    bike_set_roll_limit_angle(bike, (float)bike_degrees_to_radians(v->roll_limit_angle));
    bike_set_roll_limit_factor(bike, (float)v->roll_limit_factor);
    bike_set_steering_damping(bike, (float)v->steering_damping);
    bike_set_steering_strength(bike, (float)v->steering_strength);
    bike_set_max_steering_force(bike, (float)v->max_steering_force);
    bike_set_arcade_physics(bike, v->no_arcade ? 0 : v->arcade_physics);
    bike_set_front_antilock(bike, v->front_brake);
    bike_set_rear_antilock(bike, v->rear_brake);
    bike_set_stop_wheelies(bike, bike_stop_wheelies_bits(v->stop_wheelies));
    bike_set_auto_shift(bike, v->auto_shift);
    bike_set_dab_when_stopped(bike, v->dab_when_stopped);
    bike_set_direct_steering(bike, (float)v->direct_steering);
    bike_set_slow_damping_speed(bike, (float)v->slow_damping_speed);
    bike_set_slow_damping_factor(bike, (float)v->slow_damping_factor);
    bike_set_landing_damping_falloff(bike, (float)v->landing_damping_falloff);
    bike_set_landing_damping_factor(bike, (float)v->landing_damping_factor);
    bike_set_full_lock_speed(bike, (float)v->full_lock_speed);
    bike_set_restricted_lock_speed(bike, (float)v->restricted_lock_speed);
    bike_set_restricted_lock_angle(bike, (float)bike_degrees_to_radians(v->restricted_lock_angle));
    bike_set_auto_clutch_rpm(bike, (float)v->auto_clutch_rpm);
    bike_set_front_brake_torque(bike, (float)v->front_brake_torque);
    bike_set_rear_brake_torque(bike, (float)v->rear_brake_torque);
    bike_set_max_dab_speed(bike, (float)bike_mph_to_feet_per_second(v->max_dab_speed));
    bike_set_final_drive(bike, (float)v->countershaft_sprocket, (float)v->rear_sprocket);
    bike_set_fork(bike, (float)bike_damping_factor(v->fork_compression), (float)bike_damping_factor(v->fork_rebound),
                  (float)(v->fork_spring * 0.01), (float)(v->fork_preload * 0.01), (float)(v->fork_oil_level * 0.01));
    bike_set_shock(bike, (float)bike_damping_factor(v->shock_compression),
                   (float)bike_damping_factor(v->shock_rebound), (float)(v->shock_spring * 0.01),
                   (float)(v->shock_preload * 0.01));
    bike_set_rider_springs(bike, (float)(v->rider_vertical_spring * 0.01), (float)(v->rider_forward_spring * 0.01));
    bike_set_rider_damping(bike, (float)(v->rider_vertical_damping * 0.01),
                           (float)(v->rider_forward_damping * 0.01));
    bike_set_rider_mass_split(bike, (float)v->rider_mass_distribution);
}

void bike_apply_settings(Bike* bike)
{
    BikeSettingValues values;
    if (bike_settings_read(&values))
        bike_apply_setting_values(bike, &values);
}

int bike_no_arcade;

// The settings are found by label on the settings table (engine/widget.h), which the front
// end fills at start-up; without it (tests of the riders alone) there is nothing to read.
int bike_settings_read(BikeSettingValues* v)
{
    if (!widget_setting_find("Leveling").record)
        return 0;
    struct Row {
        const char* label;
        double* value;
    };
    const Row sliders[] = {
        {"Leveling", &v->leveling},
        {"Roll Damping", &v->roll_damping},
        {"Roll Limit Angle", &v->roll_limit_angle},
        {"Roll Limit Factor", &v->roll_limit_factor},
        {"Steering Damping", &v->steering_damping},
        {"Steering Strength", &v->steering_strength},
        {"Max Steering Force", &v->max_steering_force},
        {"Direct Steering", &v->direct_steering},
        {"Slow Damping Speed", &v->slow_damping_speed},
        {"Slow Damping Factor", &v->slow_damping_factor},
        {"Landing Damping Falloff", &v->landing_damping_falloff},
        {"Landing Damping Factor", &v->landing_damping_factor},
        {"Full Lock Speed", &v->full_lock_speed},
        {"Restricted Lock Speed", &v->restricted_lock_speed},
        {"Restricted Lock Angle", &v->restricted_lock_angle},
        {"Auto Clutch RPMs", &v->auto_clutch_rpm},
        {"Braking Torque (Front)", &v->front_brake_torque},
        {"Braking Torque (Rear)", &v->rear_brake_torque},
        {"Max Dab Speed (MPH)", &v->max_dab_speed},
        {"Countershaft Sprocket", &v->countershaft_sprocket},
        {"Rear Sprocket", &v->rear_sprocket},
        {"Fork Compression Damping", &v->fork_compression},
        {"Fork Rebound Damping", &v->fork_rebound},
        {"Fork Spring Rate", &v->fork_spring},
        {"Fork Preload", &v->fork_preload},
        {"Fork Oil Level", &v->fork_oil_level},
        {"Shock Compression Damping", &v->shock_compression},
        {"Shock Rebound Damping", &v->shock_rebound},
        {"Shock Spring Rate", &v->shock_spring},
        {"Shock Preload", &v->shock_preload},
        {"Rider Vertical Spring", &v->rider_vertical_spring},
        {"Rider Forward Spring", &v->rider_forward_spring},
        {"Rider Vertical Damping", &v->rider_vertical_damping},
        {"Rider Forward Damping", &v->rider_forward_damping},
        {"Rider Mass Distribution", &v->rider_mass_distribution},
    };
    struct ChoiceRow {
        const char* label;
        int* index;
    };
    const ChoiceRow choices[] = {
        {"Arcade Physics", &v->arcade_physics},       {"Front Brake", &v->front_brake},
        {"Rear Brake", &v->rear_brake},               {"Stop Wheelies", &v->stop_wheelies},
        {"Automatic Shifting", &v->auto_shift},       {"Dab When Stopped", &v->dab_when_stopped},
    };
    *v = bike_setting_defaults;
    for (const Row& r : sliders)
        *r.value = widget_setting_value(r.label);
    for (const ChoiceRow& r : choices)
        *r.index = (int)widget_setting_value(r.label);
    v->no_arcade = bike_no_arcade;
    return 1;
}

// --- Getters ---

float bike_get_throttle(const Bike* bike) { return bike->controls.throttle; }

float bike_get_clutch(const Bike* bike) { return bike->controls.clutch; }

int bike_get_gear(const Bike* bike) { return bike->gear; }

dBodyID bike_get_frame_body(const Bike* bike) { return bike->bodies[BIKE_FRAME]; }

dBodyID bike_get_rider_body(const Bike* bike) { return bike->bodies[BIKE_RIDER]; }

const char* bike_get_number(const Bike* bike) { return bike->number; }

const char* bike_get_body_texture_name(const Bike* bike) { return texture_name(bike->body_texture); }

const char* bike_get_head_texture_name(const Bike* bike) { return texture_name(bike->head_texture); }

const char* bike_get_bike_texture_name(const Bike* bike) { return texture_name(bike->bike_texture); }

const char* bike_get_wheels_texture_name(const Bike* bike)
{
    return texture_name(bike->wheels_texture);
}
