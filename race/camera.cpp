#include "race/camera.h"

#include <cmath>
#include <cstdio>

#include "engine/mem.h"
#include "race/game.h"
#include "race/render_world.h"

float camera_listener_velocity[3];
int camera_print_orientation = 0;

// The eye blends between these two points of the rider body's frame (feet).
static const float eye_low[3] = {0.0f, 0.5f, -0.4f};
static const float eye_high[3] = {0.0f, 1.0583830f, -1.1933695f};

float camera_first_person_height() { return game_setting_or_default("1st Person Height", 0.0f); }
float camera_first_person_angle() { return game_setting_or_default("1st Person Angle", 0.0f); }
float camera_field_of_view() { return game_setting_or_default("Field Of View", 110.0f); }

void camera_eye_point(float h, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = eye_low[i] + h * (eye_high[i] - eye_low[i]);
}

void camera_tilt(float m[9], float angle)
{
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
    float m[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i * 3 + j] = (float)r[i * 4 + j];
    if (camera_print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", game_race.tick * tick_length,
               position[0], position[1], position[2], m[0], m[3], m[6], m[2], m[5], m[8]);
    camera_tilt(m, camera_first_person_angle() * (float)M_PI / 180.0f);
    const dReal* v = dBodyGetLinearVel(body);
    for (int i = 0; i < 3; i++)
        camera_listener_velocity[i] = (float)v[i];
    render_world_frame(position, m, camera_field_of_view(), watched_slot);
}

void camera_matrix_from_angles(float e, float h, float* m)
{
    float se = std::sin(e), ce = std::cos(e), sh = std::sin(h), ch = std::cos(h);
    const float rows[9] = {-ch, -se * sh, -ce * sh, 0.0f, ce, -se, sh, -se * ch, -ce * ch};
    for (int i = 0; i < 9; i++)
        m[i] = rows[i];
}

void camera_matrix_from_quat(float* m, float w, float x, float y, float z)
{
    const float rows[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z,     2 * x * z + 2 * w * y,
                           2 * x * y + 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                           2 * x * z - 2 * w * y,     2 * y * z + 2 * w * x,     1 - 2 * x * x - 2 * y * y};
    for (int i = 0; i < 9; i++)
        m[i] = rows[i];
}
