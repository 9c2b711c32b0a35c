/*
 * Changes a bike's controls, setup values and option bits, and copies the player's menu settings
 * onto it. Most setters only name a row of one table, and bike_set_value or bike_set_option
 * applies that row's limits and rule, so range checks live in one place. Gear shifts and the final
 * drive go round the table because they depend on more than one stored number. Settings travel
 * from the widget table into a BikeSettingValues in menu units, are converted row by row, and then
 * pass through the same setters. The bike needs its catalogue row and ODE bodies first, since
 * several rules scale from the row and one rewrites body masses.
 */
#include "riders/bike_controls.h"

#include "engine/mathlib.h"
#include "engine/texture.h"
#include "riders/bike.h"
#include "engine/widget.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>


// Upper tooth count for either sprocket. With the lower bound of 3 in bike_teeth it keeps the
// final drive between 3/100 = 0.03 and 100/3 = 33.3.
static const float bike_max_teeth = 100;


// True from the start of a crash until its timer has run down to 0. Meanwhile the crash controls
// are held at 0 and gear shifts are ignored.
static int bike_crashed(const Bike* bike) { return bike->crash_timer > 0; }

// A setup value clamped to lo..hi; a NaN keeps the stored value.
static void bike_store(float* field, float value, float lo, float hi)
{
    // A NaN fails both comparisons of the clamp and would be stored as it is, so it is turned away
    // first. Infinities need no test, as they end up at lo or hi.
    if (std::isnan(value))
        return;
    *field = value < lo ? lo : (value > hi ? hi : value);
}

// A setup value of at least lo; a NaN or +infinity keeps the stored value.
static void bike_store_at_least(float* field, float value, float lo)
{
    // There is no upper limit here to catch +infinity, so it is refused along with NaN; -infinity
    // is below lo and becomes lo.
    if (std::isnan(value) || value == INFINITY)
        return;
    *field = value < lo ? lo : value;
}

// A control clamped to lo..hi; a NaN is a released control.
static float bike_control(float value, float lo, float hi)
{
    // Zero lies inside the range of every control row, whether 0..1 or -1..1. For the clutch it
    // means disengaged, since 1 is engaged.
    if (std::isnan(value))
        return 0;
    return value < lo ? lo : (value > hi ? hi : value);
}

// Replaces the option bits selected by the mask and leaves the others alone. Bits of value outside
// the mask are dropped, so a caller cannot disturb a neighbouring option.
static void bike_set_bits(Bike* bike, unsigned bits, unsigned value)
{
    bike->options = (uint8_t)((bike->options & ~bits) | (value & bits));
}

// --- The value table ---

#define BIKE_AT(member) offsetof(Bike, member)
// The table holds byte offsets rather than pointers, so one constant table serves every bike and
// every settings copy.
#define BIKE_SETTING(member) offsetof(BikeSettingValues, member)

