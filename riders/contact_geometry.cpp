#include "riders/contact_geometry.h"

#include <cfloat>
#include <cmath>

#include "engine/mathlib.h"

namespace {

const Vec3 kUp = {0.0f, 1.0f, 0.0f};
// Below this distance an edge is taken to touch the core circle.
const float kTouch = 0x1p-20f;

bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// a / |a|, or fallback when a has no length.
Vec3 unit_or(Vec3 a, Vec3 fallback)
{
    float len = vec3_length(a);
    if (len == 0.0f)
        return fallback;
    return {a.x / len, a.y / len, a.z / len};
}

Vec3 axis_or_up(Vec3 a) { return vec3_dot(a, a) == 0.0f ? kUp : a; }

Vec3 remove_axis(Vec3 v, Vec3 axis) { return vec3_sub(v, vec3_scale(axis, vec3_dot(v, axis) / vec3_dot(axis, axis))); }

// Offset from the circle's centre toward the circle point nearest to centre + v
// (any length); the zero vector only for a circle of radius 0.
Vec3 circle_offset(Vec3 v, Vec3 axis, float radius)
{
    v = remove_axis(v, axis);
    float limit = radius * 1e-6f;
    if (vec3_dot(v, v) < limit) {
        // On the axis: the first axis-aligned offset that is not along it.
        // Radii below 1e-6 fail the limit for every offset; any non-zero one
        // still gives a direction.
        Vec3 weak = {0.0f, 0.0f, 0.0f};
        for (int k = 1; k < 8; k++) {
            Vec3 w = {(k & 1) ? radius : 0.0f, (k & 2) ? radius : 0.0f, (k & 4) ? radius : 0.0f};
            w = remove_axis(w, axis);
            float w2 = vec3_dot(w, w);
            if (w2 >= limit)
                return w;
            if (w2 > 0.0f && vec3_dot(weak, weak) == 0.0f)
                weak = w;
        }
        if (vec3_dot(weak, weak) > 0.0f)
            return weak;
    }
    return v;
}

// axis must not be zero.
Vec3 circle_closest(Vec3 centre, Vec3 axis, float radius, Vec3 p)
{
    Vec3 v = circle_offset(vec3_sub(p, centre), axis, radius);
    float len = vec3_length(v);
    if (len == 0.0f)
        return centre;
    return vec3_add(centre, vec3_scale(v, radius / len));
}

Vec3 ray_plane(Vec3 o, Vec3 d, Vec3 q, Vec3 n)
{
    float dn = vec3_dot(d, n);
    if (dn == 0.0f)
        return o;
    Vec3 x = vec3_add(o, vec3_scale(d, vec3_dot(vec3_sub(q, o), n) / dn));
    // A direction almost along the plane can throw the crossing past the float
    // range, and 0 * inf would then turn a component into NaN.
    if (!finite(x))
        return o;
    return x;
}

float point_plane_distance(Vec3 q, Vec3 n, Vec3 p)
{
    Vec3 d = vec3_sub(p, q);
    float len = vec3_length(n);
    if (len == 0.0f)
        return vec3_length(d);
    return std::fabs(vec3_dot(d, n)) / len;
}

struct Triangle {
    Vec3 v[3];
    Vec3 e[3];
    Vec3 m[3];  // outward edge normals e_i x n
    Vec3 n;
    bool flat;  // zero area: no face, no usable edge normals
};

Triangle triangle_load(const float* t)
{
    Triangle tri;
    for (int i = 0; i < 3; i++)
        tri.v[i] = vec3_load(t + 3 * i);
    for (int i = 0; i < 3; i++)
        tri.e[i] = vec3_sub(tri.v[(i + 1) % 3], tri.v[i]);
    tri.n = vec3_cross(tri.e[0], vec3_sub(tri.v[2], tri.v[0]));
    for (int i = 0; i < 3; i++)
        tri.m[i] = vec3_cross(tri.e[i], tri.n);
    tri.flat = vec3_dot(tri.n, tri.n) == 0.0f;
    return tri;
}

bool outside_edge(const Triangle& tri, int i, Vec3 p) { return vec3_dot(vec3_sub(p, tri.v[i]), tri.m[i]) > 0.0f; }

bool outside_any_edge(const Triangle& tri, Vec3 p)
{
    return outside_edge(tri, 0, p) || outside_edge(tri, 1, p) || outside_edge(tri, 2, p);
}

float max_abs(Vec3 a) { return std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z))); }

