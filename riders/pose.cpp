/*
 * Quantises a bike's body poses, joint angles, controls and engine speed into a fixed byte layout
 * and rebuilds the bike from it. Only the frame and, in version 5, the rider are stored as
 * positions; the other bodies are placed from stored angles and travels, working outward from the
 * frame. Received frames go into a ring for their rider slot, and sampling a tick walks that ring
 * and blends the two frames around it directly as bytes, with no physics body involved. The result
 * is a version 5 frame that pose_unpack can apply. The rings are shared state and must be cleared
 * before their first use.
 */
#include "riders/pose.h"

#include "engine/mathlib.h"
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/rider_crash.h"
#include "terrain/terrain.h"

#include <cmath>
#include <cstring>

// Zero-initialised stamps would read as frames for tick 0, since only a negative stamp means
// empty, so pose_history_clear_all has to run before the first sample.
PoseHistory pose_history[POSE_HISTORY_SLOTS];

// 60 / (2 pi); the constant below is its inverse. Engine speed is rad/s on the bike and rpm in the
// frame.
static const double pose_rpm_per_rad_s = 9.549296;
static const double pose_rad_s_per_rpm = 0.10471975511965977;

// Byte offsets of a version 5 frame.
enum {
    POSE_AT_POSITION = 0,
    POSE_AT_QUAT = 9,
    POSE_AT_STEER = 17,
    POSE_AT_SWINGARM = 18,
    POSE_AT_FORK = 19,
    // Both versions share the bytes before this one. In version 4 byte 20 is the rider's travel
    // along the seat line, followed by wheels at 21, controls at 23 and rpm at 24.
    POSE_AT_RIDER = 20,
    POSE_AT_RIDER_QUAT = 26,
    POSE_AT_FRONT_WHEEL = 34,
    POSE_AT_REAR_WHEEL = 35,
    POSE_AT_CONTROLS = 36,
    POSE_AT_RPM = 37
};

// The largest value of a field, 255 for 8 bits. The shift is on a 32-bit unsigned, so bits must
// stay below 32; the widest field here has 24.
static double pose_max(int bits) { return (double)((1u << bits) - 1u); }

// NaN packs as 0 like anything below the range.
static uint32_t pose_encode(double f, int bits)
{
    if (!(f > 0.0))
        return 0;
    // Also catches infinity, which must not reach the conversion to an integer below.
    if (f >= 1.0)
        return (uint32_t)pose_max(bits);
    // Rounds down: 0.5 in 8 bits is 127.5, stored as 127 and read back as about 0.498.
    return (uint32_t)std::floor(f * pose_max(bits));
}

// Shifting out the low byte first keeps the stored order independent of the machine's own byte
// order.
static void pose_put(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        at[i] = (uint8_t)(value >> (8 * i));
}

static uint32_t pose_get(const uint8_t* at, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++)
        value |= (uint32_t)at[i] << (8 * i);
    return value;
}

static void pose_put_fraction(uint8_t* at, double f, int bytes) { pose_put(at, pose_encode(f, 8 * bytes), bytes); }

static double pose_fraction(const uint8_t* at, int bytes) { return pose_get(at, bytes) / pose_max(8 * bytes); }

// The terrain's extent and minimum height; a terrain that is missing or whose values are
// not usable maps every position to the origin rather than to infinity.
static void pose_terrain_range(double* extent, double* min_height)
{
    *extent = 0.0;
    *min_height = 0.0;
    if (!terrain)
        return;
    // An extent left at 0 is the signal to pose_pack not to divide by it.
    if (std::isfinite(terrain->extent) && terrain->extent > 0.0f)
        *extent = terrain->extent;
    if (std::isfinite(terrain->min_height))
        *min_height = terrain->min_height;
}

// Maps each component from -1..1 to 0..1 in two bytes. A component of 0 becomes 32767 and reads
// back as about -0.000015, so a decoded quaternion has to be normalised again.
static void pose_put_quat(uint8_t* at, const dReal* q)
{
    for (int k = 0; k < 4; k++)
        pose_put_fraction(at + 2 * k, (math_clampd_nan_lo(q[k], -1.0, 1.0) + 1.0) / 2.0, 2);
}