// A row's position is its id: bike_set_value and bike_set_option index this table directly, so the
// BIKE_VALUE_ ids must follow any row that is moved or added. Rows without a label are the riding
// controls, which have no menu setting. The limits apply to the stored unit, not the menu's: the
// dab speed range 7..30 is in ft/s, so the default 20 MPH becomes 29.33 and fits, while 25 MPH
// becomes 36.67 and is cut to 30. An offset of 0 in field or row means the rule does not use it.
const BikeValue bike_values[BIKE_VALUE_COUNT] = {
    // label, rule, field, row, lo, hi, bits, unit, setting
    {nullptr, BIKE_RULE_CRASH_CONTROL, BIKE_AT(controls.throttle), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CONTROL, BIKE_AT(controls.clutch), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CONTROL, BIKE_AT(controls.front_brake), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CONTROL, BIKE_AT(controls.rear_brake), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CONTROL, BIKE_AT(controls.steer), 0, -1, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CRASH_CONTROL, BIKE_AT(controls.sit_dab), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CRASH_CONTROL, BIKE_AT(controls.back_up), 0, 0, 1, 0, BIKE_UNIT_SAME, 0},
    {nullptr, BIKE_RULE_CRASH_CONTROL, BIKE_AT(controls.lean), 0, -1, 1, 0, BIKE_UNIT_SAME, 0},
    {"Leveling", BIKE_RULE_CLAMP, BIKE_AT(setup.leveling), 0, 0, 200, 0, BIKE_UNIT_SAME, BIKE_SETTING(leveling)},
    {"Roll Damping", BIKE_RULE_CLAMP, BIKE_AT(setup.roll_damping), 0, 0, 200, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(roll_damping)},
    {"Roll Limit Angle", BIKE_RULE_CLAMP, BIKE_AT(setup.roll_limit_angle), 0, 0, math_pi_f, 0, BIKE_UNIT_DEGREES,
     BIKE_SETTING(roll_limit_angle)},
    {"Roll Limit Factor", BIKE_RULE_CLAMP, BIKE_AT(setup.roll_limit_factor), 0, 0, 64, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(roll_limit_factor)},
    {"Steering Damping", BIKE_RULE_CLAMP, BIKE_AT(setup.steering_damping), 0, 0, 100, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(steering_damping)},
    {"Steering Strength", BIKE_RULE_CLAMP, BIKE_AT(setup.steering_strength), 0, 0, 200, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(steering_strength)},
    {"Max Steering Force", BIKE_RULE_CLAMP, BIKE_AT(setup.max_steering_force), 0, 0, 1000, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(max_steering_force)},
    {"Arcade Physics", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_ARCADE, BIKE_UNIT_CHOICE, BIKE_SETTING(arcade_physics)},
    {"Front Brake", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_FRONT_ANTILOCK, BIKE_UNIT_CHOICE,
     BIKE_SETTING(front_brake)},
    {"Rear Brake", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_REAR_ANTILOCK, BIKE_UNIT_CHOICE, BIKE_SETTING(rear_brake)},
    {"Stop Wheelies", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_STOP_WHEELIES | BIKE_OPT_STOP_FRONT_WHEELIES,
     BIKE_UNIT_WHEELIE_ITEM, BIKE_SETTING(stop_wheelies)},
    {"Automatic Shifting", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_AUTO_SHIFT, BIKE_UNIT_CHOICE,
     BIKE_SETTING(auto_shift)},
    {"Dab When Stopped", BIKE_RULE_OPTION, 0, 0, 0, 0, BIKE_OPT_DAB_WHEN_STOPPED, BIKE_UNIT_CHOICE,
     BIKE_SETTING(dab_when_stopped)},
    {"Direct Steering", BIKE_RULE_CLAMP, BIKE_AT(setup.direct_steering), 0, 0, 1, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(direct_steering)},
    {"Slow Damping Speed", BIKE_RULE_CLAMP, BIKE_AT(setup.slow_damping_speed), 0, 0, 100, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(slow_damping_speed)},
    {"Slow Damping Factor", BIKE_RULE_CLAMP, BIKE_AT(setup.slow_damping_factor), 0, 1, 10, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(slow_damping_factor)},
    {"Landing Damping Falloff", BIKE_RULE_CLAMP, BIKE_AT(setup.landing_damping_falloff), 0, 0, 1, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(landing_damping_falloff)},
    {"Landing Damping Factor", BIKE_RULE_CLAMP, BIKE_AT(setup.landing_damping_factor), 0, 1, 3, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(landing_damping_factor)},
    {"Full Lock Speed", BIKE_RULE_AT_LEAST, BIKE_AT(setup.full_lock_speed), 0, 1, 0, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(full_lock_speed)},
    {"Restricted Lock Speed", BIKE_RULE_AT_LEAST, BIKE_AT(setup.restricted_lock_speed), 0, 1, 0, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(restricted_lock_speed)},
    {"Restricted Lock Angle", BIKE_RULE_FINITE, BIKE_AT(setup.restricted_lock_angle), 0, 0, 0, 0, BIKE_UNIT_DEGREES,
     BIKE_SETTING(restricted_lock_angle)},
    {"Auto Clutch RPMs", BIKE_RULE_CLAMP, BIKE_AT(setup.auto_clutch_rpm), 0, 0, 5000, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(auto_clutch_rpm)},
    {"Braking Torque (Front)", BIKE_RULE_CLAMP, BIKE_AT(setup.front_brake_torque), 0, 0, 500, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(front_brake_torque)},
    {"Braking Torque (Rear)", BIKE_RULE_CLAMP, BIKE_AT(setup.rear_brake_torque), 0, 0, 500, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(rear_brake_torque)},
    {"Max Dab Speed (MPH)", BIKE_RULE_CLAMP, BIKE_AT(setup.max_dab_speed), 0, 7, 30, 0, BIKE_UNIT_MPH,
     BIKE_SETTING(max_dab_speed)},
    {"Countershaft Sprocket", BIKE_RULE_SPROCKET, 0, 0, 0, 0, 0, BIKE_UNIT_SAME, BIKE_SETTING(countershaft_sprocket)},
    {"Rear Sprocket", BIKE_RULE_SPROCKET, 0, 0, 0, 0, 0, BIKE_UNIT_SAME, BIKE_SETTING(rear_sprocket)},
    {"Fork Compression Damping", BIKE_RULE_DAMPING, BIKE_AT(suspension.fork_compression),
     BIKE_AT(model.fork_compression), 0, 2, 0, BIKE_UNIT_DAMPING, BIKE_SETTING(fork_compression)},
    {"Fork Rebound Damping", BIKE_RULE_DAMPING, BIKE_AT(suspension.fork_rebound), BIKE_AT(model.fork_rebound), 0, 2,
     0, BIKE_UNIT_DAMPING, BIKE_SETTING(fork_rebound)},
    {"Fork Spring Rate", BIKE_RULE_RANGE, BIKE_AT(suspension.fork_spring), BIKE_AT(model.fork_spring), 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(fork_spring)},
    {"Fork Preload", BIKE_RULE_RANGE, BIKE_AT(suspension.fork_preload), BIKE_AT(model.fork_preload), 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(fork_preload)},
    {"Fork Oil Level", BIKE_RULE_RANGE, BIKE_AT(suspension.fork_oil_level), BIKE_AT(model.fork_oil_level), 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(fork_oil_level)},
    {"Shock Compression Damping", BIKE_RULE_DAMPING, BIKE_AT(suspension.shock_compression),
     BIKE_AT(model.shock_compression), 0, 2, 0, BIKE_UNIT_DAMPING, BIKE_SETTING(shock_compression)},
    {"Shock Rebound Damping", BIKE_RULE_DAMPING, BIKE_AT(suspension.shock_rebound), BIKE_AT(model.shock_rebound), 0,
     2, 0, BIKE_UNIT_DAMPING, BIKE_SETTING(shock_rebound)},
    {"Shock Spring Rate", BIKE_RULE_RANGE, BIKE_AT(suspension.shock_spring), BIKE_AT(model.shock_spring), 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(shock_spring)},
    {"Shock Preload", BIKE_RULE_RANGE, BIKE_AT(suspension.shock_preload), BIKE_AT(model.shock_preload), 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(shock_preload)},
    {"Rider Vertical Spring", BIKE_RULE_CLAMP, BIKE_AT(suspension.rider_vertical_spring), 0, 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(rider_vertical_spring)},
    {"Rider Forward Spring", BIKE_RULE_CLAMP, BIKE_AT(suspension.rider_forward_spring), 0, 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(rider_forward_spring)},
    {"Rider Vertical Damping", BIKE_RULE_CLAMP, BIKE_AT(suspension.rider_vertical_damping), 0, 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(rider_vertical_damping)},
    {"Rider Forward Damping", BIKE_RULE_CLAMP, BIKE_AT(suspension.rider_forward_damping), 0, 0, 1, 0,
     BIKE_UNIT_PERCENT, BIKE_SETTING(rider_forward_damping)},
    // Last, so a settings copy has every other value in place before the bodies change.
    {"Rider Mass Distribution", BIKE_RULE_MASS_SPLIT, 0, 0, 0, 1, 0, BIKE_UNIT_SAME,
     BIKE_SETTING(rider_mass_distribution)},
};