// Outside edge i by more than the rounding of a point computed near `origin`.
// A wheel's low point or plane crossing that lies on an edge shared by two
// triangles could otherwise be rounded outside both, losing the face contact
// (and, for a crossing on the edge, giving a normal of either sign).
bool clearly_outside_edge(const Triangle& tri, int i, Vec3 p, Vec3 origin)
{
    float side = vec3_dot(vec3_sub(p, tri.v[i]), tri.m[i]);
    if (side <= 0.0f)
        return false;
    float scale = std::fmax(max_abs(p), std::fmax(max_abs(tri.v[i]), max_abs(origin)));
    return side > 8.0f * FLT_EPSILON * scale * vec3_length(tri.m[i]);
}

bool inside_vertical_prism(const Triangle& tri, Vec3 p)
{
    for (int i = 0; i < 3; i++) {
        Vec3 vm = {-tri.e[i].z, 0.0f, tri.e[i].x};
        if (vec3_dot(vec3_sub(p, tri.v[i]), vm) > 0.0f)
            return false;
    }
    return true;
}

// The unit normal used where two points coincide.
Vec3 coincident_normal(Vec3 n) { return unit_or(n, kUp); }

float sphere_from_offset(Vec3* point, Vec3* normal, Vec3 c, float radius, Vec3 d, Vec3 n)
{
    float len = vec3_length(d);
    *normal = len == 0.0f ? coincident_normal(n) : Vec3{d.x / len, d.y / len, d.z / len};
    *point = vec3_sub(c, vec3_scale(*normal, radius));
    return radius - len;
}

float sphere_triangle(Vec3* point, Vec3* normal, Vec3 c, float radius, const Triangle& tri)
{
    if (tri.flat || outside_any_edge(tri, c)) {
        // The nearest point of the boundary: on the nearest edge, or a corner
        // where the centre projects beyond an edge's ends. Taking the first
        // edge the centre merely projects onto can pick a far edge (a centre
        // beyond the long edge of a right triangle projects onto both short
        // ones) and miss a contact with the near one, as on a ridge.
        Vec3 best = vec3_sub(c, tri.v[0]);
        float best2 = -1.0f;
        for (int j = 0; j < 3; j++) {
            Vec3 cv = vec3_sub(c, tri.v[j]);
            float ee = vec3_dot(tri.e[j], tri.e[j]);
            float t = ee > 0.0f ? vec3_dot(cv, tri.e[j]) / ee : 0.0f;
            Vec3 d;
            if (t <= 0.0f)
                d = cv;
            else if (t >= 1.0f)
                d = vec3_sub(c, tri.v[(j + 1) % 3]);
            else
                d = vec3_sub(cv, vec3_scale(tri.e[j], t));
            float d2 = vec3_dot(d, d);
            if (best2 < 0.0f || d2 < best2) {
                best = d;
                best2 = d2;
            }
        }
        return sphere_from_offset(point, normal, c, radius, best, tri.n);
    }
    Vec3 nh = unit_or(tri.n, kUp);
    float depth = radius - vec3_dot(nh, vec3_sub(c, tri.v[0]));
    *normal = nh;
    *point = vec3_sub(c, vec3_scale(nh, radius));
    if (depth <= 2.0f * radius)
        return depth;
    return inside_vertical_prism(tri, c) ? depth : 0.0f;
}

// Quartic whose roots are the stationary points of the distance from
// P(t) = start + t * e to the core circle (see torus_edge).
struct Quartic {
    float k[5];
};

float quartic_value(const Quartic& q, float t)
{
    return (((q.k[4] * t + q.k[3]) * t + q.k[2]) * t + q.k[1]) * t + q.k[0];
}

float quartic_slope(const Quartic& q, float t)
{
    return ((4.0f * q.k[4] * t + 3.0f * q.k[3]) * t + 2.0f * q.k[2]) * t + q.k[1];
}

float newton(const Quartic& q, float t)
{
    float g = quartic_value(q, t);
    for (int accepted = 0; accepted < 4;) {
        float slope = quartic_slope(q, t);
        if (!(std::fabs(slope) >= 0x1p-30f))
            break;
        float next = t - g / slope;
        float g_next = quartic_value(q, next);
        // A step that lands past the float range makes g_next inf or NaN;
        // it counts as a step that got worse.
        if (!(std::fabs(g_next) <= std::fabs(g)))
            break;
        t = next;
        g = g_next;
        accepted++;
    }
    return t;
}

float circle_gap(Vec3 c, Vec3 a, float R, Vec3 p) { return vec3_length(vec3_sub(p, circle_closest(c, a, R, p))); }

