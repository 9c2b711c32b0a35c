/*
 * Turns the rider's body, the spectator's controls or recorded keys into an eye position, a
 * rotation and a field of view, and passes them to render_world_frame. The step functions advance
 * the chase and free camera state by one tick, and the view functions read that state when a frame
 * is drawn. Rotations are 3 x 3 by rows, with the camera's right, up and back axes as columns, so
 * it looks along the negated third column. The view functions also maintain
 * camera_listener_velocity.
 */
#include "race/camera.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mathlib.h"
#include "engine/mem.h"
#include "engine/widget.h"
#include "race/game.h"
#include "race/game_loop.h"
#include "race/game_options.h"
#include "race/render_world.h"
#include "terrain/terrain.h"

// The body's velocity after the rider and chase views, zero for the steered free camera.
float camera_listener_velocity[3];
int camera_print_orientation = 0;
SpectatorChase camera_spectator_chase = {0.0f, 10.0f, 5.0f};
FreeCamera camera_free;
// Released with free(), so the array has to come from the malloc family; the keys must be in
// ascending tick order for camera_keyframe.
CameraKey* camera_keys;
int camera_key_count;
int camera_keys_playback;

// The eye blends between these two points of the rider body's frame (feet).
static const float eye_low[3] = {0.0f, 0.5f, -0.4f};
static const float eye_high[3] = {0.0f, 1.0583830f, -1.1933695f};

float camera_first_person_height() { return game_setting_or_default("1st Person Height", 0.0f); }
float camera_first_person_angle() { return game_setting_or_default("1st Person Angle", 0.0f); }
float camera_field_of_view() { return game_setting_or_default("Field Of View", 110.0f); }

void camera_eye_point(float h, float out[3])
{
    // h = 0 gives the low point and h = 1 the high one; 0.5 gives about (0, 0.779, -0.797). h is
    // not clamped, so values outside 0 to 1 carry on along the same line.
    for (int i = 0; i < 3; i++)
        out[i] = eye_low[i] + h * (eye_high[i] - eye_low[i]);
}

void camera_tilt(float m[9], float angle)
{
    // Turns the up and back columns about the right column, in radians. A positive angle looks
    // down: a level camera tilted by 90 degrees gets the old up as its back axis. Both old values
    // are read before either is overwritten, since each result needs both.
    float s = std::sin(angle), c = std::cos(angle);
    for (int i = 0; i < 3; i++) {
        float c1 = m[i * 3 + 1], c2 = m[i * 3 + 2];
        m[i * 3 + 2] = c1 * s + c2 * c;
        m[i * 3 + 1] = c1 * c - c2 * s;
    }
}

void camera_rider_view(dBodyID body, int watched_slot)
{
    if (!body)
        return;
    float eye[3];
    camera_eye_point(camera_first_person_height(), eye);
    dVector3 world;
    dBodyGetRelPointPos(body, eye[0], eye[1], eye[2], world);
    float position[3] = {(float)world[0], (float)world[1], (float)world[2]};
    const dReal* r = dBodyGetRotation(body); // 3 x 4 rows
    // A packed copy, because ODE pads each row to four values and the tilt below must not alter
    // the body's own rotation.
    float m[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i * 3 + j] = (float)r[i * 4 + j];
    // Printed before the tilt, so these are the body's own axes: x is the first column, z the
    // third.
    if (camera_print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", game_race.tick * tick_length,
               position[0], position[1], position[2], m[0], m[3], m[6], m[2], m[5], m[8]);
    camera_tilt(m, camera_first_person_angle() * math_pi_f / 180.0f);
    const dReal* v = dBodyGetLinearVel(body);
    for (int i = 0; i < 3; i++)
        camera_listener_velocity[i] = (float)v[i];
    render_world_frame(position, m, camera_field_of_view(), watched_slot);
}

void camera_matrix_from_angles(float e, float h, float* m)
{
    // e is the pitch and h the yaw. With both zero the camera looks along +z; in general it looks
    // along (cos e sin h, sin e, cos e cos h), the same direction in which camera_free_step moves
    // it.
    float se = std::sin(e), ce = std::cos(e), sh = std::sin(h), ch = std::cos(h);
    const float rows[9] = {-ch, -se * sh, -ce * sh, 0.0f, ce, -se, sh, -se * ch, -ce * ch};
    for (int i = 0; i < 9; i++)
        m[i] = rows[i];
}

