#include "riders/contact.h"

#include "engine/mem.h"
#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/contact_geometry.h"
#include "riders/shape.h"
#include "terrain/terrain.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Ground cells: cell (i, j) spans x = i s .. (i + 1) s, z = j s .. (j + 1) s and is cut
// along the diagonal that alternates like the height query's, so the triangles tested
// here are the ones terrain_height_at interpolates. Vertices outside the field take
// the edge heights at their own (unclamped) positions.

static const float contact_tick_length = (float)tick_length;

static dWorldID contact_world_id;
static dJointGroupID contact_group_id;

void (*contact_recorder)(const dContact* contact, dBodyID body1, dBodyID body2);

void contact_set_world(dWorldID world, dJointGroupID group)
{
    contact_world_id = world;
    contact_group_id = group;
}

dWorldID contact_world() { return contact_world_id; }

dJointGroupID contact_group() { return contact_group_id; }

void contact_soft(float kp, float kd, float* erp, float* cfm)
{
    float h = contact_tick_length;
    *cfm = 1.0f / (h * kp + kd);
    *erp = h * kp * *cfm;
}

// The last guard before ODE, whose solver aborts the program on a non-finite or absurd
// contact (whatever a damaged file managed to feed in): such a contact is dropped. Every
// contact of sane input passes untouched.
static int contact_is_sane(const dContact* c)
{
    const dSurfaceParameters* s = &c->surface;
    // dInfinity is ODE's own "no slip"; the leash's normal is its raw gap, not unit length.
    if (!((s->mu >= 0 && s->mu <= 1e6) || s->mu == dInfinity) || !(s->soft_erp >= 0 && s->soft_erp <= 1) ||
        !(s->soft_cfm >= 0 && s->soft_cfm <= 1e6) || !(c->geom.depth >= -1e3 && c->geom.depth <= 1e3))
        return 0;
    dReal n = 0;
    for (int k = 0; k < 3; k++) {
        if (!(std::fabs(c->geom.pos[k]) <= 1e7) || ((s->mode & dContactFDir1) && !(std::fabs(c->fdir1[k]) <= 2)))
            return 0;
        n += c->geom.normal[k] * c->geom.normal[k];
    }
    return n >= 1e-6 && n <= 1e8;
}

dJointID contact_joint(const dContact* contact, dBodyID body1, dBodyID body2, dJointFeedback* feedback)
{
    if (contact_recorder)
        contact_recorder(contact, body1, body2);
    if (!contact_world_id || !contact_group_id || !contact_is_sane(contact))
        return 0;
    dJointID joint = dJointCreateContact(contact_world_id, contact_group_id, contact);
    dJointAttach(joint, body1, body2);
    if (feedback)
        dJointSetFeedback(joint, feedback);
    return joint;
}

static void contact_from_ode(float out[3], const dReal* v)
{
    out[0] = (float)v[0];
    out[1] = (float)v[1];
    out[2] = (float)v[2];
}

static void contact_point_velocity(float out[3], dBodyID body, const float point[3])
{
    if (!body) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, point[0], point[1], point[2], v);
    contact_from_ode(out, v);
}

// A contact record with the surface and geometry every contact shares.
static void contact_fill(dContact* contact, float mu, float kp, float kd, const float point[3],
                         const float normal[3], float depth)
{
    memset(contact, 0, sizeof *contact);
    float erp, cfm;
    contact_soft(kp, kd, &erp, &cfm);
    contact->surface.mode = contact_surface_mode;
    contact->surface.mu = mu;
    contact->surface.soft_erp = erp;
    contact->surface.soft_cfm = cfm;
    for (int k = 0; k < 3; k++) {
        contact->geom.pos[k] = point[k];
        contact->geom.normal[k] = normal[k];
    }
    contact->geom.depth = depth;
}

