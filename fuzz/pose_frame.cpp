// Applies arbitrary bytes as a run of pose frames to one bike: every body stays finite
// and unit-rotated whatever the frames hold, and the history and interpolation of the
// same bytes give frames that unpack as safely.
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/pose.h"
#include "terrain/terrain.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static void check_finite(const Bike* bike)
{
    for (int i = 0; i < BIKE_BODIES; i++) {
        const dReal* vectors[3] = {dBodyGetPosition(bike->bodies[i]), dBodyGetLinearVel(bike->bodies[i]),
                                   dBodyGetAngularVel(bike->bodies[i])};
        for (const dReal* v : vectors)
            for (int k = 0; k < 3; k++)
                if (!std::isfinite(v[k]))
                    abort();
        const dReal* q = dBodyGetQuaternion(bike->bodies[i]);
        double length = 0;
        for (int k = 0; k < 4; k++)
            length += q[k] * q[k];
        if (!(std::fabs(length - 1.0) < 1e-6))
            abort();
    }
    if (!std::isfinite(bike->engine_speed) || !std::isfinite(bike->controls.throttle) ||
        !std::isfinite(bike->controls.foot_down))
        abort();
}

static Bike* fuzz_bike()
{
    static dWorldID world;
    static Bike* bike;
    if (!bike) {
        dInitODE2(0);
        world = dWorldCreate();
        terrain->extent = 4096.0f;
        terrain->min_height = -200.0f;
        // Riders only exist on a loaded track: a flat 9 x 9 field at height 0.
        static float ground[81];
        terrain->heights = ground;
        terrain->size = 9;
        terrain->level = 2;
        terrain->spacing = 4;
        terrain->inv_spacing = 0.25f;
        bike = bike_create(world, "crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    return bike;
}

// Input: one byte of options (bit 0 the version, 4 or 5; bits 1-2 the tick count n;
// bit 3 the race tick 0 or above), then frames of that version back to back; a short
// tail is offered too and must be refused.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Bike* bike = fuzz_bike();
    bike_reset(bike);
    pose_history_clear(0);
    int version = data[0] & 1 ? 5 : 4;
    int n = (data[0] >> 1) & 3;
    contact_set_current_tick(data[0] & 8 ? 7 : 0);
    int frame_size = pose_frame_size(version);
    const uint8_t* frames = data + 1;
    size_t left = size - 1;
    int tick = 0;
    uint8_t previous[POSE_FRAME_BYTES] = {};
    while (left > 0) {
        int length = left < (size_t)frame_size ? (int)left : frame_size;
        int applied = pose_unpack(bike, frames, length, version, n);
        if (applied != (length == frame_size))
            abort();
        check_finite(bike);
        if (version == 5 && applied) {
            pose_history_add(0, frames, tick);
            uint8_t out[POSE_FRAME_BYTES];
            pose_interpolate(out, previous, frames, 0.37f);
            pose_unpack(bike, out, sizeof out, 5, 1);
            check_finite(bike);
            pose_history_sample(0, bike, out, tick - 1);
            pose_unpack(bike, out, sizeof out, 5, 2);
            check_finite(bike);
            memcpy(previous, frames, POSE_FRAME_BYTES);
        }
        tick += 3;
        frames += length;
        left -= (size_t)length;
    }
    return 0;
}