// a must not be zero.
// Well above the rounding of the distances an edge is pruned on.
const float kPruneMargin = 0.01f;

// A lower bound on the distance from edge i to the core circle: its distance from the
// centre less R, or its distance from the wheel's plane when wholly to one side.
float edge_gap_bound(Vec3 c, Vec3 ah, float R, const Triangle& tri, int i)
{
    Vec3 v0 = tri.v[i], e = tri.e[i];
    float ee = vec3_dot(e, e);
    float t = ee > 0.0f ? math_clampf(vec3_dot(vec3_sub(c, v0), e) / ee, 0, 1) : 0.0f;
    float bound = vec3_length(vec3_sub(c, vec3_add(v0, vec3_scale(e, t)))) - R;
    float s0 = vec3_dot(vec3_sub(v0, c), ah), s1 = vec3_dot(vec3_sub(tri.v[(i + 1) % 3], c), ah);
    if ((s0 > 0.0f) == (s1 > 0.0f)) {
        float side = std::fmin(std::fabs(s0), std::fabs(s1));
        bound = side > bound ? side : bound;
    }
    return bound;
}

// With touch_only, an edge that cannot come within r of the core circle is not solved
// (its distance counts as the largest float): the winner is the same whenever the
// result is a touch (below r), and otherwise the result is no touch either way.
// With a depth to beat (above 0), an edge too far to give more than it is pruned too:
// the winner is the same whenever the result beats it.
float torus_edge(Vec3* point, Vec3* normal, Vec3 c, Vec3 a, float R, float r, const Triangle& tri, Vec3 n,
                 bool touch_only = false, float beat = 0.0f)
{
    Vec3 ah = unit_or(a, kUp);
    float dist[6];
    Vec3 near[3];
    bool pruned[3] = {false, false, false};
    if (touch_only) {
        float limit = (beat > 0.0f ? r - beat : r) + kPruneMargin;
        for (int i = 0; i < 3; i++)
            pruned[i] = edge_gap_bound(c, ah, R, tri, i) > limit;
        // Every edge out of reach: so are the corners, which lie on them. No touch.
        if (pruned[0] && pruned[1] && pruned[2]) {
            *point = tri.v[0];
            *normal = n;
            return FLT_MAX;
        }
    }
    for (int i = 0; i < 3; i++) {
        if (pruned[i]) {
            near[i] = tri.v[i];
            dist[i] = FLT_MAX;
            continue;
        }
        Vec3 e = tri.e[i];
        float ee = vec3_dot(e, e);
        float t = 0.0f;  // an edge of no length is its first vertex
        if (ee > 0.0f) {
            // g(t) = (w.e)^2 (|w|^2 - (w.ah)^2) - R^2 ((w.e) - (w.ah)(e.ah))^2
            // with w = w0 + t e: the squared condition that the distance to the
            // circle is stationary along the edge.
            Vec3 w0 = vec3_sub(tri.v[i], c);
            float a0 = vec3_dot(w0, e), a1 = ee;
            float b0 = vec3_dot(w0, ah), b1 = vec3_dot(e, ah);
            float h0 = vec3_dot(w0, w0) - b0 * b0;
            float h1 = 2.0f * a0 - 2.0f * b0 * b1;
            float h2 = ee - b1 * b1;
            float k0 = a0 - b0 * b1, k1 = a1 - b1 * b1;
            float s0 = a0 * a0, s1 = 2.0f * a0 * a1, s2 = a1 * a1;
            float rr = R * R;
            Quartic q;
            q.k[0] = s0 * h0 - rr * k0 * k0;
            q.k[1] = s0 * h1 + s1 * h0 - rr * 2.0f * k0 * k1;
            q.k[2] = s0 * h2 + s1 * h1 + s2 * h0 - rr * k1 * k1;
            q.k[3] = s1 * h2 + s2 * h1;
            q.k[4] = s2 * h2;

            float t0 = vec3_dot(vec3_sub(c, tri.v[i]), e) / ee;
            Vec3 u = vec3_cross(vec3_cross(e, a), a);
            float delta;
            // The second test matters only for R = 0, where the first always holds.
            if (vec3_dot(u, u) >= R * 1e-6f && vec3_dot(u, u) > 0.0f)
                delta = std::fabs(vec3_dot(vec3_scale(u, R / vec3_length(u)), e)) / ee;
            else
                delta = R * 0.001f;
            float t_lo = math_clampf(newton(q, t0 - delta), 0, 1);
            float t_hi = math_clampf(newton(q, t0 + delta), 0, 1);
            float d_lo = circle_gap(c, a, R, vec3_add(tri.v[i], vec3_scale(e, t_lo)));
            float d_hi = circle_gap(c, a, R, vec3_add(tri.v[i], vec3_scale(e, t_hi)));
            t = d_hi < d_lo ? t_hi : t_lo;
        }
        near[i] = vec3_add(tri.v[i], vec3_scale(e, t));
        dist[i] = circle_gap(c, a, R, near[i]);
    }
    for (int k = 0; k < 3; k++) {
        // A corner on a pruned edge is as far as that edge's bound, out of reach too.
        if (pruned[k] || pruned[(k + 2) % 3]) {
            dist[3 + k] = FLT_MAX;
            continue;
        }
        Vec3 o = remove_axis(vec3_sub(tri.v[k], c), a);
        float len = vec3_length(o);
        if (len > R)
            o = vec3_scale(o, R / len);
        dist[3 + k] = vec3_length(vec3_sub(tri.v[k], vec3_add(c, o)));
    }
    int best = 0;
    for (int i = 1; i < 6; i++)
        if (dist[i] < dist[best])
            best = i;

    if (best >= 3) {
        Vec3 v = tri.v[best - 3];
        *point = v;
        *normal = vec3_dot(vec3_sub(v, c), a) > 0.0f ? vec3_neg(a) : a;
        return dist[best];
    }
    Vec3 q = near[best];
    Vec3 k = circle_closest(c, a, R, q);
    if (dist[best] > kTouch) {
        *point = q;
        *normal = vec3_sub(k, q);
        return dist[best];
    }
    // The edge touches the core circle: push off across the edge, in the side
    // of the triangle's face.
    Vec3 s = vec3_cross(vec3_sub(k, c), a);
    if (vec3_dot(s, n) < 0.0f)
        s = vec3_neg(s);
    Vec3 f = vec3_cross(tri.e[best], s);
    *normal = vec3_dot(f, f) < kTouch ? coincident_normal(n) : unit_or(f, coincident_normal(n));
    *point = vec3_sub(k, vec3_scale(*normal, r));
    return dist[best];
}

