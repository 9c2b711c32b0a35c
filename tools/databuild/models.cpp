// Models: simple .vx meshes of boxes and cylinders for every bike part the catalogue
// names, the wheels, the rider and the start gate, so the default run draws something.
//
// Each part is given in the bike's model frame (x right, y up, z backward, feet) and
// stored relative to the body it rides on, as the collision shapes are. Every catalogue
// base name gets the same generic parts. Cylinders use a fixed 12-step table of cosines
// (multiples of 30 degrees, from sqrt only), so the bytes never depend on libm.
#include "tools/databuild/databuild.h"

#include <cmath>

namespace {

struct Vertex {
    double p[3], n[3], uv[2];
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<int> triangles;
};

// One material part of a file.
struct Part {
    double shininess, alpha, specular;
    Mesh mesh;
};

// cos(k * 30 degrees), k = 0..11; sin is the entry three steps back.
double cos30(int k)
{
    const double h = std::sqrt(3.0) * 0.5;
    const double c[12] = {1, h, 0.5, 0, -0.5, -h, -1, -h, -0.5, 0, 0.5, h};
    return c[((k % 12) + 12) % 12];
}
double sin30(int k) { return cos30(k - 3); }

void quad(Mesh* m, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d)
{
    int base = (int)m->vertices.size();
    m->vertices.push_back(a);
    m->vertices.push_back(b);
    m->vertices.push_back(c);
    m->vertices.push_back(d);
    int t[6] = {0, 1, 2, 0, 2, 3};
    for (int i : t)
        m->triangles.push_back(base + i);
}

// An axis-aligned box of centre c and half sizes h (model frame), less the body position.
void box(Mesh* m, const double c[3], const double h[3], const double body[3])
{
    // Each face: its normal axis and sign, and two in-plane axes making a counter-clockwise
    // order seen from outside (u x v = normal).
    for (int axis = 0; axis < 3; axis++)
        for (int sign = -1; sign <= 1; sign += 2) {
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            if (sign < 0) {
                int t = u;
                u = v;
                v = t;
            }
            Vertex q[4];
            const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; k++) {
                double* p = q[k].p;
                p[axis] = c[axis] + sign * h[axis] - body[axis];
                p[u] = c[u] + corner[k][0] * h[u] - body[u];
                p[v] = c[v] + corner[k][1] * h[v] - body[v];
                q[k].n[0] = q[k].n[1] = q[k].n[2] = 0;
                q[k].n[axis] = sign;
                q[k].uv[0] = (corner[k][0] + 1) * 0.5;
                q[k].uv[1] = (corner[k][1] + 1) * 0.5;
            }
            quad(m, q[0], q[1], q[2], q[3]);
        }
}

void box_at(Mesh* m, double x, double y, double z, double hx, double hy, double hz, const double body[3])
{
    const double c[3] = {x, y, z}, h[3] = {hx, hy, hz};
    box(m, c, h, body);
}

// A cylinder along x of the given radius and half width around centre c, with caps; steps
// of 30 degrees (or 60 with coarse).
void cylinder_x(Mesh* m, const double c[3], double radius, double half_width, const double body[3], bool coarse)
{
    int step = coarse ? 2 : 1;
    double cx = c[0] - body[0], cy = c[1] - body[1], cz = c[2] - body[2];
    for (int k = 0; k < 12; k += step) {
        double y0 = cos30(k), z0 = sin30(k), y1 = cos30(k + step), z1 = sin30(k + step);
        // Along the circle, then along +x: (tangent x x) points out of the side.
        Vertex a = {{cx - half_width, cy + radius * y0, cz + radius * z0}, {0, y0, z0}, {k / 12.0, 0}};
        Vertex b = {{cx - half_width, cy + radius * y1, cz + radius * z1}, {0, y1, z1}, {(k + step) / 12.0, 0}};
        Vertex d = {{cx + half_width, cy + radius * y1, cz + radius * z1}, {0, y1, z1}, {(k + step) / 12.0, 1}};
        Vertex e = {{cx + half_width, cy + radius * y0, cz + radius * z0}, {0, y0, z0}, {k / 12.0, 1}};
        quad(m, a, b, d, e);
    }
    for (int side = -1; side <= 1; side += 2) {
        int centre = (int)m->vertices.size();
        double x = cx + side * half_width;
        m->vertices.push_back({{x, cy, cz}, {(double)side, 0, 0}, {0.5, 0.5}});
        for (int k = 0; k < 12; k += step)
            m->vertices.push_back(
                {{x, cy + radius * cos30(k), cz + radius * sin30(k)}, {(double)side, 0, 0},
                 {0.5 + 0.5 * cos30(k), 0.5 + 0.5 * sin30(k)}});
        int ring = 12 / step;
        for (int k = 0; k < ring; k++) {
            int a = centre + 1 + k, b = centre + 1 + (k + 1) % ring;
            m->triangles.push_back(centre);
            m->triangles.push_back(side > 0 ? a : b);
            m->triangles.push_back(side > 0 ? b : a);
        }
    }
}