#undef BIKE_AT
#undef BIKE_SETTING

// Turns a menu label into the id the setters take, by exact, case-sensitive comparison. The
// unlabelled control rows can never match. The -1 for an unknown label may be handed on, since
// both table setters ignore ids out of range.
int bike_value_find(const char* label)
{
    if (!label)
        return -1;
    for (int i = 0; i < BIKE_VALUE_COUNT; i++)
        if (bike_values[i].label && strcmp(bike_values[i].label, label) == 0)
            return i;
    return -1;
}

// The offset must be that of a float member of Bike. For a range rule the result points at the
// first of two adjacent floats, the lower and the upper limit.
static float* bike_float_at(Bike* bike, size_t offset) { return (float*)((char*)bike + offset); }

// Gives the rider body x of the row's rider mass M (a sphere of radius 1) and the frame the
// rest. ODE ends the process on a body without positive mass, so only lo < x < hi (0..1,
// both open) is taken.
static void bike_split_mass(Bike* bike, float x, float lo, float hi)
{
    // Written as a negated "inside" test so that a NaN, which fails both comparisons, is refused
    // too. Values out of range are ignored here, not clamped.
    if (!(x > lo && x < hi))
        return;
    const BikeModel* m = &bike->model;
    dReal rider_mass = m->rider_mass;
    dMass mass;
    // The frame takes its own mass plus the share the rider body does not get, so the sum of the
    // two stays the same for any x. With a frame of 8, a rider of 6 and x = 0.33, the rider body
    // gets 1.98 and the frame 8 + 4.02 = 12.02, still 14 together.
    dMassSetBoxTotal(&mass, (dReal)m->frame_mass + (1 - (dReal)x) * rider_mass, m->frame_box[0], m->frame_box[1],
                     m->frame_box[2]);
    // Setting the mass replaces the body's old one, and both masses are computed from the row, so
    // repeated calls do not add up.
    dBodySetMass(bike->bodies[BIKE_FRAME], &mass);
    dMassSetSphereTotal(&mass, (dReal)x * rider_mass, 1);
    dBodySetMass(bike->bodies[BIKE_RIDER], &mass);
}

