/*
 * Gathers the contacts of a bike with the ground, with single shapes and with other bikes, and
 * turns the harder ones into crashes, bumps and the stopped flag. The tests take each part's pose
 * from its physics body and report what touched as bits. For two bikes, one supplies its parts as
 * shapes and the other is tested against them one by one. Pairs run in a fixed order because a hit
 * stamps both bikes with the current tick, which changes how their later pairs in that tick are
 * resolved.
 */
#include "riders/collide.h"

#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/rider_crash.h"
#include "riders/shape.h"
#include "riders/steering.h"
#include "terrain/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

static int contact_tick_now;

int contact_current_tick() { return contact_tick_now; }

// Must advance each tick before bikes are paired: contact_bike_bike compares it with each bike's
// last contact, and a stale value would make old hits look current.
void contact_set_current_tick(int tick) { contact_tick_now = tick; }

// A body's pose as the contact generators take it.
struct ContactPose {
    float position[3];
    float rotation[9];
};

static ContactPose contact_body_pose(dBodyID body)
{
    ContactPose pose;
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);  // 3 rows of 4
    for (int row = 0; row < 3; row++) {
        pose.position[row] = (float)p[row];
        for (int column = 0; column < 3; column++)
            pose.rotation[3 * row + column] = (float)r[4 * row + column];
    }
    return pose;
}

static float contact_speed_squared(dBodyID body)
{
    const dReal* v = dBodyGetLinearVel(body);
    float x = (float)v[0], y = (float)v[1], z = (float)v[2];
    return x * x + y * y + z * z;
}

static int contact_part_ground(Shape* shape, dBodyID body)
{
    if (!shape)
        return 0;
    ContactPose pose = contact_body_pose(body);
    return contact_shape_ground(shape, body, pose.position, pose.rotation, terrain);
}

int contact_bike_ground(Bike* bike)
{
    float scale = 1.0f;
    if (bike->options & BIKE_OPT_ARCADE) {
        // Tyres lose grip with lean: 0.625 of it at 45 degrees and beyond.
        float k = 4.0f * std::fabs(bike_lean_angle(bike->bodies[BIKE_FRAME])) / math_pi_f;
        k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
        scale = 1.0f - 0.375f * k;
    }
    // Wheel and frame hits go into r and the other parts into p, because only p sets stopped
    // below. The tests are not short-circuited, so each part gets its contacts even after an
    // earlier hit.
    int r = contact_wheel_ground(terrain, &bike->wheels[0], scale);
    r |= contact_wheel_ground(terrain, &bike->wheels[1], scale);
    r |= contact_part_ground(bike->frame_shape, bike->bodies[BIKE_FRAME]);
    int p = contact_part_ground(bike->steering_shape, bike->bodies[BIKE_STEERING]);
    p |= contact_part_ground(bike->fork_lower_shape, bike->bodies[BIKE_FORK_LOWER]);
    p |= contact_part_ground(bike->swingarm_shape, bike->bodies[BIKE_SWINGARM]);
    int head = contact_part_ground(bike->rider_shape, bike->bodies[BIKE_RIDER]);
    p |= head;
    // A ground hit alone does not start a crash: the rider must also be upside down and above 5
    // ft/s. The timer test keeps a running crash from being restarted.
    if (head && bike->crash_timer == 0) {
        dBodyID rider = bike->bodies[BIKE_RIDER];
        const dReal* rotation = dBodyGetRotation(rider);
        // Upside down: the rider's own y axis points below the horizon.
        if (rotation[4 * 1 + 1] < 0 && contact_speed_squared(rider) > 25.0f)
            rider_crash_start(bike);
    }
    if (p && bike->stopped == 0)
        bike->stopped = 1;
    return r | p;
}