void number(std::string* t, double v)
{
    text_fixed(t, v, 4);
}

Bytes vx_text(const std::vector<Part>& parts)
{
    std::string t = "VX1\n";
    for (const Part& part : parts) {
        number(&t, part.shininess);
        t += ' ';
        number(&t, part.alpha);
        for (int i = 0; i < 3; i++) {
            t += ' ';
            number(&t, part.specular);
        }
        t += ' ';
        text_int(&t, (long long)part.mesh.vertices.size());
        t += ' ';
        text_int(&t, (long long)(part.mesh.triangles.size() / 3));
        t += '\n';
        for (const Vertex& v : part.mesh.vertices) {
            const double values[8] = {v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], v.uv[0], v.uv[1]};
            for (int i = 0; i < 8; i++) {
                if (i)
                    t += ' ';
                number(&t, values[i]);
            }
            t += '\n';
        }
        for (size_t i = 0; i < part.mesh.triangles.size(); i += 3) {
            for (int k = 0; k < 3; k++) {
                if (k)
                    t += ' ';
                text_int(&t, part.mesh.triangles[i + k]);
            }
            t += '\n';
        }
    }
    return text_bytes(t);
}

Bytes one_part(const Mesh& m, double shininess, double specular)
{
    return vx_text({{shininess, 1, specular, m}});
}

Mesh frame_mesh()
{
    Mesh m;
    box_at(&m, 0, 1.55, 3.45, 0.35, 0.4, 0.45, kFrame);   // engine
    box_at(&m, 0, 2.65, 2.85, 0.4, 0.25, 0.5, kFrame);    // tank
    box_at(&m, 0, 2.9, 4.2, 0.3, 0.08, 0.9, kFrame);      // seat
    box_at(&m, 0, 3.0, 5.6, 0.25, 0.04, 0.5, kFrame);     // rear fender
    return m;
}

Mesh fork_upper_mesh()
{
    Mesh m;
    box_at(&m, 0, 3.15, 2.25, 0.5, 0.08, 0.15, kSteering); // triple clamps
    const double bar[3] = {0, 3.98, 2.85};
    cylinder_x(&m, bar, 0.06, 1.1, kSteering, true);        // handlebar
    box_at(&m, -0.42, 2.5, 2.0, 0.07, 0.6, 0.07, kSteering); // fork tubes
    box_at(&m, 0.42, 2.5, 2.0, 0.07, 0.6, 0.07, kSteering);
    box_at(&m, 0, 2.55, 1.2, 0.2, 0.03, 0.45, kSteering);   // front fender
    return m;
}

Mesh fork_lower_mesh()
{
    Mesh m;
    box_at(&m, -0.42, 1.4, 1.33, 0.08, 0.35, 0.08, kForkLower);
    box_at(&m, 0.42, 1.4, 1.33, 0.08, 0.35, 0.08, kForkLower);
    return m;
}

Mesh swingarm_mesh()
{
    Mesh m;
    box_at(&m, -0.42, 1.31, 5.085, 0.06, 0.08, 0.95, kSwingarm);
    box_at(&m, 0.42, 1.31, 5.085, 0.06, 0.08, 0.95, kSwingarm);
    return m;
}

