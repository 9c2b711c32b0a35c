/*
 * Exercises the bike's control, setup, suspension, gearing, option and settings functions by
 * calling a setter and reading back the field it stores. The fixture's make() creates the bike, so
 * a fixture test calls it before touching the bike pointer, and calls it again where a case needs
 * a fresh one. The larger tests are table driven: a row pairs a setter with a pointer to the
 * member it writes and the range expected of it, and one loop feeds in values inside, outside and
 * on the ends, then NaN and infinity. The settings tests go one level higher, filling a
 * BikeSettingValues and checking what arrives in setup, suspension, masses and option bits after
 * unit conversion.
 */
#include "riders/bike_controls.h"

#include "riders/bike.h"
#include "riders_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// A float on purpose: it is the upper end of the roll limit angle's range and is compared exactly
// with the stored float, so a double here would not match.
const float pi = 3.14159265358979f;

using BikeControlsTest = RidersWorld;

// Reads the mass back from ODE, so a test sees what the simulation uses and not the figure in the
// bike's model.
double body_mass(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}

// One clamped setup value. The member pointer lets a single loop read back whichever BikeSetup
// field the setter writes.
struct SetupRow {
    const char* name;
    void (*set)(Bike*, float);
    float BikeSetup::*field;
    float lo, hi;  // hi = inf: clamped below only; lo = -inf too: not clamped
};

// The expected ranges, written out here independently of the setters; a changed clamp must be
// changed in both places. The two lock speeds have only a lower end of 1, and the restricted lock
// angle has no ends at all.
const SetupRow setup_rows[] = {
    {"leveling", bike_set_leveling, &BikeSetup::leveling, 0, 200},
    {"roll damping", bike_set_roll_damping, &BikeSetup::roll_damping, 0, 200},
    {"roll limit angle", bike_set_roll_limit_angle, &BikeSetup::roll_limit_angle, 0, pi},
    {"roll limit factor", bike_set_roll_limit_factor, &BikeSetup::roll_limit_factor, 0, 64},
    {"steering damping", bike_set_steering_damping, &BikeSetup::steering_damping, 0, 100},
    {"steering strength", bike_set_steering_strength, &BikeSetup::steering_strength, 0, 200},
    {"max steering force", bike_set_max_steering_force, &BikeSetup::max_steering_force, 0, 1000},
    {"direct steering", bike_set_direct_steering, &BikeSetup::direct_steering, 0, 1},
    {"slow damping speed", bike_set_slow_damping_speed, &BikeSetup::slow_damping_speed, 0, 100},
    {"slow damping factor", bike_set_slow_damping_factor, &BikeSetup::slow_damping_factor, 1, 10},
    {"landing damping falloff", bike_set_landing_damping_falloff, &BikeSetup::landing_damping_falloff, 0, 1},
    {"landing damping factor", bike_set_landing_damping_factor, &BikeSetup::landing_damping_factor, 1, 3},
    {"full lock speed", bike_set_full_lock_speed, &BikeSetup::full_lock_speed, 1, inf},
    {"restricted lock speed", bike_set_restricted_lock_speed, &BikeSetup::restricted_lock_speed, 1, inf},
    {"restricted lock angle", bike_set_restricted_lock_angle, &BikeSetup::restricted_lock_angle, -inf, inf},
    {"auto clutch rpm", bike_set_auto_clutch_rpm, &BikeSetup::auto_clutch_rpm, 0, 5000},
    {"front brake torque", bike_set_front_brake_torque, &BikeSetup::front_brake_torque, 0, 500},
    {"rear brake torque", bike_set_rear_brake_torque, &BikeSetup::rear_brake_torque, 0, 500},
    {"max dab speed", bike_set_max_dab_speed, &BikeSetup::max_dab_speed, 7, 30},
};