void contact_clean_normal(float n[3])
{
    if (n[1] < 0.0f) {
        if (n[0] * n[0] + n[2] * n[2] >= 1.0f / 1024.0f) {
            n[1] = 0.0f;
        } else {
            n[0] = 0.0f;
            n[1] = 1.0f;
            n[2] = 0.0f;
        }
    }
    float length = std::sqrt(vec3_dot(n, n));
    n[0] /= length;
    n[1] /= length;
    n[2] /= length;
}

int contact_tile_index(const Terrain* t, float x, float z)
{
    int n = 1 << t->level;
    float last = (float)(n - 1);
    float u = x * 0.5f / t->spacing, v = z * 0.5f / t->spacing;
    // Written so that NaN also lands on the first row or column.
    u = u > 0.0f ? (u < last ? u : last) : 0.0f;
    v = v > 0.0f ? (v < last ? v : last) : 0.0f;
    return t->tile_map[(int)v * n + (int)u];
}

float contact_friction(const Terrain* t, int tile, float speed_squared)
{
    const float* keys = t->friction_speeds[tile];
    const float* values = t->friction_values[tile];
    int m = 0;
    while (m < tile_max_points && keys[m] != 0.0f && keys[m] * keys[m] <= speed_squared)
        m++;
    if (m == 0)
        return values[0];
    if (m == tile_max_points || keys[m] == 0.0f)
        return values[m - 1];
    float k0 = keys[m - 1] * keys[m - 1], k1 = keys[m] * keys[m];
    float u = (speed_squared - k0) / (k1 - k0);
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    return values[m - 1] + (values[m] - values[m - 1]) * u;
}

void contact_roll_resist(const Terrain* t, int tile, float speed, float out[2])
{
    const float* keys = t->roll_speeds[tile];
    const float(*pairs)[2] = t->roll_resist[tile];
    int m = 0;
    while (m < tile_max_points && keys[m] != 0.0f && keys[m] <= speed)
        m++;
    if (m == 0 || m == tile_max_points || keys[m] == 0.0f) {
        int k = m == 0 ? 0 : m - 1;
        out[0] = pairs[k][0];
        out[1] = pairs[k][1];
        return;
    }
    float u = (speed - keys[m - 1]) / (keys[m] - keys[m - 1]);
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    for (int k = 0; k < 2; k++)
        out[k] = pairs[m - 1][k] + (pairs[m][k] - pairs[m - 1][k]) * u;
}

// The cells under the square of half-width extent about (cx, cz), inclusive.
struct ContactCells {
    int i0, i1, j0, j1;
};

// A cell index as an int: far positions are pinned well outside the field (the edge
// heights continue there) instead of overflowing the conversion.
static int contact_cell_index(double v)
{
    const double limit = 1e8;
    return (int)(v < -limit ? -limit : (v > limit ? limit : v));
}

static ContactCells contact_cells(const Terrain* t, float cx, float cz, float extent)
{
    float s = t->spacing;
    ContactCells c = {1, 0, 1, 0};  // empty
    if (!std::isfinite(cx) || !std::isfinite(cz) || !std::isfinite(extent))
        return c;
    c.i0 = contact_cell_index(std::floor((double)((cx - extent) / s)));
    c.i1 = contact_cell_index(std::ceil((double)((cx + extent) / s))) - 1;
    c.j0 = contact_cell_index(std::floor((double)((cz - extent) / s)));
    c.j1 = contact_cell_index(std::ceil((double)((cz + extent) / s))) - 1;
    return c;
}

static void contact_vertex(const Terrain* t, int a, int b, float* out)
{
    out[0] = (float)a * t->spacing;
    out[1] = terrain_sample(t, a, b);
    out[2] = (float)b * t->spacing;
}

