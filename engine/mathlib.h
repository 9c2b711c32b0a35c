// Small maths shared by every subsystem: clamps, pi, 3-vectors and the tick length.
//
// Everything here is inline and header-only, so the tools outside the core (the data
// builder) may use it too. The physics, the recorded races and the built data are compared
// byte for byte, so each helper fixes its operations, their order and their precision, and
// callers may rely on the exact bits. Pick the clamp by what NaN (and lo > hi) must give;
// pick math_pi or math_pi_f by the precision the expression is computed in: they are not
// interchangeable ((float)math_pi == math_pi_f, but (double)math_pi_f != math_pi).
#pragma once
#include <cmath>

// The simulation tick, 1/128 s; never changed.
constexpr double tick_length = 1.0 / 128.0;

// pi in double and in single precision.
constexpr double math_pi = 3.14159265358979323846;
constexpr float math_pi_f = 3.14159265358979323846f;

// v < lo ? lo : (v > hi ? hi : v). NaN gives NaN, -0 against lo 0 gives -0; when
// lo > hi, v below lo gives lo and any other v gives hi.
inline float math_clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double math_clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int math_clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// !(v > lo) ? lo : (v < hi ? v : hi). NaN gives lo, and so does v == lo (-0 against
// lo 0 gives lo itself); when lo > hi, v up to lo gives lo and any other v gives hi.
inline float math_clampf_nan_lo(float v, float lo, float hi) { return !(v > lo) ? lo : (v < hi ? v : hi); }
inline double math_clampd_nan_lo(double v, double lo, double hi) { return !(v > lo) ? lo : (v < hi ? v : hi); }

// A float grid coordinate as an index 0..last, truncated toward zero. NaN and anything
// below 0 give 0; a negative last gives (int)last for every v >= 0.
inline int math_index_clamp(float v, float last) { return (int)(v >= 0 ? (v <= last ? v : last) : 0); }

// 3-vectors in two forms: arrays (float[3] as the models and the renderer store them,
// double[3] as ODE does) and Vec3 values (for geometry written as expressions). Both forms
// compute the same way.
struct Vec3 {
    float x, y, z;
};

inline Vec3 vec3_load(const float* p) { return {p[0], p[1], p[2]}; }
inline void vec3_store(float* out, Vec3 v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
inline Vec3 vec3_add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 vec3_sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 vec3_neg(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 vec3_scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// a.x * b.x + a.y * b.y + a.z * b.z, summed left to right.
inline float vec3_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// sqrt(vec3_dot(a, a)).
inline float vec3_length(Vec3 a) { return std::sqrt(vec3_dot(a, a)); }
inline Vec3 vec3_cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// out = a - b; out may be a or b.
inline void vec3_sub(float out[3], const float a[3], const float b[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
// a[0] * b[0] + a[1] * b[1] + a[2] * b[2], summed left to right.
inline float vec3_dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// sqrt(vec3_dot(a, a)).
inline float vec3_length(const float a[3]) { return std::sqrt(vec3_dot(a, a)); }
// out = a x b; out may be a or b (all three components are computed before any is stored).
inline void vec3_cross(float out[3], const float a[3], const float b[3])
{
    float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
// Divides v by its length (a division per component, not a reciprocal); a zero vector, or
// one whose length is NaN, is left as it is.
inline void vec3_normalise(float v[3])
{
    float length = vec3_length(v);
    if (length > 0.0f) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}
// The same in double (ODE's vectors, the data builder's geometry).
inline double vec3_dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void vec3_cross(double out[3], const double a[3], const double b[3])
{
    double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline void vec3_normalise(double v[3])
{
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}
