#include "riders/contact_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include <cmath>
#include <vector>

namespace {

struct V3 {
    float x, y, z;
};

V3 v3(const float* p) { return {p[0], p[1], p[2]}; }
float len(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

void expect_near3(const float* got, V3 want, float tol, const char* what)
{
    EXPECT_NEAR(got[0], want.x, tol) << what << " x";
    EXPECT_NEAR(got[1], want.y, tol) << what << " y";
    EXPECT_NEAR(got[2], want.z, tol) << what << " z";
}

// Flat triangles with n = (V1 - V0) x (V2 - V0) pointing up.
const float kBig[9] = {-5, 0, -5, -5, 0, 10, 10, 0, -5};
const float kSmall[9] = {0, 0, 0, 0, 0, 2, 2, 0, 0};
// Rises 45 degrees toward +x; n = (-4, 4, 0).
const float kTilted[9] = {0, 0, 0, 0, 0, 2, 2, 2, 0};
// Edge 2 runs along z = 0.5 (or 0.2) across the plane x = 0 of an upright wheel.
const float kAcrossDisc[9] = {-1, 0, 0.5f, -1, 0, 2.5f, 1, 0, 0.5f};
const float kBesideTube[9] = {-1, 0, 0.2f, -1, 0, 2.2f, 1, 0, 0.2f};
// Horizontal at y = 0.6, its corner V0 poking at the side of a wheel's disc.
const float kCornerAtDisc[9] = {0.25f, 0.6f, 0, 2, 0.6f, 0.5f, 2, 0.6f, -0.5f};

enum class Check { Circle, Sphere, Wheel, Probe };

struct AnalyticCase {
    const char* name;
    Check test;
    V3 centre;
    V3 axle;  // circle and wheel
    float radius;  // R of circle and wheel, radius of sphere
    float tube;
    const float* triangle;
    V3 query;  // circle only
    float depth;
    V3 normal;
    V3 point;  // the circle's result for Check::Circle
    bool untouched;  // no contact, outputs left alone
    // Point and normal found by the edge solve carry the error of four Newton
    // steps on a float quartic; the depth is second-order in it.
    float tolerance = 2e-6f;
};

const float kSqrtHalf = 0.70710678f;
// Sphere beside the corner V2 of kSmall: offset (0.3, 0.1, -0.2) from it.
const float kCornerGap = 0.37416574f;
// Upright wheel over kBesideTube: the edge point (0, 0, 0.2) is sqrt(1.48) from the centre.
const float kEdgeReach = 1.2165525f;

const AnalyticCase kAnalytic[] = {
    {"circle point on a vertical axis takes (R, 0, 0)", Check::Circle, {0, 0, 0}, {0, 1, 0}, 2, 0,
     nullptr, {0, 5, 0}, 0, {0, 0, 0}, {2, 0, 0}, false},
    {"circle point on an x axis takes (0, R, 0)", Check::Circle, {1, 1, 1}, {3, 0, 0}, 2, 0, nullptr,
     {7, 1, 1}, 0, {0, 0, 0}, {1, 3, 1}, false},
    {"circle point off the axis, axis not unit", Check::Circle, {1, 2, 3}, {0, 0, 2}, 2, 0, nullptr,
     {4, 6, 10}, 0, {0, 0, 0}, {2.2f, 3.6f, 3}, false},

    {"sphere resting on a flat triangle", Check::Sphere, {1, 0.3f, 1}, {0, 0, 0}, 0.5f, 0, kBig,
     {0, 0, 0}, 0.2f, {0, 1, 0}, {1, -0.2f, 1}, false},
    {"sphere beside a corner", Check::Sphere, {2.3f, 0.1f, -0.2f}, {0, 0, 0}, 0.5f, 0, kSmall,
     {0, 0, 0}, 0.5f - kCornerGap, {0.3f / kCornerGap, 0.1f / kCornerGap, -0.2f / kCornerGap},
     {2.3f - 0.15f / kCornerGap, 0.1f - 0.05f / kCornerGap, -0.2f + 0.1f / kCornerGap}, false},
    // Beyond the long edge it also projects onto both short ones.
    {"sphere beyond the long edge of a right triangle", Check::Sphere, {1.2f, 0.1f, 1.2f}, {0, 0, 0}, 0.5f,
     0, kSmall, {0, 0, 0}, 0.2f, {2.0f / 3, 1.0f / 3, 2.0f / 3},
     {1.2f - 1.0f / 3, 0.1f - 1.0f / 6, 1.2f - 1.0f / 3}, false},
    {"sphere sunk a diameter below, inside the vertical prism", Check::Sphere, {0.5f, -1.5f, 0.5f},
     {0, 0, 0}, 0.5f, 0, kSmall, {0, 0, 0}, 2.0f, {0, 1, 0}, {0.5f, -2.0f, 0.5f}, false},
    // Two along -n from the centroid: inside the edges, outside the vertical prism.
    {"sphere sunk a diameter below, outside the vertical prism", Check::Sphere,
     {2.0f / 3 + 2 * kSqrtHalf, 2.0f / 3 - 2 * kSqrtHalf, 2.0f / 3}, {0, 0, 0}, 0.5f, 0, kTilted,
     {0, 0, 0}, 0, {-kSqrtHalf, kSqrtHalf, 0},
     {2.0f / 3 + 2.5f * kSqrtHalf, 2.0f / 3 - 2.5f * kSqrtHalf, 2.0f / 3}, false},

    {"upright wheel dipping 0.1 into a flat triangle", Check::Wheel, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f,
     kBig, {0, 0, 0}, 0.1f, {0, 1, 0}, {0, -0.1f, 0}, false},
    {"core circle wholly below, centre inside the prism", Check::Wheel, {0, -2, 0}, {1, 0, 0}, 1, 0.3f,
     kBig, {0, 0, 0}, 2.0f, {0, 1, 0}, {0, -3, 0}, false},
    {"edge through the disc beyond the face", Check::Wheel, {0, 0.5f, 0}, {1, 0, 0}, 1, 0.3f,
     kAcrossDisc, {0, 0, 0}, 0.3f - 0x1p-20f, {0, kSqrtHalf, -kSqrtHalf},
     {0, 0.5f - kSqrtHalf - 0.3f * kSqrtHalf, kSqrtHalf + 0.3f * kSqrtHalf}, false},
    {"edge under the tube beside the face", Check::Wheel, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f, kBesideTube,
     {0, 0, 0}, 0.3f - (kEdgeReach - 1), {0, 1.2f / kEdgeReach, -0.2f / kEdgeReach}, {0, 0, 0.2f},
     false, 2e-4f},
    {"corner against the side of the disc", Check::Wheel, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f,
     kCornerAtDisc, {0, 0, 0}, 0.05f, {-1, 0, 0}, {0.25f, 0.6f, 0}, false},

    {"probe: face contact as the test", Check::Probe, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f, kBig, {0, 0, 0},
     0.1f, {0, 1, 0}, {0, -0.1f, 0}, false},
    {"probe: edge through the disc is not an edge-solve case", Check::Probe, {0, 0.5f, 0}, {1, 0, 0}, 1,
     0.3f, kAcrossDisc, {0, 0, 0}, 0.3f - 0x1p-20f, {0, kSqrtHalf, -kSqrtHalf},
     {0, 0.5f - kSqrtHalf - 0.3f * kSqrtHalf, kSqrtHalf + 0.3f * kSqrtHalf}, false},
    {"probe: edge under the tube is no contact", Check::Probe, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f,
     kBesideTube, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, true},
    {"probe: corner against the disc is no contact", Check::Probe, {0, 1.2f, 0}, {1, 0, 0}, 1, 0.3f,
     kCornerAtDisc, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, true},
};

TEST(ContactGeometry, AnalyticCases)
{
    for (const AnalyticCase& c : kAnalytic) {
        SCOPED_TRACE(c.name);
        const float centre[3] = {c.centre.x, c.centre.y, c.centre.z};
        const float axle[3] = {c.axle.x, c.axle.y, c.axle.z};
        const float sentinel = 12345.0f;
        float point[3] = {sentinel, sentinel, sentinel};
        float normal[3] = {sentinel, sentinel, sentinel};
        if (c.test == Check::Circle) {
            const float query[3] = {c.query.x, c.query.y, c.query.z};
            contact_circle_closest_point(point, centre, axle, c.radius, query);
            expect_near3(point, c.point, 1e-6f, "circle point");
            continue;
        }
        float depth = 0;
        if (c.test == Check::Sphere)
            depth = contact_sphere_triangle(point, normal, centre, c.radius, c.triangle);
        else if (c.test == Check::Wheel)
            depth = contact_wheel_triangle(point, normal, centre, axle, c.radius, c.tube, c.triangle);
        else
            depth = contact_wheel_triangle_probe(point, normal, centre, axle, c.radius, c.tube, c.triangle);
        EXPECT_NEAR(depth, c.depth, 2e-6f);
        if (c.untouched) {
            expect_near3(point, {sentinel, sentinel, sentinel}, 0, "point");
            expect_near3(normal, {sentinel, sentinel, sentinel}, 0, "normal");
            continue;
        }
        expect_near3(normal, c.normal, c.tolerance, "normal");
        expect_near3(point, c.point, c.tolerance, "point");
    }
}

TEST(ContactGeometry, PlaneHelpers)
{
    struct DistanceCase {
        const char* name;
        V3 q, n, p;
        float want;
    } distances[] = {
        {"below the plane, normal of length 5", {0, 1, 0}, {0, 5, 0}, {3, -2, 7}, 3},
        {"above a tilted plane", {0, 0, 0}, {1, 1, 0}, {2, 0, 5}, std::sqrt(2.0f)},
        {"zero normal: distance to the plane point", {1, 0, 0}, {0, 0, 0}, {4, 4, 0}, 5},
    };
    for (const DistanceCase& c : distances) {
        SCOPED_TRACE(c.name);
        const float q[3] = {c.q.x, c.q.y, c.q.z}, n[3] = {c.n.x, c.n.y, c.n.z}, p[3] = {c.p.x, c.p.y, c.p.z};
        EXPECT_NEAR(contact_point_plane_distance(q, n, p), c.want, 1e-6f);
    }

    struct RayCase {
        const char* name;
        V3 o, d, q, n, want;
    } rays[] = {
        {"crossing ahead", {0, 2, 0}, {1, -1, 0}, {0, 0, 0}, {0, 3, 0}, {2, 0, 0}},
        {"crossing behind the origin", {0, 2, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {-2, 0, 0}},
        {"parallel line gives the origin", {1, 2, 3}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 2, 3}},
        {"zero direction gives the origin", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 2, 3}},
        // d.n = 1e-40 is a denormal, not 0: the parameter overflows and
        // 0 * inf would make y and z NaN.
        {"crossing beyond the float range gives the origin", {0, 1, 0}, {1e-30f, 0, 0}, {0, 0, 0},
         {1e-10f, 1, 0}, {0, 1, 0}},
    };
    for (const RayCase& c : rays) {
        SCOPED_TRACE(c.name);
        const float o[3] = {c.o.x, c.o.y, c.o.z}, d[3] = {c.d.x, c.d.y, c.d.z};
        const float q[3] = {c.q.x, c.q.y, c.q.z}, n[3] = {c.n.x, c.n.y, c.n.z};
        float out[3];
        contact_ray_plane(out, o, d, q, n);
        expect_near3(out, c.want, 1e-6f, "crossing");
    }
}

// A plane made of height-field triangles: cells of side 2 over [-6, 6]^2, each
// split along the diagonal that alternates with the parity of the cell.
class FlatField : public ::testing::Test {
protected:
    std::vector<std::vector<float>> triangles;