// The two triangles of cell (i, j), each in the vertex order that makes its normal
// point up.
static void contact_cell_triangles(const Terrain* t, int i, int j, float first[9], float second[9])
{
    int d = ((i ^ j) & 1) == 0 ? 1 : 0;
    contact_vertex(t, i, j, first);
    contact_vertex(t, i, j + 1, first + 3);
    contact_vertex(t, i + 1, j + d, first + 6);
    contact_vertex(t, i + 1, j + 1, second);
    contact_vertex(t, i + 1, j, second + 3);
    contact_vertex(t, i, j + 1 - d, second + 6);
}

// What a ground walk measures against one triangle.
struct ContactBody {
    const float* centre;
    const float* axle;  // null for a sphere
    float torus_radius;
    float tube_radius;  // the sphere's radius for a sphere
    bool probe;
};

// beat: the deepest touch so far; what cannot beat it may come back as any depth up to it.
static float contact_measure(const ContactBody* body, float point[3], float normal[3], const float triangle[9],
                             float beat)
{
    if (!body->axle)
        return contact_sphere_triangle(point, normal, body->centre, body->tube_radius, triangle);
    if (body->probe)
        return contact_wheel_triangle_probe(point, normal, body->centre, body->axle, body->torus_radius,
                                            body->tube_radius, triangle);
    // Only touches are kept (depth above 0), so the solve may skip what cannot touch.
    if (contact_culling)
        return contact_wheel_triangle_touch(point, normal, body->centre, body->axle, body->torus_radius,
                                            body->tube_radius, triangle, beat);
    return contact_wheel_triangle(point, normal, body->centre, body->axle, body->torus_radius,
                                  body->tube_radius, triangle);
}

int contact_culling = 1;

// The early-outs below skip exact tests that cannot touch, so they never change a result.
// Ground triangles' normals point up (n.y = s * s > 0). When a body's centre is higher
// than every vertex of a triangle, it is above the triangle's plane wherever it projects
// into the triangle; above that plane (or so) the deep cases (a sphere centre, or a
// wheel's whole core circle, under the plane) cannot arise; every other touch lies within reach of the
// centre (the sphere's radius, or R + r), and for a wheel within r of its plane. So a
// triangle lower than the centre that is out of reach, or wholly to one side of the
// wheel's slab, is skipped. The margin is far above the rounding of the exact tests.
static const float contact_margin = 0.01f;

static float contact_reach(const ContactBody* body)
{
    return body->axle ? body->torus_radius + body->tube_radius : body->tube_radius;
}

// The squared distance from c to the box from lo to hi (0 inside).
static float contact_box_gap2(const float c[3], const float lo[3], const float hi[3])
{
    float gap2 = 0.0f;
    for (int a = 0; a < 3; a++) {
        float g = c[a] < lo[a] ? lo[a] - c[a] : (c[a] > hi[a] ? c[a] - hi[a] : 0.0f);
        gap2 += g * g;
    }
    return gap2;
}

// Lower than the centre and out of its reach: the box from lo to hi.
static bool contact_box_clear(const float c[3], float reach, const float lo[3], const float hi[3])
{
    if (!(c[1] > hi[1] + contact_margin))
        return false;
    float limit = reach + contact_margin;
    return contact_box_gap2(c, lo, hi) > limit * limit;
}

// Cell (i, j) of the walk: both its triangles clear of the body.
static bool contact_cell_clear(const Terrain* t, const ContactBody* body, float reach, int i, int j)
{
    float s = t->spacing;
    float h[4] = {terrain_sample(t, i, j), terrain_sample(t, i + 1, j), terrain_sample(t, i, j + 1),
                  terrain_sample(t, i + 1, j + 1)};
    float low = h[0], high = h[0];
    for (int k = 1; k < 4; k++) {
        low = h[k] < low ? h[k] : low;
        high = h[k] > high ? h[k] : high;
    }
    float lo[3] = {(float)i * s, low, (float)j * s};
    float hi[3] = {(float)(i + 1) * s, high, (float)(j + 1) * s};
    return contact_box_clear(body->centre, reach, lo, hi);
}

