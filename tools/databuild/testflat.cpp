// "testflat": the smallest field the terrain takes (level 7, 257 x 257
// samples, 2 ft apart), perfectly flat at height 0, with a ring of dirt of
// radius 120 ft around the centre and eight checkpoints on it, so physics and
// timing tests load and run fast on ground whose height and normal are exact.
#include "tools/databuild/track.h"
#include "engine/mathlib.h"

#include <cmath>

namespace {

const double kCentre = 256.0, kRing = 120.0, kHalfWidth = 12.0;

} // namespace

void track_build_testflat(std::vector<Member>* members)
{
    TrackField f;
    track_field_init(&f, 7, 2.0);
    for (int tz = 0; tz < f.tiles; tz++)
        for (int tx = 0; tx < f.tiles; tx++) {
            double cx = (2 * tx + 1) * f.spacing - kCentre, cz = (2 * tz + 1) * f.spacing - kCentre;
            double r = std::sqrt(cx * cx + cz * cz);
            if (std::fabs(r - kRing) <= kHalfWidth)
                f.tile_map[(size_t)tx + (size_t)f.tiles * (size_t)tz] = TILE_DIRT;
        }

    // Counter-clockwise seen from above (angle from +x toward +z); the gates
    // stand at -90 degrees, where travel runs along +x (yaw -pi/2).
    TrackLayout layout;
    const double yaw = -math_pi / 2;
    for (int i = 0; i < 4; i++)
        layout.start_gates.push_back({kCentre, kCentre - kRing + (i - 1.5) * 3.5, yaw});
    const double h = std::sqrt(0.5);
    const double c[8] = {1, h, 0, -h, -1, -h, 0, h}; // cos of k * 45 degrees
    // Checkpoints from -45 degrees round to -90 (the finish line at the gates);
    // every second one ends a timing section.
    for (int i = 0; i < 8; i++) {
        int k = (7 + i) % 8;           // -45 degrees is k = 7
        double ca = c[k], sa = c[(k + 6) % 8]; // sin(a) = cos(a - 90)
        TrackCheckpoint cp;
        cp.radius = kHalfWidth + 4;
        cp.x = kCentre + kRing * ca;
        cp.y = 0;
        cp.z = kCentre + kRing * sa;
        cp.dx = -sa;
        cp.dz = ca;
        cp.section_end = i % 2 == 1;
        layout.checkpoints.push_back(cp);
        layout.first_lap.push_back(i);
        layout.normal_lap.push_back(i);
    }
    TrackLight light = {{0.3, 0.9, 0.3}, {1.0, 0.97, 0.9}, {0.45, 0.47, 0.52}, true};
    track_write_folder(members, "testflat", "Test Flat", &f, light, layout, false);
}

void track_guide_testflat(std::vector<double>* xz)
{
    // The ring's centre line a foot apart, counter-clockwise from the gates at -90 degrees,
    // from square roots alone: a point of the unit circle from the tangent of half its angle.
    const int n = 754; // about 2 pi 120
    for (int i = 0; i < n; i++) {
        double turn = (double)i / n;               // 0..1 of a lap from -90 degrees
        double a = turn * 4 - 1;                   // quarter turns from +x, -1 at the gates
        // Angle a quarter-turns; cos and sin by halving the angle with square roots.
        double angle = a * (math_pi / 2), c = 1, sn = 0;
        {
            // Taylor series on a reduced angle, squared back up (no libm).
            double h = angle / 64, h2 = h * h;
            double ch = 1 - h2 / 2 + h2 * h2 / 24 - h2 * h2 * h2 / 720;
            double sh = h - h * h2 / 6 + h * h2 * h2 / 120 - h * h2 * h2 * h2 / 5040;
            for (int k = 0; k < 6; k++) {
                double c2 = ch * ch - sh * sh, s2 = 2 * sh * ch;
                ch = c2;
                sh = s2;
            }
            c = ch;
            sn = sh;
        }
        xz->push_back(kCentre + kRing * c);
        xz->push_back(kCentre + kRing * sn);
    }
}