// Comparisons are exact, since a setter has to store an accepted value untouched and a clamped one
// as precisely the end of its range.
TEST_F(BikeControlsTest, SetupSettersClampToTheirRanges)
{
    make();
    for (const SetupRow& row : setup_rows) {
        // A point off the middle and off both ends, so a setter that stores a constant or an end
        // is caught. For leveling it is 0 + 0.375 * 200 = 75, for max dab speed 7 + 0.375 * 23 =
        // 15.625.
        float inside = std::isinf(row.hi) ? 1234.5f : row.lo + 0.375f * (row.hi - row.lo);
        float below = std::isinf(row.lo) ? -1234.5f : row.lo - 1;
        float above = std::isinf(row.hi) ? 1e30f : row.hi + 1;
        // In order: inside, below, above, the lower end and the upper end. A side without an end
        // expects the value back unchanged, and the last case then uses 5e29 in place of the
        // missing upper end.
        const struct {
            float in, out;
        } cases[] = {
            {inside, inside},
            {below, std::isinf(row.lo) ? below : row.lo},
            {above, std::isinf(row.hi) ? above : row.hi},
            {row.lo, row.lo},
            {std::isinf(row.hi) ? 0.5f * above : row.hi, std::isinf(row.hi) ? 0.5f * above : row.hi},
        };
        for (const auto& c : cases) {
            // Skips the lower end of the unclamped row, which is -inf. The case would expect -inf
            // to be stored, while the setter keeps its old value; the checks after this loop cover
            // that.
            if (std::isinf(c.in))
                continue;
            row.set(bike, c.in);
            EXPECT_EQ(bike->setup.*row.field, c.out) << row.name << " given " << c.in;
        }
        // A NaN (a "%f" read of "nan") leaves the stored value.
        row.set(bike, inside);
        // NaN compares unequal to everything, itself included, so the check is against the known
        // value stored just before.
        row.set(bike, nan_value);
        EXPECT_EQ(bike->setup.*row.field, inside) << row.name << " given NaN";
        // An infinity takes the nearer end where there is one, else changes nothing.
        row.set(bike, inf);
        EXPECT_EQ(bike->setup.*row.field, std::isinf(row.hi) ? inside : row.hi) << row.name << " given inf";
        // Stores the inside value again, because the +inf call has moved a clamped field to its
        // upper end and the -inf check needs a known start.
        row.set(bike, inside);
        row.set(bike, -inf);
        EXPECT_EQ(bike->setup.*row.field, std::isinf(row.lo) ? inside : row.lo) << row.name << " given -inf";
    }
}

// One rider input, with the same setter and member pointer pairing as SetupRow, but here both ends
// are finite.
struct ControlRow {
    const char* name;
    void (*set)(Bike*, float);
    float BikeControls::*field;
    float lo, hi;
    // True where the setter stores 0 in place of its argument while the crash timer runs.
    bool zero_while_crashed;
};

const ControlRow control_rows[] = {
    {"throttle", bike_set_throttle, &BikeControls::throttle, 0, 1, true},
    {"clutch", bike_set_clutch, &BikeControls::clutch, 0, 1, false},
    {"front brake", bike_set_front_brake, &BikeControls::front_brake, 0, 1, false},
    {"rear brake", bike_set_rear_brake, &BikeControls::rear_brake, 0, 1, false},
    {"steer", bike_set_steer, &BikeControls::steer, -1, 1, false},
    {"sit/dab", bike_set_sit_dab, &BikeControls::sit_dab, 0, 1, true},
    {"back up", bike_set_back_up, &BikeControls::back_up, 0, 1, true},
    {"lean", bike_set_lean, &BikeControls::lean, -1, 1, true},
};

// Unlike the setup setters, these do not keep the old value on NaN: they store 0, which for steer
// and lean is the middle of -1..1 and not an end. Infinities clamp like other values that are too
// large or too small.
TEST_F(BikeControlsTest, ControlSettersClampAndReadNaNAsReleased)
{
    make();
    for (const ControlRow& row : control_rows) {
        const struct {
            float in, out;
        } cases[] = {
            {0.625f, 0.625f}, {row.lo - 0.5f, row.lo}, {row.hi + 0.5f, row.hi}, {inf, row.hi},
            {-inf, row.lo},   {1e30f, row.hi},         {nan_value, 0},
        };
        for (const auto& c : cases) {
            row.set(bike, c.in);
            EXPECT_EQ(bike->controls.*row.field, c.out) << row.name << " given " << c.in;
        }
    }
}