// Squared distance from the origin to the triangle (a, b, c) with normal n (not zero): the
// nearest point by its region (corner, edge or face). The face region gives the distance
// from the plane, which is never more than the distance from the triangle.
static float contact_origin_triangle_distance2(const float a[3], const float b[3], const float c[3],
                                               const float n[3])
{
    float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float d1 = -vec3_dot(ab, a), d2 = -vec3_dot(ac, a);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return vec3_dot(a, a);
    float d3 = -vec3_dot(ab, b), d4 = -vec3_dot(ac, b);
    if (d3 >= 0.0f && d4 <= d3)
        return vec3_dot(b, b);
    float d5 = -vec3_dot(ab, c), d6 = -vec3_dot(ac, c);
    if (d6 >= 0.0f && d5 <= d6)
        return vec3_dot(c, c);
    auto along = [](const float p[3], const float e[3], float f) {
        float q[3] = {p[0] + e[0] * f, p[1] + e[1] * f, p[2] + e[2] * f};
        return vec3_dot(q, q);
    };
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return along(a, ab, d1 / (d1 - d3));
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return along(a, ac, d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        float bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        return along(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    float height = vec3_dot(a, n);
    return height * height / vec3_dot(n, n);
}

// One triangle clear of the body: lower than its centre and out of reach, or (a wheel
// with its unit axle) wholly beyond the tube on one side of the wheel's plane. With the
// centre above the triangle (the deep cases ruled out), every touch is at most the reach
// less the centre's distance from the triangle, so a triangle farther than the reach less
// beat (the deepest touch so far) cannot give more than it. That needs the centre above
// the plane itself: below a steep triangle a wheel can reach deeper than that.
static bool contact_triangle_clear(const ContactBody* body, float reach, const float* axle_unit,
                                   const float triangle[9], float beat)
{
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        lo[a] = hi[a] = triangle[a];
        for (int v = 1; v < 3; v++) {
            float x = triangle[3 * v + a];
            lo[a] = x < lo[a] ? x : lo[a];
            hi[a] = x > hi[a] ? x : hi[a];
        }
    }
    const float* c = body->centre;
    if (contact_box_clear(c, reach, lo, hi))
        return true;
    float e1[3] = {triangle[3] - triangle[0], triangle[4] - triangle[1], triangle[5] - triangle[2]};
    float e2[3] = {triangle[6] - triangle[0], triangle[7] - triangle[1], triangle[8] - triangle[2]};
    float n[3], w[3] = {c[0] - triangle[0], c[1] - triangle[1], c[2] - triangle[2]};
    vec3_cross(n, e1, e2);
    float above = vec3_dot(w, n);
    bool over = above > 0.0f && above * above > contact_margin * contact_margin * vec3_dot(n, n);
    // Not lower than the centre: above the triangle's plane serves as well (on a slope).
    if (!(c[1] > hi[1] + contact_margin)) {
        if (!over)
            return false;
        float limit = reach + contact_margin;
        if (contact_box_gap2(c, lo, hi) > limit * limit)
            return true;
    }
    // Only for a triangle of some breadth (its smallest angle above about 0.06 degrees),
    // where the regions' signs are far above their rounding.
    if (over && vec3_dot(n, n) > 1e-6f * vec3_dot(e1, e1) * vec3_dot(e2, e2)) {
        float limit = reach - beat + contact_margin;
        if (limit <= 0.0f)
            return true;
        float rel[9];
        for (int k = 0; k < 9; k++)
            rel[k] = triangle[k] - c[k % 3];
        if (contact_origin_triangle_distance2(rel, rel + 3, rel + 6, n) > limit * limit)
            return true;
    }
    if (!axle_unit)
        return false;
    float tube = body->tube_radius + contact_margin;
    int ahead = 0, behind = 0;
    for (int v = 0; v < 3; v++) {
        const float* p = triangle + 3 * v;
        float offset[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        float d = vec3_dot(offset, axle_unit);
        ahead += d > tube;
        behind += d < -tube;
    }
    return ahead == 3 || behind == 3;
}

// The unit axle of a wheel body, or null (a sphere, or an axle of no usable length).
static const float* contact_axle_unit(const ContactBody* body, float out[3])
{
    if (!body->axle)
        return nullptr;
    float length = std::sqrt(vec3_dot(body->axle, body->axle));
    if (!(length > 1e-6f) || !std::isfinite(length))
        return nullptr;
    for (int k = 0; k < 3; k++)
        out[k] = body->axle[k] / length;
    return out;
}

static int contact_ground_deepest(const Terrain* t, const ContactBody* body, float extent, float point[3],
                                  float normal[3], float* depth)
{
    ContactCells cells = contact_cells(t, body->centre[0], body->centre[2], extent);
    float best = 0.0f, best_point[3], best_normal[3];
    float reach = contact_reach(body), unit[3];
    const float* axle_unit = contact_axle_unit(body, unit);
    for (int j = cells.j0; j <= cells.j1; j++)
        for (int i = cells.i0; i <= cells.i1; i++) {
            if (contact_culling && contact_cell_clear(t, body, reach, i, j))
                continue;
            float triangles[2][9];
            contact_cell_triangles(t, i, j, triangles[0], triangles[1]);
            for (const float* triangle : triangles) {
                if (contact_culling && contact_triangle_clear(body, reach, axle_unit, triangle, best))
                    continue;
                float p[3], n[3];
                float d = contact_measure(body, p, n, triangle, best);
                if (d > best) {
                    best = d;
                    memcpy(best_point, p, sizeof p);
                    memcpy(best_normal, n, sizeof n);
                }
            }
        }
    if (!(best > 0.0f))
        return 0;
    contact_clean_normal(best_normal);
    memcpy(point, best_point, sizeof best_point);
    memcpy(normal, best_normal, sizeof best_normal);
    *depth = best;
    return 1;
}

// Visit k of n rows or columns starting at first, from the middle outward.
static int contact_middle_out(int first, int n, int k)
{
    return k % 2 == 0 ? first + (n - 1) / 2 - k / 2 : first + (n - 1) / 2 + 1 + k / 2;
}

static void contact_wheel_pose(const WheelContact* wheel, float centre[3], float axle[3])
{
    contact_from_ode(centre, dBodyGetPosition(wheel->body));
    dVector3 a;
    dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], a);
    contact_from_ode(axle, a);
}

