// Collision shapes: spheres placed in the bike's model frame (x right, y up,
// z backward, feet, ground at y = 0 under the unloaded tyres) and stored
// relative to the body each shape rides on, since the contact code carries the
// centres through that body's pose.
//
// Clearances matter more than looks: with the bike on its wheels and the
// suspension fully compressed no sphere of the frame, fork, swingarm or rider
// may reach the ground (those contacts mean "fallen"), and the footpeg and knee
// spheres only touch past about 55 degrees of lean.
#include "tools/databuild/databuild.h"

#include <cmath>

namespace {

struct Sphere {
    double x, y, z, radius;
};

struct Surface {
    double friction, spring, damping;
};

// Torus radii of the wheels: centre to tube centre, tube.
const double kFrontTorus = bike_body_front_torus, kRearTorus = bike_body_rear_torus, kTube = bike_body_tube;

// Bike parts push each other softly; the wheel tube sphere of the contact code
// uses 25000 / 2500, and a pair takes the smaller values.
const Surface kBikeSurface = {0.6, 10000, 1000};
const Surface kRiderSurface = {0.8, 5000, 500};
const Surface kWheelSurface = {1.0, 25000, 2500};
const Surface kGateSurface = {0.4, 40000, 2000};

// A pair of spheres mirrored across x = 0 (x > 0 given).
void mirrored(std::vector<Sphere>* s, double x, double y, double z, double r)
{
    s->push_back({-x, y, z, r});
    s->push_back({x, y, z, r});
}

Bytes shape_text(const std::vector<Sphere>& spheres, const double body[3], const Surface& surface)
{
    std::string t;
    text_int(&t, (long long)spheres.size());
    t += '\n';
    for (const Sphere& s : spheres) {
        text_fixed(&t, s.x - body[0], 4);
        t += ' ';
        text_fixed(&t, s.y - body[1], 4);
        t += ' ';
        text_fixed(&t, s.z - body[2], 4);
        t += ' ';
        text_fixed(&t, s.radius, 4);
        t += ' ';
        text_fixed(&t, surface.friction, 2);
        t += ' ';
        text_fixed(&t, surface.spring, 0);
        t += ' ';
        text_fixed(&t, surface.damping, 0);
        t += '\n';
    }
    return text_bytes(t);
}

std::vector<Sphere> frame_spheres()
{
    std::vector<Sphere> s;
    s.push_back({0, 1.55, 3.45, 0.5});   // engine cases
    s.push_back({0, 1.25, 2.95, 0.3});   // skid plate, front of the engine
    s.push_back({0, 2.65, 2.85, 0.45});  // tank
    s.push_back({0, 2.85, 3.7, 0.4});    // seat, front
    s.push_back({0, 2.95, 4.6, 0.38});   // seat, rear
    s.push_back({0, 3.0, 5.6, 0.35});    // rear fender
    mirrored(&s, 0.45, 2.35, 2.55, 0.33); // radiator shrouds
    mirrored(&s, 0.35, 2.5, 4.9, 0.3);    // side panels, silencer
    // Footpegs at the catalogue's peg points.
    mirrored(&s, bike_body_peg[0], kFrame[1] + bike_body_peg[1], kFrame[2] + bike_body_peg[2], 0.15);
    return s;
}

std::vector<Sphere> fork_upper_spheres()
{
    std::vector<Sphere> s;
    s.push_back({0, 3.15, 2.25, 0.3});  // steering head, triple clamps
    s.push_back({0, 3.9, 2.75, 0.25});  // bar clamp
    mirrored(&s, 0.55, 3.98, 2.85, 0.2); // handlebar
    mirrored(&s, 1.0, 4.04, 2.91, 0.18); // grips (catalogue grip x 1.097)
    s.push_back({0, 3.2, 1.95, 0.35});  // number plate
    s.push_back({0, 2.55, 1.2, 0.3});   // front fender
    mirrored(&s, 0.42, 2.5, 2.0, 0.17); // upper fork tubes
    return s;
}

std::vector<Sphere> fork_lower_spheres()
{
    std::vector<Sphere> s;
    // Along the legs from the axle up to the slider, legs at half the 0.8333 spacing.
    mirrored(&s, 0.42, 1.2, 1.19, 0.16);
    mirrored(&s, 0.42, 1.6, 1.47, 0.16);
    return s;
}

std::vector<Sphere> swingarm_spheres()
{
    std::vector<Sphere> s;
    // Along both arms from the pivot to the rear axle, at 20, 50 and 80 %.
    const auto& pivot = bike_body_pivot;
    for (int i = 0; i < 3; i++) {
        double t = 0.2 + 0.3 * i;
        mirrored(&s, 0.42, pivot[1] + (kRearAxle[1] - pivot[1]) * t, pivot[2] + (kRearAxle[2] - pivot[2]) * t, 0.15);
    }
    s.push_back({0, 1.35, 4.5, 0.18}); // shock linkage
    return s;
}

std::vector<Sphere> rider_spheres()
{
    std::vector<Sphere> s;
    auto at = [&](double x, double y, double z, double r) {
        s.push_back({kRider[0] + x, kRider[1] + y, kRider[2] + z, r});
    };
    auto pair = [&](double x, double y, double z, double r) {
        at(-x, y, z, r);
        at(x, y, z, r);
    };
    at(0, 1.3, -1.05, 0.45);    // helmet, ahead of and above the neck point
    at(0, 0.5, -0.6, 0.5);      // chest
    at(0, 0, 0, 0.5);           // belly
    at(0, -0.55, 0.62, 0.45);   // seat
    pair(0.556, 0.58, -0.655, 0.25); // shoulders
    pair(0.85, 0.1, -0.92, 0.2);     // elbows, between shoulders and grips
    pair(0.55, -1.55, -0.35, 0.28);  // knees
    pair(0.62, -2.3, -0.2, 0.22);    // shins
    return s;
}

// A ring of tube spheres around the axle in the wheel plane plus a hub sphere
// filling the middle, so another bike's parts cannot slip between the spokes.
std::vector<Sphere> wheel_spheres(const double axle[3], double torus)
{
    std::vector<Sphere> s;
    const double h = std::sqrt(3.0) * 0.5; // sin 60
    const double c[12] = {1, h, 0.5, 0, -0.5, -h, -1, -h, -0.5, 0, 0.5, h};
    for (int k = 0; k < 12; k++) {
        double cy = c[k], sz = c[(k + 9) % 12]; // cos and sin of k * 30 degrees
        s.push_back({axle[0], axle[1] + torus * cy, axle[2] + torus * sz, kTube});
    }
    s.push_back({axle[0], axle[1], axle[2], torus - kTube});
    return s;
}

// The start gate in its fallen (flat) pose: a plate 2.5 ft wide lying from the
// hinge at the statue's origin toward +z, where the riders wait; the race tick
// raises it about x by up to 3 pi / 16. Row 0 of the grid stands 3.625 ft from
// the hinge, its front tyre about 3.57 ft away, so the plate stops short of it.
std::vector<Sphere> startgate_spheres()
{
    std::vector<Sphere> s;
    for (int iz = 0; iz < 7; iz++)
        for (int ix = 0; ix < 6; ix++)
            s.push_back({-1.25 + 0.5 * ix, 0.05, 0.3 + 0.5 * iz, 0.25});
    return s;
}

// Trackside statues: hard, a little grippy, with the spheres inside the drawn boxes.
const Surface kStatueSurface = {0.5, 30000, 2000};

std::vector<Sphere> haybale_spheres()
{
    std::vector<Sphere> s;
    for (int k = 0; k < 3; k++)
        s.push_back({-1.2 + 1.2 * k, 1.0, 0, 1.0});
    return s;
}

std::vector<Sphere> tyres_spheres()
{
    std::vector<Sphere> s;
    for (int k = 0; k < 3; k++)
        s.push_back({0, 0.5 + 0.8 * k, 0, 1.1});
    return s;
}

std::vector<Sphere> banner_spheres()
{
    std::vector<Sphere> s;
    for (int k = 0; k < 4; k++)
        mirrored(&s, 6.0, 0.5 + 2.0 * k, 0, 0.3);
    return s;
}

std::vector<Sphere> tree_spheres()
{
    std::vector<Sphere> s;
    for (int k = 0; k < 3; k++)
        s.push_back({0, 0.6 + 1.2 * k, 0, 0.6});
    return s;
}

std::vector<Sphere> rock_spheres()
{
    std::vector<Sphere> s;
    mirrored(&s, 0.7, 0.9, 0, 1.0);
    s.push_back({0.5, 1.8, 0.2, 0.8});
    return s;
}

} // namespace