TEST_F(BikeControlsTest, CrashedRiderHasNoThrottleSitDabBackUpOrLean)
{
    make();
    bike->crash_timer = 1;
    for (const ControlRow& row : control_rows) {
        // 0.75 lies inside the range of every row, so clamping cannot be mistaken for the crash
        // rule.
        row.set(bike, 0.75f);
        EXPECT_EQ(bike->controls.*row.field, row.zero_while_crashed ? 0 : 0.75f) << row.name;
    }
    EXPECT_EQ(bike_get_throttle(bike), 0);
    EXPECT_EQ(bike_get_clutch(bike), 0.75f);
    bike->crash_timer = 0;
    // The value has to be sent again: the call made during the crash stored 0, and clearing the
    // timer does not bring back what was asked for.
    bike_set_throttle(bike, 0.75f);
    EXPECT_EQ(bike_get_throttle(bike), 0.75f);
}

// A gear changes only when the direction is 1 or -1 and differs from last_shift. Gears count from
// 0, so a five-speed ends at 4 and a six-speed at 5.
TEST_F(BikeControlsTest, ShiftChangesOneGearPerPress)
{
    // The first group is the state before the call, then the direction sent, then the expected
    // gear and last_shift. last_shift takes the direction even when the gear is already at its
    // end, but becomes 0 for a direction out of range or a crashed rider.
    const struct {
        const char* name;
        const char* bike;
        int start_gear, last_shift, crash_timer;
        int direction;
        int gear, last;
    } cases[] = {
        {"up", "crf450(2011)", 0, 0, 0, 1, 1, 1},
        {"held up: no second gear", "crf450(2011)", 1, 1, 0, 1, 1, 1},
        {"re-armed by 0", "crf450(2011)", 1, 1, 0, 0, 1, 0},
        {"down", "crf450(2011)", 2, 0, 0, -1, 1, -1},
        {"up then down at once", "crf450(2011)", 2, 1, 0, -1, 1, -1},
        {"below first gear", "crf450(2011)", 0, 0, 0, -1, 0, -1},
        {"past a five-speed's last gear", "crf450(2011)", 4, 0, 0, 1, 4, 1},
        {"into a six-speed's last gear", "rs50cr", 4, 0, 0, 1, 5, 1},
        {"past a six-speed's last gear", "rs50cr", 5, 0, 0, 1, 5, 1},
        {"direction out of range", "crf450(2011)", 2, 0, 0, 2, 2, 0},
        {"negative out of range", "crf450(2011)", 2, 0, 0, -2, 2, 0},
        {"crashed", "crf450(2011)", 2, 0, 1, 1, 2, 0},
    };
    for (const auto& c : cases) {
        // The model decides how many gears there are, so each case builds the bike it names before
        // setting its state.
        make(c.bike);
        bike->gear = c.start_gear;
        bike->last_shift = c.last_shift;
        bike->crash_timer = c.crash_timer;
        bike_shift(bike, c.direction);
        EXPECT_EQ(bike_get_gear(bike), c.gear) << c.name;
        EXPECT_EQ(bike->last_shift, c.last) << c.name;
    }
}

TEST_F(BikeControlsTest, HoldingTheShiftKeyChangesOneGear)
{
    make();
    // The main loop sends the shift control every tick.
    for (int direction : {1, 1, 1, 0, 1, 1, 0, 0, -1, -1})
        bike_shift(bike, direction);
    // From gear 0 the two separate up presses lead to 2 and the down press back to 1. If every
    // tick counted, five ups would stop at gear 4 and two downs would leave 2.
    EXPECT_EQ(bike_get_gear(bike), 1);
}