int contact_wheel_ground_test(const Terrain* t, const WheelContact* wheel, float point[3], float normal[3],
                              float* depth)
{
    float centre[3], axle[3];
    contact_wheel_pose(wheel, centre, axle);
    ContactBody body = {centre, axle, wheel->torus_radius, wheel->tube_radius, false};
    return contact_ground_deepest(t, &body, wheel->torus_radius + wheel->tube_radius, point, normal, depth);
}

int contact_wheel_ground_probe(const Terrain* t, const WheelContact* wheel, float point[3], float normal[3],
                               float* depth)
{
    float centre[3], axle[3];
    contact_wheel_pose(wheel, centre, axle);
    ContactBody body = {centre, axle, wheel->torus_radius, wheel->tube_radius, true};
    ContactCells cells = contact_cells(t, centre[0], centre[2], wheel->torus_radius + wheel->tube_radius);
    int rows = cells.j1 - cells.j0 + 1, columns = cells.i1 - cells.i0 + 1;
    float reach = contact_reach(&body), unit[3];
    const float* axle_unit = contact_axle_unit(&body, unit);
    for (int kj = 0; kj < rows; kj++) {
        int j = contact_middle_out(cells.j0, rows, kj);
        for (int ki = 0; ki < columns; ki++) {
            int i = contact_middle_out(cells.i0, columns, ki);
            if (contact_culling && contact_cell_clear(t, &body, reach, i, j))
                continue;
            float triangles[2][9];
            contact_cell_triangles(t, i, j, triangles[0], triangles[1]);
            for (const float* triangle : triangles) {
                if (contact_culling && contact_triangle_clear(&body, reach, axle_unit, triangle, 0.0f))
                    continue;
                float p[3], n[3];
                float d = contact_measure(&body, p, n, triangle, 0.0f);
                if (d > 0.0f) {
                    contact_clean_normal(n);
                    memcpy(point, p, sizeof p);
                    memcpy(normal, n, sizeof n);
                    *depth = d;
                    return 1;
                }
            }
        }
    }
    return 0;
}