void shapes_build(std::vector<Member>* members)
{
    const double origin[3] = {0, 0, 0};
    members_add(members, "front_wheel.shp", shape_text(wheel_spheres(kFrontAxle, kFrontTorus), kFrontAxle, kWheelSurface), false);
    members_add(members, "generic_fork_lower.shp", shape_text(fork_lower_spheres(), kForkLower, kBikeSurface), false);
    members_add(members, "generic_fork_upper.shp", shape_text(fork_upper_spheres(), kSteering, kBikeSurface), false);
    members_add(members, "generic_frame.shp", shape_text(frame_spheres(), kFrame, kBikeSurface), false);
    members_add(members, "generic_rider.shp", shape_text(rider_spheres(), kRider, kRiderSurface), false);
    members_add(members, "generic_swingarm.shp", shape_text(swingarm_spheres(), kSwingarm, kBikeSurface), false);
    members_add(members, "rear_wheel.shp", shape_text(wheel_spheres(kRearAxle, kRearTorus), kRearAxle, kWheelSurface), false);
    members_add(members, "startgate.shp", shape_text(startgate_spheres(), origin, kGateSurface), false);
    members_add(members, "haybale.shp", shape_text(haybale_spheres(), origin, kStatueSurface), false);
    members_add(members, "tyres.shp", shape_text(tyres_spheres(), origin, kStatueSurface), false);
    members_add(members, "banner.shp", shape_text(banner_spheres(), origin, kStatueSurface), false);
    members_add(members, "tree.shp", shape_text(tree_spheres(), origin, kStatueSurface), false);
    members_add(members, "rock.shp", shape_text(rock_spheres(), origin, kStatueSurface), false);
}