int contact_bike_parts(Bike* bike, Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                       int mode, int detect_only)
{
    // With detect_only set, hits on this bike's front end still reach the mask but are tested in
    // detect mode, while its rear wheel, frame, swingarm and rider keep the caller's mode.
    int front_mode = detect_only ? CONTACT_DETECT : mode;
    int mask = 0;
    if (contact_shape_wheel(shape, body, position, rotation, &bike->wheels[0], front_mode))
        mask |= CONTACT_PART_FRONT_WHEEL;
    if (contact_shape_wheel(shape, body, position, rotation, &bike->wheels[1], mode))
        mask |= CONTACT_PART_REAR_WHEEL;
    struct Part {
        Shape* shape;
        int body;
        int mode;
        int bit;
    };
    const Part parts[] = {
        {bike->frame_shape, BIKE_FRAME, mode, CONTACT_PART_FRAME},
        {bike->steering_shape, BIKE_STEERING, front_mode, CONTACT_PART_STEERING},
        {bike->fork_lower_shape, BIKE_FORK_LOWER, front_mode, CONTACT_PART_FORK_LOWER},
        {bike->swingarm_shape, BIKE_SWINGARM, mode, CONTACT_PART_SWINGARM},
        {bike->rider_shape, BIKE_RIDER, mode, CONTACT_PART_RIDER},
    };
    for (const Part& part : parts) {
        if (!part.shape)
            continue;
        dBodyID part_body = bike->bodies[part.body];
        ContactPose pose = contact_body_pose(part_body);
        if (contact_shape_shape(part.shape, part_body, pose.position, pose.rotation, shape, body, position,
                                rotation, part.mode))
            mask |= part.bit;
    }
    return mask;
}

int contact_bike_shape(Bike* bike, Shape* shape, dBodyID body, const float position[3], const float rotation[9])
{
    int mask = contact_bike_parts(bike, shape, body, position, rotation, CONTACT_JOINT, 0);
    // What counts is the rider's speed relative to the thing he hit, above 20 ft/s, so touching an
    // object that moves along with him is harmless. Without a body the shape is taken as standing
    // still.
    if ((mask & CONTACT_PART_RIDER) && bike->crash_timer == 0) {
        const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_RIDER]);
        float d[3] = {(float)v[0], (float)v[1], (float)v[2]};
        if (body) {
            const dReal* u = dBodyGetLinearVel(body);
            for (int k = 0; k < 3; k++)
                d[k] -= (float)u[k];
        }
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 400.0f)
            rider_crash_start(bike);
    }
    return mask;
}

static void contact_raise_bump(Bike* bike, float value)
{
    if (bike->bump < value)
        bike->bump = value;
}

// Builds a sphere around the frame's position. Each part needs its distance from the centre plus
// its own reach, so a part 2 ft away with a radius of 1 needs 3; the largest need wins.
double contact_bike_bounds(const Bike* bike, double centre[3])
{
    const dReal* c = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    for (int k = 0; k < 3; k++)
        centre[k] = (double)c[k];
    double radius = 0.0;
    auto hold = [&](dBodyID body, double reach) {
        const dReal* p = dBodyGetPosition(body);
        double d = std::sqrt(((double)p[0] - centre[0]) * ((double)p[0] - centre[0]) +
                             ((double)p[1] - centre[1]) * ((double)p[1] - centre[1]) +
                             ((double)p[2] - centre[2]) * ((double)p[2] - centre[2]));
        // Written so that a NaN reach or position makes the radius NaN: never apart.
        double r = d + reach;
        if (!(r <= radius))
            radius = r;
    };
    const struct {
        Shape* shape;
        int body;
    } parts[] = {
        {bike->front_wheel_shape, BIKE_FRONT_WHEEL}, {bike->rear_wheel_shape, BIKE_REAR_WHEEL},
        {bike->frame_shape, BIKE_FRAME},             {bike->steering_shape, BIKE_STEERING},
        {bike->fork_lower_shape, BIKE_FORK_LOWER},   {bike->swingarm_shape, BIKE_SWINGARM},
        {bike->rider_shape, BIKE_RIDER},
    };
    for (const auto& part : parts)
        if (part.shape)
            hold(bike->bodies[part.body], (double)part.shape->radius);
    // The wheels count in both forms, since a pair test uses the shapes of one bike's wheels and
    // the tori of the other's; leaving out either could cull a real hit.
    for (const WheelContact& wheel : bike->wheels)
        hold(wheel.body, (double)wheel.torus_radius + (double)wheel.tube_radius);
    return radius;
}