// Applies the rule of row id to value, which must already be in the stored unit (radians, ft/s,
// factors, 0..1). Ids out of range are ignored. Option and sprocket rows do nothing here; they go
// through bike_set_option and bike_set_final_drive.
void bike_set_value(Bike* bike, int id, float value)
{
    if (id < 0 || id >= BIKE_VALUE_COUNT)
        return;
    const BikeValue* r = &bike_values[id];
    // For a row without a float field this is just the start of the record, and the rules of such
    // rows must not write through it.
    float* field = bike_float_at(bike, r->field);
    switch (r->rule) {
    case BIKE_RULE_CONTROL: *field = bike_control(value, r->lo, r->hi); break;
    // Throttle, sit or dab, back up and lean are forced to 0 during a crash whatever the caller
    // sends. Clutch, brakes and steering use the plain rule above and still respond.
    case BIKE_RULE_CRASH_CONTROL: *field = bike_crashed(bike) ? 0 : bike_control(value, r->lo, r->hi); break;
    case BIKE_RULE_CLAMP: bike_store(field, value, r->lo, r->hi); break;
    case BIKE_RULE_AT_LEAST: bike_store_at_least(field, value, r->lo); break;
    // No range applies, so only NaN and the two infinities are kept out; the stored value then
    // stays.
    case BIKE_RULE_FINITE:
        if (std::isfinite(value))
            *field = value;
        break;
    // The factor multiplies the catalogue value, not the current one, so setting it twice gives
    // the same result. A factor of 1 restores the row's damping and the limit of 2 doubles it.
    case BIKE_RULE_DAMPING:
        // The row's damping times the factor; a NaN keeps the stored value.
        if (!std::isnan(value))
            *field = *bike_float_at(bike, r->row) * (value < r->lo ? r->lo : (value > r->hi ? r->hi : value));
        break;
    case BIKE_RULE_RANGE:
        // lower + s (upper - lower); a NaN keeps the stored value.
        if (!std::isnan(value)) {
            // The row holds the lower and upper limits side by side. For a row of 30..50, a value
            // of 0.25 stores 30 + 0.25 * 20 = 35.
            const float* range = bike_float_at(bike, r->row);
            float s = value < r->lo ? r->lo : (value > r->hi ? r->hi : value);
            *field = range[0] + s * (range[1] - range[0]);
        }
        break;
    case BIKE_RULE_MASS_SPLIT: bike_split_mass(bike, value, r->lo, r->hi); break;
    case BIKE_RULE_OPTION:
    case BIKE_RULE_SPROCKET: break;
    }
}

