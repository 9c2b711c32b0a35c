/*
 * Checks the fixed table of bike models against known values, through the lookup by index, the
 * lookup by name and the functions that convert a row's figures for display. One test pins the
 * order and classes of the rows, the next sweeps them all for shared values and for the shape of
 * gears and torque curves, and later ones compare chosen rows number by number. The tests share no
 * state and may run in any order. Catalogue numbers are compared exactly, so a changed digit in a
 * row fails here, while converted display values get a small tolerance.
 */
#include "riders/bike_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The length test must come first: with a suffix longer than the text, text + n - s would point
// before the start of the string. For "@wheels.png" and ".png", n is 11 and s is 4, so the
// comparison starts at offset 7.
static bool ends_with(const char* text, const char* suffix)
{
    size_t n = strlen(text), s = strlen(suffix);
    return n >= s && strcmp(text + n - s, suffix) == 0;
}

// The comparisons are exact and non-fatal, so one call can report all three components. The row
// name in the message tells which bike failed when the call sits in a loop over the catalogue.
static void expect3(const float* v, float x, float y, float z, const char* what, const char* row)
{
    EXPECT_EQ(v[0], x) << what << " of " << row;
    EXPECT_EQ(v[1], y) << what << " of " << row;
    EXPECT_EQ(v[2], z) << what << " of " << row;
}

TEST(BikeCatalogue, ListOrderAndClasses)
{
    // The array takes its size from BIKE_MODEL_COUNT, so too many rows here do not compile, and a
    // forgotten one leaves null pointers that EXPECT_STREQ reports as a mismatch. Other tests
    // refer to rows by their position in this list, so inserting a row in the middle shifts the
    // indices they use.
    static const char* const rows[BIKE_MODEL_COUNT][2] = {
        {"crf450(2011)", "450f"}, {"kx450f(2011)", "450f"}, {"rmz450(2011)", "450f"}, {"yz450f(2011)", "450f"},
        {"450sxf(2011)", "450f"}, {"350sxf(2011)", "450f"}, {"250sx(2012)", "250"},   {"cr250(2007)", "250"},
        {"kx250(2006)", "250"},   {"rm250(2008)", "250"},   {"yz250(2012)", "250"},   {"crf250(2009)", "250f"},
        {"kx250f(2009)", "250f"}, {"rmz250(2009)", "250f"}, {"yz250f(2009)", "250f"}, {"crf250(2008)", "250f"},
        {"kx250f(2008)", "250f"}, {"rmz250(2008)", "250f"}, {"yz250f(2008)", "250f"}, {"cr125", "125"},
        {"kx125", "125"},         {"rm125", "125"},         {"yz125", "125"},         {"125sx", "125"},
        {"crf250(2007)", "250f"}, {"kx250f(2007)", "250f"}, {"rmz250(2007)", "250f"}, {"yz250f(2007)", "250f"},
        {"yz250f_se(2006)", "250f"}, {"rs50cr", "50"},      {"rs50kx", "50"},         {"rs50rm", "50"},
        {"rs50yz", "50"},
    };
    // Fatal, because the loop below indexes by the constant and would mean little if the catalogue
    // reported another size.
    ASSERT_EQ(bike_model_count(), BIKE_MODEL_COUNT);
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        const BikeModel* m = bike_model_get(i);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, rows[i][0]) << i;
        EXPECT_STREQ(m->bike_class, rows[i][1]) << i;
    }
    // Both neighbours of the valid range 0 to BIKE_MODEL_COUNT - 1 must give null and not a row.
    EXPECT_EQ(bike_model_get(-1), nullptr);
    EXPECT_EQ(bike_model_get(BIKE_MODEL_COUNT), nullptr);
}