int contact_sphere_ground_test(const Terrain* t, const float centre[3], float radius, float point[3],
                               float normal[3], float* depth)
{
    ContactBody body = {centre, nullptr, 0.0f, radius, false};
    return contact_ground_deepest(t, &body, radius, point, normal, depth);
}

int contact_wheel_ground(const Terrain* t, WheelContact* wheel, float friction_scale)
{
    float point[3], normal[3], depth;
    if (!contact_wheel_ground_test(t, wheel, point, normal, &depth)) {
        wheel->depth = 0.0f;
        return 0;
    }
    float v[3];
    contact_point_velocity(v, wheel->body, point);
    memcpy(wheel->point, point, sizeof point);
    memcpy(wheel->velocity, v, sizeof v);
    memcpy(wheel->normal, normal, sizeof normal);
    wheel->depth = depth;

    int tile = contact_tile_index(t, point[0], point[2]);
    float mu = contact_friction(t, tile, vec3_dot(v, v)) * friction_scale;

    float c = depth / wheel->tube_radius;
    c = c < 1.0f ? c : 1.0f;
    float c3 = c * c * c;
    dContact contact;
    contact_fill(&contact, mu, 24000.0f * c3 + 1000.0f, 2300.0f * c3 + 200.0f, point, normal, depth);

    // Slip across the contact sets the friction axis; a wheel sliding straight into
    // the ground or at rest takes it from the axle instead.
    float f[3];
    vec3_cross(f, normal, v);
    if (vec3_dot(f, f) < 1.0f / 1024.0f) {
        float centre[3], axle[3];
        contact_wheel_pose(wheel, centre, axle);
        vec3_cross(f, normal, axle);
    }
    float f2 = vec3_dot(f, f);
    if (f2 > 0.0f) {
        float length = std::sqrt(f2);
        for (int k = 0; k < 3; k++)
            contact.fdir1[k] = f[k] / length;
        contact.surface.mode |= dContactFDir1;
    }
    contact_joint(&contact, wheel->body, 0, &wheel->feedback);

    // Rolling resistance against the wheel's travel along the ground; below 1 ft/s it
    // fades with the speed so that a wheel at rest is not pushed.
    float u[3];
    contact_from_ode(u, dBodyGetLinearVel(wheel->body));
    float un = vec3_dot(u, normal);
    float w[3] = {u[0] - normal[0] * un, u[1] - normal[1] * un, u[2] - normal[2] * un};
    float q = std::sqrt(vec3_dot(w, w));
    float pair[2];
    contact_roll_resist(t, tile, q, pair);
    if (q > 1.0f)
        for (float& x : w)
            x /= q;
    float force = pair[0] + (pair[1] - pair[0]) * c;
    if (std::isfinite(force) && std::fabs(force) <= 1e5f && q <= 1e4f)
        dBodyAddForce(wheel->body, -force * w[0], -force * w[1], -force * w[2]);
    return 1;
}