// Stores a small number in the bits of an option row. Ids that are out of range or belong to
// another kind of row are ignored, so a float value cannot be mistaken for a flag.
void bike_set_option(Bike* bike, int id, int value)
{
    if (id < 0 || id >= BIKE_VALUE_COUNT || bike_values[id].rule != BIKE_RULE_OPTION)
        return;
    unsigned bits = bike_values[id].bits;
    unsigned shift = 0;
    // Finds the lowest bit of the mask, where value's bit 0 must land. The loop ends only because
    // each option row has at least one bit set; a new option row must keep that.
    while (!((bits >> shift) & 1))
        shift++;
    // For the wheelie row the mask is 6 and the shift 1, so 3 sets both bits and 2 sets only the
    // front one. In a row with one bit only value's lowest bit counts, because the mask removes
    // the rest.
    bike_set_bits(bike, bits, (unsigned)value << shift);
}

// --- Controls ---

void bike_set_throttle(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_THROTTLE, value); }

void bike_set_clutch(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_CLUTCH, value); }

void bike_set_front_brake(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_FRONT_BRAKE, value); }

void bike_set_rear_brake(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_REAR_BRAKE, value); }

void bike_set_steer(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_STEER, value); }

void bike_set_sit_dab(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_SIT_DAB, value); }

void bike_set_back_up(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_BACK_UP, value); }

void bike_set_lean(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_LEAN, value); }

// Shifts by one gear per press: direction is the state of the shift control (-1, 0 or +1), and a
// held direction acts once. The caller must pass 0 between two shifts the same way, while going
// straight from +1 to -1 shifts at once.
void bike_shift(Bike* bike, int direction)
{
    // A call during a crash returns before last_shift is updated, so a direction still held when
    // the crash ends counts as a new press.
    if (bike_crashed(bike) || direction < -1 || direction > 1 || direction == bike->last_shift)
        return;
    bike->last_shift = direction;
    int gear = bike->gear + direction;
    // Clamped before the ratio lookup below, which would otherwise read outside model.gears.
    gear = gear < 0 ? 0 : (gear > BIKE_GEARS - 1 ? BIKE_GEARS - 1 : gear);
    // Steps back down over entries that are no gear, so shifting up from the top gear stays there:
    // if gear 5 is the last with a ratio, 5 + 1 = 6 drops back to 5. Index 0 is accepted whatever
    // its ratio, which also ends the loop.
    while (gear > 0 && bike->model.gears[gear] <= 0)
        gear--;
    bike->gear = gear;
}

// --- Setup values ---

void bike_set_leveling(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_LEVELING, value); }

void bike_set_roll_damping(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_ROLL_DAMPING, value); }

// Radians, clamped to 0..pi. The menu setting is in degrees and is converted before it gets here.
void bike_set_roll_limit_angle(Bike* bike, float radians)
{
    bike_set_value(bike, BIKE_VALUE_ROLL_LIMIT_ANGLE, radians);
}

void bike_set_roll_limit_factor(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_ROLL_LIMIT_FACTOR, value);
}

void bike_set_steering_damping(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_STEERING_DAMPING, value);
}