void camera_matrix_from_quat(float* m, float w, float x, float y, float z)
{
    // Holds for a unit quaternion only; another length would scale and skew the axes.
    // camera_keyframe normalises what it blends.
    const float rows[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z,     2 * x * z + 2 * w * y,
                           2 * x * y + 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                           2 * x * z - 2 * w * y,     2 * y * z + 2 * w * x,     1 - 2 * x * x - 2 * y * y};
    for (int i = 0; i < 9; i++)
        m[i] = rows[i];
}

// ---------------------------------------------------------------------------
// Spectator cameras

static float wrap_pi(float a)
{
    // Takes off whole turns one by one, which suits angles just past the limit: 3.2 becomes about
    // -3.083.
    while (a > math_pi_f)
        a -= 2 * math_pi_f;
    while (a < -math_pi_f)
        a += 2 * math_pi_f;
    return a;
}

static void to_floats(const dReal* v, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = (float)v[i];
}

float camera_mean_grid_height(const float* heights, int n, float s, float x, float z, float r)
{
    // Rounding outwards makes the box hold every grid point nearer than r + s, which is exactly
    // where the weights below reach zero.
    int i0 = (int)floorf((x - r) / s), i1 = (int)ceilf((x + r) / s);
    int j0 = (int)floorf((z - r) / s), j1 = (int)ceilf((z + r) / s);
    double sum = 0, total = 0;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            float dx = i * s - x, dz = j * s - z;
            float q = dx * dx + dz * dz;
            float w = 0;
            // Full weight inside the radius, then a linear fall to zero over one grid spacing, so
            // points fade in and out as the camera moves and the mean does not jump. With r = 10
            // and s = 5 a point 12 away weighs (15 - 12) / 5 = 0.6.
            if (q < r * r)
                w = 1;
            else if (q < (s + r) * (s + r))
                w = (s + r - sqrtf(q)) / s;
            if (w <= 0)
                continue;
            // Clamping repeats the edge heights beyond the terrain, while the distances still use
            // the unclamped grid position. Rows run along z, columns along x.
            sum += w * heights[math_clampi(j, 0, n - 1) * n + math_clampi(i, 0, n - 1)];
            total += w;
        }
    // A negative radius can leave no point with any weight; a corner of the box then replaces the
    // mean and avoids dividing by zero.
    if (total <= 0)
        return heights[math_clampi(j0, 0, n - 1) * n + math_clampi(i0, 0, n - 1)];
    return (float)(sum / total);
}

float camera_mean_ground_height(const Terrain* terrain, float x, float z, float radius)
{
    const float* heights = terrain ? terrain->heights : nullptr;
    int n = terrain ? terrain->size : 0;
    float s = terrain ? terrain->spacing : 0;
    if (!heights || n <= 0 || s <= 0)
        return 0;
    return camera_mean_grid_height(heights, n, s, x, z, radius);
}

static float ground_of_current_terrain(float x, float z, void*)
{
    return camera_mean_ground_height(terrain, x, z, 10);
}

void camera_spectator_chase_step(SpectatorChase* chase, const float* c)
{
    // Yaw and distance move by a fixed amount per call, so their speed depends on one call per
    // tick. A steady steer of 1 takes 1024 calls for a full turn.
    chase->yaw = wrap_pi(chase->yaw + c[CONTROL_STEER] * math_pi_f / 512);
    if (c[CONTROL_THROTTLE] > 0.5f) {
        chase->distance -= 1.0f / 64;
        // Keeps the eye from reaching the centre, where it would have no direction to look in.
        // Going from 10 to 0.25 takes 624 calls.
        if (chase->distance < 0.25f)
            chase->distance = 0.25f;
    }
    if (c[CONTROL_FRONT_BRAKE] > 0.5f)
        chase->distance += 1.0f / 64;
    chase->height += c[CONTROL_SHIFT] * (float)tick_length;
}