float wheel_triangle(float* out_point, float* out_normal, Vec3 c, Vec3 a, float R, float r,
                     const Triangle& tri, bool probe, bool touch_only = false, float beat = 0.0f)
{
    Vec3 point, normal;
    float depth;
    Vec3 nh = unit_or(tri.n, kUp);
    bool edge_case = tri.flat;
    if (!edge_case) {
        Vec3 d = vec3_cross(vec3_cross(tri.n, a), a);
        if (vec3_dot(d, tri.n) > 0.0f)
            d = vec3_neg(d);
        const Vec3 zero = {0.0f, 0.0f, 0.0f};
        Vec3 dh;
        if (vec3_length(d) > 0.0f) {
            dh = unit_or(d, zero);
        } else {
            // Lying flat: every rim point is equally low; the direction only
            // has to be defined.
            dh = unit_or(circle_offset(zero, a, R), zero);
            d = dh;
        }
        Vec3 p1 = vec3_add(c, vec3_scale(dh, R));
        Vec3 p2 = vec3_sub(c, vec3_scale(dh, R));
        Vec3 v0 = tri.v[0];
        if (vec3_dot(vec3_sub(p1, v0), tri.n) > 0.0f) {
            if (clearly_outside_edge(tri, 0, p1, c) || clearly_outside_edge(tri, 1, p1, c) ||
                clearly_outside_edge(tri, 2, p1, c)) {
                edge_case = true;
            } else {
                Vec3 q = vec3_sub(p1, vec3_scale(tri.n, vec3_dot(vec3_sub(p1, v0), tri.n) / vec3_dot(tri.n, tri.n)));
                normal = nh;
                point = vec3_sub(circle_closest(c, a, R, q), vec3_scale(nh, r));
                depth = r - vec3_length(vec3_sub(q, p1));
            }
        } else if (vec3_dot(vec3_sub(p2, v0), tri.n) > 0.0f) {
            Vec3 x = ray_plane(c, d, v0, tri.n);
            bool out[3] = {clearly_outside_edge(tri, 0, x, c), clearly_outside_edge(tri, 1, x, c),
                           clearly_outside_edge(tri, 2, x, c)};
            if (!out[0] && !out[1] && !out[2]) {
                normal = nh;
                point = vec3_sub(circle_closest(c, a, R, p1), vec3_scale(nh, r));
                depth = point_plane_distance(v0, tri.n, p1) + r;
            } else {
                bool below[3];
                for (int k = 0; k < 3; k++)
                    below[k] = vec3_dot(vec3_sub(tri.v[k], c), a) <= 0.0f;
                edge_case = true;
                for (int i = 0; i < 3; i++) {
                    if (!out[i] || below[i] == below[(i + 1) % 3])
                        continue;
                    Vec3 y = ray_plane(tri.v[i], tri.e[i], c, a);
                    if (vec3_dot(vec3_sub(y, c), vec3_sub(y, c)) >= R * R)
                        continue;
                    // The edge passes through the disc and so cuts the tube
                    // through: the depth is held just short of the tube's.
                    Vec3 s = vec3_cross(vec3_sub(y, c), a);
                    if (vec3_dot(s, tri.n) < 0.0f)
                        s = vec3_neg(s);
                    // s is zero when the edge runs through the hub.
                    normal = unit_or(vec3_cross(tri.e[i], s), nh);
                    point = vec3_sub(circle_closest(c, a, R, y), vec3_scale(normal, r));
                    depth = r - kTouch;
                    edge_case = false;
                    break;
                }
            }
        } else if (inside_vertical_prism(tri, c)) {
            point = p1;
            normal = kUp;
            depth = 2.0f * R;
        } else {
            edge_case = true;
        }
    }
    if (edge_case) {
        if (probe)
            return 0.0f;
        depth = r - torus_edge(&point, &normal, c, a, R, r, tri, tri.n, touch_only, beat);
        normal = unit_or(normal, coincident_normal(tri.n));
    }
    vec3_store(out_point, point);
    vec3_store(out_normal, normal);
    return depth;
}

}  // namespace

