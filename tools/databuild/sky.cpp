// The sky: five faces of a cube around the camera (north, east, south, west, up; 128 x 128
// PPMs), a sphere-mapped environment for the reflective parts, and the lens-flare images.
// Each pixel's colour comes from its direction: the fog colour at the horizon blending to a
// deep blue overhead, a brightening toward the sun with a white disc at the sun itself
// (the lens-flare test looks for a near-white pixel there), and soft clouds above the
// horizon. Only square roots and polynomials are used, so the bytes never vary.
#include <cmath>

#include "engine/mathlib.h"
#include "tools/databuild/databuild.h"

namespace {

const int kFace = 128;
const double kHorizon[3] = {0.70, 0.78, 0.86}; // the tracks' fog colour
const double kZenith[3] = {0.22, 0.42, 0.78};

// x^n for a power of two n, by squaring.
double power2n(double x, int n)
{
    for (int k = 1; k < n; k *= 2)
        x *= x;
    return x;
}

double clouds(double x, double z)
{
    double sum = 0, weight = 0.5;
    for (int octave = 0; octave < 4; octave++) {
        double s = (double)(1 << octave);
        sum += weight * image_value_noise(x * s * 3 + 17, z * s * 3 + 5, 1001 + octave, 0);
        weight *= 0.5;
    }
    return math_clampd((sum / 0.9375 - 0.5) * 2.5, 0, 1);
}

void sky_colour(const double direction[3], const double sun[3], double out[3])
{
    double d[3] = {direction[0], direction[1], direction[2]};
    vec3_normalise(d);
    double e = d[1];
    double t = e > 0 ? std::sqrt(e) : 0;
    for (int i = 0; i < 3; i++)
        out[i] = kHorizon[i] + (kZenith[i] - kHorizon[i]) * t;
    if (e > 0.02) {
        double c = clouds(d[0] / (e + 0.1), d[2] / (e + 0.1)) * math_clampd((e - 0.02) * 6, 0, 1);
        for (int i = 0; i < 3; i++)
            out[i] += (0.96 - out[i]) * c * 0.85;
    }
    double cosine = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
    if (cosine > 0) {
        double glow = 0.55 * power2n(cosine, 64) + 0.18 * power2n(cosine, 8);
        out[0] += glow;
        out[1] += glow * 0.95;
        out[2] += glow * 0.8;
    }
    if (cosine > 0.9990)
        out[0] = out[1] = out[2] = 1;
}

uint8_t byte_of(double v) { return (uint8_t)(math_clampd(v, 0, 1) * 255 + 0.5); }

// The direction of pixel (u, v) of a face, 0..1 across, as the sky box lays its corners.
void face_direction(int face, double u, double v, double d[3])
{
    double a = 2 * u - 1, b = 1 - 2 * v;
    switch (face) {
    case 0: d[0] = a, d[1] = b, d[2] = -1; break;  // north
    case 1: d[0] = 1, d[1] = b, d[2] = a; break;   // east
    case 2: d[0] = -a, d[1] = b, d[2] = 1; break;  // south
    case 3: d[0] = -1, d[1] = b, d[2] = -a; break; // west
    default: d[0] = a, d[1] = 1, d[2] = b; break;  // up
    }
}

Bytes face_ppm(int face, const double sun[3])
{
    Bytes rgb((size_t)kFace * kFace * 3);
    for (int y = 0; y < kFace; y++)
        for (int x = 0; x < kFace; x++) {
            double d[3], c[3];
            face_direction(face, (x + 0.5) / kFace, (y + 0.5) / kFace, d);
            sky_colour(d, sun, c);
            for (int i = 0; i < 3; i++)
                rgb[((size_t)y * kFace + x) * 3 + i] = byte_of(c[i]);
        }
    return image_ppm(rgb, kFace, kFace);
}

// A sphere map: the pixel at (nx, ny) of the unit disc reflects the view along -z about
// the normal (nx, ny, nz); below the horizon it sees a brownish ground.
Bytes environment_ppm(const double sun[3])
{
    Bytes rgb((size_t)kFace * kFace * 3);
    for (int y = 0; y < kFace; y++)
        for (int x = 0; x < kFace; x++) {
            double nx = (x + 0.5) / kFace * 2 - 1, ny = 1 - (y + 0.5) / kFace * 2;
            double r2 = nx * nx + ny * ny;
            if (r2 > 1) {
                double s = 1 / std::sqrt(r2);
                nx *= s;
                ny *= s;
                r2 = 1;
            }
            double nz = std::sqrt(1 - r2);
            double d[3] = {2 * nz * nx, 2 * nz * ny, 2 * nz * nz - 1};
            double c[3];
            if (d[1] >= 0) {
                sky_colour(d, sun, c);
            } else {
                double k = math_clampd(-d[1] * 3, 0, 1);
                const double ground[3] = {0.42, 0.36, 0.26};
                for (int i = 0; i < 3; i++)
                    c[i] = kHorizon[i] + (ground[i] - kHorizon[i]) * k;
            }
            for (int i = 0; i < 3; i++)
                rgb[((size_t)y * kFace + x) * 3 + i] = byte_of(c[i]);
        }
    return image_ppm(rgb, kFace, kFace);
}

// Flare images, 64 x 64 on black (the flares are drawn additively): 0 a glow falling off
// from the centre, 1 a thin ring, 2 a soft disc.
Bytes flare_ppm(int kind)
{
    const int side = 64;
    Bytes rgb((size_t)side * side * 3);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            double dx = (x + 0.5) / side * 2 - 1, dy = (y + 0.5) / side * 2 - 1;
            double r = std::sqrt(dx * dx + dy * dy);
            double v = 0;
            if (kind == 0)
                v = power2n(math_clampd(1 - r, 0, 1), 4);
            else if (kind == 1)
                v = math_clampd(1 - std::fabs(r - 0.8) * 10, 0, 1) * 0.8;
            else
                v = math_clampd((1 - r) * 4, 0, 1) * 0.6;
            uint8_t b = byte_of(v);
            for (int i = 0; i < 3; i++)
                rgb[((size_t)y * side + x) * 3 + i] = b;
        }
    return image_ppm(rgb, side, side);
}