Mesh side_plates_mesh()
{
    Mesh m;
    box_at(&m, -0.4, 2.7, 4.9, 0.02, 0.25, 0.35, kFrame);
    box_at(&m, 0.4, 2.7, 4.9, 0.02, 0.25, 0.35, kFrame);
    return m;
}

Mesh front_plate_mesh()
{
    Mesh m;
    box_at(&m, 0, 3.2, 1.95, 0.35, 0.3, 0.02, kSteering);
    return m;
}

Mesh wheel_mesh(const double axle[3], double radius)
{
    Mesh m;
    cylinder_x(&m, axle, radius, 0.3, axle, false);
    return m;
}

// Rider parts relative to the rider body.
Mesh rider_mesh(double x, double y, double z, double hx, double hy, double hz)
{
    Mesh m;
    box_at(&m, kRider[0] + x, kRider[1] + y, kRider[2] + z, hx, hy, hz, kRider);
    return m;
}

Mesh rider_body_mesh(bool first_person)
{
    Mesh m;
    if (!first_person)
        box_at(&m, kRider[0], kRider[1] + 0.1, kRider[2] - 0.3, 0.45, 0.7, 0.3, kRider); // torso
    for (int side = -1; side <= 1; side += 2) {
        box_at(&m, kRider[0] + side * 0.3, kRider[1] - 0.8, kRider[2] + 0.1, 0.15, 0.5, 0.45, kRider); // thigh
        box_at(&m, kRider[0] + side * 0.6, kRider[1] - 1.9, kRider[2] - 0.25, 0.12, 0.6, 0.12, kRider); // shin
        box_at(&m, kRider[0] + side * 0.8, kRider[1] + 0.3, kRider[2] - 0.8, 0.1, 0.1, 0.45, kRider); // arm
    }
    return m;
}

// The start gate lying flat: a plate 2.5 ft wide from the hinge at the origin toward +z.
Bytes startgate_model(bool coarse)
{
    const double origin[3] = {0, 0, 0};
    Mesh plate;
    box_at(&plate, 0, 0.05, 1.75, 1.25, 0.05, 1.7, origin);
    if (coarse)
        return vx_text({{32, 1, 0.6, plate}});
    Mesh hinge;
    const double axis[3] = {0, 0.05, 0};
    cylinder_x(&hinge, axis, 0.08, 1.3, origin, false);
    return vx_text({{32, 1, 0.6, plate}, {64, 1, 0.9, hinge}});
}

// A cylinder along y: the x-axis cylinder with x and y exchanged, faces turned back.
void cylinder_y(Mesh* m, double x, double y, double z, double radius, double half_height, bool coarse)
{
    const double origin[3] = {0, 0, 0};
    const double c[3] = {y, x, z};
    Mesh t;
    cylinder_x(&t, c, radius, half_height, origin, coarse);
    int base = (int)m->vertices.size();
    for (Vertex v : t.vertices) {
        double px = v.p[0], nx = v.n[0];
        v.p[0] = v.p[1];
        v.p[1] = px;
        v.n[0] = v.n[1];
        v.n[1] = nx;
        m->vertices.push_back(v);
    }
    for (size_t i = 0; i < t.triangles.size(); i += 3) {
        m->triangles.push_back(base + t.triangles[i]);
        m->triangles.push_back(base + t.triangles[i + 2]);
        m->triangles.push_back(base + t.triangles[i + 1]);
    }
}

// Trackside statues, standing on their origin (y = 0 is the ground), the side facing the
// course toward +z. Sizes in feet.
Mesh haybale_mesh()
{
    const double o[3] = {0, 0, 0};
    Mesh m;
    box_at(&m, 0, 1.0, 0, 2.0, 1.0, 1.1, o);
    return m;
}

Mesh tyres_mesh(bool coarse)
{
    Mesh m;
    for (int k = 0; k < 3; k++)
        cylinder_y(&m, 0, 0.4 + 0.8 * k, 0, 1.2, 0.38, coarse);
    return m;
}

Mesh banner_poles_mesh()
{
    const double o[3] = {0, 0, 0};
    Mesh m;
    box_at(&m, -6.0, 4.0, 0, 0.15, 4.0, 0.15, o);
    box_at(&m, 6.0, 4.0, 0, 0.15, 4.0, 0.15, o);
    return m;
}