void bike_set_steering_strength(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_STEERING_STRENGTH, value);
}

void bike_set_max_steering_force(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_MAX_STEERING_FORCE, value);
}

void bike_set_direct_steering(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_DIRECT_STEERING, value); }

void bike_set_slow_damping_speed(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_SLOW_DAMPING_SPEED, value);
}

void bike_set_slow_damping_factor(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_SLOW_DAMPING_FACTOR, value);
}

void bike_set_landing_damping_falloff(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_LANDING_DAMPING_FALLOFF, value);
}

void bike_set_landing_damping_factor(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_LANDING_DAMPING_FACTOR, value);
}

// Raised to at least 1 with no upper limit; NaN and +infinity leave the old speed. The restricted
// lock speed follows the same rule.
void bike_set_full_lock_speed(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_FULL_LOCK_SPEED, value); }

void bike_set_restricted_lock_speed(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_RESTRICTED_LOCK_SPEED, value);
}

// Radians, stored without a range; only a non-finite angle is refused.
void bike_set_restricted_lock_angle(Bike* bike, float radians)
{
    bike_set_value(bike, BIKE_VALUE_RESTRICTED_LOCK_ANGLE, radians);
}

void bike_set_auto_clutch_rpm(Bike* bike, float value) { bike_set_value(bike, BIKE_VALUE_AUTO_CLUTCH_RPM, value); }

void bike_set_front_brake_torque(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_FRONT_BRAKE_TORQUE, value);
}

void bike_set_rear_brake_torque(Bike* bike, float value)
{
    bike_set_value(bike, BIKE_VALUE_REAR_BRAKE_TORQUE, value);
}

// Feet per second, clamped to 7..30, although the menu label speaks of MPH.
void bike_set_max_dab_speed(Bike* bike, float feet_per_second)
{
    bike_set_value(bike, BIKE_VALUE_MAX_DAB_SPEED, feet_per_second);
}

// Teeth after an offset: at least 3, and at most a bound past which the final drive is
// so far from 1 that the clutch spring's explicit step runs away into infinities. A
// non-finite offset counts as 0.
static float bike_teeth(float teeth, float offset)
{
    // The offset is checked before the addition, so a bad one leaves the row's own tooth count. A
    // 13-tooth sprocket with an offset of -11 would have 2 teeth and gets 3.
    float t = teeth + (std::isfinite(offset) ? offset : 0);
    return t < 3 ? 3 : (t > bike_max_teeth ? bike_max_teeth : t);
}

// Takes both offsets together because only their ratio is stored. They count from the row's teeth,
// not from the last call, so 0 and 0 restore the standard gearing. With 13 and 49 teeth, offsets
// of 1 and -1 give 48 / 14 = 3.43. The divisor is at least 3, so it cannot be zero.
void bike_set_final_drive(Bike* bike, float countershaft_offset, float rear_offset)
{
    const BikeModel* m = &bike->model;
    bike->final_drive = bike_teeth(m->rear_teeth, rear_offset) / bike_teeth(m->countershaft_teeth, countershaft_offset);
}

// Compression and rebound are factors 0..2 on the row's damping; spring, preload and oil level are
// positions 0..1 between the row's limits. A NaN in one argument keeps that value alone and the
// others are still set.
void bike_set_fork(Bike* bike, float compression, float rebound, float spring, float preload, float oil_level)
{
    bike_set_value(bike, BIKE_VALUE_FORK_COMPRESSION, compression);
    bike_set_value(bike, BIKE_VALUE_FORK_REBOUND, rebound);
    bike_set_value(bike, BIKE_VALUE_FORK_SPRING, spring);
    bike_set_value(bike, BIKE_VALUE_FORK_PRELOAD, preload);
    bike_set_value(bike, BIKE_VALUE_FORK_OIL_LEVEL, oil_level);
}

