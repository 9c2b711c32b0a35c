/*
 * Holds the fixed catalogue of bikes and answers questions about it. Short per-bike rows are
 * expanded at compile time into full model records, which combine the row's own values with the
 * values shared by all bikes. Callers get a pointer into that constant table by index or by exact
 * name, and older bare names have to go through the legacy mapping before the name search. The
 * setup getters then take such a record with a 0..1 slider position and return a metric setting.
 * Nothing here changes at run time, so there is no start-up call to make and no returned record to
 * free.
 */
#include "riders/bike_model.h"

#include "riders/bike_body.h"

#include <cstring>

#include "engine/mathlib.h"

// Every row shares the first row's geometry, wheels, rider geometry, shapes and
// rider files; a row differs in masses, spring ranges, damping, gearing, engine and
// the models and texture named after its base name. Open-throttle curves end in a 0
// followed by a falling negative run, which is what limits the engine's speed.

const float bike_rider_rest_points[9][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f}, {-0.556f, 0.875f, 0.01f},
    {0.556f, 0.875f, 0.01f},  {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f},
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},  {0.0f, -0.88f, 0.01f},
};

namespace {

// One line of the catalogue, holding just what differs between bikes. The rows are filled in by
// position, so the member order here is part of the table format: moving or inserting a member
// shifts every value after it in every row. The seven file members must stay together and in this
// order, because BIKE_FILES expands to seven strings in one go. A new member also needs a copy
// line in bike_row, or its value never reaches the model.
struct BikeRowSpec {
    // The key that bike_model_find compares, with the year in brackets as part of it where there
    // is one. Two rows may share files but must not share a name, because the search stops at the
    // first match.
    const char* name;
    // Grouping is by this string and not by the name: 350sxf(2011) is listed under "450f", while
    // the two-stroke 250s ("250") and the four-stroke ones ("250f") are separate classes.
    const char* bike_class;
    const char* frame_model;
    const char* bike_texture;
    const char* steering_model;
    const char* fork_lower_model;
    const char* swingarm_model;
    const char* side_plates_model;
    const char* front_plate_model;
    float frame_mass;
    float fork_mass;
    // Rate in lbf/ft at slider 0 and slider 1, for the whole fork and not for one leg. Each row
    // spans about 537.6 lbf/ft, which the getter turns into a range of 0.4 kgf/mm per spring.
    float fork_spring[2];
    float fork_rebound;
    float swingarm_mass;
    // Rate in lbf/ft at slider 0 and slider 1. There is a single shock, so unlike the fork's rate
    // it is converted without halving. Each row spans about 2687.9 lbf/ft, which is 4 kgf/mm.
    float shock_spring[2];
    float shock_rebound;
    // First of the three reductions between crank and rear wheel. In the first row, first gear
    // gives 2.73913 * 1.8 * 48 / 13, about 18.2 crank turns for one wheel turn, and fifth gear
    // gives about 9.2.
    float primary_ratio;
    float countershaft_teeth;
    float rear_teeth;
    // Ratios from first gear at index 0, falling as the gear number rises. Bikes with five gears
    // fill the sixth place with -1; automatic shifting treats a ratio of 0 or less as no gear, so
    // that place must never hold a small positive filler.
    float gears[BIKE_GEARS];
    float crank_inertia;
    // Spring rate of the clutch. The four "50" rows use 1200 where all the others use 7500, so the
    // same torque winds their clutch 6.25 times as far.
    float clutch_stiffness;
    float clutch_damping;
    // Limits for automatic shifting, compared with the RPM that the rear wheel implies. In the
    // first row an upshift out of first gear at 10500 lands at about 8578 RPM (10500 * 1.47059 /
    // 1.8). That is above the downshift limit of 6000, so the next check does not shift straight
    // back.
    float downshift_rpm;
    float upshift_rpm;
    // In each row this equals the RPM at which the open-throttle curve reaches 0, so the two have
    // to be changed together. For yz450f(2011) the 0 is at index 23, and 23 * 500 is 11500.
    float top_rpm;
    float rider_mass;
    // Curves are referred to by address, which lets many rows share one closed-throttle curve. The
    // address has to be usable at compile time, which is why the curves have static storage. A
    // null pointer here would stop the build, because bike_row reads through it while the table is
    // being evaluated.
    const BikeCurve* closed_torque;
    const BikeCurve* open_torque;
};

// Frame model, default bike texture, steering, fork lower, swingarm, side plates, front plate.
#define BIKE_FILES(base)                                                                      \
    "@" base "_frame.vx", "@" base ".png", "@" base "_fork_upper.vx", "@" base "_fork_lower.vx", \
        "@" base "_swingarm.vx", "@" base "_side_plates.vx", "@" base "_front_plate.vx"

// Torque curves in foot-pounds at 0, 500, ... 24500 RPM.
static constexpr BikeCurve closed_four_stroke = {2, 2, 1, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9, -9, -10, -10, -11, -11, -12, -12, -13, -13, -14, -14, -15, -15, -16, -16, -17, -17, -18, -18, -19, -19, -20, -20, -21, -21, -22, -22, -23, -23};
// The four-stroke curve scaled by 0.6, so it crosses zero at the same place: index 3, or 1500 RPM.
// Below that a closed throttle still pushes the engine, and above it the engine brakes harder as
// the speed rises.
static constexpr BikeCurve closed_two_stroke = {1.2f, 1.2f, 0.6f, 0, -0.6f, -0.6f, -1.2f, -1.2f, -1.8f, -1.8f, -2.4f, -2.4f, -3, -3, -3.6f, -3.6f, -4.2f, -4.2f, -4.8f, -4.8f, -5.4f, -5.4f, -6, -6, -6.6f, -6.6f, -7.2f, -7.2f, -7.8f, -7.8f, -8.4f, -8.4f, -9, -9, -9.6f, -9.6f, -10.2f, -10.2f, -10.8f, -10.8f, -11.4f, -11.4f, -12, -12, -12.6f, -12.6f, -13.2f, -13.2f, -13.8f, -13.8f};
// The same shape again, at 0.15 of the four-stroke curve: 2 becomes 0.3 at rest and -23 becomes
// -3.45 at the top end.
static constexpr BikeCurve closed_fifty = {0.3f, 0.3f, 0.15f, 0, -0.15f, -0.15f, -0.3f, -0.3f, -0.45f, -0.45f, -0.6f, -0.6f, -0.75f, -0.75f, -0.9f, -0.9f, -1.05f, -1.05f, -1.2f, -1.2f, -1.35f, -1.35f, -1.5f, -1.5f, -1.65f, -1.65f, -1.8f, -1.8f, -1.95f, -1.95f, -2.1f, -2.1f, -2.25f, -2.25f, -2.4f, -2.4f, -2.55f, -2.55f, -2.7f, -2.7f, -2.85f, -2.85f, -3, -3, -3.15f, -3.15f, -3.3f, -3.3f, -3.45f, -3.45f};
// To read a curve, multiply the index by 500. Index 13 holds the peak of 34.6 at 6500 RPM, and
// index 24 holds the 0 at 12000 RPM. Values in between are interpolated, so 6750 RPM gives 34.3,
// and 11750 RPM gives 10, halfway between 20 and 0. Past the 0 the torque jumps to twice the idle
// value with its sign turned (-10 against 5) and then grows by 1 per step.
static constexpr BikeCurve open_crf450_2011 = {5, 5, 5, 5, 5, 8, 11, 14.1f, 22.2f, 22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f, 29.3f, 27.3f, 26.2f, 24.7f, 22, 20, 0, -10, -11, -12, -13, -14, -15, -16, -17, -18, -19, -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30, -31, -32, -33, -34};
static constexpr BikeCurve open_kx450f_2011 = {5.07f, 5.07f, 5.07f, 5.07f, 5.07f, 7.03f, 9.85f, 12.73f, 17.83f, 22.63f, 24.45f, 29.51f, 33.29f, 34.06f, 35.1f, 34.41f, 33.48f, 32.33f, 30.82f, 28.71f, 27.02f, 25.51f, 22.87f, 20.49f, 0, -10.14f, -11.16f, -12.17f, -13.19f, -14.2f, -15.22f, -16.23f, -17.25f, -18.26f, -19.27f, -20.29f, -21.3f, -22.32f, -23.33f, -24.35f, -25.36f, -26.38f, -27.39f, -28.4f, -29.42f, -30.43f, -31.45f, -32.46f, -33.48f, -34.49f};
static constexpr BikeCurve open_rmz450_2011 = {4.9f, 4.9f, 4.9f, 4.9f, 4.9f, 7.84f, 10.78f, 13.81f, 21.75f, 22.04f, 27.53f, 32.04f, 32.82f, 33.9f, 33.31f, 32.53f, 31.55f, 30.47f, 28.71f, 26.75f, 25.67f, 24.2f, 21.55f, 19.6f, 0, -9.8f, -10.78f, -11.76f, -12.74f, -13.72f, -14.7f, -15.68f, -16.66f, -17.64f, -18.62f, -19.6f, -20.58f, -21.55f, -22.53f, -23.51f, -24.49f, -25.47f, -26.45f, -27.43f, -28.41f, -29.39f, -30.37f, -31.35f, -32.33f, -33.31f};
// Reaches its 0 one step earlier than the other 450 curves, at index 23 or 11500 RPM, and its row
// carries lower upshift and top speeds to match.
static constexpr BikeCurve open_yz450f_2011 = {5.04f, 5.04f, 5.04f, 5.04f, 5.04f, 6.99f, 9.8f, 12.66f, 17.72f, 22.5f, 24.31f, 29.34f, 33.1f, 33.87f, 34.9f, 34.12f, 33.04f, 31.74f, 29.76f, 27.41f, 25.92f, 23.4f, 20.62f, 0, -10.09f, -11.1f, -12.1f, -13.11f, -14.12f, -15.13f, -16.14f, -17.15f, -18.16f, -19.16f, -20.17f, -21.18f, -22.19f, -23.2f, -24.21f, -25.22f, -26.23f, -27.23f, -28.24f, -29.25f, -30.26f, -31.27f, -32.28f, -33.29f, -34.29f, -35.3f};
static constexpr BikeCurve open_m450sxf_2011 = {4.87f, 4.87f, 4.87f, 4.87f, 4.87f, 6.75f, 9.46f, 12.22f, 17.11f, 21.73f, 23.47f, 28.33f, 31.96f, 32.71f, 33.7f, 33.04f, 32.14f, 31.04f, 29.59f, 27.56f, 25.95f, 24.5f, 21.95f, 19.67f, 0, -9.74f, -10.71f, -11.69f, -12.66f, -13.64f, -14.61f, -15.58f, -16.56f, -17.53f, -18.51f, -19.48f, -20.45f, -21.43f, -22.4f, -23.38f, -24.35f, -25.32f, -26.3f, -27.27f, -28.25f, -29.22f, -30.19f, -31.17f, -32.14f, -33.12f};
// Built for higher speeds than the 450 curves: the peak of 26.8 is at index 18 (9000 RPM) and the
// 0 is at index 27 (13500 RPM). That is why its row shifts at 7000 and 11500 instead of 6000 and
// 10500.
static constexpr BikeCurve open_m350sxf_2011 = {3.87f, 3.87f, 3.87f, 3.87f, 3.87f, 3.87f, 4.65f, 6.33f, 8, 9.72f, 12.32f, 16.85f, 17.35f, 19.11f, 22.16f, 24.73f, 25.67f, 26.18f, 26.8f, 26.2f, 25.37f, 24.37f, 22.85f, 21.05f, 19.91f, 17.97f, 15.84f, 0, -7.75f, -8.52f, -9.29f, -10.07f, -10.84f, -11.62f, -12.39f, -13.17f, -13.94f, -14.72f, -15.49f, -16.27f, -17.04f, -17.82f, -18.59f, -19.36f, -20.14f, -20.91f, -21.69f, -22.46f, -23.24f, -24.01f};
static constexpr BikeCurve open_m250sx_2012 = {4.71f, 4.71f, 4.71f, 4.71f, 4.71f, 4.88f, 7.18f, 9.48f, 11.82f, 15.66f, 20.94f, 21.17f, 25.14f, 28.9f, 31.07f, 31.74f, 32.58f, 31.39f, 29.63f, 26.65f, 24.2f, 20.4f, 0, -9.42f, -10.36f, -11.3f, -12.24f, -13.18f, -14.12f, -15.07f, -16.01f, -16.95f, -17.89f, -18.83f, -19.77f, -20.72f, -21.66f, -22.6f, -23.54f, -24.48f, -25.42f, -26.37f, -27.31f, -28.25f, -29.19f, -30.13f, -31.07f, -32.02f, -32.96f, -33.9f};
static constexpr BikeCurve open_cr250_2007 = {4.64f, 4.64f, 4.64f, 4.64f, 4.64f, 5.57f, 7.98f, 10.4f, 12.89f, 19.09f, 20.78f, 23.65f, 27.78f, 30.54f, 31.22f, 32.1f, 30.92f, 29.19f, 26.26f, 23.84f, 20.1f, 0, -9.28f, -10.21f, -11.13f, -12.06f, -12.99f, -13.92f, -14.84f, -15.77f, -16.7f, -17.63f, -18.55f, -19.48f, -20.41f, -21.34f, -22.27f, -23.19f, -24.12f, -25.05f, -25.98f, -26.9f, -27.83f, -28.76f, -29.69f, -30.62f, -31.54f, -32.47f, -33.4f, -34.33f};
static constexpr BikeCurve open_kx250_2006 = {4.58f, 4.58f, 4.58f, 4.58f, 4.58f, 5.5f, 7.88f, 10.27f, 12.73f, 18.86f, 20.52f, 23.35f, 27.43f, 30.15f, 30.83f, 31.7f, 30.54f, 28.83f, 25.93f, 23.55f, 19.85f, 0, -9.16f, -10.08f, -10.99f, -11.91f, -12.83f, -13.74f, -14.66f, -15.58f, -16.49f, -17.41f, -18.32f, -19.24f, -20.16f, -21.07f, -21.99f, -22.9f, -23.82f, -24.74f, -25.65f, -26.57f, -27.49f, -28.4f, -29.32f, -30.23f, -31.15f, -32.07f, -32.98f, -33.9f};
static constexpr BikeCurve open_rm250_2008 = {4.61f, 4.61f, 4.61f, 4.61f, 4.61f, 4.78f, 7.03f, 9.28f, 11.57f, 15.33f, 20.5f, 20.73f, 24.62f, 28.29f, 30.42f, 31.08f, 31.9f, 30.73f, 29.01f, 26.09f, 23.69f, 19.98f, 0, -9.22f, -10.14f, -11.06f, -11.99f, -12.91f, -13.83f, -14.75f, -15.67f, -16.6f, -17.52f, -18.44f, -19.36f, -20.28f, -21.21f, -22.13f, -23.05f, -23.97f, -24.89f, -25.82f, -26.74f, -27.66f, -28.58f, -29.5f, -30.42f, -31.35f, -32.27f, -33.19f};
static constexpr BikeCurve open_yz250_2012 = {4.68f, 4.68f, 4.68f, 4.68f, 4.68f, 4.86f, 7.14f, 9.42f, 11.75f, 15.57f, 20.82f, 21.05f, 25, 28.74f, 30.9f, 31.56f, 32.4f, 31.21f, 29.47f, 26.5f, 24.07f, 20.29f, 0, -9.36f, -10.3f, -11.24f, -12.17f, -13.11f, -14.05f, -14.98f, -15.92f, -16.86f, -17.79f, -18.73f, -19.66f, -20.6f, -21.54f, -22.47f, -23.41f, -24.35f, -25.28f, -26.22f, -27.16f, -28.09f, -29.03f, -29.97f, -30.9f, -31.84f, -32.77f, -33.71f};
// The 0 is at index 28, or 14000 RPM. The 2007 curve for the same base name has it one step
// earlier, so a curve can't be swapped between model years without also changing the row's top
// speed.
static constexpr BikeCurve open_crf250_2009 = {2.95f, 2.95f, 2.95f, 2.95f, 2.95f, 2.95f, 3.99f, 5.34f, 6.7f, 8.09f, 11.4f, 13.16f, 13.84f, 16.37f, 18.47f, 19.49f, 19.89f, 20.39f, 20.04f, 19.56f, 18.98f, 18.33f, 17.27f, 16.09f, 15.44f, 14.56f, 12.96f, 11.79f, 0, -5.89f, -6.48f, -7.07f, -7.66f, -8.25f, -8.84f, -9.43f, -10.02f, -10.61f, -11.2f, -11.79f, -12.38f, -12.96f, -13.55f, -14.14f, -14.73f, -15.32f, -15.91f, -16.5f, -17.09f, -17.68f};
static constexpr BikeCurve open_kx250f_2009 = {3.01f, 3.01f, 3.01f, 3.01f, 3.01f, 3.01f, 3.61f, 4.91f, 6.21f, 7.54f, 9.56f, 13.08f, 13.47f, 14.84f, 17.2f, 19.2f, 19.92f, 20.32f, 20.8f, 20.39f, 19.84f, 19.16f, 18.26f, 17.01f, 16.01f, 15.12f, 13.55f, 12.14f, 0, -6.01f, -6.61f, -7.21f, -7.82f, -8.42f, -9.02f, -9.62f, -10.22f, -10.82f, -11.42f, -12.02f, -12.62f, -13.23f, -13.83f, -14.43f, -15.03f, -15.63f, -16.23f, -16.83f, -17.43f, -18.03f};
static constexpr BikeCurve open_rmz250_2009 = {2.92f, 2.92f, 2.92f, 2.92f, 2.92f, 2.92f, 3.5f, 4.77f, 6.03f, 7.33f, 9.28f, 12.7f, 13.08f, 14.41f, 16.7f, 18.64f, 19.35f, 19.74f, 20.2f, 19.8f, 19.27f, 18.61f, 17.74f, 16.52f, 15.55f, 14.68f, 13.16f, 11.79f, 0, -5.84f, -6.42f, -7.01f, -7.59f, -8.17f, -8.76f, -9.34f, -9.92f, -10.51f, -11.09f, -11.68f, -12.26f, -12.84f, -13.43f, -14.01f, -14.6f, -15.18f, -15.76f, -16.35f, -16.93f, -17.51f};
static constexpr BikeCurve open_yz250f_2009 = {2.89f, 2.89f, 2.89f, 2.89f, 2.89f, 2.89f, 3.91f, 5.24f, 6.57f, 7.94f, 11.18f, 12.9f, 13.58f, 16.05f, 18.12f, 19.12f, 19.51f, 20, 19.61f, 19.08f, 18.42f, 17.56f, 16.36f, 15.4f, 14.54f, 13.03f, 11.68f, 0, -5.78f, -6.36f, -6.94f, -7.51f, -8.09f, -8.67f, -9.25f, -9.83f, -10.4f, -10.98f, -11.56f, -12.14f, -12.72f, -13.29f, -13.87f, -14.45f, -15.03f, -15.61f, -16.18f, -16.76f, -17.34f, -17.92f};
static constexpr BikeCurve open_crf250_2008 = {2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 3.93f, 5.26f, 6.6f, 7.98f, 11.24f, 12.97f, 13.64f, 16.13f, 18.21f, 19.21f, 19.61f, 20.1f, 19.75f, 19.29f, 18.71f, 18.07f, 17.02f, 15.86f, 15.22f, 14.35f, 12.78f, 11.62f, 0, -5.81f, -6.39f, -6.97f, -7.55f, -8.13f, -8.71f, -9.29f, -9.88f, -10.46f, -11.04f, -11.62f, -12.2f, -12.78f, -13.36f, -13.94f, -14.52f, -15.1f, -15.68f, -16.27f, -16.85f, -17.43f};
static constexpr BikeCurve open_kx250f_2008 = {2.96f, 2.96f, 2.96f, 2.96f, 2.96f, 2.96f, 3.55f, 4.84f, 6.12f, 7.44f, 9.42f, 12.89f, 13.27f, 14.62f, 16.95f, 18.92f, 19.64f, 20.03f, 20.5f, 20.1f, 19.55f, 18.88f, 18, 16.77f, 15.78f, 14.9f, 13.35f, 11.97f, 0, -5.92f, -6.52f, -7.11f, -7.7f, -8.29f, -8.89f, -9.48f, -10.07f, -10.66f, -11.26f, -11.85f, -12.44f, -13.03f, -13.63f, -14.22f, -14.81f, -15.4f, -16, -16.59f, -17.18f, -17.77f};
static constexpr BikeCurve open_rmz250_2008 = {2.88f, 2.88f, 2.88f, 2.88f, 2.88f, 2.88f, 3.45f, 4.7f, 5.94f, 7.22f, 9.14f, 12.51f, 12.88f, 14.19f, 16.46f, 18.37f, 19.06f, 19.44f, 19.9f, 19.51f, 18.98f, 18.33f, 17.47f, 16.28f, 15.32f, 14.46f, 12.96f, 11.62f, 0, -5.75f, -6.33f, -6.9f, -7.48f, -8.05f, -8.63f, -9.2f, -9.78f, -10.35f, -10.93f, -11.5f, -12.08f, -12.65f, -13.23f, -13.8f, -14.38f, -14.95f, -15.53f, -16.1f, -16.68f, -17.25f};
static constexpr BikeCurve open_yz250f_2008 = {2.86f, 2.86f, 2.86f, 2.86f, 2.86f, 2.86f, 3.87f, 5.18f, 6.5f, 7.86f, 11.07f, 12.77f, 13.44f, 15.89f, 17.94f, 18.93f, 19.32f, 19.8f, 19.41f, 18.88f, 18.24f, 17.39f, 16.19f, 15.24f, 14.39f, 12.9f, 11.56f, 0, -5.72f, -6.29f, -6.87f, -7.44f, -8.01f, -8.58f, -9.16f, -9.73f, -10.3f, -10.87f, -11.45f, -12.02f, -12.59f, -13.16f, -13.73f, -14.31f, -14.88f, -15.45f, -16.02f, -16.6f, -17.17f, -17.74f};
// The flat idle part lasts through index 6 (3000 RPM) and the peak of 15.97 comes at index 20
// (10000 RPM). The useful range is narrow, which is why the 125 rows don't shift down until 9400
// RPM is reached from above.
static constexpr BikeCurve open_cr125 = {2.31f, 2.31f, 2.31f, 2.31f, 2.31f, 2.31f, 2.31f, 3.07f, 3.97f, 4.87f, 5.79f, 7.07f, 9.5f, 10.31f, 10.64f, 12.32f, 13.82f, 15.11f, 15.35f, 15.64f, 15.97f, 15.39f, 14.52f, 13.06f, 11.86f, 10, 0, -4.62f, -5.08f, -5.54f, -6, -6.46f, -6.92f, -7.38f, -7.85f, -8.31f, -8.77f, -9.23f, -9.69f, -10.15f, -10.62f, -11.08f, -11.54f, -12, -12.46f, -12.92f, -13.39f, -13.85f, -14.31f, -14.77f};
static constexpr BikeCurve open_kx125 = {2.25f, 2.25f, 2.25f, 2.25f, 2.25f, 2.25f, 2.25f, 2.71f, 3.54f, 4.38f, 5.23f, 6.09f, 7.92f, 10.02f, 10.1f, 10.87f, 12.43f, 13.76f, 14.79f, 15.02f, 15.29f, 15.6f, 15.03f, 14.19f, 12.76f, 11.59f, 9.77f, 0, -4.51f, -4.96f, -5.41f, -5.86f, -6.31f, -6.76f, -7.21f, -7.66f, -8.12f, -8.57f, -9.02f, -9.47f, -9.92f, -10.37f, -10.82f, -11.27f, -11.72f, -12.17f, -12.62f, -13.08f, -13.53f, -13.98f};
static constexpr BikeCurve open_rm125 = {2.23f, 2.23f, 2.23f, 2.23f, 2.23f, 2.23f, 2.23f, 2.96f, 3.83f, 4.7f, 5.59f, 6.82f, 9.16f, 9.94f, 10.26f, 11.88f, 13.33f, 14.57f, 14.8f, 15.08f, 15.4f, 14.84f, 14.01f, 12.6f, 11.44f, 9.64f, 0, -4.45f, -4.9f, -5.34f, -5.79f, -6.23f, -6.68f, -7.12f, -7.57f, -8.01f, -8.46f, -8.9f, -9.35f, -9.79f, -10.24f, -10.68f, -11.13f, -11.57f, -12.02f, -12.46f, -12.91f, -13.35f, -13.8f, -14.24f};
static constexpr BikeCurve open_yz125 = {2.33f, 2.33f, 2.33f, 2.33f, 2.33f, 2.33f, 2.33f, 2.79f, 3.66f, 4.52f, 5.39f, 6.29f, 8.18f, 10.34f, 10.42f, 11.21f, 12.83f, 14.2f, 15.27f, 15.5f, 15.78f, 16.1f, 15.51f, 14.64f, 13.17f, 11.96f, 10.08f, 0, -4.65f, -5.12f, -5.58f, -6.05f, -6.51f, -6.98f, -7.45f, -7.91f, -8.38f, -8.84f, -9.31f, -9.77f, -10.24f, -10.7f, -11.17f, -11.63f, -12.1f, -12.56f, -13.03f, -13.49f, -13.96f, -14.42f};
static constexpr BikeCurve open_m125sx = {2.36f, 2.36f, 2.36f, 2.36f, 2.36f, 2.36f, 2.36f, 2.83f, 3.7f, 4.58f, 5.46f, 6.36f, 8.28f, 10.47f, 10.55f, 11.35f, 12.99f, 14.37f, 15.46f, 15.69f, 15.98f, 16.3f, 15.7f, 14.82f, 13.33f, 12.11f, 10.21f, 0, -4.71f, -5.18f, -5.65f, -6.12f, -6.6f, -7.07f, -7.54f, -8.01f, -8.48f, -8.95f, -9.42f, -9.89f, -10.36f, -10.84f, -11.31f, -11.78f, -12.25f, -12.72f, -13.19f, -13.66f, -14.13f, -14.6f};
static constexpr BikeCurve open_crf250_2007 = {2.85f, 2.85f, 2.85f, 2.85f, 2.85f, 2.85f, 3.85f, 5.16f, 6.47f, 7.82f, 11.01f, 12.71f, 13.37f, 15.81f, 17.85f, 18.83f, 19.22f, 19.7f, 19.31f, 18.79f, 18.15f, 17.3f, 16.11f, 15.17f, 14.32f, 12.83f, 11.5f, 0, -5.69f, -6.26f, -6.83f, -7.4f, -7.97f, -8.54f, -9.11f, -9.68f, -10.25f, -10.82f, -11.39f, -11.96f, -12.53f, -13.1f, -13.66f, -14.23f, -14.8f, -15.37f, -15.94f, -16.51f, -17.08f, -17.65f};
static constexpr BikeCurve open_kx250f_2007 = {2.88f, 2.88f, 2.88f, 2.88f, 2.88f, 2.88f, 3.45f, 4.7f, 5.94f, 7.22f, 9.14f, 12.51f, 12.88f, 14.19f, 16.46f, 18.37f, 19.06f, 19.44f, 19.9f, 19.45f, 18.84f, 18.1f, 16.97f, 15.63f, 14.78f, 13.34f, 11.76f, 0, -5.75f, -6.33f, -6.9f, -7.48f, -8.05f, -8.63f, -9.2f, -9.78f, -10.35f, -10.93f, -11.5f, -12.08f, -12.65f, -13.23f, -13.8f, -14.38f, -14.95f, -15.53f, -16.1f, -16.68f, -17.25f, -17.83f};
static constexpr BikeCurve open_rmz250_2007 = {2.82f, 2.82f, 2.82f, 2.82f, 2.82f, 2.82f, 3.38f, 4.6f, 5.82f, 7.07f, 8.96f, 12.26f, 12.62f, 13.91f, 16.12f, 18, 18.68f, 19.05f, 19.5f, 19.06f, 18.46f, 17.73f, 16.63f, 15.32f, 14.48f, 13.08f, 11.52f, 0, -5.64f, -6.2f, -6.76f, -7.33f, -7.89f, -8.45f, -9.02f, -9.58f, -10.14f, -10.71f, -11.27f, -11.84f, -12.4f, -12.96f, -13.53f, -14.09f, -14.65f, -15.22f, -15.78f, -16.34f, -16.91f, -17.47f};
static constexpr BikeCurve open_yz250f_2007 = {2.8f, 2.8f, 2.8f, 2.8f, 2.8f, 2.8f, 3.79f, 5.08f, 6.37f, 7.7f, 10.84f, 12.52f, 13.17f, 15.57f, 17.58f, 18.55f, 18.93f, 19.4f, 19.02f, 18.5f, 17.87f, 17.03f, 15.87f, 14.94f, 14.1f, 12.64f, 11.33f, 0, -5.61f, -6.17f, -6.73f, -7.29f, -7.85f, -8.41f, -8.97f, -9.53f, -10.09f, -10.65f, -11.21f, -11.77f, -12.34f, -12.9f, -13.46f, -14.02f, -14.58f, -15.14f, -15.7f, -16.26f, -16.82f, -17.38f};
static constexpr BikeCurve open_yz250f_se_2006 = {2.83f, 2.83f, 2.83f, 2.83f, 2.83f, 2.83f, 3.83f, 5.13f, 6.44f, 7.78f, 10.96f, 12.65f, 13.31f, 15.73f, 17.76f, 18.74f, 19.12f, 19.6f, 19.21f, 18.69f, 18.05f, 17.21f, 16.03f, 15.09f, 14.25f, 12.77f, 11.44f, 0, -5.66f, -6.23f, -6.8f, -7.36f, -7.93f, -8.5f, -9.06f, -9.63f, -10.2f, -10.76f, -11.33f, -11.9f, -12.46f, -13.03f, -13.6f, -14.16f, -14.73f, -15.29f, -15.86f, -16.43f, -16.99f, -17.56f};
// Peaks at just 4.31 at index 19 (9500 RPM). It is meant to be paired with the weak closed_fifty
// curve; the four-stroke curve gives -8 at that speed, nearly twice this bike's peak.
static constexpr BikeCurve open_rs50cr = {0.62f, 0.62f, 0.62f, 0.62f, 0.62f, 0.62f, 0.66f, 0.92f, 1.17f, 1.43f, 1.7f, 2.29f, 2.77f, 2.8f, 3.21f, 3.65f, 4.04f, 4.14f, 4.22f, 4.31f, 4.18f, 3.99f, 3.71f, 3.36f, 3.1f, 2.63f, 0, -1.25f, -1.37f, -1.49f, -1.62f, -1.74f, -1.87f, -1.99f, -2.12f, -2.24f, -2.37f, -2.49f, -2.62f, -2.74f, -2.87f, -2.99f, -3.11f, -3.24f, -3.36f, -3.49f, -3.61f, -3.74f, -3.86f, -3.99f};
static constexpr BikeCurve open_rs50kx = {0.61f, 0.61f, 0.61f, 0.61f, 0.61f, 0.61f, 0.65f, 0.91f, 1.16f, 1.41f, 1.67f, 2.26f, 2.73f, 2.76f, 3.16f, 3.6f, 3.99f, 4.08f, 4.16f, 4.25f, 4.12f, 3.94f, 3.66f, 3.31f, 3.06f, 2.6f, 0, -1.23f, -1.35f, -1.47f, -1.6f, -1.72f, -1.84f, -1.97f, -2.09f, -2.21f, -2.33f, -2.46f, -2.58f, -2.7f, -2.83f, -2.95f, -3.07f, -3.19f, -3.32f, -3.44f, -3.56f, -3.68f, -3.81f, -3.93f};
static constexpr BikeCurve open_rs50rm = {0.62f, 0.62f, 0.62f, 0.62f, 0.62f, 0.62f, 0.66f, 0.91f, 1.17f, 1.42f, 1.68f, 2.27f, 2.75f, 2.78f, 3.18f, 3.63f, 4.02f, 4.11f, 4.19f, 4.28f, 4.15f, 3.96f, 3.69f, 3.34f, 3.08f, 2.62f, 0, -1.24f, -1.36f, -1.48f, -1.61f, -1.73f, -1.86f, -1.98f, -2.1f, -2.23f, -2.35f, -2.47f, -2.6f, -2.72f, -2.85f, -2.97f, -3.09f, -3.22f, -3.34f, -3.46f, -3.59f, -3.71f, -3.83f, -3.96f};
static constexpr BikeCurve open_rs50yz = {0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.84f, 1.08f, 1.33f, 1.58f, 1.93f, 2.59f, 2.81f, 2.9f, 3.36f, 3.76f, 4.12f, 4.18f, 4.26f, 4.35f, 4.19f, 3.96f, 3.56f, 3.23f, 2.72f, 0, -1.26f, -1.38f, -1.51f, -1.63f, -1.76f, -1.89f, -2.01f, -2.14f, -2.26f, -2.39f, -2.51f, -2.64f, -2.77f, -2.89f, -3.02f, -3.14f, -3.27f, -3.39f, -3.52f, -3.65f, -3.77f, -3.9f, -4.02f};

// Position in this table is the index that bike_model_get takes, so inserting or reordering rows
// renumbers the bikes after them. Several rows name the same files on purpose: the model years of
// a 250f share one base name, and 350sxf(2011) uses the files of 450sxf. Adding a bike means a row
// here, a larger BIKE_MODEL_COUNT and one more R entry in bike_models.
static constexpr BikeRowSpec bike_rows[BIKE_MODEL_COUNT] = {
    {"crf450(2011)", "450f", BIKE_FILES("crf450"), 4.735f, 0.703125f, {376.3f, 913.88f}, 32, 0.5025f, {2486.29f, 5174.16f}, 650,
     2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.90909f, -1}, 0.0088501f, 7500, 0.75f, 6000, 10500, 12000, 5.46875f, &closed_four_stroke, &open_crf450_2011},
    {"kx450f(2011)", "450f", BIKE_FILES("kx450f"), 4.71f, 0.71875f, {389.74f, 927.31f}, 32, 0.51f, {2553.49f, 5241.36f}, 650,
     2.72727f, 13, 50, {1.85714f, 1.5f, 1.26316f, 1.08696f, 0.92f, -1}, 0.0087f, 7500, 0.75f, 6000, 10500, 12000, 5.46875f, &closed_four_stroke, &open_kx450f_2011},
    {"rmz450(2011)", "450f", BIKE_FILES("rmz450"), 4.69f, 0.7f, {376.3f, 913.88f}, 32, 0.505f, {2486.29f, 5174.16f}, 650,
     2.63636f, 13, 49, {1.78571f, 1.4375f, 1.21053f, 1.04348f, 0.9f, -1}, 0.0086f, 7500, 0.75f, 6000, 10500, 12000, 5.46875f, &closed_four_stroke, &open_rmz450_2011},
    {"yz450f(2011)", "450f", BIKE_FILES("yz450f"), 4.74f, 0.71f, {383.02f, 920.59f}, 32, 0.5075f, {2519.89f, 5207.76f}, 650,
     2.66667f, 13, 48, {1.83333f, 1.5f, 1.26316f, 1.09091f, 0.92f, -1}, 0.009f, 7500, 0.75f, 6000, 10000, 11500, 5.46875f, &closed_four_stroke, &open_yz450f_2011},
    {"450sxf(2011)", "450f", BIKE_FILES("450sxf"), 4.6f, 0.69f, {369.58f, 907.16f}, 32, 0.495f, {2452.69f, 5140.56f}, 650,
     2.68421f, 13, 48, {1.8125f, 1.5f, 1.25f, 1.05263f, 0.91304f, -1}, 0.0083f, 7500, 0.75f, 6000, 10500, 12000, 5.46875f, &closed_four_stroke, &open_m450sxf_2011},
    {"350sxf(2011)", "450f", BIKE_FILES("450sxf"), 4.46f, 0.69f, {362.86f, 900.44f}, 32, 0.495f, {2385.49f, 5073.36f}, 650,
     3.04f, 13, 50, {2, 1.6f, 1.33333f, 1.13636f, 0.95652f, -1}, 0.0068f, 7500, 0.75f, 7000, 11500, 13500, 5.46875f, &closed_four_stroke, &open_m350sxf_2011},
    {"250sx(2012)", "250", BIKE_FILES("250sx"), 4.36562f, 0.75375f, {322.55f, 860.12f}, 30, 0.58938f, {2083.1f, 4770.98f}, 600,
     2.76923f, 13, 48, {2, 1.6f, 1.33333f, 1.14286f, 0.95455f, -1}, 0.0068359f, 7500, 0.75f, 6000, 9000, 11000, 5.46875f, &closed_two_stroke, &open_m250sx_2012},
    {"cr250(2007)", "250", BIKE_FILES("cr250"), 4.32f, 0.74f, {329.27f, 866.84f}, 30, 0.58f, {2116.7f, 4804.58f}, 600,
     2.84f, 13, 49, {2.04545f, 1.625f, 1.35f, 1.15f, 0.96f, -1}, 0.0069f, 7500, 0.75f, 6000, 9000, 10500, 5.46875f, &closed_two_stroke, &open_cr250_2007},
    {"kx250(2006)", "250", BIKE_FILES("kx250"), 4.38f, 0.75f, {322.55f, 860.12f}, 30, 0.585f, {2083.1f, 4770.98f}, 600,
     2.8f, 13, 50, {2, 1.625f, 1.36842f, 1.16667f, 0.96154f, -1}, 0.007f, 7500, 0.75f, 6000, 9000, 10500, 5.46875f, &closed_two_stroke, &open_kx250_2006},
    {"rm250(2008)", "250", BIKE_FILES("rm250"), 4.34f, 0.745f, {315.83f, 853.4f}, 30, 0.58f, {2049.5f, 4737.38f}, 600,
     2.81f, 13, 49, {2, 1.57143f, 1.3125f, 1.125f, 0.95f, -1}, 0.0068f, 7500, 0.75f, 6000, 9000, 11000, 5.46875f, &closed_two_stroke, &open_rm250_2008},
    {"yz250(2012)", "250", BIKE_FILES("yz250"), 4.35f, 0.75f, {329.27f, 866.84f}, 30, 0.59f, {2116.7f, 4804.58f}, 600,
     2.78f, 13, 48, {2, 1.6f, 1.33333f, 1.14286f, 0.95455f, -1}, 0.0068f, 7500, 0.75f, 6000, 9000, 11000, 5.46875f, &closed_two_stroke, &open_yz250_2012},
    {"crf250(2009)", "250f", BIKE_FILES("crf250"), 4.24f, 0.703125f, {335.98f, 873.56f}, 30, 0.50437f, {2217.5f, 4905.37f}, 600,
     3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}, 0.0048828f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_crf250_2009},
    {"kx250f(2009)", "250f", BIKE_FILES("kx250f"), 4.2f, 0.7f, {342.7f, 880.28f}, 30, 0.5f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 50, {2.16667f, 1.77778f, 1.47368f, 1.22727f, 1.04348f, -1}, 0.0049f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_kx250f_2009},
    {"rmz250(2009)", "250f", BIKE_FILES("rmz250"), 4.22f, 0.7f, {335.98f, 873.56f}, 30, 0.505f, {2217.5f, 4905.37f}, 600,
     3.35f, 13, 50, {2.16667f, 1.8125f, 1.5f, 1.25f, 1.04f, -1}, 0.0048f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_rmz250_2009},
    {"yz250f(2009)", "250f", BIKE_FILES("yz250f"), 4.26f, 0.705f, {342.7f, 880.28f}, 30, 0.5075f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 49, {2.21429f, 1.75f, 1.42105f, 1.19048f, 1, -1}, 0.005f, 7500, 0.75f, 8000, 12000, 13500, 4.6875f, &closed_four_stroke, &open_yz250f_2009},
    {"crf250(2008)", "250f", BIKE_FILES("crf250"), 4.25f, 0.703125f, {335.98f, 873.56f}, 30, 0.50437f, {2217.5f, 4905.37f}, 600,
     3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}, 0.0048828f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_crf250_2008},
    {"kx250f(2008)", "250f", BIKE_FILES("kx250f"), 4.21f, 0.7f, {342.7f, 880.28f}, 30, 0.5f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 50, {2.16667f, 1.77778f, 1.47368f, 1.22727f, 1.04348f, -1}, 0.0049f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_kx250f_2008},
    {"rmz250(2008)", "250f", BIKE_FILES("rmz250"), 4.23f, 0.7f, {335.98f, 873.56f}, 30, 0.505f, {2217.5f, 4905.37f}, 600,
     3.35f, 13, 50, {2.16667f, 1.8125f, 1.5f, 1.25f, 1.04f, -1}, 0.0048f, 7500, 0.75f, 8000, 12500, 14000, 4.6875f, &closed_four_stroke, &open_rmz250_2008},
    {"yz250f(2008)", "250f", BIKE_FILES("yz250f"), 4.27f, 0.705f, {342.7f, 880.28f}, 30, 0.5075f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 49, {2.21429f, 1.75f, 1.42105f, 1.19048f, 1, -1}, 0.005f, 7500, 0.75f, 8000, 12000, 13500, 4.6875f, &closed_four_stroke, &open_yz250f_2008},
    {"cr125", "125", BIKE_FILES("cr125"), 3.65375f, 0.73969f, {322.55f, 860.12f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600,
     3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1}, 0.0048828f, 7500, 0.75f, 9400, 12000, 13000, 4.6875f, &closed_two_stroke, &open_cr125},
    {"kx125", "125", BIKE_FILES("kx125"), 3.62f, 0.735f, {315.83f, 853.4f}, 30, 0.54f, {1814.32f, 4502.19f}, 600,
     3.2f, 13, 51, {2.38462f, 1.875f, 1.5625f, 1.33333f, 1.15f, 1}, 0.0047f, 7500, 0.75f, 9400, 12000, 13500, 4.6875f, &closed_two_stroke, &open_kx125},
    {"rm125", "125", BIKE_FILES("rm125"), 3.6f, 0.735f, {322.55f, 860.12f}, 30, 0.535f, {1780.72f, 4468.59f}, 600,
     3.24f, 13, 50, {2.5f, 1.9375f, 1.625f, 1.375f, 1.19048f, 1.04348f}, 0.0047f, 7500, 0.75f, 9400, 12000, 13000, 4.6875f, &closed_two_stroke, &open_rm125},
    {"yz125", "125", BIKE_FILES("yz125"), 3.64f, 0.74f, {329.27f, 866.84f}, 30, 0.545f, {1847.92f, 4535.79f}, 600,
     3.15f, 13, 50, {2.38462f, 1.875f, 1.52941f, 1.3f, 1.13636f, 1}, 0.0048f, 7500, 0.75f, 9400, 12000, 13500, 4.6875f, &closed_two_stroke, &open_yz125},
    {"125sx", "125", BIKE_FILES("125sx"), 3.58f, 0.73f, {315.83f, 853.4f}, 30, 0.53f, {1780.72f, 4468.59f}, 600,
     3.13f, 13, 51, {2.30769f, 1.8125f, 1.5f, 1.28571f, 1.13636f, 1}, 0.0046f, 7500, 0.75f, 9400, 12000, 13500, 4.6875f, &closed_two_stroke, &open_m125sx},
    {"crf250(2007)", "250f", BIKE_FILES("crf250"), 4.28f, 0.703125f, {335.98f, 873.56f}, 30, 0.50437f, {2217.5f, 4905.37f}, 600,
     3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}, 0.0048828f, 7500, 0.75f, 8000, 12500, 13500, 4.6875f, &closed_four_stroke, &open_crf250_2007},
    {"kx250f(2007)", "250f", BIKE_FILES("kx250f"), 4.24f, 0.7f, {342.7f, 880.28f}, 30, 0.5f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 50, {2.16667f, 1.77778f, 1.47368f, 1.22727f, 1.04348f, -1}, 0.0049f, 7500, 0.75f, 8000, 12500, 13500, 4.6875f, &closed_four_stroke, &open_kx250f_2007},
    {"rmz250(2007)", "250f", BIKE_FILES("rmz250"), 4.26f, 0.7f, {335.98f, 873.56f}, 30, 0.505f, {2217.5f, 4905.37f}, 600,
     3.35f, 13, 50, {2.16667f, 1.8125f, 1.5f, 1.25f, 1.04f, -1}, 0.0048f, 7500, 0.75f, 8000, 12500, 13500, 4.6875f, &closed_four_stroke, &open_rmz250_2007},
    {"yz250f(2007)", "250f", BIKE_FILES("yz250f"), 4.3f, 0.705f, {342.7f, 880.28f}, 30, 0.5075f, {2251.1f, 4938.97f}, 600,
     3.35f, 13, 49, {2.21429f, 1.75f, 1.42105f, 1.19048f, 1, -1}, 0.005f, 7500, 0.75f, 8000, 12000, 13500, 4.6875f, &closed_four_stroke, &open_yz250f_2007},
    {"yz250f_se(2006)", "250f", BIKE_FILES("yz250f"), 4.31f, 0.705f, {349.42f, 887}, 30, 0.5075f, {2284.7f, 4972.57f}, 600,
     3.35f, 13, 49, {2.21429f, 1.75f, 1.42105f, 1.19048f, 1, -1}, 0.005f, 7500, 0.75f, 8000, 12000, 13500, 4.6875f, &closed_four_stroke, &open_yz250f_se_2006},
    {"rs50cr", "50", BIKE_FILES("rs50cr"), 3.34125f, 0.73969f, {309.11f, 846.68f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600,
     3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.95652f}, 0.0011936f, 1200, 1, 9400, 12000, 13000, 4.6875f, &closed_fifty, &open_rs50cr},
    {"rs50kx", "50", BIKE_FILES("rs50kx"), 3.36f, 0.73969f, {309.11f, 846.68f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600,
     3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.95652f}, 0.0012f, 1200, 1, 9400, 12000, 13000, 4.6875f, &closed_fifty, &open_rs50kx},
    {"rs50rm", "50", BIKE_FILES("rs50rm"), 3.35f, 0.73969f, {309.11f, 846.68f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600,
     3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.95652f}, 0.0011936f, 1200, 1, 9400, 12000, 13000, 4.6875f, &closed_fifty, &open_rs50rm},
    {"rs50yz", "50", BIKE_FILES("rs50yz"), 3.37f, 0.73969f, {309.11f, 846.68f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600,
     3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.95652f}, 0.0012f, 1200, 1, 9400, 12000, 13000, 4.6875f, &closed_fifty, &open_rs50yz},
};