    // The plane y = slope_x (x - ox) + slope_z (z - oz) around (ox, 0, oz).
    void build(float slope_x, float slope_z, float ox, float oz)
    {
        triangles.clear();
        auto vertex = [&](std::vector<float>& t, int a, int b) {
            float x = -6.0f + 2.0f * a, z = -6.0f + 2.0f * b;
            t.push_back(ox + x);
            t.push_back(slope_x * x + slope_z * z);
            t.push_back(oz + z);
        };
        for (int j = 0; j < 6; j++)
            for (int i = 0; i < 6; i++) {
                int d = (i % 2 == j % 2) ? 1 : 0;
                std::vector<float> first, second;
                vertex(first, i, j);
                vertex(first, i, j + 1);
                vertex(first, i + 1, j + d);
                vertex(second, i + 1, j + 1);
                vertex(second, i + 1, j);
                vertex(second, i, j + 1 - d);
                triangles.push_back(first);
                triangles.push_back(second);
            }
    }

    // Deepest contact over all triangles, earlier triangles winning ties.
    float deepest(float point[3], float normal[3], const float c[3], const float a[3], float R, float r,
                  bool probe)
    {
        float best = 0;
        for (const std::vector<float>& t : triangles) {
            float p[3], n[3];
            float depth = probe ? contact_wheel_triangle_probe(p, n, c, a, R, r, t.data())
                                : contact_wheel_triangle(p, n, c, a, R, r, t.data());
            EXPECT_FALSE(std::isnan(depth));
            if (depth > best) {
                best = depth;
                for (int k = 0; k < 3; k++) {
                    point[k] = p[k];
                    normal[k] = n[k];
                }
            }
        }
        return best;
    }
};

TEST_F(FlatField, WheelDepthMatchesTheTorusOverAPlane)
{
    const float kPi = 3.14159265f;
    // Slopes, then the field's origin: far from 0 the float spacing is 2^-12 ft.
    const float fields[][4] = {{0, 0, 0, 0}, {0.3f, -0.2f, 0, 0}, {0.3f, -0.2f, 3000, -2000}};
    const float elevations[] = {0, 0.35f, 0.8f, 1.2f, 1.5f, kPi / 2};  // axle above the plane
    const float headings[] = {0, 0.6f, kPi / 2, 2.5f};
    const float offsets[][2] = {{0, 0}, {0.5f, 0.25f}, {1, 1}, {-0.7f, 1.3f}, {2, -1}};
    const float depths[] = {0.02f, 0.1f, 0.29f, 0.5f, 1.0f};
    const float wheels[][2] = {{1.0f, 0.3f}, {0.9f, 0.45f}};
    for (const auto& slope : fields) {
        build(slope[0], slope[1], slope[2], slope[3]);
        float tol = 1e-5f + 4e-7f * std::fabs(slope[2]);
        // Orthonormal frame of the plane y = sx x + sz z.
        V3 up = {-slope[0], 1, -slope[1]};
        float ul = len(up);
        up = {up.x / ul, up.y / ul, up.z / ul};
        V3 t1 = {1, slope[0], 0};
        float tl = len(t1);
        t1 = {t1.x / tl, t1.y / tl, t1.z / tl};
        V3 t2 = {up.y * t1.z - up.z * t1.y, up.z * t1.x - up.x * t1.z, up.x * t1.y - up.y * t1.x};
        for (const auto& wheel : wheels)
            for (float elevation : elevations)
                for (float heading : headings)
                    for (const auto& off : offsets)
                        for (float want : depths) {
                            float R = wheel[0], r = wheel[1];
                            // Lowest core-circle point sits R cos(elevation) below the centre.
                            float drop = R * std::cos(elevation);
                            if (2 * drop + r - want < 0.05f)
                                continue;  // the whole core circle would be under the plane
                            float h = drop + r - want;
                            float ch = std::cos(heading), sh = std::sin(heading);
                            float ce = std::cos(elevation), se = std::sin(elevation);
                            float a[3], c[3];
                            float in[3] = {ch * t1.x + sh * t2.x, ch * t1.y + sh * t2.y, ch * t1.z + sh * t2.z};
                            a[0] = ce * in[0] + se * up.x;
                            a[1] = ce * in[1] + se * up.y;
                            a[2] = ce * in[2] + se * up.z;
                            c[0] = slope[2] + off[0] * t1.x + off[1] * t2.x + h * up.x;
                            c[1] = off[0] * t1.y + off[1] * t2.y + h * up.y;
                            c[2] = slope[3] + off[0] * t1.z + off[1] * t2.z + h * up.z;
                            SCOPED_TRACE(testing::Message()
                                         << "field " << slope[0] << "," << slope[2] << " R " << R << " elevation " << elevation
                                         << " heading " << heading << " offset " << off[0] << "," << off[1]
                                         << " depth " << want);
                            float point[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
                            float got = deepest(point, normal, c, a, R, r, false);
                            EXPECT_NEAR(got, want, tol);
                            EXPECT_NEAR(len(v3(normal)), 1.0f, 1e-6f);
                            // An edge under the tube can win by an ulp over the face;
                            // its normal is the gap from the edge point to the circle,
                            // tilted by the point's error over the gap's length.
                            float gap = r - want;
                            float normal_tol = 5e-3f + (gap > 0 ? 2 * tol / gap : 0.0f);
                            expect_near3(normal, up, normal_tol, "normal");
                            ASSERT_TRUE(finite3(point));
                            // The point lies in the tube.
                            float k[3];
                            contact_circle_closest_point(k, c, a, R, point);
                            EXPECT_LE(len(sub(v3(point), v3(k))), r + tol);

                            float probe_point[3], probe_normal[3];
                            float probe = deepest(probe_point, probe_normal, c, a, R, r, true);
                            EXPECT_NEAR(probe, want, tol);
                        }
    }
}

TEST(ContactGeometry, FlatWheelAndZeroAxleTakeTheXDirection)
{
    // Axle straight up, or of no length (taken as straight up): the low rim
    // point is the first axis offset, +x, and the depth is the tube's.
    const float centre[3] = {1, 0.2f, 0.5f};
    const float axles[][3] = {{0, 1, 0}, {0, -2.5f, 0}, {0, 0, 0}};
    for (const auto& axle : axles) {
        SCOPED_TRACE(testing::Message() << "axle y " << axle[1]);
        float point[3], normal[3];
        float depth = contact_wheel_triangle(point, normal, centre, axle, 1, 0.3f, kBig);
        EXPECT_NEAR(depth, 0.1f, 1e-6f);
        expect_near3(normal, {0, 1, 0}, 0, "normal");
        expect_near3(point, {2, -0.1f, 0.5f}, 1e-6f, "point");
    }

    // Axle exactly along a tilted triangle's normal, centre above its middle.
    const float n[3] = {-4, 4, 0};
    const float above[3] = {2.0f / 3 - 0.1f, 2.0f / 3 + 0.1f, 2.0f / 3};
    float point[3], normal[3];
    float depth = contact_wheel_triangle(point, normal, above, n, 0.5f, 0.3f, kTilted);
    EXPECT_NEAR(depth, 0.3f - 0.1f * std::sqrt(2.0f), 1e-5f);
    expect_near3(normal, {-kSqrtHalf, kSqrtHalf, 0}, 1e-6f, "normal");
    EXPECT_TRUE(finite3(point));

    // A zero axle for the circle and the edge solve means straight up too.
    const float zero[3] = {0, 0, 0}, up[3] = {0, 1, 0}, p[3] = {0, 3, 0}, origin[3] = {0, 0, 0};
    float k_zero[3], k_up[3];
    contact_circle_closest_point(k_zero, origin, zero, 2, p);
    contact_circle_closest_point(k_up, origin, up, 2, p);
    expect_near3(k_zero, v3(k_up), 0, "circle point");
    const float tn[3] = {0, 4, 0};
    float pz[3], nz[3], pu[3], nu[3];
    float dz = contact_torus_edge(pz, nz, centre, zero, 1, 0.3f, kBesideTube, tn);
    float du = contact_torus_edge(pu, nu, centre, up, 1, 0.3f, kBesideTube, tn);
    EXPECT_EQ(dz, du);
    expect_near3(pz, v3(pu), 0, "edge point");
    expect_near3(nz, v3(nu), 0, "edge normal");
}

TEST(ContactGeometry, CircleDegenerateRadii)
{
    const float centre[3] = {1, 2, 3}, axis[3] = {0, 1, 0};
    struct {
        const char* name;
        float radius;
        V3 p, want;
    } cases[] = {
        {"radius 0 gives the centre", 0, {5, 2, 3}, {1, 2, 3}},
        {"radius 0 on the axis gives the centre", 0, {1, 7, 3}, {1, 2, 3}},
        // Below 1e-6 no offset passes the on-axis limit; the first non-zero one decides.
        {"tiny radius on the axis", 1e-7f, {1, 7, 3}, {1 + 1e-7f, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float p[3] = {c.p.x, c.p.y, c.p.z};
        float out[3];
        contact_circle_closest_point(out, centre, axis, c.radius, p);
        expect_near3(out, c.want, 1e-7f, "point");
    }
}

// A cell of the height field whose diagonal is a crest: a sphere resting on
// it lies beyond the diagonal edge of both triangles.
TEST(ContactGeometry, SphereOnARidgeTouchesTheCrest)
{
    const float first[9] = {0, 1, 0, 0, 0, 2, 2, 1, 2};
    const float second[9] = {2, 1, 2, 2, 0, 0, 0, 1, 0};
    const float centre[3] = {1, 1.3f, 1};
    for (const float* tri : {first, second}) {
        float point[3], normal[3];
        float depth = contact_sphere_triangle(point, normal, centre, 0.5f, tri);
        EXPECT_NEAR(depth, 0.2f, 1e-6f);
        expect_near3(normal, {0, 1, 0}, 1e-6f, "normal");
        expect_near3(point, {1, 0.8f, 1}, 1e-6f, "point");
    }
}

// Triangles of zero area have only edges and corners.
TEST(ContactGeometry, DegenerateTriangles)
{
    const float segment[9] = {-1, 0, 0, 1, 0, 0, 1, 0, 0};
    const float dot[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float point[3], normal[3];

    const float over_segment[3] = {0.4f, 0.3f, 0};
    float depth = contact_sphere_triangle(point, normal, over_segment, 0.5f, segment);
    EXPECT_NEAR(depth, 0.2f, 1e-6f);
    expect_near3(normal, {0, 1, 0}, 1e-6f, "sphere normal");
    expect_near3(point, {0.4f, -0.2f, 0}, 1e-6f, "sphere point");

    // The sphere's centre on the point: no direction between them, so up.
    const float on_dot[3] = {0, 0, 0};
    depth = contact_sphere_triangle(point, normal, on_dot, 0.5f, dot);
    EXPECT_EQ(depth, 0.5f);
    expect_near3(normal, {0, 1, 0}, 0, "coincident normal");
    expect_near3(point, {0, -0.5f, 0}, 0, "coincident point");

    // A segment along the axle under an upright wheel: its middle is 0.2 below
    // the core circle.
    const float centre[3] = {0, 1.2f, 0}, axle[3] = {1, 0, 0};
    depth = contact_wheel_triangle(point, normal, centre, axle, 1, 0.3f, segment);
    EXPECT_NEAR(depth, 0.1f, 1e-6f);
    // The segment runs along the axle, a double root of the quartic: Newton
    // closes in only linearly, so the edge point is off by about 1e-4.
    expect_near3(normal, {0, 1, 0}, 1e-3f, "wheel normal");
    EXPECT_EQ(contact_wheel_triangle_probe(point, normal, centre, axle, 1, 0.3f, segment), 0);

    depth = contact_wheel_triangle(point, normal, centre, axle, 1, 0.3f, dot);
    EXPECT_NEAR(depth, 0.1f, 1e-6f);
    expect_near3(normal, {0, 1, 0}, 1e-3f, "wheel normal over a point");

    // Every degenerate shape (and a proper triangle with wheels of torus
    // radius 0), in several poses: finite, unit normals.
    const float collinear_slanted[9] = {0, 0, 0, 1, 0.5f, 0.25f, 2, 1, 0.5f};
    const float* shapes[] = {segment, dot, collinear_slanted, kBesideTube};
    const float poses[][6] = {
        {0, 1.2f, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0.1f, 0, 0, 1, 0}, {1, 0.5f, 0.25f, 0, 0, 0},
        {0.5f, 0.25f, 0.125f, 0.3f, -0.2f, 0.9f}, {2, 1, 0.5f, 0, 0, 1},
    };
    for (const float* shape : shapes)
        for (const auto& pose : poses) {
            SCOPED_TRACE(testing::Message() << "pose " << pose[0] << "," << pose[1] << "," << pose[2]);
            for (float R : {1.0f, 0.0f}) {
                depth = contact_wheel_triangle(point, normal, pose, pose + 3, R, 0.3f, shape);
                EXPECT_TRUE(std::isfinite(depth)) << "R " << R;
                EXPECT_TRUE(finite3(point)) << "R " << R;
                EXPECT_NEAR(len(v3(normal)), 1.0f, 1e-6f) << "R " << R;
            }
            depth = contact_sphere_triangle(point, normal, pose, 0.5f, shape);
            EXPECT_TRUE(std::isfinite(depth));
            EXPECT_TRUE(finite3(point));
            EXPECT_NEAR(len(v3(normal)), 1.0f, 1e-6f);
        }
}

// Centres lying on a triangle's edge, in many orientations: rounding decides
// whether the centre counts as outside, and the offset to the edge (sphere) or
// the crossing of the edge with the wheel plane (wheel) can be exactly zero.
TEST(ContactGeometry, CentreOnAnEdgeStaysFinite)
{
    for (int k = 0; k < 400; k++) {
        float yaw = 0.1f * k, pitch = 0.37f * k, s = 0.5f + 0.01f * (k % 50);
        float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
        // Edge 0 runs from V0 to V1 through the centre at its exact middle.
        float half[3] = {s * cy, s * sp * sy, s * cp * sy};
        float c[3] = {0.25f * k - 50, 3.0f, -0.125f * k};
        float tri[9] = {c[0] - half[0], c[1] - half[1], c[2] - half[2],
                        c[0] + half[0], c[1] + half[1], c[2] + half[2],
                        c[0] + sy,      c[1] + cp,      c[2] - sp};
        float axles[][3] = {{half[0], half[1], half[2]}, {1, 0, 0}, {cp, sy, sp}};
        SCOPED_TRACE(k);
        for (const auto& a : axles) {
            float point[3], normal[3];
            float depth = contact_wheel_triangle(point, normal, c, a, 1, 0.3f, tri);
            EXPECT_TRUE(std::isfinite(depth));
            EXPECT_TRUE(finite3(point));
            EXPECT_NEAR(len(v3(normal)), 1.0f, 1e-6f);
        }
        float point[3], normal[3];
        float depth = contact_sphere_triangle(point, normal, c, 0.5f, tri);
        EXPECT_TRUE(std::isfinite(depth));
        EXPECT_TRUE(finite3(point));
        EXPECT_NEAR(len(v3(normal)), 1.0f, 1e-6f);
    }
}

}  // namespace

namespace {

// A tilted wheel whose core circle dips below the ground, with its plane
// crossing (the point of the ground straight "below" the centre within the
// wheel plane) on the edge z = 0 shared by two triangles. Rounding once put
// the crossing outside both, so neither reported the face contact, and the
// edge path gave r - 2^-20 with a normal of either sign.
TEST(ContactGeometry, CrossingOnASharedEdgeKeepsTheFaceContact)
{
    const float south[9] = {2, 0.6f, 0, 2, 1, -2, 0, 0, 0};
    const float north[9] = {2, 0.2f, 2, 2, 0.6f, 0, 0, 0, 0};
    // The plane y = 0.3 x - 0.2 z; a wheel of R 1, r 0.3 sunk 0.5 deep.
    const float ul = std::sqrt(0.09f + 1 + 0.04f), tl = std::sqrt(1 + 0.09f);
    const V3 up = {-0.3f / ul, 1 / ul, 0.2f / ul}, t1 = {1 / tl, 0.3f / tl, 0};
    const float el = 0.8f, h = std::cos(el) + 0.3f - 0.5f;
    const float axle[3] = {std::cos(el) * t1.x + std::sin(el) * up.x, std::cos(el) * t1.y + std::sin(el) * up.y,
                           std::cos(el) * t1.z + std::sin(el) * up.z};
    const float centre[3] = {h * up.x, h * up.y, h * up.z};
    for (const float* tri : {south, north}) {
        float point[3], normal[3];
        float depth = contact_wheel_triangle(point, normal, centre, axle, 1, 0.3f, tri);
        EXPECT_NEAR(depth, 0.5f, 1e-5f);
        expect_near3(normal, up, 1e-5f, "normal");
    }
}

}  // namespace

// The touch-only wheel test skips edges that cannot reach the tube: wherever the full
// test finds a touch it must give the very same bits, and elsewhere no touch.
TEST(WheelTriangleTouch, SameBitsWhereverTheFullTestTouches)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int touches = 0, edge_touches = 0;
    for (int trial = 0; trial < 20000; trial++) {
        float tri[9];
        for (int v = 0; v < 3; v++) {
            tri[3 * v] = 500.0f + 1.5f * u(rng) + (v == 1 ? 1.5f : 0.0f);
            tri[3 * v + 1] = 20.0f + 0.4f * u(rng);
            tri[3 * v + 2] = 700.0f + 1.5f * u(rng) + (v == 2 ? 1.5f : 0.0f);
        }
        // Upward normal, as the ground's triangles have.
        float e1[3] = {tri[3] - tri[0], tri[4] - tri[1], tri[5] - tri[2]};
        float e2[3] = {tri[6] - tri[0], tri[7] - tri[1], tri[8] - tri[2]};
        if (e1[2] * e2[0] - e1[0] * e2[2] < 0.0f)
            for (int k = 0; k < 3; k++)
                std::swap(tri[3 + k], tri[6 + k]);
        const float centre[3] = {500.75f + 2.0f * u(rng), 20.0f + 1.0f + 0.6f * u(rng), 700.75f + 2.0f * u(rng)};
        float axle[3] = {u(rng), 0.3f * u(rng), u(rng)};
        const float R = 0.9f, r = 0.18f;
        float p1[3], n1[3], p2[3], n2[3];
        float full = contact_wheel_triangle(p1, n1, centre, axle, R, r, tri);
        float touch = contact_wheel_triangle_touch(p2, n2, centre, axle, R, r, tri);
        if (full > 0.0f) {
            touches++;
            edge_touches += contact_wheel_triangle_probe(p2, n2, centre, axle, R, r, tri) <= 0.0f;
            float again = contact_wheel_triangle_touch(p2, n2, centre, axle, R, r, tri);
            ASSERT_EQ(std::memcmp(&again, &full, sizeof full), 0) << trial;
            ASSERT_EQ(std::memcmp(p1, p2, sizeof p1), 0) << trial;
            ASSERT_EQ(std::memcmp(n1, n2, sizeof n1), 0) << trial;
        } else {
            ASSERT_LE(touch, 0.0f) << trial;
        }
    }
    EXPECT_GT(touches, 1000);
    EXPECT_GT(edge_touches, 100) << "edge and corner touches must be among the cases";
}