// Far more than the rounding of the part pretests, which compare float positions.
static const double contact_bounds_margin = 0.01;

// 1 when no part test of the two bikes can pass; NaN anywhere keeps them together.
static bool contact_bikes_apart(const double ca[3], double ra, const double cb[3], double rb)
{
    double d2 = (ca[0] - cb[0]) * (ca[0] - cb[0]) + (ca[1] - cb[1]) * (ca[1] - cb[1]) +
                (ca[2] - cb[2]) * (ca[2] - cb[2]);
    double reach = ra + rb + contact_bounds_margin;
    return d2 > reach * reach;
}

int contact_bike_bike(Bike* a, Bike* b, int detect_only)
{
    if (contact_culling) {
        double ca[3], cb[3];
        double ra = contact_bike_bounds(a, ca), rb = contact_bike_bounds(b, cb);
        if (contact_bikes_apart(ca, ra, cb, rb))
            return 0;
    }
    int tick = contact_current_tick();
    // The first pair to hit in a tick is resolved with joints; a pair in which either bike has
    // already hit another in this tick switches to penalty mode.
    int mode = (a->last_contact_tick == tick || b->last_contact_tick == tick) ? CONTACT_PENALTY : CONTACT_JOINT;
    struct Part {
        Shape* shape;
        int body;
        int detect_only;
        int front_bit;  // A's front-end bit, 0 for the other parts
    };
    // Under detect_only, the front wheel, steering and fork lower of a still use the real mode
    // against all of b, while its other parts only detect b's front end.
    const Part parts[] = {
        {a->front_wheel_shape, BIKE_FRONT_WHEEL, 0, CONTACT_PART_FRONT_WHEEL},
        {a->rear_wheel_shape, BIKE_REAR_WHEEL, detect_only, 0},
        {a->frame_shape, BIKE_FRAME, detect_only, 0},
        {a->steering_shape, BIKE_STEERING, 0, 0},
        {a->fork_lower_shape, BIKE_FORK_LOWER, 0, CONTACT_PART_FORK_LOWER},
        {a->swingarm_shape, BIKE_SWINGARM, detect_only, 0},
        {a->rider_shape, BIKE_RIDER, detect_only, 0},
    };
    // hits gathers the touched parts of b, and front the front-end parts of a that touched
    // anything. The steering has no front bit, so touching with it does not count as a front-end
    // hit.
    int hits = 0, front = 0;
    for (const Part& part : parts) {
        if (!part.shape)
            continue;
        dBodyID body = a->bodies[part.body];
        ContactPose pose = contact_body_pose(body);
        int mask = contact_bike_parts(b, part.shape, body, pose.position, pose.rotation, mode, part.detect_only);
        hits |= mask;
        if (mask)
            front |= part.front_bit;
    }
    if (!hits)
        return 0;

    // Bumps: a head-to-head hit takes the stability torque away from both riders; the
    // rider who runs into another one gets it inverted for a while.
    float speed_a = contact_speed_squared(a->bodies[BIKE_FRAME]);
    float speed_b = contact_speed_squared(b->bodies[BIKE_FRAME]);
    const int front_end = CONTACT_PART_FRONT_WHEEL | CONTACT_PART_FORK_LOWER;
    // True when the same kind of front part, wheel or fork lower, was touched on both bikes.
    // bike_step takes 1 off a bump per tick, so 192 lasts 1.5 seconds at 128 ticks a second.
    if (front & hits) {
        if (speed_a >= 100.0f)
            contact_raise_bump(a, 192.0f);
        if (speed_b >= 100.0f)
            contact_raise_bump(b, 192.0f);
    } else if (front == 0 && (hits & front_end) && a->crash_timer == 0 && speed_a >= 25.0f) {
        // Here b ran into a. Hitting a bike that has crashed or moves below 5 ft/s leaves no bump,
        // nor does a hit with b itself under 10 ft/s.
        if (speed_b >= 100.0f)
            contact_raise_bump(b, 256.0f);
    } else if (front != 0 && b->crash_timer == 0 && speed_b >= 25.0f) {
        if (speed_a >= 100.0f)
            contact_raise_bump(a, 256.0f);
    }
    // Both are stamped whatever mode was used, so even a detect-only hit sends their later pairs
    // in this tick to penalty mode.
    for (Bike* bike : {a, b}) {
        bike->last_contact_tick = tick;
        memset(bike->recent_lines, 0, sizeof bike->recent_lines);
    }
    return hits;
}