Mesh banner_cloth_mesh()
{
    const double o[3] = {0, 0, 0};
    Mesh m;
    box_at(&m, 0, 6.4, 0, 5.85, 1.4, 0.05, o);
    return m;
}

Mesh tree_mesh(bool coarse)
{
    const double o[3] = {0, 0, 0};
    Mesh m;
    box_at(&m, 0, 4.0, 0, 0.5, 4.0, 0.5, o);
    box_at(&m, 0, 10.0, 0, 3.5, 3.0, 3.5, o);
    if (!coarse)
        box_at(&m, 0, 14.0, 0, 2.2, 1.6, 2.2, o);
    return m;
}

Mesh rock_mesh()
{
    const double o[3] = {0, 0, 0};
    Mesh m;
    box_at(&m, 0, 0.9, 0, 1.6, 1.1, 1.3, o);
    box_at(&m, 0.5, 1.9, 0.2, 0.9, 0.5, 0.8, o);
    return m;
}

} // namespace

const char* const models_bike_bases[] = {
    "125sx", "250sx", "450sxf", "cr125", "cr250", "crf250", "crf450", "kx125", "kx250", "kx250f", "kx450f",
    "rm125", "rm250", "rmz250", "rmz450", "rs50cr", "rs50kx", "rs50rm", "rs50yz", "yz125", "yz250", "yz250f",
    "yz450f",
};
const int models_bike_base_count = (int)(sizeof models_bike_bases / sizeof models_bike_bases[0]);

void models_build(std::vector<Member>* members)
{
    struct Generic {
        const char* suffix;
        Bytes data;
    } generic[] = {
        {"_frame.vx", one_part(frame_mesh(), 16, 0.3)},
        {"_fork_upper.vx", one_part(fork_upper_mesh(), 32, 0.5)},
        {"_fork_lower.vx", one_part(fork_lower_mesh(), 32, 0.5)},
        {"_swingarm.vx", one_part(swingarm_mesh(), 32, 0.5)},
        {"_side_plates.vx", one_part(side_plates_mesh(), 16, 0.2)},
        {"_front_plate.vx", one_part(front_plate_mesh(), 16, 0.2)},
    };
    for (int i = 0; i < models_bike_base_count; i++)
        for (const Generic& g : generic)
            members_add(members, std::string(models_bike_bases[i]) + g.suffix, g.data, true);
    members_add(members, "front_wheel.vx", one_part(wheel_mesh(kFrontAxle, 1.1667), 8, 0.1), true);
    members_add(members, "rear_wheel.vx", one_part(wheel_mesh(kRearAxle, 1.0833), 8, 0.1), true);
    members_add(members, "rider_body.vx", one_part(rider_body_mesh(false), 8, 0.1), true);
    members_add(members, "rider_body_fp.vx", one_part(rider_body_mesh(true), 8, 0.1), true);
    members_add(members, "rider_head.vx", one_part(rider_mesh(0, 1.3, -1.05, 0.4, 0.4, 0.45), 64, 0.8), true);
    members_add(members, "rider_plate.vx", one_part(rider_mesh(0, 0.4, 0.05, 0.3, 0.25, 0.02), 16, 0.2), true);
    members_add(members, "startgate.vx", startgate_model(false), true);
    // Past 64 ft the gate is one box.
    members_add(members, "startgate_lod6.vx", startgate_model(true), true);
    members_add(members, "haybale.vx", one_part(haybale_mesh(), 4, 0.05), true);
    members_add(members, "tyres.vx", one_part(tyres_mesh(false), 16, 0.2), true);
    members_add(members, "tyres_lod6.vx", one_part(tyres_mesh(true), 16, 0.2), true);
    // The frame's poles shine; the cloth is matt.
    members_add(members, "banner.vx", vx_text({{4, 1, 0.05, banner_cloth_mesh()}, {48, 1, 0.7, banner_poles_mesh()}}),
                true);
    members_add(members, "tree.vx", one_part(tree_mesh(false), 2, 0.02), true);
    members_add(members, "tree_lod6.vx", one_part(tree_mesh(true), 2, 0.02), true);
    members_add(members, "rock.vx", one_part(rock_mesh(), 8, 0.1), true);
}
