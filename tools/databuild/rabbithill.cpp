// "rabbithill", the start-up track: a closed motocross course of about 3800 ft
// on a 1536 ft square field (level 9, samples 1.5 ft apart).
//
// The ground is rolling value noise with one big hill that the course climbs
// and drops off, inside a rim of higher ground that hides the field's edge.
// The course centre line is a closed centripetal Catmull-Rom spline through
// fixed control points, resampled every foot. Along it the track carries its
// own height profile: the ground under the centre line smoothed over 80 ft,
// plus the jumps, whoops and rollers (functions of the distance along the
// course, level across the track), plus banking that raises the outside of the
// turns. Across the track the surface is level out to the half-width and then
// blends into the hills over a 24 ft shoulder. The start straight is flat and
// widened for 16 gates; the finish line lies behind the grid, so a lap is the
// whole loop and the first lap nearly so.
#include "tools/databuild/track.h"
#include "engine/mathlib.h"

#include <cmath>

namespace {

const int kLevel = 9;
const double kSpacing = 1.5;
const double kHalfWidth = 13.0;    // normal track half-width
const double kPadHalfWidth = 36.0; // start straight
const double kShoulder = 24.0;
const int kGates = 16;
const double kGateSpacing = 3.5;

// Travel order; the gates stand at point 1 with the straight running along +x.
const double kControl[][2] = {
    {380, 1050}, {600, 1050}, {820, 1050}, {950, 1000}, {990, 880},  {920, 780},  {780, 760},
    {640, 800},  {520, 800},  {430, 720},  {450, 600},  {580, 560},  {760, 580},  {900, 560},
    {1060, 600}, {1180, 520}, {1160, 380}, {1040, 320}, {860, 360},  {700, 330},  {540, 360},
    {400, 420},  {300, 560},  {270, 760},  {290, 950},
};
const int kControlCount = (int)(sizeof kControl / sizeof kControl[0]);
const int kGateControl = 1;

double smooth01(double t)
{
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return t * t * (3 - 2 * t);
}

double fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// ---- Natural ground ---------------------------------------------------------

struct Octave {
    double wavelength, amplitude, offset_x, offset_z;
    uint32_t seed;
};

struct Ground {
    Octave octaves[4];
};

uint32_t lattice_hash(int32_t x, int32_t z, uint32_t seed)
{
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)z * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

double lattice_value(int32_t x, int32_t z, uint32_t seed)
{
    return (double)(lattice_hash(x, z, seed) & 0xffffffu) / 8388608.0 - 1.0;
}

double value_noise(double x, double z, uint32_t seed)
{
    double fx = std::floor(x), fz = std::floor(z);
    int32_t ix = (int32_t)fx, iz = (int32_t)fz;
    double u = fade(x - fx), v = fade(z - fz);
    double a = lattice_value(ix, iz, seed), b = lattice_value(ix + 1, iz, seed);
    double c = lattice_value(ix, iz + 1, seed), d = lattice_value(ix + 1, iz + 1, seed);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

void ground_init(Ground* g)
{
    Prng p;
    prng_seed(&p, 0x52616262697448ull);
    const double wavelengths[4] = {420, 170, 70, 28};
    const double amplitudes[4] = {14, 6, 2, 0.5};
    for (int i = 0; i < 4; i++) {
        Octave* o = &g->octaves[i];
        o->wavelength = wavelengths[i];
        o->amplitude = amplitudes[i];
        o->offset_x = prng_unit(&p) * 64;
        o->offset_z = prng_unit(&p) * 64;
        o->seed = (uint32_t)(prng_next(&p) >> 32);
    }
}

// A round hill: height * (1 - (r / radius)^2)^2, flat-topped and smooth at its foot.
double hill(double x, double z, double cx, double cz, double radius, double height)
{
    double r2 = ((x - cx) * (x - cx) + (z - cz) * (z - cz)) / (radius * radius);
    return r2 < 1 ? height * (1 - r2) * (1 - r2) : 0;
}

double ground_height(const Ground* g, double x, double z, double extent)
{
    double h = 0;
    for (const Octave& o : g->octaves)
        h += o.amplitude * value_noise(x / o.wavelength + o.offset_x, z / o.wavelength + o.offset_z, o.seed);
    h += hill(x, z, 1120, 450, 260, 42); // the hill the course climbs
    h += hill(x, z, 320, 300, 200, 16);
    // Each side's rim on its own, summed: a minimum of the edge distances would crease the corners.
    const double rim = 220;
    h += 60 * (smooth01((rim - x) / rim) + smooth01((rim - z) / rim) + smooth01((rim - (extent - x)) / rim) +
               smooth01((rim - (extent - z)) / rim));
    return h;
}

// ---- Course centre line -----------------------------------------------------

struct CoursePoint {
    double x, z;
    double tx, tz;     // unit tangent
    double half_width;
    double height;     // track surface on the centre line, before banking
    double bank;       // cross slope; the outside of the turn rises by bank * half-width
};

struct Course {
    std::vector<CoursePoint> points; // one per step, closed loop
    double step;                     // arclength between points
    double length;
    double control_s[kControlCount + 1];
};

void catmull_rom(const double* p0, const double* p1, const double* p2, const double* p3, double t, double out[2])
{
    // Centripetal knots (square root of the chord) keep the curve from looping
    // or overshooting between unevenly spaced points.
    auto knot = [](const double* a, const double* b) {
        double d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
        return std::sqrt(d);
    };
    double t0 = 0, t1 = t0 + knot(p0, p1), t2 = t1 + knot(p1, p2), t3 = t2 + knot(p2, p3);
    double tt = t1 + (t2 - t1) * t;
    for (int k = 0; k < 2; k++) {
        double a1 = ((t1 - tt) * p0[k] + (tt - t0) * p1[k]) / (t1 - t0);
        double a2 = ((t2 - tt) * p1[k] + (tt - t1) * p2[k]) / (t2 - t1);
        double a3 = ((t3 - tt) * p2[k] + (tt - t2) * p3[k]) / (t3 - t2);
        double b1 = ((t2 - tt) * a1 + (tt - t0) * a2) / (t2 - t0);
        double b2 = ((t3 - tt) * a2 + (tt - t1) * a3) / (t3 - t1);
        out[k] = ((t2 - tt) * b1 + (tt - t1) * b2) / (t2 - t1);
    }
}

// Signed distance from b to a along the loop, in (-length/2, length/2].
double loop_delta(const Course* c, double a, double b)
{
    double d = std::fmod(a - b, c->length);
    if (d > c->length / 2)
        d -= c->length;
    if (d <= -c->length / 2)
        d += c->length;
    return d;
}

// Circular moving average over +-radius points.
void smooth_loop(std::vector<double>* v, int radius)
{
    int n = (int)v->size();
    std::vector<double> out((size_t)n);
    double sum = 0;
    for (int k = -radius; k <= radius; k++)
        sum += (*v)[(size_t)((k + n) % n)];
    for (int i = 0; i < n; i++) {
        out[(size_t)i] = sum / (2 * radius + 1);
        sum += (*v)[(size_t)((i + radius + 1) % n)] - (*v)[(size_t)((i - radius + n) % n)];
    }
    *v = out;
}

// ---- Course features (height profiles along the course) ---------------------

enum FeatureKind { TABLETOP, DOUBLE, WHOOPS };

struct Feature {
    FeatureKind kind;
    int control;    // starts between this control point and the next ...
    double at;      // ... at this fraction of the way
    double height;
    double a, b, c; // tabletop: face, table, landing; double: face, gap, landing; whoops: count, wavelength
};

const Feature kFeatures[] = {
    {TABLETOP, 6, 0.15, 5.0, 16, 24, 20},
    {WHOOPS, 7, 0.10, 1.8, 8, 12, 0},
    {DOUBLE, 10, 0.12, 4.5, 18, 30, 24},
    {WHOOPS, 11, 0.20, 3.0, 4, 26, 0}, // rollers
    {TABLETOP, 12, 0.20, 6.0, 18, 30, 24},
    {TABLETOP, 14, 0.10, 5.0, 14, 40, 50}, // step-up onto the hill
    {TABLETOP, 17, 0.30, 4.0, 16, 20, 30},
    {WHOOPS, 19, 0.15, 1.6, 10, 11, 0},
    {DOUBLE, 22, 0.20, 5.5, 20, 40, 30},
    {WHOOPS, 23, 0.25, 3.5, 3, 30, 0}, // rollers
};

// 16 t^2 (1 - t)^2: a bump of height 1 over [0, 1], flat at both ends.
double bump(double t)
{
    return 16 * t * t * (1 - t) * (1 - t);
}

double feature_profile(const Feature& f, double u)
{
    if (u <= 0)
        return 0;
    const double back = 10; // the unridden back sides of a double
    switch (f.kind) {
    case TABLETOP:
        if (u < f.a)
            return f.height * smooth01(u / f.a);
        if (u < f.a + f.b)
            return f.height;
        return f.height * (1 - smooth01((u - f.a - f.b) / f.c));
    case DOUBLE:
        if (u < f.a)
            return f.height * smooth01(u / f.a);
        if (u < f.a + back)
            return f.height * (1 - smooth01((u - f.a) / back));
        u -= f.a + back + f.b;
        if (u <= 0)
            return 0;
        if (u < back)
            return f.height * smooth01(u / back);
        return f.height * (1 - smooth01((u - back) / f.c));
    case WHOOPS: {
        double t = u / f.b;
        if (t >= f.a)
            return 0;
        return f.height * bump(t - std::floor(t));
    }
    }
    return 0;
}

void course_build(Course* c, const Ground* g, double extent)
{
    // Dense samples of the spline, then resampled at equal arclength.
    const int per_segment = 256;
    std::vector<double> dx, dz, ds;
    for (int i = 0; i < kControlCount; i++) {
        const double* p0 = kControl[(i + kControlCount - 1) % kControlCount];
        const double* p1 = kControl[i];
        const double* p2 = kControl[(i + 1) % kControlCount];
        const double* p3 = kControl[(i + 2) % kControlCount];
        for (int k = 0; k < per_segment; k++) {
            double q[2];
            catmull_rom(p0, p1, p2, p3, (double)k / per_segment, q);
            dx.push_back(q[0]);
            dz.push_back(q[1]);
        }
    }
    size_t dense = dx.size();
    ds.assign(dense + 1, 0.0);
    for (size_t i = 0; i < dense; i++) {
        size_t j = (i + 1) % dense;
        ds[i + 1] = ds[i] + std::sqrt((dx[j] - dx[i]) * (dx[j] - dx[i]) + (dz[j] - dz[i]) * (dz[j] - dz[i]));
    }
    c->length = ds[dense];
    for (int i = 0; i <= kControlCount; i++)
        c->control_s[i] = ds[(size_t)i * per_segment];

    int n = (int)std::floor(c->length + 0.5);
    c->step = c->length / n;
    c->points.assign((size_t)n, CoursePoint());
    size_t j = 0;
    for (int i = 0; i < n; i++) {
        double s = i * c->step;
        while (ds[j + 1] < s)
            j++;
        double t = (s - ds[j]) / (ds[j + 1] - ds[j]);
        size_t k = (j + 1) % dense;
        c->points[(size_t)i].x = dx[j] + (dx[k] - dx[j]) * t;
        c->points[(size_t)i].z = dz[j] + (dz[k] - dz[j]) * t;
    }

    std::vector<double> base((size_t)n), curvature((size_t)n);
    for (int i = 0; i < n; i++) {
        CoursePoint* p = &c->points[(size_t)i];
        const CoursePoint& a = c->points[(size_t)((i + n - 1) % n)];
        const CoursePoint& b = c->points[(size_t)((i + 1) % n)];
        double tx = b.x - a.x, tz = b.z - a.z, len = std::sqrt(tx * tx + tz * tz);
        p->tx = tx / len;
        p->tz = tz / len;
        base[(size_t)i] = ground_height(g, p->x, p->z, extent);
    }
    for (int i = 0; i < n; i++) {
        const CoursePoint& a = c->points[(size_t)((i + n - 1) % n)];
        const CoursePoint& b = c->points[(size_t)((i + 1) % n)];
        // Turn rate toward the rider's right, (-tz, tx).
        curvature[(size_t)i] = ((b.tx - a.tx) * -c->points[(size_t)i].tz + (b.tz - a.tz) * c->points[(size_t)i].tx) /
                               (2 * c->step);
    }
    int grade_radius = (int)(40 / c->step);
    smooth_loop(&base, grade_radius);
    smooth_loop(&base, grade_radius);
    smooth_loop(&curvature, (int)(10 / c->step));

    double gate_s = c->control_s[kGateControl];
    double gate_base = base[(size_t)(gate_s / c->step + 0.5) % (size_t)n];
    for (int i = 0; i < n; i++) {
        CoursePoint* p = &c->points[(size_t)i];
        double s = i * c->step;
        // The start pad: from 100 ft behind the gates to 40 ft past them, easing over 60 ft.
        double d = loop_delta(c, s, gate_s);
        double pad = d < -100 ? smooth01((d + 160) / 60) : (d > 40 ? 1 - smooth01((d - 40) / 60) : 1.0);
        p->half_width = kHalfWidth + (kPadHalfWidth - kHalfWidth) * pad;
        p->height = base[(size_t)i] + (gate_base - base[(size_t)i]) * pad;
        for (const Feature& f : kFeatures) {
            double start = c->control_s[f.control] + f.at * (c->control_s[f.control + 1] - c->control_s[f.control]);
            p->height += feature_profile(f, s - start);
        }
        double bank = 20 * curvature[(size_t)i]; // a 70 ft radius banks about 0.3
        bank = bank > 0.35 ? 0.35 : (bank < -0.35 ? -0.35 : bank);
        p->bank = bank * (1 - pad);
    }
}

// Surface height across the track at a signed lateral offset (right positive):
// level on the inside edge, rising linearly to bank * half-width on the outside.
double course_surface(const CoursePoint& p, double lateral)
{
    double w = p.half_width;
    lateral = lateral < -w ? -w : (lateral > w ? w : lateral);
    return p.height + (-p.bank * lateral + std::fabs(p.bank) * w) / 2;
}

// ---- Nearest point of the centre line ---------------------------------------

struct CourseIndex {
    double cell;
    int cells;
    std::vector<std::vector<int>> buckets; // segment i runs from point i to point i + 1
};

struct Nearest {
    bool found;
    double distance, lateral;
    CoursePoint point; // attributes interpolated at the nearest point
};

void index_build(CourseIndex* ix, const Course* c, double extent)
{
    ix->cell = 32;
    ix->cells = (int)std::ceil(extent / ix->cell) + 1;
    ix->buckets.assign((size_t)(ix->cells * ix->cells), std::vector<int>());
    double reach = kPadHalfWidth + kShoulder + 2;
    int n = (int)c->points.size();
    for (int i = 0; i < n; i++) {
        const CoursePoint& a = c->points[(size_t)i];
        const CoursePoint& b = c->points[(size_t)((i + 1) % n)];
        int x0 = (int)std::floor((std::fmin(a.x, b.x) - reach) / ix->cell);
        int x1 = (int)std::floor((std::fmax(a.x, b.x) + reach) / ix->cell);
        int z0 = (int)std::floor((std::fmin(a.z, b.z) - reach) / ix->cell);
        int z1 = (int)std::floor((std::fmax(a.z, b.z) + reach) / ix->cell);
        for (int z = z0 < 0 ? 0 : z0; z <= z1 && z < ix->cells; z++)
            for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < ix->cells; x++)
                ix->buckets[(size_t)(x + ix->cells * z)].push_back(i);
    }
}

Nearest index_nearest(const CourseIndex* ix, const Course* c, double x, double z)
{
    Nearest best = {};
    int bx = (int)std::floor(x / ix->cell), bz = (int)std::floor(z / ix->cell);
    if (bx < 0 || bz < 0 || bx >= ix->cells || bz >= ix->cells)
        return best;
    int n = (int)c->points.size();
    double best_d2 = 1e300;
    int best_i = -1;
    double best_t = 0;
    for (int i : ix->buckets[(size_t)(bx + ix->cells * bz)]) {
        const CoursePoint& a = c->points[(size_t)i];
        const CoursePoint& b = c->points[(size_t)((i + 1) % n)];
        double ex = b.x - a.x, ez = b.z - a.z;
        double t = ((x - a.x) * ex + (z - a.z) * ez) / (ex * ex + ez * ez);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        double px = a.x + ex * t - x, pz = a.z + ez * t - z;
        double d2 = px * px + pz * pz;
        if (d2 < best_d2) {
            best_d2 = d2;
            best_i = i;
            best_t = t;
        }
    }
    if (best_i < 0)
        return best;
    const CoursePoint& a = c->points[(size_t)best_i];
    const CoursePoint& b = c->points[(size_t)((best_i + 1) % n)];
    CoursePoint p;
    p.x = a.x + (b.x - a.x) * best_t;
    p.z = a.z + (b.z - a.z) * best_t;
    p.tx = a.tx + (b.tx - a.tx) * best_t;
    p.tz = a.tz + (b.tz - a.tz) * best_t;
    p.half_width = a.half_width + (b.half_width - a.half_width) * best_t;
    p.height = a.height + (b.height - a.height) * best_t;
    p.bank = a.bank + (b.bank - a.bank) * best_t;
    best.found = true;
    best.distance = std::sqrt(best_d2);
    best.lateral = (x - p.x) * -p.tz + (z - p.z) * p.tx;
    best.point = p;
    return best;
}

void layout_build(TrackLayout* layout, const Course* c)
{
    // Travel along +x at the gates: (-sin yaw, -cos yaw) = (1, 0).
    const double yaw = -math_pi / 2;
    double gx = kControl[kGateControl][0], gz = kControl[kGateControl][1];
    for (int i = 0; i < kGates; i++)
        layout->start_gates.push_back({gx, gz + (i - (kGates - 1) / 2.0) * kGateSpacing, yaw});

    // Checkpoints every 150 ft or so from 140 ft past the gates round to the
    // finish line 70 ft behind them; every second one ends a timing section.
    double gate_s = c->control_s[kGateControl];
    double first = 140, last = c->length - 70;
    int count = (int)std::floor((last - first) / 150 + 0.5) + 1;
    int n = (int)c->points.size();
    for (int k = 0; k < count; k++) {
        double s = gate_s + first + (last - first) * k / (count - 1);
        const CoursePoint& p = c->points[(size_t)((long)std::floor(s / c->step + 0.5) % n)];
        TrackCheckpoint cp;
        cp.radius = p.half_width + 6;
        cp.x = p.x;
        cp.y = course_surface(p, 0);
        cp.z = p.z;
        cp.dx = p.tx;
        cp.dz = p.tz;
        cp.section_end = k % 2 == 1 || k == count - 1;
        layout->checkpoints.push_back(cp);
        layout->first_lap.push_back(k);
        layout->normal_lap.push_back(k);
    }
}

// ---- Scenery: statues and decals --------------------------------------------

// atan2 from square roots and a series only, so the bytes never depend on libm: two
// half-angle steps bring the argument below tan(pi/16), where 9 terms are exact to 1e-15.
double plain_atan(double t)
{
    for (int k = 0; k < 2; k++)
        t = t / (1 + std::sqrt(1 + t * t));
    double t2 = t * t, term = t, sum = 0;
    for (int k = 0; k < 9; k++) {
        sum += term / (2 * k + 1);
        term *= -t2;
    }
    return 4 * sum;
}

double plain_atan2(double y, double x)
{
    if (x == 0 && y == 0)
        return 0;
    if (std::fabs(y) <= std::fabs(x)) {
        double a = plain_atan(y / x);
        return x > 0 ? a : (y >= 0 ? a + math_pi : a - math_pi);
    }
    double a = math_pi / 2 - plain_atan(x / y);
    return y > 0 ? a : a - math_pi;
}

// The yaw whose model +z, (sin yaw, cos yaw), points along (dx, dz).
double facing_yaw(double dx, double dz) { return plain_atan2(dx, dz); }

void statue_line(std::string* t, double x, double z, double yaw, const char* name)
{
    const double p[3] = {x, 0.0, z};
    t->push_back('[');
    for (int k = 0; k < 3; k++) {
        if (k)
            t->push_back(' ');
        text_fixed(t, p[k], 3);
    }
    *t += "] ";
    text_fixed(t, yaw, 6);
    *t += " @";
    *t += name;
    *t += ".vx @";
    *t += name;
    *t += ".ppm @";
    *t += name;
    *t += ".shp\n";
}

void decal_line(std::string* t, double x, double z, double angle, double size, double aspect, const char* image)
{
    t->push_back('[');
    text_fixed(t, x, 3);
    t->push_back(' ');
    text_fixed(t, z, 3);
    *t += "] ";
    text_fixed(t, angle, 6);
    t->push_back(' ');
    text_fixed(t, size, 3);
    t->push_back(' ');
    text_fixed(t, aspect, 4);
    *t += " @";
    *t += image;
    t->push_back('\n');
}

// Trackside statues every 90 ft or so, alternating sides: hay bales and tyre stacks on
// the edge of the track (close enough to hit), banner frames facing the course a little
// further out, trees and rocks beyond the shoulder. None lands on another part of the
// course. Then tyre stacks at both ends of the gate row and banners beside the straight.
Bytes statues_text(const Course* c, const CourseIndex* ix)
{
    std::string t;
    const double gx = kControl[kGateControl][0], gz = kControl[kGateControl][1];
    const double row = (kGates + 1) / 2.0 * kGateSpacing;
    statue_line(&t, gx - 4, gz - row - 3, 0, "tyres");
    statue_line(&t, gx - 4, gz + row + 3, 0, "tyres");
    statue_line(&t, gx + 30, gz - kPadHalfWidth - 8, 0, "banner");
    statue_line(&t, gx + 30, gz + kPadHalfWidth + 8, 3.141593, "banner");

    struct Kind {
        const char* name;
        double offset; // beyond the half-width
        int count;     // in a row along the course
    };
    const Kind kinds[] = {{"haybale", 2.5, 3}, {"tyres", 2.0, 1}, {"tree", 20, 1}, {"banner", 7, 1},
                          {"haybale", 2.5, 2}, {"rock", 14, 1},  {"tree", 28, 1}, {"rock", 9, 1}};
    const int kind_count = (int)(sizeof kinds / sizeof kinds[0]);
    double gate_s = c->control_s[kGateControl];
    int n = (int)c->points.size();
    Prng rng;
    prng_seed(&rng, 0x73746174756573ull);
    int k = 0;
    for (double d = 200; d < c->length - 180; d += 90, k++) {
        const Kind& kind = kinds[k % kind_count];
        double side = (k & 1) ? 1 : -1;
        double jitter = prng_unit(&rng) * 20 - 10;
        for (int r = 0; r < kind.count; r++) {
            double s = gate_s + d + jitter + r * 4.5;
            const CoursePoint& p = c->points[(size_t)((long)std::floor(s / c->step + 0.5) % n)];
            double nx = -p.tz * side, nz = p.tx * side; // away from the centre line
            double off = p.half_width + kind.offset;
            double x = p.x + nx * off, z = p.z + nz * off;
            Nearest near = index_nearest(ix, c, x, z);
            if (near.found && near.distance < near.point.half_width + kind.offset - 0.5)
                continue;
            // Bales lie along the course; the rest face it.
            double yaw = kind.count > 1 ? facing_yaw(p.tx, p.tz) + math_pi / 2 : facing_yaw(-nx, -nz);
            statue_line(&t, x, z, yaw, kind.name);
        }
    }
    return text_bytes(t);
}

// Start box markings: a line between each pair of gates where the riders wait and the
// start line across the pad ahead of the gates; two logos on the grass beside the
// straight; a few tyre marks through the turns.
Bytes decals_text(const Course* c)
{
    std::string t;
    const double gx = kControl[kGateControl][0], gz = kControl[kGateControl][1];
    const double half_pi = math_pi / 2;
    for (int i = 0; i <= kGates; i++)
        decal_line(&t, gx - 7, gz + (i - kGates / 2.0) * kGateSpacing, half_pi, 8, 0.2, "decal_line.png");
    decal_line(&t, gx + 6, gz, half_pi, 2, 36, "decal_line.png");
    decal_line(&t, gx + 60, gz - kPadHalfWidth - 12, 0, 14, 1, "decal_logo.png");
    decal_line(&t, gx + 60, gz + kPadHalfWidth + 12, 0, 14, 1, "decal_logo.png");
    double gate_s = c->control_s[kGateControl];
    int n = (int)c->points.size();
    for (int k = 0; k < 6; k++) {
        double s = gate_s + 420 + k * 510;
        const CoursePoint& p = c->points[(size_t)((long)std::floor(s / c->step + 0.5) % n)];
        double lateral = (k % 3 - 1) * 4.0;
        decal_line(&t, p.x - p.tz * lateral, p.z + p.tx * lateral, facing_yaw(p.tx, p.tz), 16, 0.12,
                   "decal_tyre.png");
    }
    return text_bytes(t);
}

} // namespace