// The ratio is (48 + rear) / (13 + countershaft), with both tooth counts held to 3..100 after the
// offset is added. An offset of -11 gives 2 teeth, counted as 3; an offset of 1000 gives 1013,
// counted as 100.
TEST_F(BikeControlsTest, FinalDriveFromTheSprocketOffsets)
{
    make();  // 13 / 48
    const struct {
        float countershaft, rear, expected;
    } cases[] = {
        {0, 0, 48.0f / 13}, {-2, 0, 48.0f / 11}, {0, 2, 50.0f / 13}, {2, -2, 46.0f / 15},
        {-11, 0, 48.0f / 3},  // a sprocket of fewer than 3 teeth counts 3
        {0, -50, 3.0f / 13},
        {nan_value, 0, 48.0f / 13}, {0, inf, 48.0f / 13},  // not finite: no offset
        {1000, 0, 48.0f / 100},  // absurdly many teeth: held at 100
    };
    for (const auto& c : cases) {
        // Offsets count from the model's own sprockets and not from the previous call, so the
        // cases can share one bike.
        bike_set_final_drive(bike, c.countershaft, c.rear);
        EXPECT_FLOAT_EQ(bike->final_drive, c.expected) << c.countershaft << " / " << c.rear;
    }
}

// Two kinds of argument are mixed here. Damping arguments are factors on the model's value, while
// spring, preload and oil level arguments are placings between the model's two end values, 0
// giving element [0] and 1 giving element [1].
TEST_F(BikeControlsTest, ForkAndShockScaleTheRowsValues)
{
    make();
    const BikeModel* m = &bike->model;
    const BikeSuspension* u = &bike->suspension;
    const float fork_spring_mid = m->fork_spring[0] + 0.5f * (m->fork_spring[1] - m->fork_spring[0]);
    // Arguments run compression, rebound, spring, preload, oil level. The values differ from one
    // to the next, so swapped arguments would show.
    bike_set_fork(bike, 0.5f, 2, 0, 1, 0);
    EXPECT_FLOAT_EQ(u->fork_compression, m->fork_compression * 0.5f);
    EXPECT_FLOAT_EQ(u->fork_rebound, m->fork_rebound * 2);
    EXPECT_FLOAT_EQ(u->fork_spring, m->fork_spring[0]);
    EXPECT_FLOAT_EQ(u->fork_preload, m->fork_preload[1]);
    EXPECT_FLOAT_EQ(u->fork_oil_level, m->fork_oil_level[0]);
    bike_set_fork(bike, 3, -1, 1.5f, -1, 1);  // clamped: factors 0..2, placings 0..1
    EXPECT_FLOAT_EQ(u->fork_compression, m->fork_compression * 2);
    EXPECT_EQ(u->fork_rebound, 0);
    EXPECT_FLOAT_EQ(u->fork_spring, m->fork_spring[1]);
    EXPECT_FLOAT_EQ(u->fork_preload, m->fork_preload[0]);
    EXPECT_FLOAT_EQ(u->fork_oil_level, m->fork_oil_level[1]);
    // NaN is handled per argument: the compression stays at the doubled value from the call
    // before, while the spring placing of 0.5 in the same call still takes effect.
    bike_set_fork(bike, nan_value, 1, 0.5f, nan_value, nan_value);
    EXPECT_FLOAT_EQ(u->fork_compression, m->fork_compression * 2);  // kept
    EXPECT_FLOAT_EQ(u->fork_spring, fork_spring_mid);

    bike_set_shock(bike, 0.5f, 1, 0.25f, 1);
    EXPECT_FLOAT_EQ(u->shock_compression, m->shock_compression * 0.5f);
    EXPECT_FLOAT_EQ(u->shock_rebound, m->shock_rebound);
    EXPECT_FLOAT_EQ(u->shock_spring, m->shock_spring[0] + 0.25f * (m->shock_spring[1] - m->shock_spring[0]));
    EXPECT_FLOAT_EQ(u->shock_preload, m->shock_preload[1]);

    // The rider's springs and damping are stored as plain numbers held to 0..1, without scaling by
    // a model value: 2 becomes 1 and -1 becomes 0.
    bike_set_rider_springs(bike, 0.25f, 2);
    bike_set_rider_damping(bike, -1, 0.75f);
    EXPECT_EQ(u->rider_vertical_spring, 0.25f);
    EXPECT_EQ(u->rider_forward_spring, 1);
    EXPECT_EQ(u->rider_vertical_damping, 0);
    EXPECT_EQ(u->rider_forward_damping, 0.75f);
}