// Never zero: 2v/65535 - 1 cannot be 0, so the normalisation is always defined.
static void pose_get_quat(const uint8_t* at, dReal* q)
{
    double length = 0.0;
    for (int k = 0; k < 4; k++) {
        q[k] = 2.0 * pose_fraction(at + 2 * k, 2) - 1.0;
        length += q[k] * q[k];
    }
    length = std::sqrt(length);
    for (int k = 0; k < 4; k++)
        q[k] /= length;
}

// Joint travel runs from -travel (fraction 0) to 0 (fraction 1): with travel 0.5, a value of
// -0.125 gives 0.75. A travel that is zero, negative or NaN gives 0 instead of a division by it.
static double pose_travel_fraction(double value, double travel)
{
    if (!(travel > 0.0))
        return 0.0;
    return (math_clampd_nan_lo(value, -travel, 0.0) + travel) / travel;
}

// Bits 0-2 hold the gear, bit 3 the foot and bits 4-7 the throttle in fifteenths. A crash puts 7
// in the gear bits and its timer in the high nibble instead.
static uint8_t pose_controls_byte(const Bike* bike)
{
    if (bike->crash_timer > 0) {
        // Scales timers 1..128 onto 0..15: 1 gives 0, 64 gives 945 / 127 = 7 and 128 gives 15.
        // Longer timers are held at 15 so they cannot spill out of the nibble.
        int timer = (bike->crash_timer * 15 - 15) / 127;
        return (uint8_t)(7 | (timer < 15 ? timer : 15) << 4);
    }
    // The cap at 6 keeps a gear from being read as the crash mark 7.
    int gear = bike->gear < 0 ? 0 : bike->gear > 6 ? 6 : bike->gear;
    int throttle = (int)math_clampd_nan_lo(std::round(bike->controls.throttle * 15.0), 0.0, 15.0);
    return (uint8_t)(gear | (bike->controls.foot_down > 0.0f ? 8 : 0) | throttle << 4);
}

// Reads joint angles rather than the bodies they connect, so pose_unpack must apply the same
// ranges in reverse; a range changed here has to change there too.
void pose_pack(const Bike* bike, uint8_t out[POSE_FRAME_BYTES])
{
    const BikeModel* m = &bike->model;
    double extent, min_height;
    pose_terrain_range(&extent, &min_height);
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* rider = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
    double origin[3] = {0.0, min_height, 0.0};
    for (int k = 0; k < 3; k++) {
        // Clamped to the terrain's square before scaling, and 0 when there is no usable extent to
        // divide by.
        double f = extent > 0.0 ? (math_clampd_nan_lo(p[k], origin[k], origin[k] + extent) - origin[k]) / extent : 0.0;
        pose_put_fraction(out + POSE_AT_POSITION + 3 * k, f, 3);
    }
    pose_put_quat(out + POSE_AT_QUAT, dBodyGetQuaternion(bike->bodies[BIKE_FRAME]));
    double steer = dJointGetHingeAngle(bike->joints[BIKE_STEERING_HEAD]);
    // A quarter turn centred on straight ahead: angle 0 gives fraction 0.5, stored as 127 and read
    // back as about -0.003 rad.
    out[POSE_AT_STEER] = (uint8_t)pose_encode((math_clampd_nan_lo(steer, -math_pi / 4, math_pi / 4) + math_pi / 4) * (2 / math_pi), 8);
    double swingarm = dJointGetHingeAngle(bike->joints[BIKE_SWINGARM_PIVOT]);
    // Setting the live mark costs the lowest bit, which leaves 128 steps of swingarm travel.
    out[POSE_AT_SWINGARM] = (uint8_t)(pose_encode(pose_travel_fraction(swingarm, m->swingarm_travel), 8) | 1);
    double fork = dJointGetSliderPosition(bike->joints[BIKE_FORK_SLIDER]);
    // The lowest bit is dropped here as well, so a fork at slider position 0 is stored as 254 and
    // reads back 1/255 of its travel below 0.
    out[POSE_AT_FORK] = (uint8_t)(pose_encode(pose_travel_fraction(fork, m->fork_travel), 8) & ~1u);
    // Stored relative to the frame body, so the step of 32 / 65535 (about 0.0005) does not depend
    // on the terrain's size. An offset beyond 16 on an axis, as after a long fall, is held at 16.
    for (int k = 0; k < 3; k++)
        pose_put_fraction(out + POSE_AT_RIDER + 2 * k, (math_clampd_nan_lo(rider[k] - p[k], -16.0, 16.0) + 16.0) / 32.0, 2);
    pose_put_quat(out + POSE_AT_RIDER_QUAT, dBodyGetQuaternion(bike->bodies[BIKE_RIDER]));
    const int axles[2] = {BIKE_FRONT_AXLE, BIKE_REAR_AXLE};
    for (int w = 0; w < 2; w++) {
        double a = dJointGetHingeAngle(bike->joints[axles[w]]);
        // The hinge angle covers one whole turn, so bytes 0 and 255 mean the same wheel position;
        // pose_lerp_wheel depends on that.
        out[POSE_AT_FRONT_WHEEL + w] = (uint8_t)pose_encode((math_clampd_nan_lo(a, -math_pi, math_pi) + math_pi) / (2 * math_pi), 8);
    }
    out[POSE_AT_CONTROLS] = pose_controls_byte(bike);
    double rpm = bike->engine_speed * pose_rpm_per_rad_s;
    // 32768 rpm is full scale, giving steps of about half an rpm.
    pose_put_fraction(out + POSE_AT_RPM, math_clampd_nan_lo(rpm, 0.0, 32768.0) / 32768.0, 2);
}