// What every row shares, what every row's shape must be.
TEST(BikeCatalogue, InvariantsOfEveryRow)
{
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        const BikeModel* m = bike_model_get(i);
        const char* n = m->name;
        // From here to the rest points the values are the same for all rows, so a bike that needs
        // its own geometry or wheel mass has to be taken out of these checks.
        expect3(m->front.axle, 0, 1.09f, 1.11f, "front axle", n);
        EXPECT_EQ(m->front.torus_radius, 0.8333f) << n;
        EXPECT_EQ(m->front.rim_mass, 0.40625f) << n;
        EXPECT_EQ(m->front.hub_mass, 0.15625f) << n;
        expect3(m->rear.axle, 0, 1.04f, 6.0f, "rear axle", n);
        EXPECT_EQ(m->rear.torus_radius, 0.75f) << n;
        EXPECT_EQ(m->rear.tube_radius, 0.3333f) << n;
        EXPECT_EQ(m->rear.rim_mass, 0.46875f) << n;
        EXPECT_EQ(m->rear.hub_mass, 0.3125f) << n;
        expect3(m->frame_pos, 0, 1.98f, 3.6f, "frame", n);
        expect3(m->frame_box, 0.8333f, 1.6667f, 1.6667f, "frame box", n);
        expect3(m->steering_pos, 0, 2.9f, 2.16f, "steering", n);
        expect3(m->swingarm_pos, 0, 1.34f, 4.99f, "swingarm", n);
        expect3(m->pivot_pos, 0, 1.58f, 4.17f, "pivot", n);
        expect3(m->fork_lower_pos, 0, 1.77f, 1.59f, "fork lower", n);
        EXPECT_EQ(m->fork_spacing, 0.8333f) << n;
        EXPECT_EQ(m->fork_length, 3.0f) << n;
        EXPECT_EQ(m->fork_travel, 1.0f) << n;
        EXPECT_EQ(m->swingarm_travel, 0.55f) << n;
        expect3(m->rider_pos, 0, 4.5f, 4.12f, "rider", n);
        expect3(m->travel_dir, 0, 1.0f / 12, 1.0f / 12, "travel direction", n);
        // Index 0 is the left side and 1 the right, with x growing to the right: the left grip has
        // x = -1.097 and the right peg x = 0.6.
        expect3(m->grip[0], -1.097f, 1.145f, 0.753f, "left grip", n);
        expect3(m->peg[1], 0.6f, -0.557f, 0.584f, "right peg", n);
        EXPECT_EQ(m->shin, 1.701f) << n;
        EXPECT_EQ(m->rest_points, bike_rider_rest_points) << n;

        // The bounds sit just outside the listed extremes: 3.34125 for the lightest row compared
        // below and 4.735 for the heaviest.
        EXPECT_GE(m->frame_mass, 3.34f) << n;
        EXPECT_LE(m->frame_mass, 4.74f) << n;
        // The rider's mass follows the class alone: 5.46875 for "450f" and "250", 4.6875 for
        // "250f", "125" and "50". A new class name would fall into the lighter group.
        bool big = !strcmp(m->bike_class, "450f") || !strcmp(m->bike_class, "250");
        EXPECT_EQ(m->rider_mass, big ? 5.46875f : 4.6875f) << n;
        // Each pair is a lower and an upper limit. The display conversions interpolate from the
        // first to the second, so a swapped pair would reverse the setting.
        EXPECT_LT(m->fork_spring[0], m->fork_spring[1]) << n;
        EXPECT_LT(m->shock_spring[0], m->shock_spring[1]) << n;
        EXPECT_LT(m->downshift_rpm, m->upshift_rpm) << n;

        // Rows 20 to 23 and 29 to 32 have six gears. Row 19 is also of class "125" but has five,
        // so the class cannot decide this and the test goes by index.
        bool six = (i >= 20 && i <= 23) || (i >= 29 && i <= 32);
        for (int g = 0; g < 5; g++)
            EXPECT_GT(m->gears[g], 0.0f) << n << " gear " << g;
        // A missing sixth gear is stored as a ratio that is not positive; the rows listed further
        // down use -1.
        EXPECT_EQ(m->gears[5] > 0.0f, six) << n;

        // The open-throttle curve limits the engine: a 0, then only negatives to the end.
        int zero = -1;
        // There is no break, so this keeps the last zero. Together with the strict signs demanded
        // on both sides of it, that allows exactly one zero in the curve.
        for (int k = 0; k < BIKE_CURVE_POINTS; k++)
            if (m->open_torque[k] == 0.0f)
                zero = k;
        // At least one positive point must precede the zero and one negative point must follow it,
        // otherwise one of the two loops below would check nothing. In the first row the zero is
        // at index 24, which is 24 * 500 = 12000 RPM.
        ASSERT_GE(zero, 1) << n;
        ASSERT_LT(zero, BIKE_CURVE_POINTS - 1) << n;
        for (int k = 0; k < zero; k++)
            EXPECT_GT(m->open_torque[k], 0.0f) << n << " at " << k * 500 << " RPM";
        for (int k = zero + 1; k < BIKE_CURVE_POINTS; k++)
            EXPECT_LT(m->open_torque[k], 0.0f) << n << " at " << k * 500 << " RPM";
        // Only the last point is checked, because a closed-throttle curve may start positive, as
        // the first row's does with 2, 2, 1, 0, -1.
        EXPECT_LT(m->closed_torque[BIKE_CURVE_POINTS - 1], 0.0f) << n;

        const char* models[] = {m->frame_model,       m->steering_model,   m->fork_lower_model,
                                m->swingarm_model,    m->front_wheel_model, m->rear_wheel_model,
                                m->head_model,        m->body_model,        m->body_fp_model,
                                m->side_plates_model, m->front_plate_model, m->rider_plate_model};
        const char* shapes[] = {m->frame_shape,      m->steering_shape,   m->fork_lower_shape, m->swingarm_shape,
                                m->front_wheel_shape, m->rear_wheel_shape, m->rider_shape};
        const char* textures[] = {m->bike_texture, m->wheels_texture, m->head_texture, m->body_texture};
        for (const char* f : models)
            EXPECT_TRUE(f[0] == '@' && ends_with(f, ".vx")) << n << ": " << f;
        for (const char* f : shapes)
            EXPECT_TRUE(f[0] == '@' && ends_with(f, ".shp")) << n << ": " << f;
        for (const char* f : textures)
            EXPECT_TRUE(f[0] == '@' && ends_with(f, ".png")) << n << ": " << f;
        EXPECT_STREQ(m->frame_shape, "@generic_frame.shp") << n;
        EXPECT_STREQ(m->rider_shape, "@generic_rider.shp") << n;
        EXPECT_STREQ(m->wheels_texture, "@wheels.png") << n;
    }
}