void camera_chase_direction(const float forward[3], const float velocity[3], int rigid, float out[3])
{
    // Flattened to the horizontal plane, so wheelies and jumps do not swing the camera up or down.
    float f[3] = {forward[0], 0, forward[2]};
    float v[3] = {velocity[0], 0, velocity[2]};
    float s = sqrtf(v[0] * v[0] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) {
        if (rigid)
            out[i] = f[i];
        else if (s >= 30)
            out[i] = v[i];
        else
            out[i] = f[i] + math_clampf((s - 10) * 0.05f, 0.0f, 1.0f) * (v[i] - f[i]);
    }
}

void camera_chase_place(const float centre[3], const float back[3], float distance, float height,
                        float (*ground)(float x, float z, void* context), void* context, float out[3])
{
    // Only the direction of back matters, not its length. A zero vector leaves the eye straight
    // above the centre.
    float length = sqrtf(back[0] * back[0] + back[2] * back[2]);
    float ux = length > 0 ? back[0] / length : 0, uz = length > 0 ? back[2] / length : 0;
    out[0] = centre[0] + ux * distance;
    out[2] = centre[2] + uz * distance;
    // The eye stays at least 5 above the averaged ground: with the centre at 100, height 5 and
    // ground at 103, it goes to 108 instead of 105.
    float floor_y = ground(out[0], out[2], context) + 5;
    float above = centre[1] + height;
    out[1] = floor_y > above ? floor_y : above;
}

void camera_look_rotation(const float eye[3], const float centre[3], float r[9])
{
    float b[3] = {eye[0] - centre[0], eye[1] - centre[1], eye[2] - centre[2]};
    vec3_normalise(b);
    // The cross product of world up and the back axis; having no y part, it keeps the horizon
    // level. The up axis then follows from back and right.
    float x[3] = {b[2], 0, -b[0]};
    vec3_normalise(x);
    float u[3] = {b[1] * x[2] - b[2] * x[1], b[2] * x[0] - b[0] * x[2], b[0] * x[1] - b[1] * x[0]};
    vec3_normalise(u);
    for (int i = 0; i < 3; i++) {
        r[i * 3 + 0] = x[i];
        r[i * 3 + 1] = u[i];
        r[i * 3 + 2] = b[i];
    }
}

void camera_chase_view(dBodyID body, int local)
{
    if (!body)
        return;
    dVector3 centre_world;
    const float* cc = game_options.chase_center;
    dBodyGetRelPointPos(body, cc[0], cc[1], cc[2], centre_world);
    float centre[3], velocity[3];
    to_floats(centre_world, centre);
    to_floats(dBodyGetLinearVel(body), velocity);
    float back[3], distance, height;
    // With local set, the view follows the body's heading or travel and the player's settings;
    // otherwise it uses the orbit steered by camera_spectator_chase_step.
    if (local) {
        const dReal* r = dBodyGetRotation(body); // 3 x 4 rows
        float forward[3] = {(float)-r[2], (float)-r[6], (float)-r[10]};
        float dir[3];
        camera_chase_direction(forward, velocity, widget_setting_value("Rigid 3rd person camera") != 0, dir);
        back[0] = -dir[0];
        back[1] = 0;
        back[2] = -dir[2];
        distance = game_setting_or_default("3rd Person Distance", 10.0f);
        height = game_setting_or_default("3rd Person Height", 5.0f);
    } else {
        back[0] = sinf(camera_spectator_chase.yaw);
        back[1] = 0;
        back[2] = cosf(camera_spectator_chase.yaw);
        distance = camera_spectator_chase.distance;
        height = camera_spectator_chase.height;
    }
    float eye[3], rotation[9];
    camera_chase_place(centre, back, distance, height, ground_of_current_terrain, nullptr, eye);
    camera_look_rotation(eye, centre, rotation);
    // The velocity reads zero while the frame is drawn; the body's own is put in place only after
    // the call returns.
    camera_listener_velocity[0] = camera_listener_velocity[1] = camera_listener_velocity[2] = 0;
    render_world_frame(eye, rotation, camera_field_of_view(), -1);
    memcpy(camera_listener_velocity, velocity, sizeof velocity);
}