void contact_circle_closest_point(float out[3], const float centre[3], const float axis[3],
                                  float radius, const float point[3])
{
    vec3_store(out, circle_closest(vec3_load(centre), axis_or_up(vec3_load(axis)), radius, vec3_load(point)));
}

float contact_point_plane_distance(const float plane_point[3], const float plane_normal[3],
                                   const float point[3])
{
    return point_plane_distance(vec3_load(plane_point), vec3_load(plane_normal), vec3_load(point));
}

void contact_ray_plane(float out[3], const float origin[3], const float direction[3],
                       const float plane_point[3], const float plane_normal[3])
{
    vec3_store(out, ray_plane(vec3_load(origin), vec3_load(direction), vec3_load(plane_point), vec3_load(plane_normal)));
}

float contact_sphere_triangle(float out_point[3], float out_normal[3], const float centre[3],
                              float radius, const float triangle[9])
{
    Vec3 point, normal;
    float depth = sphere_triangle(&point, &normal, vec3_load(centre), radius, triangle_load(triangle));
    vec3_store(out_point, point);
    vec3_store(out_normal, normal);
    return depth;
}

float contact_wheel_triangle(float out_point[3], float out_normal[3], const float centre[3],
                             const float axle[3], float torus_radius, float tube_radius,
                             const float triangle[9])
{
    return wheel_triangle(out_point, out_normal, vec3_load(centre), axis_or_up(vec3_load(axle)), torus_radius,
                          tube_radius, triangle_load(triangle), false);
}

float contact_wheel_triangle_probe(float out_point[3], float out_normal[3], const float centre[3],
                                   const float axle[3], float torus_radius, float tube_radius,
                                   const float triangle[9])
{
    return wheel_triangle(out_point, out_normal, vec3_load(centre), axis_or_up(vec3_load(axle)), torus_radius,
                          tube_radius, triangle_load(triangle), true);
}

float contact_wheel_triangle_touch(float out_point[3], float out_normal[3], const float centre[3],
                                   const float axle[3], float torus_radius, float tube_radius,
                                   const float triangle[9], float beat)
{
    return wheel_triangle(out_point, out_normal, vec3_load(centre), axis_or_up(vec3_load(axle)), torus_radius,
                          tube_radius, triangle_load(triangle), false, true, beat);
}

float contact_torus_edge(float out_point[3], float out_normal[3], const float centre[3],
                         const float axle[3], float torus_radius, float tube_radius,
                         const float triangle[9], const float triangle_normal[3])
{
    Vec3 point, normal;
    float d = torus_edge(&point, &normal, vec3_load(centre), axis_or_up(vec3_load(axle)), torus_radius, tube_radius,
                         triangle_load(triangle), vec3_load(triangle_normal));
    vec3_store(out_point, point);
    vec3_store(out_normal, normal);
    return d;
}