void contact_bike_pairs(Bike* const* bikes, int n, int detect_only)
{
    if (!contact_culling) {
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                contact_bike_bike(bikes[i], bikes[j], detect_only);
        return;
    }
    struct Bound {
        double centre[3], radius, lo;
        int index;
    };
    static std::vector<Bound> bounds;
    static std::vector<std::pair<int, int>> pairs;
    static std::vector<int> loose;  // bikes with no finite bounds meet every other one
    bounds.clear();
    pairs.clear();
    loose.clear();
    for (int i = 0; i < n; i++) {
        Bound b;
        b.radius = contact_bike_bounds(bikes[i], b.centre);
        b.lo = b.centre[0] - b.radius;
        b.index = i;
        // A NaN would break the ordering std::sort relies on, so such bikes stay out of the sweep
        // and are paired with everyone further down.
        if (std::isfinite(b.lo) && std::isfinite(b.centre[1]) && std::isfinite(b.centre[2]) &&
            std::isfinite(b.radius))
            bounds.push_back(b);
        else
            loose.push_back(i);
    }
    std::sort(bounds.begin(), bounds.end(), [](const Bound& x, const Bound& y) {
        return x.lo < y.lo || (x.lo == y.lo && x.index < y.index);
    });
    for (size_t i = 0; i < bounds.size(); i++) {
        const Bound& a = bounds[i];
        // Sweeps along x: the bounds are sorted by left edge, so the first one beyond hi ends the
        // search. Centre 10 and radius 4 give hi 14.01, and a left edge of 14.5 rules out that
        // bike and those after it.
        double hi = a.centre[0] + a.radius + contact_bounds_margin;
        for (size_t j = i + 1; j < bounds.size() && bounds[j].lo <= hi; j++) {
            const Bound& b = bounds[j];
            if (!contact_bikes_apart(a.centre, a.radius, b.centre, b.radius))
                pairs.push_back({std::min(a.index, b.index), std::max(a.index, b.index)});
        }
    }
    for (int i : loose)
        for (int j = 0; j < n; j++)
            if (j != i)
                pairs.push_back({std::min(i, j), std::max(i, j)});
    // The pairs that can touch, in the order of the full loop: a pair's mode depends on
    // the pairs before it in the same tick.
    std::sort(pairs.begin(), pairs.end());
    // Two loose bikes produce their pair twice, and handling a hit twice would put the second
    // round in penalty mode.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& p : pairs)
        contact_bike_bike(bikes[p.first], bikes[p.second], detect_only);
}

void contact_leash(dBodyID body_a, const float a[3], dBodyID body_b, const float b[3], float radius)
{
    dVector3 pa, pb;
    dBodyGetRelPointPos(body_a, a[0], a[1], a[2], pa);
    dBodyGetRelPointPos(body_b, b[0], b[1], b[2], pb);
    float p1[3], d[3];
    for (int k = 0; k < 3; k++) {
        p1[k] = (float)pa[k];
        d[k] = (float)pb[k] - p1[k];
    }
    float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (d2 <= radius * radius)
        return;
    float erp, cfm;
    contact_soft(5000.0f, 500.0f, &erp, &cfm);
    dContact contact;
    memset(&contact, 0, sizeof contact);
    contact.surface.mode = dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = 0;
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;
    // The normal is the gap itself, not a unit vector: the pull grows with the gap.
    for (int k = 0; k < 3; k++) {
        // ODE pushes body_a along the normal, so the vector from a to b draws it toward b, and
        // body_b gets the opposite push.
        contact.geom.pos[k] = p1[k];
        contact.geom.normal[k] = d[k];
    }
    // Only the part beyond radius counts: points 3 ft apart on a 2 ft leash give a depth of 1, so
    // the spring's share starts from 0 as the leash tightens.
    contact.geom.depth = std::sqrt(d2) - radius;
    contact_joint(&contact, body_a, body_b, nullptr);
}