#undef BIKE_FILES

// Writes three floats, so v must have room for three. It is constexpr because bike_row calls it
// while the catalogue is evaluated during the build.
constexpr void set3(float* v, float x, float y, float z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// A shared body position as the catalogue's floats.
constexpr void set3(float* v, const double (&p)[3]) { set3(v, (float)p[0], (float)p[1], (float)p[2]); }

// Expands one row into a complete model: members read from s differ per bike, and the constants
// and bike_body values are the same for all of them. It runs at compile time, so an invalid read
// through a curve pointer or past the end of an array is a build error and not a fault in the
// game. To make a shared constant vary by bike, add it to BikeRowSpec and to every row, then read
// it from s here.
constexpr BikeModel bike_row(const BikeRowSpec& s)
{
    // The braces value-initialise the whole record, so a member that isn't assigned below gets a
    // defined value.
    BikeModel m{};
    m.name = s.name;
    m.bike_class = s.bike_class;
    // The positions come from the shared body constants, which are doubles. The set3 overload for
    // double arrays narrows them to float, so the catalogue can differ from those constants by
    // float rounding.
    set3(m.front.axle, bike_body_front_axle);
    m.front.torus_radius = (float)bike_body_front_torus;
    m.front.tube_radius = (float)bike_body_tube;
    m.front.rim_mass = 0.40625f;
    m.front.hub_radius = 0.5f;
    m.front.hub_mass = 0.15625f;
    set3(m.rear.axle, bike_body_rear_axle);
    m.rear.torus_radius = (float)bike_body_rear_torus;
    m.rear.tube_radius = (float)bike_body_tube;
    m.rear.rim_mass = 0.46875f;
    m.rear.hub_radius = 0.5f;
    m.rear.hub_mass = 0.3125f;
    set3(m.frame_pos, bike_body_frame);
    m.frame_mass = s.frame_mass;
    set3(m.frame_box, 0.8333f, 1.6667f, 1.6667f);
    set3(m.steering_pos, bike_body_steering);
    set3(m.swingarm_pos, bike_body_swingarm);
    set3(m.pivot_pos, bike_body_pivot);
    set3(m.fork_lower_pos, bike_body_fork_lower);
    m.fork_spacing = 0.8333f;
    m.fork_length = 3.0f;
    m.fork_mass = s.fork_mass;
    // Both ends of the range are copied unscaled, in lbf/ft. Conversion to metric happens only in
    // the getters, so code that reads the model directly gets the foot-pound values.
    m.fork_spring[0] = s.fork_spring[0];
    m.fork_spring[1] = s.fork_spring[1];
    m.fork_preload[0] = 0.0f;
    // One twelfth of a foot is one inch, so the preload slider covers 0 to 25.4 mm.
    m.fork_preload[1] = 1.0f / 12.0f;
    // This range runs downwards: slider 0 gives 0.41667 ft (127 mm) and slider 1 gives 0.25 ft
    // (76.2 mm). Don't sort the pair, because that would reverse the slider.
    m.fork_oil_level[0] = 0.41667f;
    m.fork_oil_level[1] = 0.25f;
    m.fork_compression = 60.0f;
    m.fork_rebound = s.fork_rebound;
    m.fork_travel = 1.0f;
    m.swingarm_mass = s.swingarm_mass;
    m.shock_spring[0] = s.shock_spring[0];
    m.shock_spring[1] = s.shock_spring[1];
    m.shock_preload[0] = 0.0f;
    // In feet like the fork's preload, which makes the full range about 8.4 mm.
    m.shock_preload[1] = 0.0275f;
    m.shock_compression = 800.0f;
    m.shock_rebound = s.shock_rebound;
    m.swingarm_travel = 0.55f;
    // Both ends hold the same ratio, so interpolating between them gives 0.61538 at any point of
    // the swingarm's travel.
    m.leverage_extended = 0.61538f;
    m.leverage_compressed = 0.61538f;
    m.primary_ratio = s.primary_ratio;
    m.countershaft_teeth = s.countershaft_teeth;
    m.rear_teeth = s.rear_teeth;
    // Copies all the places, including a -1 filler, so code that picks a gear from the model has
    // to check the ratio first.
    for (int i = 0; i < BIKE_GEARS; i++)
        m.gears[i] = s.gears[i];
    m.crank_inertia = s.crank_inertia;
    m.clutch_stiffness = s.clutch_stiffness;
    m.clutch_damping = s.clutch_damping;
    // The values are copied and not pointed to, so each model owns its two curves even when rows
    // share one. Both curves must have an entry for every point, since the same index means the
    // same RPM in each.
    for (int i = 0; i < BIKE_CURVE_POINTS; i++) {
        m.closed_torque[i] = (*s.closed_torque)[i];
        m.open_torque[i] = (*s.open_torque)[i];
    }
    m.downshift_rpm = s.downshift_rpm;
    m.upshift_rpm = s.upshift_rpm;
    m.top_rpm = s.top_rpm;
    // Not a unit vector: its length is about 0.118. Code that needs a pure direction has to
    // normalise it.
    set3(m.travel_dir, 0.0f, 1.0f / 12.0f, 1.0f / 12.0f);
    set3(m.rider_pos, bike_body_rider);
    m.rider_travel_a = -2.0f / 3.0f;
    m.rider_travel_b = 0.5f;
    m.rider_mass = s.rider_mass;
    m.frame_model = s.frame_model;
    // The .shp shapes below are the same files for every bike, while the frame, steering, fork and
    // swingarm models come from the row. A new bike model therefore changes the looks but not the
    // shape files.
    m.frame_shape = "@generic_frame.shp";
    m.bike_texture = s.bike_texture;
    m.steering_model = s.steering_model;
    m.steering_shape = "@generic_fork_upper.shp";
    m.fork_lower_model = s.fork_lower_model;
    m.fork_lower_shape = "@generic_fork_lower.shp";
    m.swingarm_model = s.swingarm_model;
    m.swingarm_shape = "@generic_swingarm.shp";
    m.front_wheel_model = "@front_wheel.vx";
    m.front_wheel_shape = "@front_wheel.shp";
    m.rear_wheel_model = "@rear_wheel.vx";
    m.rear_wheel_shape = "@rear_wheel.shp";
    m.wheels_texture = "@wheels.png";
    m.head_model = "@rider_head.vx";
    m.head_texture = "@rider_head.png";
    m.body_model = "@rider_body.vx";
    m.body_fp_model = "@rider_body_fp.vx";
    m.rider_shape = "@generic_rider.shp";
    m.body_texture = "@rider_body.png";
    m.side_plates_model = s.side_plates_model;
    m.front_plate_model = s.front_plate_model;
    m.rider_plate_model = "@rider_plate.vx";
    set3(m.neck, 0.0f, 0.80838f, -0.94337f);
    // Index 0 is the side with negative x and index 1 its mirror image. Shoulders, hips, grips and
    // pegs all keep this order, so one index selects the same side in each pair.
    set3(m.shoulder[0], -0.556f, 0.58038f, -0.65451f);
    set3(m.shoulder[1], 0.556f, 0.58038f, -0.65451f);
    set3(m.hip[0], -0.269f, -0.57089f, 0.67061f);
    set3(m.hip[1], 0.269f, -0.57089f, 0.67061f);
    set3(m.grip[0], -1.097f, 1.145f, 0.753f);
    set3(m.grip[1], 1.097f, 1.145f, 0.753f);
    // The shared constant describes a single peg, the one stored at index 1. The other is made by
    // negating x, so moving the constant moves both pegs and keeps them symmetrical.
    set3(m.peg[0], (float)-bike_body_peg[0], (float)bike_body_peg[1], (float)bike_body_peg[2]);
    set3(m.peg[1], bike_body_peg);
    // The limb lengths agree with bike_rider_rest_points, so change them together. There, 0.556 +
    // 0.9 gives the 1.456 of the outer arm points, and -0.88 - 1.328 gives the -2.208 of the lower
    // leg points.
    m.upper_arm = 0.9f;
    m.forearm = 1.15f;
    m.thigh = 1.328f;
    m.shin = 1.701f;
    // All models point at the same array, so an edit to those points affects the rider on every
    // bike.
    m.rest_points = bike_rider_rest_points;
    return m;
}

// Keeps the list below short; it is undefined again right after the table so that the one-letter
// name can't touch later code.
#define R(i) bike_row(bike_rows[i])
// The finished catalogue, whose entries are what the lookups return pointers to. Every index from
// 0 to 32 must be listed once and in order to match bike_rows. An entry left out at the end would
// still compile but would be value-initialised, without the name that bike_model_find compares.
constexpr BikeModel bike_models[BIKE_MODEL_COUNT] = {
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10),
    R(11), R(12), R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21),
    R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29), R(30), R(31), R(32),
};
#undef R