static float move_toward(float value, float target, float step)
{
    // Stops at the target instead of stepping past it, so a rate or speed settles without swinging
    // around it. The step must not be negative.
    if (value < target)
        return value + step < target ? value + step : target;
    return value - step > target ? value - step : target;
}

void camera_free_step(FreeCamera* cam, const float* c, const float* p, const float* v, int paused,
                      float (*ground)(float x, float z, void* context), void* context)
{
    const float h = (float)tick_length;
    float target_yaw_rate, target_pitch_rate;
    // A non-null p means tracking and needs v as well. Steering then comes from the target, while
    // throttle and brake still move the camera.
    if (p) {
        const float* e = cam->position;
        // The target's place one tick ahead; the change in its bearing, divided by the tick, is
        // the turn rate needed to keep up with it.
        float q[3] = {p[0] + v[0] * h, p[1] + v[1] * h, p[2] + v[2] * h};
        float a = atan2f(p[0] - e[0], p[2] - e[2]);
        float a2 = atan2f(q[0] - e[0], q[2] - e[2]);
        float el = atan2f(p[1] - e[1], hypotf(p[0] - e[0], p[2] - e[2]));
        float el2 = atan2f(q[1] - e[1], hypotf(q[0] - e[0], q[2] - e[2]));
        // A target passing close by can call for huge rates, hence the limit of one turn per
        // second. When paused the target stands still, so nothing is added.
        float ff_yaw = paused ? 0 : math_clampf(wrap_pi(a2 - a) / h, -2 * math_pi_f, 2 * math_pi_f);
        float ff_pitch = paused ? 0 : math_clampf((el2 - el) / h, -2 * math_pi_f, 2 * math_pi_f);
        float heading_error = wrap_pi(a - cam->yaw);
        float pitch_error = el - cam->pitch;
        // A feed-forward that pulls against the error would overshoot: drop it.
        if (ff_yaw * heading_error < 0)
            ff_yaw = 0;
        if (ff_pitch * pitch_error < 0)
            ff_pitch = 0;
        target_yaw_rate = math_clampf(heading_error, -math_pi_f / 2, math_pi_f / 2) + ff_yaw;
        target_pitch_rate = ff_pitch + pitch_error * math_pi_f / 4;
    } else {
        target_yaw_rate = c[CONTROL_STEER] * 3 * math_pi_f / 8;
        target_pitch_rate = c[CONTROL_SHIFT] * math_pi_f / 4;
    }
    // Limits angular acceleration to pi per second squared: reaching the full steering rate of 3
    // pi / 8 from rest takes 0.375 s.
    cam->yaw_rate = move_toward(cam->yaw_rate, target_yaw_rate, math_pi_f * h);
    cam->pitch_rate = move_toward(cam->pitch_rate, target_pitch_rate, math_pi_f * h);
    cam->yaw = wrap_pi(cam->yaw + cam->yaw_rate * h);
    cam->pitch = math_clampf(cam->pitch + cam->pitch_rate * h, -math_pi_f / 2, math_pi_f / 2);

    if (c[CONTROL_THROTTLE] > 0.5f) {
        cam->speed += 80 * h;
        if (cam->speed > 100)
            cam->speed = 100;
    }
    if (c[CONTROL_FRONT_BRAKE] > 0.5f) {
        cam->speed -= 80 * h;
        if (cam->speed < -100)
            cam->speed = -100;
    }
    // Drag acts on every step, also under throttle, so the net gain is 80 - 60 = 20 per second;
    // released at 100, the camera coasts to rest in about 1.7 s.
    cam->speed = move_toward(cam->speed, 0, 60 * h);
    if (fabsf(cam->speed) > 0.0001f) {
        float d = cam->speed * h;
        cam->position[0] += d * sinf(cam->yaw) * cosf(cam->pitch);
        cam->position[1] += d * sinf(cam->pitch);
        cam->position[2] += d * cosf(cam->yaw) * cosf(cam->pitch);
        // Checked only while moving, so a camera at rest is not lifted.
        float floor_y = ground(cam->position[0], cam->position[2], context) + 2;
        if (cam->position[1] < floor_y)
            cam->position[1] = floor_y;
    }
}

