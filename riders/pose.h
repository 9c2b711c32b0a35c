// Pose frames: the packed state of one bike and rider at one tick, written to demos and
// carried by the race server protocol, and the per-slot history of received frames.
//
// - Version 5 (39 bytes) is written; version 4 (26 bytes, no rider orientation) is only
//   read. Multi-byte values are little-endian. A fraction f in [0, 1] kept in n bits is
//   floor(f * (2^n - 1)) and reads back as value / (2^n - 1); positions are fractions of
//   the loaded terrain's extent (y from its minimum height), so a bike off the terrain is
//   stored at its edge.
// - Frames come from demo files and network packets: every byte pattern decodes to
//   finite values, and the unpacker refuses frames shorter than their version's size.
// - Bit 0 of byte 18 is 1 in a frame packed from a live bike and 0 in one taken from the
//   history or interpolated; it carries no other meaning.
// - The history keeps per rider slot the last 128 frames with their ticks, so remote
//   riders can be shown at a fixed delay; the ring assumes ticks arrive in rising order.
// Main thread only.
#pragma once
#include <ode/ode.h>

#include <cstdint>

struct Bike;

enum {
    POSE_FRAME_BYTES = 39,     // version 5
    POSE_FRAME_V4_BYTES = 26,  // version 4
    POSE_HISTORY_FRAMES = 128,
    POSE_HISTORY_SLOTS = 160
};

// One rider slot's ring of frames; a stamp of -1 marks an empty entry.
struct PoseHistory {
    uint8_t frames[POSE_HISTORY_FRAMES][POSE_FRAME_BYTES];
    int32_t ticks[POSE_HISTORY_FRAMES];
    int32_t head;  // the newest entry
};

extern PoseHistory pose_history[POSE_HISTORY_SLOTS];

// The frame size of a demo version: 26 for 4, 39 for 5, 0 for any other (not applied).
static constexpr int pose_frame_size(int version)
{
    return version == 4 ? POSE_FRAME_V4_BYTES : version == 5 ? POSE_FRAME_BYTES : 0;
}

// Packs the live bike as a version 5 frame into out (39 bytes), with bit 0 of byte 18 set.
void pose_pack(const Bike* bike, uint8_t out[POSE_FRAME_BYTES]);
// Applies a frame of version 4 or 5 to the bike's bodies and controls; size is the number
// of bytes at frame. With n > 0, once the race tick handed down to the contacts is above 0,
// the velocities are set as if the bike had moved from its previous pose over n ticks.
// 1 when applied; 0, and the bike untouched, for another version or a short frame.
int pose_unpack(Bike* bike, const uint8_t* frame, int size, int version, int n);
// The version 5 frame between a (t = 0, an exact copy) and b (t = 1), bit 0 of byte 18 clear
// after t = 0. The controls byte is the nearer frame's: a blend never reads as a crash.
void pose_interpolate(uint8_t out[POSE_FRAME_BYTES], const uint8_t a[POSE_FRAME_BYTES],
                      const uint8_t b[POSE_FRAME_BYTES], float t);

// Empties one slot's ring (head 0, every stamp -1); a slot outside 0..159 is ignored.
void pose_history_clear(int slot);
// Empties every slot's ring; done when a race is set up.
void pose_history_clear_all();
// Adds the frame for tick unless the newest entry already has that tick; a slot outside
// 0..159 is ignored.
void pose_history_add(int slot, const uint8_t frame[POSE_FRAME_BYTES], int tick);
// The slot's frame for tick into out: interpolated between the entries around it, the
// oldest entry when all are newer, the newest when all are older, and the live pose of
// bike (the slot's bike, or none: 39 zero bytes) when the ring has nothing to give.
// Bit 0 of byte 18 is clear. A slot outside 0..159 reads as an empty ring.
void pose_history_sample(int slot, const Bike* bike, uint8_t out[POSE_FRAME_BYTES], int tick);

// The angular velocity (rad/s) that turns unit quaternion q1 (w, x, y, z) into q2 in one
// tick; 0 when they give the same rotation. Always finite.
void pose_angular_velocity(dReal out[3], const dReal q1[4], const dReal q2[4]);
// The 3 x 3 rotation (by rows) of a unit quaternion (w, x, y, z).
void pose_quat_to_matrix(dReal m[9], const dReal q[4]);
// The rotation vector along axis n that turns v into v + d, d being perpendicular to n:
// v is made perpendicular to n, n is made unit and turned to the rotation's sense, and
// scaled by the angle. 0 when n, v or v + d has no length.
void pose_orthogonalize(dReal out[3], const dReal n[3], const dReal v[3], const dReal d[3]);
