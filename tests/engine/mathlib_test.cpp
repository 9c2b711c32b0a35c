/*
 * Holds the engine's vector and clamp helpers to exact results, so that a change in rounding or in
 * the sign of a zero counts as a failure. Tables of inputs and expected outputs drive the clamp
 * tests and the float-array test; the rest work single values by hand. Results that may be NaN or
 * a signed zero are mostly compared by their bits. The array and value forms of a vector helper
 * are also checked against each other.
 */
#include "engine/mathlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// The copy reads the representation without the undefined aliasing of a pointer cast. Comparing
// integers then works where == can't: NaN is unequal to itself, and -0 equals +0.
uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Equal to the bit, so -0 differs from +0 and NaN matches NaN.
#define EXPECT_SAME_FLOAT(a, b) EXPECT_EQ(bits(a), bits(b)) << (a) << " vs " << (b)

struct ClampCase {
    float v, lo, hi;
    float plain;   // math_clampf
    float nan_lo;  // math_clampf_nan_lo
};

// Where the two forms part: NaN, v equal to lo, -0 against lo 0, and lo above hi.
const ClampCase clamp_cases[] = {
    {0.5f, 0, 1, 0.5f, 0.5f},
    {-2, 0, 1, 0, 0},
    {3, 0, 1, 1, 1},
    {1, 0, 1, 1, 1},
    {-inf_f, -4, 4, -4, -4},
    {inf_f, -4, 4, 4, 4},
    {nan_f, 0, 1, nan_f, 0},
    {nan_f, -4, 4, nan_f, -4},
    {0, 0, 1, 0, 0},
    {-0.0f, 0, 1, -0.0f, 0},
    {2, 2, 1, 1, 2},  // lo > hi: v == lo is hi for one, lo for the other
    {0, 2, 1, 2, 2},
    {1.5f, 2, 1, 2, 2},
    {3, 2, 1, 1, 1},
};

TEST(MathClamp, SingleAndDoubleFormsByCase)
{
    for (const ClampCase& c : clamp_cases) {
        SCOPED_TRACE(testing::Message() << "v=" << c.v << " lo=" << c.lo << " hi=" << c.hi);
        EXPECT_SAME_FLOAT(math_clampf(c.v, c.lo, c.hi), c.plain);
        EXPECT_SAME_FLOAT(math_clampf_nan_lo(c.v, c.lo, c.hi), c.nan_lo);
        // The double forms answer the same, in double.
        EXPECT_SAME_FLOAT((float)math_clampd(c.v, c.lo, c.hi), c.plain);
        // Casting back to float loses nothing, since the expected result is one of three floats
        // that were widened on the way in.
        EXPECT_SAME_FLOAT((float)math_clampd_nan_lo(c.v, c.lo, c.hi), c.nan_lo);
    }
}

TEST(MathClamp, IntegersAndLowAboveHigh)
{
    struct Case {
        int v, lo, hi, expected;
    };
    // The last row spans more than an int can hold: INT32_MAX - -1 overflows, so the clamp has to
    // compare values and not subtract them.
    const Case cases[] = {
        {5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {0, 0, 0, 0},
        {-5, 0, -1, 0},  // lo > hi: below lo gives lo
        {3, 0, -1, -1},  // lo > hi: not below lo gives hi
        {INT32_MIN, -1, INT32_MAX, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(math_clampi(c.v, c.lo, c.hi), c.expected) << c.v << " " << c.lo << " " << c.hi;
}

TEST(MathClamp, IndexClampTruncatesAndSendsNanToZero)
{
    struct Case {
        float v, last;
        int expected;
    };
    // NaN and infinity have to be dealt with before the conversion, as turning either into an int
    // is undefined. 2.7 loses its fraction and gives 2, while 10.5 is held at last, 10.
    const Case cases[] = {
        {2.7f, 10, 2}, {10, 10, 10}, {10.5f, 10, 10}, {-0.5f, 10, 0},
        {nan_f, 10, 0}, {inf_f, 10, 10}, {-inf_f, 10, 0},
        {0, -1, -1}, {5, -1, -1},  // an empty field: last itself for v >= 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(math_index_clamp(c.v, c.last), c.expected) << c.v << " " << c.last;
}

TEST(MathConstants, PiInBothPrecisionsAndTheTick)
{
    EXPECT_EQ(math_pi, M_PI);
    EXPECT_EQ(math_pi_f, (float)M_PI);
    EXPECT_EQ((float)math_pi, math_pi_f);
    EXPECT_NE((double)math_pi_f, math_pi);  // the two are not interchangeable
    EXPECT_EQ(tick_length * 128, 1.0);
    EXPECT_EQ((float)tick_length, 1.0f / 128);
}

TEST(MathVec3, ArrayHelpersByCase)
{
    struct Case {
        float a[3], b[3];
        float dot;
        float cross[3];
        float sub[3];
    };
    // Small whole numbers keep these results exact in float. Row three by hand: 4 + 10 + 18 = 32,
    // and the cross product is (12 - 15, 12 - 6, 5 - 8).
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}, {1, -1, 0}},
        {{0, 1, 0}, {1, 0, 0}, 0, {0, 0, -1}, {-1, 1, 0}},
        {{1, 2, 3}, {4, 5, 6}, 32, {-3, 6, -3}, {-3, -3, -3}},
        {{2, 0, 0}, {3, 0, 0}, 6, {0, 0, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vec3_dot(c.a, c.b), c.dot);
        float out[3];
        vec3_cross(out, c.a, c.b);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out[i], c.cross[i]) << i;
        vec3_sub(out, c.a, c.b);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out[i], c.sub[i]) << i;

        // The value forms compute the same bits.
        Vec3 va = vec3_load(c.a), vb = vec3_load(c.b);
        EXPECT_SAME_FLOAT(vec3_dot(va, vb), vec3_dot(c.a, c.b));
        EXPECT_SAME_FLOAT(vec3_length(va), vec3_length(c.a));
        float stored[3];
        vec3_store(stored, vec3_cross(va, vb));
        // out holds the difference by now, so the cross product is computed again before the bytes
        // are compared.
        vec3_cross(out, c.a, c.b);
        EXPECT_EQ(memcmp(stored, out, sizeof out), 0);
        vec3_store(stored, vec3_sub(va, vb));
        vec3_sub(out, c.a, c.b);
        EXPECT_EQ(memcmp(stored, out, sizeof out), 0);
    }
}