int camera_keyframe(const CameraKey* keys, int count, int tick, float position[3], float quat[4], float* fov)
{
    if (count <= 0)
        return 0;
    int k = 0;
    // Finds the first key later than tick. Of two keys on the same tick the later one wins from
    // that tick on, which makes a hard cut.
    while (k < count && keys[k].tick <= tick)
        k++;
    // Before the first key and from the last one on, the end key is held unchanged.
    if (k == 0 || k == count) {
        const CameraKey* key = &keys[k == 0 ? 0 : count - 1];
        memcpy(position, key->position, sizeof key->position);
        memcpy(quat, key->quat, sizeof key->quat);
        *fov = key->fov;
        return 1;
    }
    const CameraKey* a = &keys[k - 1];
    const CameraKey* b = &keys[k];
    float u = 0;
    // Keys at ticks 100 and 200 give u = 0.5 at tick 150.
    if (b->tick != a->tick)
        u = math_clampf((float)(tick - a->tick) / (float)(b->tick - a->tick), 0.0f, 1.0f);
    for (int i = 0; i < 3; i++)
        position[i] = a->position[i] + (b->position[i] - a->position[i]) * u;
    *fov = a->fov + (b->fov - a->fov) * u;
    float qa[4];
    memcpy(qa, a->quat, sizeof qa);
    // q and -q are the same rotation; a negative dot product means the blend would go the long way
    // round, so the copy of the first key is negated.
    float dot = qa[0] * b->quat[0] + qa[1] * b->quat[1] + qa[2] * b->quat[2] + qa[3] * b->quat[3];
    if (dot < 0)
        for (float& x : qa)
            x = -x;
    float length = 0;
    for (int i = 0; i < 4; i++) {
        quat[i] = qa[i] + (b->quat[i] - qa[i]) * u;
        length += quat[i] * quat[i];
    }
    // A linear blend of two unit quaternions is shorter than one, so it is scaled back to unit
    // length for camera_matrix_from_quat.
    length = sqrtf(length);
    if (length > 0)
        for (int i = 0; i < 4; i++)
            quat[i] /= length;
    return 1;
}

void camera_clear_keys()
{
    free(camera_keys);
    camera_keys = nullptr;
    // Cleared together with the pointer, so camera_free_view falls back to the steered camera even
    // with playback on.
    camera_key_count = 0;
}

void camera_free_view()
{
    float rotation[9];
    if (camera_keys_playback && camera_key_count > 0) {
        float position[3], q[4], fov;
        camera_keyframe(camera_keys, camera_key_count, game_race.tick, position, q, &fov);
        // Keys store the quaternion as x, y, z, w, while the function takes w first.
        camera_matrix_from_quat(rotation, q[3], q[0], q[1], q[2]);
        for (int i = 0; i < 3; i++) {
            // Negating the first and third rows is a half turn about the vertical world axis. An
            // identity key thus looks along +z, like the free camera with zero angles.
            rotation[i] = -rotation[i];
            rotation[6 + i] = -rotation[6 + i];
        }
        render_world_frame(position, rotation, fov, -1);
        return;
    }
    camera_matrix_from_angles(camera_free.pitch, camera_free.yaw, rotation);
    camera_listener_velocity[0] = camera_listener_velocity[1] = camera_listener_velocity[2] = 0;
    render_world_frame(camera_free.position, rotation, camera_field_of_view(), -1);
}

void camera_spectator_step(int view, dBodyID body, const float* controls, int paused)
{
    if (view == VIEW_CHASE) {
        camera_spectator_chase_step(&camera_spectator_chase, controls);
    } else if (view == VIEW_FREE) {
        float p[3], v[3];
        // Without a body the control has no effect and the camera stays under manual steering.
        int tracking = controls[CONTROL_SIT_DAB] > 0.125f && body;
        if (tracking) {
            to_floats(dBodyGetPosition(body), p);
            to_floats(dBodyGetLinearVel(body), v);
        }
        camera_free_step(&camera_free, controls, tracking ? p : nullptr, tracking ? v : nullptr, paused,
                         ground_of_current_terrain, nullptr);
    }
}