// The split is the share of the model's rider mass carried by the rider body; the rest is added to
// the frame body. At 0.5 the rider body has half of it and the frame its own mass plus the other
// half, so the sum stays the same.
TEST_F(BikeControlsTest, RiderMassSplitMovesMassBetweenFrameAndRider)
{
    make();
    const BikeModel* m = &bike->model;
    double total = body_mass(bike->bodies[BIKE_FRAME]) + body_mass(bike->bodies[BIKE_RIDER]);
    bike_set_rider_mass_split(bike, 0.5f);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_RIDER]), 0.5 * m->rider_mass, 1e-6);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_FRAME]), m->frame_mass + 0.5 * m->rider_mass, 1e-6);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_FRAME]) + body_mass(bike->bodies[BIKE_RIDER]), total, 1e-5);
    // ODE ends the process on a body without positive mass: such splits change nothing.
    for (float x : {0.0f, 1.0f, -0.5f, 2.0f, nan_value, inf}) {
        // The split of 0.5 set above must survive each of these values. The two ends, 0 and 1, are
        // refused as well, so the accepted range is open at both sides.
        bike_set_rider_mass_split(bike, x);
        EXPECT_NEAR(body_mass(bike->bodies[BIKE_RIDER]), 0.5 * m->rider_mass, 1e-6) << x;
    }
}

TEST_F(BikeControlsTest, OptionSettersChangeOnlyTheirBits)
{
    const struct {
        const char* name;
        void (*set)(Bike*, int);
        unsigned bits;
    } rows[] = {
        {"arcade", bike_set_arcade_physics, BIKE_OPT_ARCADE},
        {"front antilock", bike_set_front_antilock, BIKE_OPT_FRONT_ANTILOCK},
        {"rear antilock", bike_set_rear_antilock, BIKE_OPT_REAR_ANTILOCK},
        {"auto shift", bike_set_auto_shift, BIKE_OPT_AUTO_SHIFT},
        {"dab when stopped", bike_set_dab_when_stopped, BIKE_OPT_DAB_WHEN_STOPPED},
    };
    make();
    for (const auto& row : rows) {
        // Starting from 0x00 shows that setting a bit adds no other, and starting from 0xff that
        // clearing it removes no other.
        for (uint8_t start : {(uint8_t)0x00, (uint8_t)0xff, (uint8_t)BIKE_OPT_DEFAULT}) {
            bike->options = start;
            row.set(bike, 1);
            EXPECT_EQ(bike->options, start | row.bits) << row.name;
            row.set(bike, 2);  // only bit 0 of the value counts
            EXPECT_EQ(bike->options, start & ~row.bits) << row.name;
            row.set(bike, 3);
            EXPECT_EQ(bike->options, start | row.bits) << row.name;
            row.set(bike, 0);
            EXPECT_EQ(bike->options, start & ~row.bits) << row.name;
        }
    }
    const unsigned both = BIKE_OPT_STOP_WHEELIES | BIKE_OPT_STOP_FRONT_WHEELIES;
    for (int value = 0; value < 8; value++) {
        bike->options = 0xff;
        bike_set_stop_wheelies(bike, value);
        // The low two bits of the value land in option bits 1 and 2 and higher bits are dropped.
        // For 5, (5 & 3) << 1 is 2, so 0xff becomes 0xf9 | 0x02 = 0xfb.
        EXPECT_EQ(bike->options, (0xff & ~both) | ((value & 3) << 1)) << value;
    }
}

// Labels match exactly, case included, and an unknown or null label gives -1. That result can be
// passed straight on, since both setters ignore an id of -1.
TEST_F(BikeControlsTest, ValueTableFindsLabelsAndIgnoresForeignIds)
{
    make();
    EXPECT_EQ(bike_value_find("Leveling"), BIKE_VALUE_LEVELING);
    EXPECT_EQ(bike_value_find("Rider Mass Distribution"), BIKE_VALUE_RIDER_MASS_SPLIT);
    EXPECT_EQ(bike_value_find("leveling"), -1);
    EXPECT_EQ(bike_value_find(nullptr), -1);
    const BikeSetup setup = bike->setup;
    const BikeControls controls = bike->controls;
    const uint8_t options = bike->options;
    const float final_drive = bike->final_drive;
    // These ids are out of range or do not belong to bike_set_value, such as an option; the next
    // loop does the reverse and gives bike_set_option ids of float values.
    for (int id : {-1, (int)BIKE_VALUE_COUNT, (int)BIKE_VALUE_ARCADE_PHYSICS, (int)BIKE_VALUE_REAR_SPROCKET})
        bike_set_value(bike, id, 0.5f);
    for (int id : {-1, (int)BIKE_VALUE_COUNT, (int)BIKE_VALUE_THROTTLE, (int)BIKE_VALUE_LEVELING})
        bike_set_option(bike, id, 0xff);
    // Comparing whole structs catches a stray write to any member without naming them all, so new
    // members are covered too.
    EXPECT_EQ(memcmp(&bike->setup, &setup, sizeof setup), 0);
    EXPECT_EQ(memcmp(&bike->controls, &controls, sizeof controls), 0);
    EXPECT_EQ(bike->options, options);
    EXPECT_EQ(bike->final_drive, final_drive);
}