TEST(BikeCatalogue, FirstRowAsListed)
{
    const BikeModel* m = bike_model_get(0);
    // Point k stands for k * 500 RPM, so the peak of 34.6 at index 13 belongs to 6500 RPM and the
    // last point, index 49, to 24500 RPM.
    static const float open[BIKE_CURVE_POINTS] = {
        5,   5,   5,   5,   5,   8,   11,  14.1f, 22.2f, 22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34.0f, 33.2f, 32.2f,
        31.1f, 29.3f, 27.3f, 26.2f, 24.7f, 22.0f, 20.0f, 0,   -10, -11, -12, -13, -14, -15, -16, -17,
        -18, -19, -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30, -31, -32, -33, -34};
    static const float closed_start[] = {2, 2, 1, 0, -1, -1, -2, -2, -3, -3};
    for (int k = 0; k < BIKE_CURVE_POINTS; k++)
        EXPECT_EQ(m->open_torque[k], open[k]) << k;
    for (int k = 0; k < 10; k++)
        EXPECT_EQ(m->closed_torque[k], closed_start[k]) << k;
    // The last two points are equal, so the closed-throttle curve is level from 24000 to 24500
    // RPM.
    EXPECT_EQ(m->closed_torque[48], -23.0f);
    EXPECT_EQ(m->closed_torque[49], -23.0f);
    EXPECT_STREQ(m->frame_model, "@crf450_frame.vx");
    EXPECT_STREQ(m->steering_model, "@crf450_fork_upper.vx");
    EXPECT_STREQ(m->side_plates_model, "@crf450_side_plates.vx");
    EXPECT_STREQ(m->bike_texture, "@crf450.png");
}