TEST(MathVec3, CrossMayWriteOverItsInputs)
{
    float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    // Each component needs inputs that another one overwrites. If a[0] became -3 too early, the
    // second component would be 3*4 - (-3)*6 = 30 in place of 6.
    vec3_cross(a, a, b);
    EXPECT_EQ(a[0], -3);
    EXPECT_EQ(a[1], 6);
    EXPECT_EQ(a[2], -3);
    float c[3] = {1, 2, 3}, d[3] = {4, 5, 6};
    vec3_cross(d, c, d);
    EXPECT_EQ(d[0], -3);
    EXPECT_EQ(d[1], 6);
    EXPECT_EQ(d[2], -3);
}

TEST(MathVec3, NormaliseDividesAndLeavesZeroAndNanAlone)
{
    float v[3] = {3, 0, 4};
    EXPECT_EQ(vec3_length(v), 5);
    vec3_normalise(v);
    EXPECT_EQ(v[0], 3.0f / 5);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 4.0f / 5);

    // A division per component: for (3, 1, 1) x / l and x * (1 / l) differ in the last bit.
    float w[3] = {3, 1, 1};
    // volatile makes both expressions load l at run time, so the compiler can't work them out in
    // advance.
    volatile float l = std::sqrt(11.0f);
    vec3_normalise(w);
    EXPECT_SAME_FLOAT(w[0], 3 / l);
    EXPECT_NE(bits(w[0]), bits(3 * (1 / l)));

    // Dividing by a length of zero would turn the components into NaN. In the NaN case below, the
    // length is NaN too, and a division would spread it to the two components that are 1.
    float zero[3] = {0, -0.0f, 0};
    vec3_normalise(zero);
    EXPECT_SAME_FLOAT(zero[0], 0.0f);
    EXPECT_SAME_FLOAT(zero[1], -0.0f);

    float bad[3] = {nan_f, 1, 1};
    vec3_normalise(bad);
    EXPECT_TRUE(std::isnan(bad[0]));
    EXPECT_EQ(bad[1], 1);
    EXPECT_EQ(bad[2], 1);
}

TEST(MathVec3, DoubleArraysComputeInDouble)
{
    // 1 + 2^-30 squares to a value a float cannot hold.
    const double e = 1 + std::ldexp(1.0, -30);
    double a[3] = {e, 0, 0}, b[3] = {e, 1, 0};
    EXPECT_EQ(vec3_dot(a, b), e * e);
    EXPECT_NE(vec3_dot(a, b), (double)((float)e * (float)e));
    vec3_cross(a, a, b);  // may write over an input
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], e);
    double v[3] = {0, 3, 4}, zero[3] = {0, 0, 0};
    vec3_normalise(v);
    EXPECT_EQ(v[1], 3.0 / 5);
    EXPECT_EQ(v[2], 4.0 / 5);
    vec3_normalise(zero);
    EXPECT_EQ(zero[0], 0);
}

TEST(MathVec3, ValueHelpers)
{
    Vec3 a = {1, 2, 3}, b = {4, 5, 6};
    Vec3 s = vec3_add(a, b), n = vec3_neg(a), k = vec3_scale(a, 2);
    EXPECT_EQ(s.x, 5);
    EXPECT_EQ(s.y, 7);
    EXPECT_EQ(s.z, 9);
    EXPECT_EQ(n.x, -1);
    EXPECT_EQ(n.z, -3);
    EXPECT_EQ(k.y, 4);
    EXPECT_EQ(vec3_length(Vec3{0, 3, 4}), 5);
}

}  // namespace