// Settings are in the player's units: degrees, miles per hour and percentages. Applying them
// converts to radians, feet per second and factors, and the setters' clamps come after the
// conversion.
TEST_F(BikeControlsTest, SettingsCopyConvertsUnits)
{
    make();
    BikeSettingValues v = bike_setting_defaults;
    v.roll_limit_angle = 90;
    v.restricted_lock_angle = 45;  // not clamped: the full lock, so the speed limit on the bars goes
    // 5 mph is 7.3333 feet per second, just above the setter's lower end of 7. Without the
    // conversion the result would be clamped to 7.
    v.max_dab_speed = 5;
    // Damping percentages are not plain fractions: 0 halves the model's value, 50 keeps it and 100
    // doubles it. Oil level and the rider values below are divided by 100.
    v.fork_compression = 0;
    v.fork_rebound = 100;
    v.shock_compression = 50;
    v.fork_oil_level = 100;
    v.rider_vertical_spring = 30;
    v.rider_forward_damping = 80;
    v.rider_mass_distribution = 0.5;
    v.rear_sprocket = 2;
    bike_apply_setting_values(bike, &v);
    const BikeModel* m = &bike->model;
    EXPECT_FLOAT_EQ(bike->setup.roll_limit_angle, pi / 2);
    EXPECT_FLOAT_EQ(bike->setup.restricted_lock_angle, pi / 4);
    EXPECT_NEAR(bike->setup.max_dab_speed, 7.3333333f, 1e-5);
    EXPECT_FLOAT_EQ(bike->suspension.fork_compression, m->fork_compression * 0.5f);
    EXPECT_FLOAT_EQ(bike->suspension.fork_rebound, m->fork_rebound * 2);
    EXPECT_FLOAT_EQ(bike->suspension.shock_compression, m->shock_compression);
    EXPECT_FLOAT_EQ(bike->suspension.fork_oil_level, m->fork_oil_level[1]);
    EXPECT_FLOAT_EQ(bike->suspension.rider_vertical_spring, 0.3f);
    EXPECT_FLOAT_EQ(bike->suspension.rider_forward_damping, 0.8f);
    EXPECT_NEAR(body_mass(bike->bodies[BIKE_RIDER]), 0.5 * m->rider_mass, 1e-6);
    // The countershaft offset is left at its default, so only the rear sprocket changes: 48 + 2
    // teeth over 13.
    EXPECT_FLOAT_EQ(bike->final_drive, 50.0f / 13);
    // Neither this nor the clutch RPM is set above, so both show that untouched entries of
    // bike_setting_defaults are applied too.
    EXPECT_EQ(bike->setup.slow_damping_speed, 40);
    EXPECT_EQ(bike->setup.auto_clutch_rpm, 5000);

    v.max_dab_speed = 25;  // past the slider, within the setter
    bike_apply_setting_values(bike, &v);
    // 25 mph converts to about 36.67 feet per second, which is held at the range's upper end of
    // 30.
    EXPECT_NEAR(bike->setup.max_dab_speed, 30, 1e-5);
}