// Writes the world centres of an instance's spheres from its source's body-frame ones.
static void contact_shape_to_world(Shape* shape, const float p[3], const float r[9])
{
    const ShapeSphere* local = shape->source->spheres;
    for (int i = 0; i < shape->count; i++) {
        const ShapeSphere* s = &local[i];
        ShapeSphere* w = &shape->spheres[i];
        w->x = r[0] * s->x + r[1] * s->y + r[2] * s->z + p[0];
        w->y = r[3] * s->x + r[4] * s->y + r[5] * s->z + p[1];
        w->z = r[6] * s->x + r[7] * s->y + r[8] * s->z + p[2];
    }
}

// The whole shape clear of the ground: its bounding sphere (body position, shape radius)
// higher than every sample under it by more than the margin, so that each sphere's walk
// only meets cells lower than its centre and out of its reach.
static bool contact_shape_clear(const Terrain* t, const Shape* shape, const float position[3])
{
    ContactCells cells = contact_cells(t, position[0], position[2], shape->radius + contact_margin);
    long long samples = (long long)(cells.i1 - cells.i0 + 2) * (long long)(cells.j1 - cells.j0 + 2);
    if (cells.i1 < cells.i0 || cells.j1 < cells.j0 || samples > 4096)
        return false;
    float top = terrain_sample(t, cells.i0, cells.j0);
    for (int j = cells.j0; j <= cells.j1 + 1; j++)
        for (int i = cells.i0; i <= cells.i1 + 1; i++) {
            float h = terrain_sample(t, i, j);
            top = h > top ? h : top;
        }
    return position[1] - shape->radius > top + 2.0f * contact_margin;
}

int contact_shape_ground(Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                         const Terrain* t)
{
    if (contact_culling && contact_shape_clear(t, shape, position))
        return 0;
    contact_shape_to_world(shape, position, rotation);
    int hit = 0;
    for (int i = 0; i < shape->count; i++) {
        const ShapeSphere* s = &shape->spheres[i];
        float centre[3] = {s->x, s->y, s->z}, point[3], normal[3], depth;
        if (!contact_sphere_ground_test(t, centre, s->radius, point, normal, &depth))
            continue;
        hit = 1;
        if (!body)
            continue;
        // The ground is one stiffness for every shape; the sphere's spring and damper
        // are for shape against shape.
        dContact contact;
        contact_fill(&contact, s->friction, 2500.0f, 250.0f, point, normal, depth);
        contact_joint(&contact, body, 0, nullptr);
    }
    return hit;
}

int contact_sphere_pair(const ShapeSphere* a, dBodyID body_a, const ShapeSphere* b, dBodyID body_b, int mode,
                        ContactResult* out)
{
    float d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
    float reach = a->radius + b->radius;
    if (!(vec3_dot(d, d) < reach * reach))
        return 0;
    if (!body_a && !body_b)
        return 1;
    float dist = std::sqrt(vec3_dot(d, d));
    float depth = reach - dist;
    float n[3], point[3];
    if (dist > 0.0f) {
        for (int k = 0; k < 3; k++)
            n[k] = d[k] / dist;
        point[0] = a->x + d[0] * (a->radius - depth * 0.5f) / dist;
        point[1] = a->y + d[1] * (a->radius - depth * 0.5f) / dist;
        point[2] = a->z + d[2] * (a->radius - depth * 0.5f) / dist;
    } else {
        // Coincident centres give no direction; push B up rather than hand ODE a NaN.
        n[0] = 0.0f;
        n[1] = 1.0f;
        n[2] = 0.0f;
        point[0] = a->x;
        point[1] = a->y + (a->radius - depth * 0.5f);
        point[2] = a->z;
    }
    if (out) {
        memcpy(out->point, point, sizeof point);
        contact_point_velocity(out->velocity, body_a, point);
        memcpy(out->normal, n, sizeof n);
        out->depth = depth;
        memset(&out->feedback, 0, sizeof out->feedback);
    }
    if (mode == CONTACT_DETECT)
        return 1;
    float mu = a->friction < b->friction ? a->friction : b->friction;
    float kp = a->spring < b->spring ? a->spring : b->spring;
    float kd = a->damping < b->damping ? a->damping : b->damping;
    if (mode == CONTACT_JOINT) {
        // Spheres without spring or damper would give an infinite CFM and a NaN ERP.
        if (!(contact_tick_length * kp + kd > 0.0f))
            return 1;
        dContact contact;
        contact_fill(&contact, mu, kp, kd, point, n, depth);
        contact_joint(&contact, body_b, body_a, nullptr);
        return 1;
    }
    float va[3], vb[3];
    contact_point_velocity(va, body_a, point);
    contact_point_velocity(vb, body_b, point);
    float closing[3] = {va[0] - vb[0], va[1] - vb[1], va[2] - vb[2]};
    float f = vec3_dot(closing, n) * kd + depth * kp;
    f = f < -1000.0f ? -1000.0f : (f > 1000.0f ? 1000.0f : f);
    if (body_b && dBodyIsEnabled(body_b))
        dBodyAddForceAtPos(body_b, f * n[0], f * n[1], f * n[2], point[0], point[1], point[2]);
    if (body_a && dBodyIsEnabled(body_a))
        dBodyAddForceAtPos(body_a, -f * n[0], -f * n[1], -f * n[2], point[0], point[1], point[2]);
    return 1;
}

