// Controls, setup values and options of a bike, and the getters the drawing, the HUD,
// demos and the engine sound read.
//
// Every value reaches the Bike through a setter that clamps it, so nothing a setup
// file, an input axis or the auto pilot produces can put an unusable number into the
// physics. Setup setters keep the stored value when given a NaN (a "%f" reader takes
// "nan"); an infinity takes the nearer end of the clamp where it has one and is refused
// where it has none. Control setters read a NaN as 0 (released). While the
// rider is crashed (crash timer > 0) throttle, sit/dab, back up and lean store 0.
//
// The player's settings live in the settings records of the menus; bike_apply_settings
// copies them into a bike through bike_settings_read, converting units on the way
// (degrees to radians, MPH to ft/s, setting percentages to the row's ranges).
#pragma once
#include <ode/ode.h>

#include <cstddef>

struct Bike;

// --- The value table ---
//
// Every single-number value a setter stores is a row of bike_values: where it lives in the
// Bike, how it is clamped and, for a setting, its label and its slot in BikeSettingValues.
// The named setters below index it; bike_apply_setting_values and bike_settings_read walk it.

// How a row stores the number it is given.
enum BikeValueRule {
    BIKE_RULE_CONTROL,        // clamped to lo..hi; a NaN is a released control (0)
    BIKE_RULE_CRASH_CONTROL,  // as BIKE_RULE_CONTROL, and 0 while crashed
    BIKE_RULE_CLAMP,          // clamped to lo..hi; a NaN keeps the stored value
    BIKE_RULE_AT_LEAST,       // at least lo; a NaN or +infinity keeps the stored value
    BIKE_RULE_FINITE,         // not clamped; only a finite value is taken
    BIKE_RULE_DAMPING,        // the model's damping at row times the factor clamped to lo..hi; NaN keeps
    BIKE_RULE_RANGE,          // placed by s clamped to lo..hi (0..1) within the model's range at row; NaN keeps
    BIKE_RULE_MASS_SPLIT,     // the rider's share of the rider mass, strictly inside lo..hi, given to the ODE bodies
    BIKE_RULE_OPTION,         // the BikeOptions bits, from an int shifted to the lowest of them
    BIKE_RULE_SPROCKET,       // teeth added to a sprocket, stored only as the final drive
};

// How a setting's value (in the menus' units) becomes the number the row stores.
enum BikeValueUnit {
    BIKE_UNIT_SAME,
    BIKE_UNIT_DEGREES,       // degrees to radians
    BIKE_UNIT_MPH,           // MPH to ft/s
    BIKE_UNIT_DAMPING,       // bike_damping_factor
    BIKE_UNIT_PERCENT,       // x / 100
    BIKE_UNIT_CHOICE,        // a choice index, stored as it is
    BIKE_UNIT_WHEELIE_ITEM,  // the "Stop Wheelies" index, as its option bits
};

struct BikeValue {
    const char* label;    // the setting's label; null for a control
    BikeValueRule rule;
    size_t field;         // offset in Bike of the float stored (0 for the mass split, options, sprockets)
    size_t row;           // DAMPING, RANGE: offset in Bike of the model's damping or range
    float lo, hi;         // the clamp where the rule has one
    unsigned bits;        // OPTION: the BikeOptions bits
    BikeValueUnit unit;   // settings only
    size_t setting;       // settings only: offset in BikeSettingValues (a double, an int for options)
};