// The unit vector of v, or 0 for a vector without length.
static void pose_unit(dReal out[3], const dReal v[3])
{
    // The length is taken before out is written, so out may be v itself, as pose_unpack uses it.
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; k++)
        out[k] = length > 0.0 ? v[k] / length : 0.0;
}

// World position of a point given in the model frame, through body placed at origin.
static void pose_point(dBodyID body, const float origin[3], const dReal model_point[3], dReal out[3])
{
    // ODE wants the point relative to the body's own centre, hence the subtraction of the body's
    // model position. The body must already have its new pose, which fixes the order of placement
    // in pose_unpack.
    dBodyGetRelPointPos(body, model_point[0] - origin[0], model_point[1] - origin[1], model_point[2] - origin[2], out);
}

static void pose_place(dBodyID body, const dReal position[3], const dQuaternion q)
{
    dBodySetPosition(body, position[0], position[1], position[2]);
    dBodySetQuaternion(body, q);
}

// body's rotation followed by a turn by angle about axis (body coordinates).
static void pose_turned(dBodyID body, const dReal axis[3], double angle, dQuaternion out)
{
    // ODE normalises the axis, so callers may pass one of any length. Multiplying the turn on the
    // right is what makes it act in body coordinates.
    dQuaternion turn;
    dQFromAxisAndAngle(turn, axis[0], axis[1], axis[2], angle);
    dQMultiply0(out, dBodyGetQuaternion(body), turn);
}