int contact_shape_shape(Shape* a, dBodyID body_a, const float position_a[3], const float rotation_a[9], Shape* b,
                        dBodyID body_b, const float position_b[3], const float rotation_b[9], int mode)
{
    float d[3] = {position_b[0] - position_a[0], position_b[1] - position_a[1], position_b[2] - position_a[2]};
    float reach = a->radius + b->radius;
    if (!(vec3_dot(d, d) < reach * reach))
        return 0;
    contact_shape_to_world(a, position_a, rotation_a);
    contact_shape_to_world(b, position_b, rotation_b);
    int hit = 0;
    for (int i = 0; i < a->count; i++)
        for (int j = 0; j < b->count; j++)
            hit |= contact_sphere_pair(&a->spheres[i], body_a, &b->spheres[j], body_b, mode, nullptr);
    return hit;
}

int contact_shape_wheel(Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                        WheelContact* wheel, int mode)
{
    float centre[3], axle[3];
    contact_wheel_pose(wheel, centre, axle);
    float d[3] = {position[0] - centre[0], position[1] - centre[1], position[2] - centre[2]};
    float reach = wheel->torus_radius + wheel->tube_radius + shape->radius;
    if (!(vec3_dot(d, d) < reach * reach))
        return 0;
    contact_shape_to_world(shape, position, rotation);
    ShapeSphere tube = {0.0f, 0.0f, 0.0f, wheel->tube_radius, 1.0f, 25000.0f, 2500.0f};
    ContactResult best, scratch;
    best.depth = 0.0f;
    int hit = 0;
    for (int i = 0; i < shape->count; i++) {
        const ShapeSphere* s = &shape->spheres[i];
        float target[3] = {s->x, s->y, s->z}, nearest[3];
        contact_circle_closest_point(nearest, centre, axle, wheel->torus_radius, target);
        tube.x = nearest[0];
        tube.y = nearest[1];
        tube.z = nearest[2];
        scratch.depth = 0.0f;
        hit |= contact_sphere_pair(&tube, wheel->body, s, body, mode, &scratch);
        if (scratch.depth > best.depth)
            best = scratch;
    }
    // The ground contact, when there is one, stays the wheel's recorded contact.
    if (best.depth > 0.0f && wheel->depth == 0.0f) {
        memcpy(wheel->point, best.point, sizeof best.point);
        memcpy(wheel->velocity, best.velocity, sizeof best.velocity);
        memcpy(wheel->normal, best.normal, sizeof best.normal);
        wheel->depth = best.depth;
        memset(&wheel->feedback, 0, sizeof wheel->feedback);
    }
    return hit;
}