// Linear interpolation between a range's two ends, shared by the setup getters. The slider is
// clamped first, so -0.5 gives limits[0] and 1.5 gives limits[1]. The ends may be in falling
// order, as they are for the oil level: at 0.5 that gives 0.41667 + 0.5 * (0.25 - 0.41667), about
// 0.3333 ft.
float between(const float limits[2], float s)
{
    s = math_clampf_nan_lo(s, 0, 1);
    return limits[0] + s * (limits[1] - limits[0]);
}

// Feet to millimetres, and lbf/ft to kgf/mm; the fork's rate is shared by two springs.
const double mm_per_ft = 304.79999999999995;
// One pound is 0.45359237 kg and one foot is 304.8 mm, and the first divided by the second gives
// this factor.
const double kgf_mm_per_lbf_ft = 0.0014881639448175144;

}  // namespace

// Valid indices for bike_model_get run from 0 to one less than this.
int bike_model_count() { return BIKE_MODEL_COUNT; }

// The pointer refers to the static table, so it stays valid for the whole run and must not be
// freed.
const BikeModel* bike_model_get(int index)
{
    // Both ends are checked because the index is signed: -1 and 33 each give null, and the caller
    // has to test for it.
    if (index < 0 || index >= BIKE_MODEL_COUNT)
        return nullptr;
    return &bike_models[index];
}