static bool pose_finite3(const dReal v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Switches between riding and crashed as well as setting values, using the bike's previous
// crash_timer to see which change is due. rider_position and rider_q must be the pose the rider
// already has, because he is moved away and put back when the hinge is attached.
static void pose_apply_controls(Bike* bike, uint8_t c, const dReal rider_position[3], const dQuaternion rider_q)
{
    dBodyID frame = bike->bodies[BIKE_FRAME];
    dBodyID rider = bike->bodies[BIKE_RIDER];
    bool foot_down;
    if ((c & 7) == 7) {
        // A timer of 0 means the bike was still riding, so the crash begins with this frame. Later
        // crashed frames only keep the rider detached.
        if (bike->crash_timer == 0)
            rider_crash_start(bike);
        else
            dJointAttach(bike->joints[BIKE_RIDER_HINGE], 0, 0);
        bike->controls.throttle = 0.0f;
        // Gives 1..128 and so not 0, which would read as riding: nibble 0 gives 1 and nibble 7
        // gives 889 / 15 + 1 = 60.
        bike->crash_timer = ((c >> 4) * 127) / 15 + 1;
        foot_down = true;
    } else {
        // Only a bike coming out of a crash needs its hinge attached; otherwise the joint is left
        // as it is.
        if (bike->crash_timer != 0) {
            // The hinge-2 takes its anchor and axes from where the bodies are when it is
            // attached, so attach it with the rider in the seat and put him back after.
            const BikeModel* m = &bike->model;
            const dReal seat_point[3] = {m->rider_pos[0], m->rider_pos[1], m->rider_pos[2]};
            dReal seat[3];
            pose_point(frame, m->frame_pos, seat_point, seat);
            pose_place(rider, seat, dBodyGetQuaternion(frame));
            dJointAttach(bike->joints[BIKE_RIDER_HINGE], rider, frame);
            pose_place(rider, rider_position, rider_q);
        }
        bike->crash_timer = 0;
        // A stored 6 is taken as 5. The loop then steps down past gears whose model entry is not
        // positive, ending at 0 if there is none.
        int gear = (c & 7) < 5 ? (c & 7) : 5;
        while (gear > 0 && bike->model.gears[gear] <= 0.0f)
            gear--;
        bike->gear = gear;
        bike->controls.throttle = (float)math_clampd_nan_lo((c >> 4) / 15.0, 0.0, 1.0);
        foot_down = (c & 8) != 0;
    }
    rider_feet_step(bike);
    if (foot_down) {
        // Each frame with the foot bit adds 8 per second of tick time, up to 1, so the foot goes
        // down gradually rather than at once.
        float amount = bike->controls.foot_down + (float)(8.0 * tick_length);
        bike->controls.foot_down = amount < 1.0f ? amount : 1.0f;
    }
}

// Places parents before the bodies hung on them: frame, steering, fork lower and front wheel on
// one side, frame, swingarm and rear wheel on the other. Controls follow once the bodies stand,
// and velocities come last from the difference to the saved poses.
int pose_unpack(Bike* bike, const uint8_t* frame, int size, int version, int n)
{
    int need = pose_frame_size(version);
    // Checked before anything is touched. An unknown version has size 0 and is refused here too.
    if (!bike || !frame || need == 0 || size < need)
        return 0;
    const BikeModel* m = &bike->model;
    dBodyID* b = bike->bodies;
    bool velocities = n > 0 && contact_current_tick() > 0;
    dReal old_position[BIKE_BODIES][3];
    dQuaternion old_q[BIKE_BODIES];
    // Copied before the first placement, because ODE returns pointers into the body and these
    // would show the new pose afterwards.
    if (velocities)
        for (int i = 0; i < BIKE_BODIES; i++) {
            memcpy(old_position[i], dBodyGetPosition(b[i]), sizeof old_position[i]);
            memcpy(old_q[i], dBodyGetQuaternion(b[i]), sizeof old_q[i]);
        }

    double extent, min_height;
    pose_terrain_range(&extent, &min_height);
    dReal position[3], q[4];
    position[0] = extent * pose_fraction(frame + POSE_AT_POSITION, 3);
    position[1] = min_height + extent * pose_fraction(frame + POSE_AT_POSITION + 3, 3);
    position[2] = extent * pose_fraction(frame + POSE_AT_POSITION + 6, 3);
    pose_get_quat(frame + POSE_AT_QUAT, q);
    pose_place(b[BIKE_FRAME], position, q);

    dReal steering_pos[3], fork_lower_pos[3], fork_axis[3], u[3];
    for (int k = 0; k < 3; k++) {
        steering_pos[k] = m->steering_pos[k];
        fork_lower_pos[k] = m->fork_lower_pos[k];
        // Points from the lower fork up to the steering head and serves as the steering axis; u is
        // the same line downward with unit length, used for the fork's slide.
        fork_axis[k] = steering_pos[k] - fork_lower_pos[k];
        u[k] = -fork_axis[k];
    }
    pose_unit(u, u);
    double steer = (frame[POSE_AT_STEER] / 255.0) * (math_pi / 2) - math_pi / 4;
    pose_point(b[BIKE_FRAME], m->frame_pos, steering_pos, position);
    pose_turned(b[BIKE_FRAME], fork_axis, steer, q);
    pose_place(b[BIKE_STEERING], position, q);

    const dReal x_axis[3] = {1, 0, 0};
    double swing = m->swingarm_travel * (frame[POSE_AT_SWINGARM] / 255.0) - m->swingarm_travel;
    dMatrix3 rx;
    // The swingarm's centre circles its pivot, so the pivot-to-centre arm is turned in the model
    // frame first. The body then gets the same angle through pose_turned; the two must agree or
    // the arm leaves its pivot.
    dRFromAxisAndAngle(rx, 1, 0, 0, swing);
    dReal arm[3], turned[3], swing_point[3];
    for (int k = 0; k < 3; k++)
        arm[k] = (dReal)m->swingarm_pos[k] - m->pivot_pos[k];
    dMultiply0_331(turned, rx, arm);
    for (int k = 0; k < 3; k++)
        swing_point[k] = m->pivot_pos[k] + turned[k];
    pose_point(b[BIKE_FRAME], m->frame_pos, swing_point, position);
    pose_turned(b[BIKE_FRAME], x_axis, swing, q);
    pose_place(b[BIKE_SWINGARM], position, q);

    // Lies between -travel and 0. Since u points down, a negative value moves the lower fork up
    // towards the steering head, which is compression.
    double fork = m->fork_travel * (frame[POSE_AT_FORK] / 255.0) - m->fork_travel;
    dReal lower_point[3];
    for (int k = 0; k < 3; k++)
        lower_point[k] = fork_lower_pos[k] + fork * u[k];
    pose_point(b[BIKE_STEERING], m->steering_pos, lower_point, position);
    // The fork slides without turning against the steering, so it takes the steering body's
    // rotation unchanged.
    pose_place(b[BIKE_FORK_LOWER], position, dBodyGetQuaternion(b[BIKE_STEERING]));

    int at_wheels, at_controls, at_rpm;
    dReal rider_position[3];
    dQuaternion rider_q;
    if (version == 5) {
        const dReal* p = dBodyGetPosition(b[BIKE_FRAME]);
        for (int k = 0; k < 3; k++)
            rider_position[k] = p[k] + 32.0 * pose_fraction(frame + POSE_AT_RIDER + 2 * k, 2) - 16.0;
        pose_get_quat(frame + POSE_AT_RIDER_QUAT, rider_q);
        at_wheels = POSE_AT_FRONT_WHEEL;
        at_controls = POSE_AT_CONTROLS;
        at_rpm = POSE_AT_RPM;
    } else {
        // Version 4 has one byte for the rider: how far he is between the two ends of his travel
        // along travel_dir. His rotation is the frame's.
        double s = m->rider_travel_a + (m->rider_travel_b - m->rider_travel_a) * (frame[20] / 255.0);
        dReal dir[3] = {m->travel_dir[0], m->travel_dir[1], m->travel_dir[2]}, seat[3];
        pose_unit(dir, dir);
        for (int k = 0; k < 3; k++)
            seat[k] = m->rider_pos[k] + s * dir[k];
        pose_point(b[BIKE_FRAME], m->frame_pos, seat, rider_position);
        memcpy(rider_q, dBodyGetQuaternion(b[BIKE_FRAME]), sizeof rider_q);
        at_wheels = 21;
        at_controls = 23;
        at_rpm = 24;
    }
    pose_place(b[BIKE_RIDER], rider_position, rider_q);

    const dReal back_axis[3] = {-1, 0, 0};
    const int wheel_bodies[2] = {BIKE_FRONT_WHEEL, BIKE_REAR_WHEEL};
    // Same order as wheel_bodies: the front wheel hangs on the lower fork, the rear one on the
    // swingarm.
    const int holders[2] = {BIKE_FORK_LOWER, BIKE_SWINGARM};
    const float* holder_pos[2] = {m->fork_lower_pos, m->swingarm_pos};
    const float* axles[2] = {m->front.axle, m->rear.axle};
    for (int w = 0; w < 2; w++) {
        double a = (frame[at_wheels + w] / 255.0) * (2 * math_pi) - math_pi;
        const dReal axle[3] = {axles[w][0], axles[w][1], axles[w][2]};
        pose_point(b[holders[w]], holder_pos[w], axle, position);
        pose_turned(b[holders[w]], back_axis, a, q);
        pose_place(b[wheel_bodies[w]], position, q);
    }

    // Runs after the frame and rider are placed, since attaching the rider's hinge measures their
    // poses.
    pose_apply_controls(bike, frame[at_controls], rider_position, rider_q);
    bike->engine_speed = (float)(pose_fraction(frame + at_rpm, 2) * 32768.0 * pose_rad_s_per_rpm);

    if (velocities)
        for (int i = 0; i < BIKE_BODIES; i++) {
            const dReal* p = dBodyGetPosition(b[i]);
            dReal v[3], w[3];
            for (int k = 0; k < 3; k++)
                v[k] = (p[k] - old_position[i][k]) / (n * tick_length);
            // The function assumes the turn took one tick, so its result is divided by n below.
            pose_angular_velocity(w, old_q[i], dBodyGetQuaternion(b[i]));
            for (int k = 0; k < 3; k++)
                w[k] /= n;
            // The remembered pose is the bike's own; a bike that had already gone bad
            // keeps its velocities rather than passing the fault on.
            if (pose_finite3(v))
                dBodySetLinearVel(b[i], v[0], v[1], v[2]);
            dBodySetAngularVel(b[i], w[0], w[1], w[2]);
        }
    // Done with or without velocities, so the stored positions match the pose just applied.
    for (int i = 0; i < BIKE_BODIES; i++) {
        const dReal* p = dBodyGetPosition(b[i]);
        for (int k = 0; k < 3; k++)
            bike->stored_pos[i][k] = (float)p[k];
    }
    return 1;
}

// Blends the decoded fractions, not single bytes: a multi-byte value blended byte by byte would go
// wrong at a carry. The clamp covers a t outside 0..1.
static void pose_lerp_fraction(uint8_t* out, const uint8_t* a, const uint8_t* b, int bytes, double t)
{
    double fa = pose_fraction(a, bytes), fb = pose_fraction(b, bytes);
    pose_put_fraction(out, math_clampd_nan_lo(fa + (fb - fa) * t, 0.0, 1.0), bytes);
}

static void pose_lerp_quat(uint8_t* out, const uint8_t* a, const uint8_t* b, double t)
{
    dReal qa[4], qb[4], q[4];
    double dot = 0.0, length = 0.0;
    for (int k = 0; k < 4; k++) {
        qa[k] = 2.0 * pose_fraction(a + 2 * k, 2) - 1.0;
        qb[k] = 2.0 * pose_fraction(b + 2 * k, 2) - 1.0;
        dot += qa[k] * qb[k];
    }
    // q and -q are the same rotation. Flipping one when the dot product is negative makes the
    // blend take the shorter way round.
    if (dot < 0.0)
        for (int k = 0; k < 4; k++)
            qa[k] = -qa[k];
    for (int k = 0; k < 4; k++) {
        // A straight blend leaves the unit sphere, so the result is scaled back to unit length,
        // with b taken if it has no length.
        q[k] = qa[k] + (qb[k] - qa[k]) * t;
        length += q[k] * q[k];
    }
    length = std::sqrt(length);
    for (int k = 0; k < 4; k++)
        q[k] = length > 0.0 ? q[k] / length : qb[k];
    pose_put_quat(out, q);
}

// Wheels turn forward, or backward by less than an eighth of a turn, between two frames.
static uint8_t pose_lerp_wheel(uint8_t a, uint8_t b, double t)
{
    double fa = a / 255.0, fb = b / 255.0;
    // Too large a step back is read as a wrap forward. From 230 to 26, fa goes from 0.902 to
    // -0.098, and t = 0.75 gives 0.052, stored as 13. The opposite case, 5 to 250, becomes a small
    // turn backward.
    if (fb < fa - 0.125)
        fa -= 1.0;
    else if (fb > fa + 0.875)
        fb -= 1.0;
    double f = fa + (fb - fa) * t;
    if (f < 0.0)
        f += 1.0;
    return (uint8_t)pose_encode(math_clampd_nan_lo(f, 0.0, 1.0), 8);
}

void pose_interpolate(uint8_t out[POSE_FRAME_BYTES], const uint8_t a[POSE_FRAME_BYTES],
                      const uint8_t b[POSE_FRAME_BYTES], float t)
{
    if (t == 0.0f) {
        // Returns before the mark in byte 18 is cleared, and memmove allows out to be a itself.
        memmove(out, a, POSE_FRAME_BYTES);
        return;
    }
    // Built aside so that out may be the same buffer as a or b.
    uint8_t result[POSE_FRAME_BYTES];
    for (int k = 0; k < 3; k++)
        pose_lerp_fraction(result + POSE_AT_POSITION + 3 * k, a + 3 * k, b + 3 * k, 3, t);
    pose_lerp_quat(result + POSE_AT_QUAT, a + POSE_AT_QUAT, b + POSE_AT_QUAT, t);
    for (int at = POSE_AT_STEER; at <= POSE_AT_FORK; at++)
        pose_lerp_fraction(result + at, a + at, b + at, 1, t);
    for (int k = 0; k < 3; k++)
        pose_lerp_fraction(result + POSE_AT_RIDER + 2 * k, a + POSE_AT_RIDER + 2 * k, b + POSE_AT_RIDER + 2 * k, 2, t);
    pose_lerp_quat(result + POSE_AT_RIDER_QUAT, a + POSE_AT_RIDER_QUAT, b + POSE_AT_RIDER_QUAT, t);
    for (int at = POSE_AT_FRONT_WHEEL; at <= POSE_AT_REAR_WHEEL; at++)
        result[at] = pose_lerp_wheel(a[at], b[at], t);
    // The controls byte is taken whole from the nearer frame. Its low nibble packs the gear
    // with the foot bit (7 meaning crashed) and its high nibble means throttle or crash time
    // by that low nibble, so any blend could invent a crash or a gear neither frame had.
    result[POSE_AT_CONTROLS] = t < 0.5f ? a[POSE_AT_CONTROLS] : b[POSE_AT_CONTROLS];
    pose_lerp_fraction(result + POSE_AT_RPM, a + POSE_AT_RPM, b + POSE_AT_RPM, 2, t);
    result[POSE_AT_SWINGARM] &= (uint8_t)~1u;
    memcpy(out, result, POSE_FRAME_BYTES);
}

static bool pose_slot_valid(int slot) { return slot >= 0 && slot < POSE_HISTORY_SLOTS; }

// Frame bytes are left in place; the stamp of -1 alone makes an entry unreadable.
void pose_history_clear(int slot)
{
    if (!pose_slot_valid(slot))
        return;
    PoseHistory* h = &pose_history[slot];
    h->head = 0;
    for (int i = 0; i < POSE_HISTORY_FRAMES; i++)
        h->ticks[i] = -1;
}

void pose_history_clear_all()
{
    for (int slot = 0; slot < POSE_HISTORY_SLOTS; slot++)
        pose_history_clear(slot);
}

void pose_history_add(int slot, const uint8_t frame[POSE_FRAME_BYTES], int tick)
{
    if (!pose_slot_valid(slot))
        return;
    PoseHistory* h = &pose_history[slot];
    // Only the newest stamp is compared, so a repeated tick keeps the frame that came first.
    if (h->ticks[h->head] == tick)
        return;
    // Once the ring is full, this step lands on the oldest entry and overwrites it.
    h->head = (h->head + 1) % POSE_HISTORY_FRAMES;
    h->ticks[h->head] = tick;
    memcpy(h->frames[h->head], frame, POSE_FRAME_BYTES);
}

static void pose_live_or_zero(const Bike* bike, uint8_t out[POSE_FRAME_BYTES])
{
    if (bike)
        pose_pack(bike, out);
    else
        memset(out, 0, POSE_FRAME_BYTES);
}

// Walks back from the newest entry to the first one older than tick. That entry is a and the next
// newer one is b, so the wanted tick lies between them. A tick past the newest frame gives that
// frame unchanged, with no extrapolation.
void pose_history_sample(int slot, const Bike* bike, uint8_t out[POSE_FRAME_BYTES], int tick)
{
    if (!pose_slot_valid(slot)) {
        pose_live_or_zero(bike, out);
        out[POSE_AT_SWINGARM] &= (uint8_t)~1u;
        return;
    }
    const PoseHistory* h = &pose_history[slot];
    // An empty entry (stamp -1) ends the walk like an older frame would, also for a tick
    // below 0 (a warm-up's delayed view in its first second): frames newer than the tick
    // then give the oldest of them rather than the live pose.
    int a = h->head, skipped = 0;
    // The count limits the walk to one lap, which would otherwise not end in a ring full of frames
    // at or after tick.
    while (skipped < POSE_HISTORY_FRAMES && h->ticks[a] >= 0 && h->ticks[a] >= tick) {
        a = (a + POSE_HISTORY_FRAMES - 1) % POSE_HISTORY_FRAMES;
        skipped++;
    }
    int b = (a + 1) % POSE_HISTORY_FRAMES;
    int c = h->ticks[a], d = h->ticks[b];
    if (skipped == 0) {
        if (c < 0)
            pose_live_or_zero(bike, out);
        else
            memcpy(out, h->frames[a], POSE_FRAME_BYTES);
    } else if (skipped < POSE_HISTORY_FRAMES && (c >= 0 || d >= 0)) {
        if (c >= 0 && tick < d) {
            // With frames at ticks 10 and 14, tick 12 gives t = 2 / 4 = 0.5.
            if (c < d && c < tick)
                pose_interpolate(out, h->frames[a], h->frames[b], (float)((double)(tick - c) / (double)(d - c)));
            else
                memcpy(out, h->frames[a], POSE_FRAME_BYTES);
        } else {
            // Reached on an exact hit, as the walk also passes an entry equal to tick, and when a
            // is empty, where b is the oldest frame held.
            memcpy(out, h->frames[b], POSE_FRAME_BYTES);
        }
    } else {
        pose_live_or_zero(bike, out);
    }
    out[POSE_AT_SWINGARM] &= (uint8_t)~1u;
}

// Needs a unit quaternion; other lengths do not give a pure rotation. A quarter turn about z, w =
// z = 0.707, gives m[1] = -1 and m[3] = 1, turning x onto y.
void pose_quat_to_matrix(dReal m[9], const dReal q[4])
{
    double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// With n = (0, 0, 2), v = (1, 0, 0) and d = (-1, 1, 0), v ends at (0, 1, 0) and the result is (0,
// 0, 1.571). out is zeroed first, so it must not overlap the inputs.
void pose_orthogonalize(dReal out[3], const dReal n[3], const dReal v[3], const dReal d[3])
{
    out[0] = out[1] = out[2] = 0;
    double nn = vec3_dot(n, n);
    if (!(nn > 0.0) || !std::isfinite(nn))
        return;
    dReal p[3], moved[3], unit_n[3];
    double along = vec3_dot(v, n) / nn;
    for (int k = 0; k < 3; k++) {
        p[k] = v[k] - n[k] * along;
        moved[k] = p[k] + d[k];
    }
    double lp = std::sqrt(vec3_dot(p, p)), lm = std::sqrt(vec3_dot(moved, moved));
    if (!(lp > 0.0) || !(lm > 0.0))
        return;
    pose_unit(unit_n, n);
    dReal turn[3];
    // The cross product points along the axis about which p turns to moved; n is flipped if it
    // points the other way, so the angle can stay positive.
    vec3_cross(turn, p, moved);
    if (vec3_dot(turn, unit_n) < 0.0)
        for (int k = 0; k < 3; k++)
            unit_n[k] = -unit_n[k];
    // Rounding can push the cosine just past 1, where acos gives NaN, hence the clamp. The angle
    // lies in 0..pi, so a turn of more than half a revolution comes out as the shorter one in the
    // other direction.
    double angle = std::acos(math_clampd_nan_lo(vec3_dot(p, moved) / (lp * lm), -1.0, 1.0));
    for (int k = 0; k < 3; k++)
        out[k] = unit_n[k] * angle;
}

// Compares where the two rotations send the coordinate axes: the changes give the rotation axis,
// and one column's movement gives the angle. out is zeroed before the inputs are read, so it must
// not be q1 or q2.
void pose_angular_velocity(dReal out[3], const dReal q1[4], const dReal q2[4])
{
    out[0] = out[1] = out[2] = 0;
    dReal r1[9], r2[9], col[3][3], diff[3][3];
    pose_quat_to_matrix(r1, q1);
    pose_quat_to_matrix(r2, q2);
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 3; k++) {
            // The matrix is stored by rows, so column c, the image of axis c, is gathered with a
            // stride of 3.
            col[c][k] = r1[3 * k + c];
            diff[c][k] = r2[3 * k + c] - r1[3 * k + c];
        }
    // Each difference of a column is perpendicular to the rotation axis, so the longest
    // cross product of two of them is the best-conditioned estimate of the axis.
    int best = -1;
    double best_length = 0.0;
    dReal axis[3][3];
    for (int i = 0; i < 3; i++) {
        vec3_cross(axis[i], diff[i], diff[(i + 1) % 3]);
        double length = vec3_dot(axis[i], axis[i]);
        if (length > best_length) {
            best_length = length;
            best = i;
        }
    }
    // No cross product has a length when the rotations are equal, and the zero result stands.
    if (best < 0)
        return;
    dReal r[3];
    // A nonzero cross product means this column did move, so it does not lie on the axis and has a
    // perpendicular part to measure.
    pose_orthogonalize(r, axis[best], col[best], diff[best]);
    for (int k = 0; k < 3; k++)
        r[k] /= tick_length;
    // A result that is not finite is dropped, leaving the zeros set at the start.
    if (pose_finite3(r))
        memcpy(out, r, sizeof r);
}