// The five rows the others are patterned on, as listed.
TEST(BikeCatalogue, TellingRows)
{
    // The initialisers below fill these members by position and nearly all are floats, so moving
    // or adding a member can still compile while values land in the wrong field. Keep the order of
    // both in step.
    struct Row {
        const char* name;
        float frame_mass, fork_mass, fork_spring[2], fork_rebound, swingarm_mass, shock_spring[2], shock_rebound;
        float primary, teeth[2], gears[6], crank, clutch[2], shift[2], rider_mass, peak, peak_rpm;
    };
    static const Row rows[] = {
        {"crf450(2011)", 4.735f, 0.703125f, {376.3f, 913.88f}, 32, 0.5025f, {2486.29f, 5174.16f}, 650, 2.73913f,
         {13, 48}, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.90909f, -1}, 0.0088501f, {7500, 0.75f}, {6000, 10500},
         5.46875f, 34.6f, 6500},
        {"250sx(2012)", 4.36562f, 0.75375f, {322.55f, 860.12f}, 30, 0.58938f, {2083.10f, 4770.98f}, 600, 2.76923f,
         {13, 48}, {2.0f, 1.6f, 1.33333f, 1.14286f, 0.95455f, -1}, 0.0068359f, {7500, 0.75f}, {6000, 9000},
         5.46875f, 32.58f, 8000},
        {"crf250(2009)", 4.24f, 0.703125f, {335.98f, 873.56f}, 30, 0.50437f, {2217.50f, 4905.37f}, 600, 3.16667f,
         {13, 51}, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}, 0.0048828f, {7500, 0.75f}, {8000, 12500},
         4.6875f, 20.39f, 8500},
        {"cr125", 3.65375f, 0.73969f, {322.55f, 860.12f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600, 3.15f, {13, 52},
         {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1}, 0.0048828f, {7500, 0.75f}, {9400, 12000}, 4.6875f,
         15.97f, 10000},
        {"rs50cr", 3.34125f, 0.73969f, {309.11f, 846.68f}, 30, 0.54188f, {1814.32f, 4502.19f}, 600, 3.71429f,
         {12, 55}, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.95652f}, 0.0011936f, {1200, 1}, {9400, 12000}, 4.6875f,
         4.31f, 9500},
    };
    for (const Row& r : rows) {
        // Rows are fetched by name, so this test does not depend on their order in the catalogue.
        const BikeModel* m = bike_model_find(r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(m->frame_mass, r.frame_mass) << r.name;
        EXPECT_EQ(m->fork_mass, r.fork_mass) << r.name;
        EXPECT_EQ(m->fork_spring[0], r.fork_spring[0]) << r.name;
        EXPECT_EQ(m->fork_spring[1], r.fork_spring[1]) << r.name;
        EXPECT_EQ(m->fork_rebound, r.fork_rebound) << r.name;
        EXPECT_EQ(m->swingarm_mass, r.swingarm_mass) << r.name;
        EXPECT_EQ(m->shock_spring[0], r.shock_spring[0]) << r.name;
        EXPECT_EQ(m->shock_spring[1], r.shock_spring[1]) << r.name;
        EXPECT_EQ(m->shock_rebound, r.shock_rebound) << r.name;
        EXPECT_EQ(m->primary_ratio, r.primary) << r.name;
        // The teeth come from functions and not from plain fields of the row, so these two lines
        // also test that calculation, and its result must be exact.
        EXPECT_EQ(bike_model_countershaft_teeth(m), r.teeth[0]) << r.name;
        EXPECT_EQ(bike_model_rear_sprocket_teeth(m), r.teeth[1]) << r.name;
        for (int g = 0; g < BIKE_GEARS; g++)
            EXPECT_EQ(m->gears[g], r.gears[g]) << r.name << " gear " << g;
        EXPECT_EQ(m->crank_inertia, r.crank) << r.name;
        EXPECT_EQ(m->clutch_stiffness, r.clutch[0]) << r.name;
        EXPECT_EQ(m->clutch_damping, r.clutch[1]) << r.name;
        EXPECT_EQ(m->downshift_rpm, r.shift[0]) << r.name;
        EXPECT_EQ(m->upshift_rpm, r.shift[1]) << r.name;
        EXPECT_EQ(m->rider_mass, r.rider_mass) << r.name;
        // The strict comparison keeps the first of equal maxima, so a flat peak would count at its
        // lowest RPM.
        int peak = 0;
        for (int k = 1; k < BIKE_CURVE_POINTS; k++)
            if (m->open_torque[k] > m->open_torque[peak])
                peak = k;
        EXPECT_EQ(m->open_torque[peak], r.peak) << r.name;
        EXPECT_EQ(peak * 500.0f, r.peak_rpm) << r.name;
    }
}