enum BikeValueId {
    BIKE_VALUE_THROTTLE,
    BIKE_VALUE_CLUTCH,
    BIKE_VALUE_FRONT_BRAKE,
    BIKE_VALUE_REAR_BRAKE,
    BIKE_VALUE_STEER,
    BIKE_VALUE_SIT_DAB,
    BIKE_VALUE_BACK_UP,
    BIKE_VALUE_LEAN,
    BIKE_VALUE_LEVELING,
    BIKE_VALUE_ROLL_DAMPING,
    BIKE_VALUE_ROLL_LIMIT_ANGLE,
    BIKE_VALUE_ROLL_LIMIT_FACTOR,
    BIKE_VALUE_STEERING_DAMPING,
    BIKE_VALUE_STEERING_STRENGTH,
    BIKE_VALUE_MAX_STEERING_FORCE,
    BIKE_VALUE_ARCADE_PHYSICS,
    BIKE_VALUE_FRONT_ANTILOCK,
    BIKE_VALUE_REAR_ANTILOCK,
    BIKE_VALUE_STOP_WHEELIES,
    BIKE_VALUE_AUTO_SHIFT,
    BIKE_VALUE_DAB_WHEN_STOPPED,
    BIKE_VALUE_DIRECT_STEERING,
    BIKE_VALUE_SLOW_DAMPING_SPEED,
    BIKE_VALUE_SLOW_DAMPING_FACTOR,
    BIKE_VALUE_LANDING_DAMPING_FALLOFF,
    BIKE_VALUE_LANDING_DAMPING_FACTOR,
    BIKE_VALUE_FULL_LOCK_SPEED,
    BIKE_VALUE_RESTRICTED_LOCK_SPEED,
    BIKE_VALUE_RESTRICTED_LOCK_ANGLE,
    BIKE_VALUE_AUTO_CLUTCH_RPM,
    BIKE_VALUE_FRONT_BRAKE_TORQUE,
    BIKE_VALUE_REAR_BRAKE_TORQUE,
    BIKE_VALUE_MAX_DAB_SPEED,
    BIKE_VALUE_COUNTERSHAFT_SPROCKET,
    BIKE_VALUE_REAR_SPROCKET,
    BIKE_VALUE_FORK_COMPRESSION,
    BIKE_VALUE_FORK_REBOUND,
    BIKE_VALUE_FORK_SPRING,
    BIKE_VALUE_FORK_PRELOAD,
    BIKE_VALUE_FORK_OIL_LEVEL,
    BIKE_VALUE_SHOCK_COMPRESSION,
    BIKE_VALUE_SHOCK_REBOUND,
    BIKE_VALUE_SHOCK_SPRING,
    BIKE_VALUE_SHOCK_PRELOAD,
    BIKE_VALUE_RIDER_VERTICAL_SPRING,
    BIKE_VALUE_RIDER_FORWARD_SPRING,
    BIKE_VALUE_RIDER_VERTICAL_DAMPING,
    BIKE_VALUE_RIDER_FORWARD_DAMPING,
    BIKE_VALUE_RIDER_MASS_SPLIT,
    BIKE_VALUE_COUNT
};

// The rows, indexed by BikeValueId.
extern const BikeValue bike_values[BIKE_VALUE_COUNT];

// The id of the row whose setting has this label, or -1.
int bike_value_find(const char* label);
// Stores value by the row's rule; nothing for an id out of range, an option or a sprocket
// (those go through bike_set_option and bike_set_final_drive).
void bike_set_value(Bike* bike, int id, float value);
// Sets an option row's bits to value shifted onto them; nothing for any other row.
void bike_set_option(Bike* bike, int id, int value);

// --- Controls ---

// Throttle 0..1 (0 while crashed).
void bike_set_throttle(Bike* bike, float value);
// Clutch engagement 0..1 (1 = engaged).
void bike_set_clutch(Bike* bike, float value);
// Front brake 0..1.
void bike_set_front_brake(Bike* bike, float value);
// Rear brake 0..1.
void bike_set_rear_brake(Bike* bike, float value);
// Steer -1..1, positive = left.
void bike_set_steer(Bike* bike, float value);
// Sit/dab 0..1 (0 while crashed).
void bike_set_sit_dab(Bike* bike, float value);
// Back up 0..1 (0 while crashed).
void bike_set_back_up(Bike* bike, float value);
// Lean -1..1, forward negative (0 while crashed).
void bike_set_lean(Bike* bike, float value);
// One gear up (+1) or down (-1) per press: ignored while crashed, for a direction
// outside -1..1 or equal to the last one; 0 re-arms. Never onto a gear whose ratio
// is <= 0.
void bike_shift(Bike* bike, int direction);