TEST_F(BikeControlsTest, SettingsCopySetsTheOptionBits)
{
    // no_arcade overrides the arcade setting and drops 0x80 alone. The wheelie setting is a choice
    // and not a bit mask: 1 turns on both 0x02 and 0x04, and 2 only 0x04, whereas
    // bike_set_stop_wheelies given 1 turns on 0x02 alone.
    const struct {
        const char* name;
        int arcade, front, rear, wheelies, shift, dab, no_arcade;
        uint8_t options;
    } cases[] = {
        // Bit 0 has no setting and keeps its creation value.
        {"defaults", 1, 1, 0, 0, 1, 1, 0, 0x01 | 0x08 | 0x20 | 0x40 | 0x80},
        {"the server forbids arcade", 1, 1, 0, 0, 1, 1, 1, 0x01 | 0x08 | 0x20 | 0x40},
        {"all off", 0, 0, 0, 0, 0, 0, 0, 0x01},
        {"stop wheelies: yes", 0, 0, 0, 1, 0, 0, 0, 0x01 | 0x02 | 0x04},
        {"stop wheelies: front only", 0, 0, 0, 2, 0, 0, 0, 0x01 | 0x04},
        {"rear antilock", 0, 0, 1, 0, 0, 0, 0, 0x01 | 0x10},
    };
    for (const auto& c : cases) {
        // A fresh bike for each row, so bit 0 has its creation value and no bit is left over from
        // the row before.
        make();
        BikeSettingValues v = bike_setting_defaults;
        v.arcade_physics = c.arcade;
        v.front_brake = c.front;
        v.rear_brake = c.rear;
        v.stop_wheelies = c.wheelies;
        v.auto_shift = c.shift;
        v.dab_when_stopped = c.dab;
        v.no_arcade = c.no_arcade;
        bike_apply_setting_values(bike, &v);
        EXPECT_EQ(bike->options, c.options) << c.name;
    }
}

// The conversions are pure functions, so this test needs no world or bike.
TEST(BikeUnits, ConversionsRoundTrip)
{
    const struct {
        double degrees, radians;
    } angles[] = {{0, 0}, {45, M_PI / 4}, {90, M_PI / 2}, {180, M_PI}, {7.5, 0.1308996938995747}};
    for (const auto& a : angles) {
        EXPECT_NEAR(bike_degrees_to_radians(a.degrees), a.radians, 1e-15) << a.degrees;
        EXPECT_NEAR(bike_radians_to_degrees(bike_degrees_to_radians(a.degrees)), a.degrees, 1e-12);
    }
    // One mile per hour is 5280 / 3600 = 22 / 15 feet per second, which makes 60 mph exactly 88.
    const struct {
        double mph, fps;
    } speeds[] = {{0, 0}, {1, 1.4666666666666666}, {5, 7.333333333333333}, {20, 29.333333333333332}, {60, 88}};
    for (const auto& s : speeds) {
        EXPECT_NEAR(bike_mph_to_feet_per_second(s.mph), s.fps, 1e-12) << s.mph;
        EXPECT_NEAR(bike_feet_per_second_to_mph(bike_mph_to_feet_per_second(s.mph)), s.mph, 1e-12);
    }
    // The middle of the slider leaves the model's damping as it is, and the two ends halve and
    // double it.
    EXPECT_DOUBLE_EQ(bike_damping_factor(0), 0.5);
    EXPECT_DOUBLE_EQ(bike_damping_factor(50), 1);
    EXPECT_DOUBLE_EQ(bike_damping_factor(100), 2);
}

// 0.25 and 0.5 are exact in binary and inside the controls' range, so they must come back
// unchanged. One up press from the starting gear 0 gives gear 1.
TEST_F(BikeControlsTest, Getters)
{
    make();
    bike_set_throttle(bike, 0.25f);
    bike_set_clutch(bike, 0.5f);
    bike_shift(bike, 1);
    EXPECT_EQ(bike_get_throttle(bike), 0.25f);
    EXPECT_EQ(bike_get_clutch(bike), 0.5f);
    EXPECT_EQ(bike_get_gear(bike), 1);
    EXPECT_EQ(bike_get_frame_body(bike), bike->bodies[BIKE_FRAME]);
    EXPECT_EQ(bike_get_rider_body(bike), bike->bodies[BIKE_RIDER]);
    EXPECT_STREQ(bike_get_number(bike), "7");
}

}  // namespace