// Same units as bike_set_fork: damping factors first, then positions 0..1 in the row's ranges.
void bike_set_shock(Bike* bike, float compression, float rebound, float spring, float preload)
{
    bike_set_value(bike, BIKE_VALUE_SHOCK_COMPRESSION, compression);
    bike_set_value(bike, BIKE_VALUE_SHOCK_REBOUND, rebound);
    bike_set_value(bike, BIKE_VALUE_SHOCK_SPRING, spring);
    bike_set_value(bike, BIKE_VALUE_SHOCK_PRELOAD, preload);
}

// Both are stored directly as 0..1, without scaling by the catalogue row.
void bike_set_rider_springs(Bike* bike, float vertical, float forward)
{
    bike_set_value(bike, BIKE_VALUE_RIDER_VERTICAL_SPRING, vertical);
    bike_set_value(bike, BIKE_VALUE_RIDER_FORWARD_SPRING, forward);
}

void bike_set_rider_damping(Bike* bike, float vertical, float forward)
{
    bike_set_value(bike, BIKE_VALUE_RIDER_VERTICAL_DAMPING, vertical);
    bike_set_value(bike, BIKE_VALUE_RIDER_FORWARD_DAMPING, forward);
}

// The fraction of the rider's mass carried by the rider body. It must lie strictly between 0 and
// 1; anything else leaves both bodies as they are.
void bike_set_rider_mass_split(Bike* bike, float x) { bike_set_value(bike, BIKE_VALUE_RIDER_MASS_SPLIT, x); }

// --- Options ---

void bike_set_arcade_physics(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_ARCADE_PHYSICS, value); }

void bike_set_front_antilock(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_FRONT_ANTILOCK, value); }

void bike_set_rear_antilock(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_REAR_ANTILOCK, value); }

void bike_set_auto_shift(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_AUTO_SHIFT, value); }

void bike_set_dab_when_stopped(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_DAB_WHEN_STOPPED, value); }

// Takes the two option bits, not the menu's item number: 1 is BIKE_OPT_STOP_WHEELIES, 2 is
// BIKE_OPT_STOP_FRONT_WHEELIES and 3 is both. Menu items pass through bike_stop_wheelies_bits
// first.
void bike_set_stop_wheelies(Bike* bike, int value) { bike_set_option(bike, BIKE_VALUE_STOP_WHEELIES, value); }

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

// The factor is 5280 feet / 3600 seconds, so 15 MPH is 22 ft/s.
double bike_mph_to_feet_per_second(double mph) { return mph * 1.4666666666666666; }

double bike_feet_per_second_to_mph(double feet_per_second) { return feet_per_second / 1.4666666666666666; }

// An exponential scale on which 50 steps double the damping: 0 gives 0.5, 50 gives 1 (the row's
// own value) and 100 gives 2, the upper limit of the damping rows.
double bike_damping_factor(double setting) { return pow(2.0, 0.02 * setting - 1); }

// "No" clears both wheelie stops, "Yes" sets both, "Front Only" only the front brake's.
static int bike_stop_wheelies_bits(int item)
{
    // Indexed by menu item in the order No, Yes, Front Only. The values are still unshifted, as
    // bike_set_option expects them; an item outside the list counts as No.
    static const int bits[3] = {0, 3, 2};
    return item >= 0 && item < 3 ? bits[item] : 0;
}

// A setting's value in the menus' units as the number its row stores.
static double bike_setting_convert(BikeValueUnit unit, double value)
{
    // Percent settings turn 50 into 0.5, the middle of a range row. Units without a case pass
    // through unchanged.
    switch (unit) {
    case BIKE_UNIT_DEGREES: return bike_degrees_to_radians(value);
    case BIKE_UNIT_MPH: return bike_mph_to_feet_per_second(value);
    case BIKE_UNIT_DAMPING: return bike_damping_factor(value);
    case BIKE_UNIT_PERCENT: return value * 0.01;
    default: return value;
    }
}