// --- Setup values, each stored clamped ---

// Leveling 0..200.
void bike_set_leveling(Bike* bike, float value);
// Roll Damping 0..200.
void bike_set_roll_damping(Bike* bike, float value);
// Roll Limit Angle in radians, 0..pi.
void bike_set_roll_limit_angle(Bike* bike, float radians);
// Roll Limit Factor 0..64.
void bike_set_roll_limit_factor(Bike* bike, float value);
// Steering Damping 0..100.
void bike_set_steering_damping(Bike* bike, float value);
// Steering Strength 0..200.
void bike_set_steering_strength(Bike* bike, float value);
// Max Steering Force 0..1000.
void bike_set_max_steering_force(Bike* bike, float value);
// Direct Steering 0..1.
void bike_set_direct_steering(Bike* bike, float value);
// Slow Damping Speed 0..100 ft/s.
void bike_set_slow_damping_speed(Bike* bike, float value);
// Slow Damping Factor 1..10.
void bike_set_slow_damping_factor(Bike* bike, float value);
// Landing Damping Falloff 0..1 s.
void bike_set_landing_damping_falloff(Bike* bike, float value);
// Landing Damping Factor 1..3.
void bike_set_landing_damping_factor(Bike* bike, float value);
// Full Lock Speed, at least 1 ft/s.
void bike_set_full_lock_speed(Bike* bike, float value);
// Restricted Lock Speed, at least 1 ft/s.
void bike_set_restricted_lock_speed(Bike* bike, float value);
// Restricted Lock Angle in radians, not clamped (only a finite value is taken).
void bike_set_restricted_lock_angle(Bike* bike, float radians);
// Auto Clutch RPMs 0..5000.
void bike_set_auto_clutch_rpm(Bike* bike, float value);
// Braking Torque (Front) 0..500 ft-lbf.
void bike_set_front_brake_torque(Bike* bike, float value);
// Braking Torque (Rear) 0..500 ft-lbf.
void bike_set_rear_brake_torque(Bike* bike, float value);
// Max Dab Speed in ft/s, 7..30.
void bike_set_max_dab_speed(Bike* bike, float feet_per_second);
// Final drive = max(rear teeth + rear offset, 3) / max(countershaft teeth + its offset, 3);
// an offset that is not finite counts as 0.
void bike_set_final_drive(Bike* bike, float countershaft_offset, float rear_offset);
// Fork: the row's compression and rebound damping times factors 0..2; spring rate,
// preload and oil level placed by s 0..1 within the row's ranges.
void bike_set_fork(Bike* bike, float compression, float rebound, float spring, float preload, float oil_level);
// Shock: as bike_set_fork without the oil level.
void bike_set_shock(Bike* bike, float compression, float rebound, float spring, float preload);
// Rider seat springs, vertical and forward, 0..1 each.
void bike_set_rider_springs(Bike* bike, float vertical, float forward);
// Rider seat dampings, vertical and forward, 0..1 each.
void bike_set_rider_damping(Bike* bike, float vertical, float forward);
// Gives the rider body x of the row's rider mass M (a sphere of radius 1) and the frame
// the row's frame mass plus the rest (a box of the row's sizes). Ignored unless
// 0 < x < 1, where one body would have no mass or a negative one.
void bike_set_rider_mass_split(Bike* bike, float x);

// --- Options: each changes only its own BikeOptions bits ---

// Arcade physics, bit 7 = value & 1.
void bike_set_arcade_physics(Bike* bike, int value);
// Front brake antilock, bit 3 = value & 1.
void bike_set_front_antilock(Bike* bike, int value);
// Rear brake antilock, bit 4 = value & 1.
void bike_set_rear_antilock(Bike* bike, int value);
// Automatic shifting, bit 5 = value & 1.
void bike_set_auto_shift(Bike* bike, int value);
// Dab when stopped, bit 6 = value & 1.
void bike_set_dab_when_stopped(Bike* bike, int value);
// Stop wheelies, bits 1-2 = value & 3 (bit 1 cuts the engine, bit 2 the front brake).
void bike_set_stop_wheelies(Bike* bike, int value);