void track_build_rabbithill(std::vector<Member>* members)
{
    TrackField f;
    track_field_init(&f, kLevel, kSpacing);
    double extent = (f.size - 1) * f.spacing;
    Ground g;
    ground_init(&g);
    Course c;
    course_build(&c, &g, extent);
    CourseIndex ix;
    index_build(&ix, &c, extent);

    for (int z = 0; z < f.size; z++)
        for (int x = 0; x < f.size; x++) {
            double wx = x * f.spacing, wz = z * f.spacing;
            double h = ground_height(&g, wx, wz, extent);
            Nearest near = index_nearest(&ix, &c, wx, wz);
            if (near.found) {
                double w = near.point.half_width;
                double blend = near.distance <= w ? 1.0 : 1.0 - smooth01((near.distance - w) / kShoulder);
                h += (course_surface(near.point, near.lateral) - h) * blend;
            }
            f.heights[(size_t)x + (size_t)f.size * (size_t)z] = h;
        }
    for (int tz = 0; tz < f.tiles; tz++)
        for (int tx = 0; tx < f.tiles; tx++) {
            double wx = (2 * tx + 1) * f.spacing, wz = (2 * tz + 1) * f.spacing;
            Nearest near = index_nearest(&ix, &c, wx, wz);
            if (near.found && near.distance <= near.point.half_width + 1.0)
                f.tile_map[(size_t)tx + (size_t)f.tiles * (size_t)tz] = TILE_DIRT;
        }

    TrackLayout layout;
    layout_build(&layout, &c);
    TrackLight light = {{0.62, 0.42, 0.48}, {1.0, 0.95, 0.85}, {0.5, 0.52, 0.6}, false};
    track_write_folder(members, "rabbithill", "Rabbit Hill", &f, light, layout, true);
    members_add(members, "rabbithill/statues", statues_text(&c, &ix), false);
    members_add(members, "rabbithill/decals", decals_text(&c), false);
}

void track_guide_rabbithill(std::vector<double>* xz)
{
    TrackField f;
    track_field_init(&f, kLevel, kSpacing);
    Ground g;
    ground_init(&g);
    Course c;
    course_build(&c, &g, (f.size - 1) * f.spacing);
    for (const CoursePoint& p : c.points) {
        xz->push_back(p.x);
        xz->push_back(p.z);
    }
}