// Walks the table in order and sends each labelled setting through the normal setters, so menu
// values meet the same limits as direct calls. The riding controls are left alone.
void bike_apply_setting_values(Bike* bike, const BikeSettingValues* v)
{
    const char* base = (const char*)v;
    for (int i = 0; i < BIKE_VALUE_COUNT; i++) {
        const BikeValue* r = &bike_values[i];
        // A sprocket row cannot be applied alone, as the final drive needs both tooth counts; the
        // pair is handled after the loop.
        if (!r->label || r->rule == BIKE_RULE_SPROCKET)
            continue;
        if (r->rule == BIKE_RULE_OPTION) {
            // Option settings are ints and all others doubles. The rule decides which type is
            // read, and bike_settings_read writes by the same test, so a new member of
            // BikeSettingValues must have the type its rule implies.
            int item = *(const int*)(base + r->setting);
            // The no-arcade rule overrides the player's choice for this bike only; the settings
            // copy keeps what was chosen.
            if (i == BIKE_VALUE_ARCADE_PHYSICS && v->no_arcade)
                item = 0;
            bike_set_option(bike, i, r->unit == BIKE_UNIT_WHEELIE_ITEM ? bike_stop_wheelies_bits(item) : item);
        } else {
            // Converted in double and narrowed to float at the end: a roll limit of 45 degrees
            // arrives as 0.785 radians.
            bike_set_value(bike, i, (float)bike_setting_convert(r->unit, *(const double*)(base + r->setting)));
        }
    }
    bike_set_final_drive(bike, (float)v->countershaft_sprocket, (float)v->rear_sprocket);
}

// Reads the current menu settings and applies them. When there is no settings table the bike keeps
// the values it has.
void bike_apply_settings(Bike* bike)
{
    BikeSettingValues values;
    if (bike_settings_read(&values))
        bike_apply_setting_values(bike, &values);
}

// Nonzero turns arcade physics off whatever the menu says. It is copied into each settings read,
// so a change reaches a bike only when its settings are applied again.
int bike_no_arcade;

// The settings are found by label on the settings table (engine/widget.h), which the front
// end fills at start-up; without it (tests of the riders alone) there is nothing to read.
int bike_settings_read(BikeSettingValues* v)
{
    // One known label stands for the whole table. The return comes before anything is written, so
    // on 0 the caller's values are untouched and must not be used.
    if (!widget_setting_find("Leveling").record)
        return 0;
    *v = bike_setting_defaults;
    // The defaults are in place first, and each labelled row then overwrites its own member,
    // sprockets included.
    char* base = (char*)v;
    for (const BikeValue& r : bike_values) {
        if (!r.label)
            continue;
        // Widget values are cast to int for options, where they are item numbers, and kept as
        // doubles elsewhere, still in menu units.
        if (r.rule == BIKE_RULE_OPTION)
            *(int*)(base + r.setting) = (int)widget_setting_value(r.label);
        else
            *(double*)(base + r.setting) = widget_setting_value(r.label);
    }
    v->no_arcade = bike_no_arcade;
    return 1;
}

// --- Getters ---

float bike_get_throttle(const Bike* bike) { return bike->controls.throttle; }

float bike_get_clutch(const Bike* bike) { return bike->controls.clutch; }

// An index into model.gears, not a ratio.
int bike_get_gear(const Bike* bike) { return bike->gear; }

// The body still belongs to the bike and is gone after bike_destroy; the same holds for the rider
// body below.
dBodyID bike_get_frame_body(const Bike* bike) { return bike->bodies[BIKE_FRAME]; }

dBodyID bike_get_rider_body(const Bike* bike) { return bike->bodies[BIKE_RIDER]; }

// Points into the bike's own record, so the text must be copied if it is needed after the bike is
// destroyed.
const char* bike_get_number(const Bike* bike) { return bike->number; }

const char* bike_get_body_texture_name(const Bike* bike) { return texture_name(bike->body_texture); }

const char* bike_get_head_texture_name(const Bike* bike) { return texture_name(bike->head_texture); }

const char* bike_get_bike_texture_name(const Bike* bike) { return texture_name(bike->bike_texture); }

const char* bike_get_wheels_texture_name(const Bike* bike)
{
    return texture_name(bike->wheels_texture);
}