const char* const kFaceNames[5] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm"};
const char* const kFaceKeys[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};

// The start-up track's sun (rabbithill), which the default faces show.
const double kDefaultSun[3] = {0.62, 0.42, 0.48};

} // namespace

void sky_build(std::vector<Member>* members)
{
    double sun[3] = {kDefaultSun[0], kDefaultSun[1], kDefaultSun[2]};
    vec3_normalise(sun);
    for (int f = 0; f < 5; f++)
        members_add(members, kFaceNames[f], face_ppm(f, sun), true);
    members_add(members, "sky-env.ppm", environment_ppm(sun), true);
    members_add(members, "flare-glow.ppm", flare_ppm(0), true);
    members_add(members, "flare-ring.ppm", flare_ppm(1), true);
    members_add(members, "flare-disc.ppm", flare_ppm(2), true);
}

std::string sky_build_track(std::vector<Member>* members, const std::string& prefix, const double sun_given[3])
{
    double sun[3] = {sun_given[0], sun_given[1], sun_given[2]};
    vec3_normalise(sun);
    std::string lines;
    for (int f = 0; f < 5; f++) {
        members_add(members, prefix + kFaceNames[f], face_ppm(f, sun), true);
        lines += kFaceKeys[f];
        lines += " @" + prefix + kFaceNames[f] + "\n";
    }
    members_add(members, prefix + "sky-env.ppm", environment_ppm(sun), true);
    lines += "sky_env @" + prefix + "sky-env.ppm\n";
    return lines;
}

std::string sky_flare_lines(const double sun_given[3])
{
    double sun[3] = {sun_given[0], sun_given[1], sun_given[2]};
    vec3_normalise(sun);
    // Elements along the line from the screen centre through the sun: b = 1 at the sun.
    struct Element {
        double b, colour[3], size;
        const char* image;
    } elements[] = {
        {1.0, {1.0, 0.95, 0.8}, 0.35, "@flare-glow.ppm"}, {0.62, {0.5, 0.6, 0.9}, 0.06, "@flare-disc.ppm"},
        {0.35, {0.7, 0.5, 0.3}, 0.1, "@flare-ring.ppm"},  {-0.2, {0.4, 0.7, 0.5}, 0.04, "@flare-disc.ppm"},
        {-0.55, {0.6, 0.5, 0.8}, 0.14, "@flare-ring.ppm"},
    };
    std::string t;
    for (const Element& e : elements) {
        t += "flare_element [ 0 ";
        text_fixed(&t, e.b, 2);
        t += " ] [ ";
        for (double c : e.colour) {
            text_fixed(&t, c, 2);
            t += ' ';
        }
        t += "] ";
        text_fixed(&t, e.size, 2);
        t += ' ';
        t += e.image;
        t += '\n';
    }
    t += "flare_vector [ ";
    for (double c : sun) {
        text_fixed(&t, c, 6);
        t += ' ';
    }
    t += "]\n";
    return t;
}