// Searches the table from the start with an exact, case-sensitive comparison. "cr125" is found as
// it stands, but "crf250" is not, because those rows carry a year; pass such a name through
// bike_model_legacy_name first. The name must not be null, since strcmp reads it.
const BikeModel* bike_model_find(const char* name)
{
    for (const BikeModel& m : bike_models)
        if (strcmp(m.name, name) == 0)
            return &m;
    // An unknown name is reported as null and not replaced by a default bike, so the choice of a
    // fallback is left to the caller.
    return nullptr;
}

// Turns a bare 250f name into the name of its 2008 row, so that "crf250" becomes "crf250(2008)".
// Any other name comes back as the same pointer, so the result lives only as long as the caller's
// string in that case. It doesn't check that the bike exists: "crf450" passes through unchanged
// and bike_model_find then returns null for it.
const char* bike_model_legacy_name(const char* name)
{
    // The left column is the old name and the right one must match a name in bike_rows exactly,
    // otherwise the mapped name can't be found. Names that already carry a year match nothing on
    // the left, so mapping a name twice does no harm.
    static const char* const legacy[][2] = {
        {"crf250", "crf250(2008)"},
        {"kx250f", "kx250f(2008)"},
        {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"},
    };
    for (const auto& row : legacy)
        if (strcmp(row[0], name) == 0)
            return row[1];
    return name;
}

// Rate of one fork spring in kgf/mm. The first row gives 0.28 at slider 0, 0.48 at 0.5 and 0.68 at
// 1.
float bike_model_fork_spring(const BikeModel* model, float s)
{
    // The factor is half of kgf_mm_per_lbf_ft, because the stored rate belongs to both springs
    // together. Using the full constant here would show double the rate of each spring.
    return (float)(between(model->fork_spring, s) * 0.0007440819724087572);
}

// Result in millimetres: the slider's middle gives 12.7, half of the one-inch range.
float bike_model_fork_preload(const BikeModel* model, float s)
{
    return (float)(between(model->fork_preload, s) * mm_per_ft);
}

// Result in millimetres, falling as the slider rises, from about 127 at 0 to 76.2 at 1.
float bike_model_fork_oil_level(const BikeModel* model, float s)
{
    return (float)(between(model->fork_oil_level, s) * mm_per_ft);
}

// Rate of the single shock spring in kgf/mm, so the full conversion factor applies. The first row
// gives 3.7 at slider 0 and 7.7 at slider 1.
float bike_model_shock_spring(const BikeModel* model, float s)
{
    return (float)(between(model->shock_spring, s) * kgf_mm_per_lbf_ft);
}

// Result in millimetres, from 0 to about 8.4. As in the other getters the multiplication is done
// in double and narrowed once at the end.
float bike_model_shock_preload(const BikeModel* model, float s)
{
    return (float)(between(model->shock_preload, s) * mm_per_ft);
}

// The sprocket getters return the row's stock tooth count. It is a single value and not a range,
// so there is no slider argument and no conversion. Like the other getters they read through the
// model pointer directly, so a null from a failed lookup must be caught before the call.
float bike_model_countershaft_teeth(const BikeModel* model) { return model->countershaft_teeth; }

float bike_model_rear_sprocket_teeth(const BikeModel* model) { return model->rear_teeth; }