TEST(BikeCatalogue, FindMatchesExactNamesOnly)
{
    struct Case {
        const char* name;
        int row;  // -1 = not found
    };
    // The misses cover a change of case, a name without its bracketed suffix, a trailing space, an
    // empty string, a mere prefix of a real name and a suffix that no row has.
    static const Case cases[] = {
        {"crf450(2011)", 0}, {"rs50yz", 32},         {"cr125", 19},         {"yz250f_se(2006)", 28},
        {"CRF450(2011)", -1}, {"crf450", -1},        {"crf450(2011) ", -1}, {"", -1},
        {"cr12", -1},        {"crf250", -1},         {"kx250f(2010)", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bike_model_find(c.name), c.row < 0 ? nullptr : bike_model_get(c.row)) << "'" << c.name << "'";
}

TEST(BikeCatalogue, LegacyNames)
{
    // Four bare names gain the suffix "(2008)". Others come back unchanged, including one that is
    // already complete and one in capitals, so the mapping is case-sensitive.
    static const char* const cases[][2] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"}, {"cr125", "cr125"},         {"CRF250", "CRF250"},
        {"crf250(2009)", "crf250(2009)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(bike_model_legacy_name(c[0]), c[1]);
        // Only a translated name has to exist in the catalogue. The name in capitals passes
        // through unchanged and matches no row, so it must be left out of this check.
        if (strcmp(c[0], c[1]) != 0) {
            EXPECT_NE(bike_model_find(bike_model_legacy_name(c[0])), nullptr) << c[0];
        }
    }
}

TEST(BikeCatalogue, SetupDisplayValuesClampTheSetting)
{
    const BikeModel* m = bike_model_get(0);
    struct Case {
        float (*convert)(const BikeModel*, float);
        const float* limits;
        // The shock factor is twice the fork factor because the fork figure is for a pair of
        // springs and is shown per spring, while the shock has one. 304.8 is the number of
        // millimetres in a foot.
        double factor;
        const char* what;
    };
    const Case cases[] = {
        {bike_model_fork_spring, m->fork_spring, 0.0007440819724087572, "fork spring"},
        {bike_model_fork_preload, m->fork_preload, 304.79999999999995, "fork preload"},
        {bike_model_fork_oil_level, m->fork_oil_level, 304.79999999999995, "fork oil level"},
        {bike_model_shock_spring, m->shock_spring, 0.0014881639448175144, "shock spring"},
        {bike_model_shock_preload, m->shock_preload, 304.79999999999995, "shock preload"},
    };
    for (const Case& c : cases) {
        float lower = (float)(c.limits[0] * c.factor), upper = (float)(c.limits[1] * c.factor);
        // A setting runs from 0 to 1 between the two limits. For the fork spring, 0.5 gives 376.3
        // + 0.5 * 537.58 = 645.09, shown as about 0.48.
        float half = (float)((c.limits[0] + 0.5f * (c.limits[1] - c.limits[0])) * c.factor);
        EXPECT_FLOAT_EQ(c.convert(m, 0.0f), lower) << c.what;
        EXPECT_FLOAT_EQ(c.convert(m, 1.0f), upper) << c.what;
        EXPECT_FLOAT_EQ(c.convert(m, 0.5f), half) << c.what;
        // Settings outside 0 to 1 must give the end values; without the clamp, 1.5 would
        // extrapolate past the upper limit.
        EXPECT_FLOAT_EQ(c.convert(m, 1.5f), upper) << c.what;
        EXPECT_FLOAT_EQ(c.convert(m, -1.0f), lower) << c.what;
    }
    // 376.3 lbf/ft for the pair is 0.28 kgf/mm per spring; 1/12 ft of preload is 25.4 mm.
    EXPECT_NEAR(bike_model_fork_spring(m, 0.0f), 0.28, 0.001);
    EXPECT_NEAR(bike_model_fork_preload(m, 1.0f), 25.4, 0.001);
    // The loop above takes its limits from the row itself, so these fixed numbers are what catches
    // a wrong limit. 127 mm is 5/12 ft.
    EXPECT_NEAR(bike_model_fork_oil_level(m, 0.0f), 127.0, 0.01);
}