// --- The settings copy ---

// The bike settings as the menus hold them: slider values in the settings' own units
// (degrees, MPH, teeth, percent) and choice indexes.
struct BikeSettingValues {
    double leveling;
    double roll_damping;
    double roll_limit_angle;  // degrees
    double roll_limit_factor;
    double steering_damping;
    double steering_strength;
    double max_steering_force;
    int arcade_physics;    // "No", "Yes"
    int front_brake;       // "Normal", "Antilock"
    int rear_brake;        // "Normal", "Antilock"
    int stop_wheelies;     // "No", "Yes", "Front Only"
    int auto_shift;        // "No", "Yes"
    int dab_when_stopped;  // "No", "Yes"
    double direct_steering;
    double slow_damping_speed;
    double slow_damping_factor;
    double landing_damping_falloff;
    double landing_damping_factor;
    double full_lock_speed;
    double restricted_lock_speed;
    double restricted_lock_angle;  // degrees
    double auto_clutch_rpm;
    double front_brake_torque;
    double rear_brake_torque;
    double max_dab_speed;  // MPH
    double countershaft_sprocket;  // teeth added, -2..2
    double rear_sprocket;
    double fork_compression;  // the suspension and rider values are percent, 0..100
    double fork_rebound;
    double fork_spring;
    double fork_preload;
    double fork_oil_level;
    double shock_compression;
    double shock_rebound;
    double shock_spring;
    double shock_preload;
    double rider_vertical_spring;
    double rider_forward_spring;
    double rider_vertical_damping;
    double rider_forward_damping;
    double rider_mass_distribution;  // 0.33..0.5
    int no_arcade;  // set while the race server forbids arcade physics
};

// The settings' defaults (what the menus' records hold at program start).
extern const BikeSettingValues bike_setting_defaults;

// Set by the race server client while the server forbids arcade physics.
extern int bike_no_arcade;
// Fills values from the settings records of the menus; 0 when they are not available,
// and then nothing is applied. Owned by the settings side.
int bike_settings_read(BikeSettingValues* values);
// Copies the current settings into the bike (see bike_apply_setting_values); does
// nothing when bike_settings_read has none.
void bike_apply_settings(Bike* bike);
// Copies values into the bike through the setters, converting units: the two angles
// from degrees, the dab speed from MPH, the dampings to factors 2^(0.02 x - 1), the
// spring, preload, oil level and rider values by x / 100. Arcade physics stays off while
// no_arcade is set.
void bike_apply_setting_values(Bike* bike, const BikeSettingValues* values);

// Degrees to radians (x 0.017453292519943295) and back.
double bike_degrees_to_radians(double degrees);
double bike_radians_to_degrees(double radians);
// MPH to ft/s (x 1.4666666666666666) and back.
double bike_mph_to_feet_per_second(double mph);
double bike_feet_per_second_to_mph(double feet_per_second);
// A suspension damping setting (0..100, 50 neutral) as the factor on the row's damping.
double bike_damping_factor(double setting);

// --- Getters ---

float bike_get_throttle(const Bike* bike);
float bike_get_clutch(const Bike* bike);
// Gear index 0..5 (0 is first gear).
int bike_get_gear(const Bike* bike);
dBodyID bike_get_frame_body(const Bike* bike);
dBodyID bike_get_rider_body(const Bike* bike);
// The race number text (at most 7 characters).
const char* bike_get_number(const Bike* bike);
// File names of the textures the bike is drawn with, as the texture cache names them;
// null for a texture without a name.
const char* bike_get_body_texture_name(const Bike* bike);
const char* bike_get_head_texture_name(const Bike* bike);
const char* bike_get_bike_texture_name(const Bike* bike);
const char* bike_get_wheels_texture_name(const Bike* bike);
