// The main loop: one frame, the fixed step, the spectator cameras and the raw outputs.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <GL/gl.h>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/controls.h"
#include "race/game_local.h"
#include "race/render_world.h"
#include "race/demo.h"
#include "race/hud.h"
#include "race/engine_sound.h"
#include "race/race_front.h"
#include "race/race_tick.h"
#include "engine/font.h"
#include "engine/image.h"
#include "platform/quil_audio.h"
#include "platform/quil_event.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "race/timing.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/collide.h"
#include "terrain/terrain.h"

static const float PI = 3.14159265358979f;
static const int KEY_TAB = 9;

FrameStats game_frame_stats;
SpectatorChase game_spectator_chase = {0.0f, 10.0f, 5.0f};
FreeCamera game_free_camera;
int game_menu_changed;
int game_mouse_held;
float game_cursor[2];
static float control_sums[CONTROL_COUNT];
static float sticky_previous;
static int sticky_state;
static int screenshot_counter;

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

static float wrap_pi(float a)
{
    while (a > PI)
        a -= 2 * PI;
    while (a < -PI)
        a += 2 * PI;
    return a;
}

static double time_now()
{
    long s, us;
    quil_time_now(&s, &us);
    return s + us * 1e-6;
}

float game_setting_or_default(const char* label, float fallback)
{
    if (!widget_setting_find(label).record)
        return fallback;
    return (float)widget_setting_value(label);
}

// ---------------------------------------------------------------------------
// Pure rules

int game_view_rules(int view, int track_loaded, int watched_kind, int has_watched_bike)
{
    if (track_loaded && view == VIEW_TITLE)
        view = VIEW_RIDER;
    if (watched_kind == CONTROL_LOCAL && view != VIEW_EDITOR && view != VIEW_RIDER && view != VIEW_CHASE)
        view = VIEW_RIDER;
    if (!has_watched_bike)
        view = VIEW_FREE;
    if (!track_loaded)
        view = VIEW_TITLE;
    return view;
}

int game_view_after_tab(int view, int editor_enabled)
{
    switch (view) {
    case VIEW_EDITOR:
        return VIEW_CHASE;
    case VIEW_RIDER:
        return editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_CHASE:
        return VIEW_FREE;
    case VIEW_FREE:
        return VIEW_RIDER;
    default:
        return view;
    }
}

double game_frame_advance(double d, int online, float lock_fps, int warp, double* wait_seconds)
{
    *wait_seconds = 0;
    if (!online && lock_fps > 0) {
        double period = 1.0 / lock_fps;
        if (d < period)
            *wait_seconds = period - d;
        return period;
    }
    if (!online && warp)
        return 100 * tick_length;
    if (d >= tick_length)
        return d < 0.125 ? d : 0.125;
    *wait_seconds = tick_length - d;
    return 0;
}

double game_frame_advance_online(double advance, double behind, int started)
{
    if (behind < 0)
        return advance * (0.5 + 0.5 * clampd(behind + 1, 0, 1));
    if (started)
        return advance * (1 + 0.125 * clampd(8 * behind, 0, 1));
    return advance * (1 + 3 * clampd(behind, 0, 1));
}

int game_frame_duration_bucket(double d)
{
    for (int k = 0; k < 7; k++)
        if (d < tick_length * (double)(1 << k))
            return k;
    return 7;
}

void game_frame_stats_count(FrameStats* stats, double first_duration)
{
    stats->duration_counts[game_frame_duration_bucket(first_duration)]++;
}

void game_frame_stats_advance(FrameStats* stats, double advance)
{
    if (stats->frames == 0 || advance < stats->smallest_advance)
        stats->smallest_advance = advance;
    if (stats->frames == 0 || advance > stats->largest_advance)
        stats->largest_advance = advance;
    stats->frames++;
}

int game_write_video_frame(FILE* out, const unsigned char* rgb, int width, int height)
{
    if (fprintf(out, "P6\n%d %d\n255\n", width, height) < 0)
        return 0;
    size_t row = (size_t)width * 3;
    for (int y = height - 1; y >= 0; y--)
        if (fwrite(rgb + row * y, 1, row, out) != row)
            return 0;
    return fflush(out) == 0;
}

int game_step_next_event(const GameEventSource* source, double w, double now, int* code, int* pressed)
{
    if (w >= now)
        return source->next_any(source->context, code, pressed);
    return source->next_until(source->context, code, pressed, w);
}

int game_step_times(double now, double target, double* step_time, double* out, int max)
{
    int n = 0;
    while (*step_time < target && n < max) {
        *step_time += tick_length;
        out[n++] = now - (target - *step_time);
    }
    return n;
}

void game_binding_event(ControlBinding* bindings, int code, int pressed)
{
    for (ControlBinding* b = bindings; b->setting; b++)
        if (b->setting->key_code == code)
            b->value = pressed ? 1.0f : 0.0f;
}

void game_sum_controls(ControlBinding* bindings, float sums[CONTROL_COUNT])
{
    for (ControlBinding* b = bindings; b->setting; b++) {
        KeyBinding* k = b->setting;
        // A range of zero width (a hand-edited "@config") would give NaN controls.
        if (k->axis && k->axis_high != k->axis_low)
            b->value = controls_axis_value(k, quil_read_axis(k->axis));
        sums[b->control] += b->scale * b->value;
    }
}

float game_clutch_value(float control, float current)
{
    float target = clampf(1.0f - control * 8.0f / 7.0f, 0, 1);
    if (target <= current)
        return target;
    // Re-engages at 4 per second.
    float eased = current + 4.0f * (float)tick_length;
    return eased < target ? eased : target;
}

float game_sticky_sit_dab(float control, float* previous, int* state)
{
    if (*previous < 0.5f && control >= 0.5f)
        *state = !*state;
    *previous = control;
    return *state ? 1.0f : 0.0f;
}

int game_shift_direction(float control)
{
    return control > 0.5f ? 1 : control < -0.5f ? -1 : 0;
}

int game_step_watched_index(int index, int count, int forward)
{
    if (count <= 0)
        return -1;
    if (forward)
        return index + 1 < count - 1 ? index + 1 : count - 1;
    return index - 1 > 0 ? index - 1 : 0;
}

void game_spectator_chase_step(SpectatorChase* chase, const float* c)
{
    chase->yaw = wrap_pi(chase->yaw + c[CONTROL_STEER] * PI / 512);
    if (c[CONTROL_THROTTLE] > 0.5f) {
        chase->distance -= 1.0f / 64;
        if (chase->distance < 0.25f)
            chase->distance = 0.25f;
    }
    if (c[CONTROL_FRONT_BRAKE] > 0.5f)
        chase->distance += 1.0f / 64;
    chase->height += c[CONTROL_SHIFT] * (float)tick_length;
}

void game_chase_direction(const float forward[3], const float velocity[3], int rigid, float out[3])
{
    float f[3] = {forward[0], 0, forward[2]};
    float v[3] = {velocity[0], 0, velocity[2]};
    float s = sqrtf(v[0] * v[0] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) {
        if (rigid)
            out[i] = f[i];
        else if (s >= 30)
            out[i] = v[i];
        else
            out[i] = f[i] + clampf((s - 10) * 0.05f, 0, 1) * (v[i] - f[i]);
    }
}

void game_chase_place(const float centre[3], const float back[3], float distance, float height,
                      float (*ground)(float x, float z, void* context), void* context, float out[3])
{
    float length = sqrtf(back[0] * back[0] + back[2] * back[2]);
    float ux = length > 0 ? back[0] / length : 0, uz = length > 0 ? back[2] / length : 0;
    out[0] = centre[0] + ux * distance;
    out[2] = centre[2] + uz * distance;
    float floor_y = ground(out[0], out[2], context) + 5;
    float above = centre[1] + height;
    out[1] = floor_y > above ? floor_y : above;
}

static void unit(float v[3])
{
    float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; i++)
            v[i] /= l;
}

void game_camera_look_rotation(const float eye[3], const float centre[3], float r[9])
{
    float b[3] = {eye[0] - centre[0], eye[1] - centre[1], eye[2] - centre[2]};
    unit(b);
    float x[3] = {b[2], 0, -b[0]};
    unit(x);
    float u[3] = {b[1] * x[2] - b[2] * x[1], b[2] * x[0] - b[0] * x[2], b[0] * x[1] - b[1] * x[0]};
    unit(u);
    for (int i = 0; i < 3; i++) {
        r[i * 3 + 0] = x[i];
        r[i * 3 + 1] = u[i];
        r[i * 3 + 2] = b[i];
    }
}

static float move_toward(float value, float target, float step)
{
    if (value < target)
        return value + step < target ? value + step : target;
    return value - step > target ? value - step : target;
}

void game_free_camera_step(FreeCamera* cam, const float* c, const float* p, const float* v, int paused,
                           float (*ground)(float x, float z, void* context), void* context)
{
    const float h = (float)tick_length;
    float target_yaw_rate, target_pitch_rate;
    if (p) {
        const float* e = cam->position;
        float q[3] = {p[0] + v[0] * h, p[1] + v[1] * h, p[2] + v[2] * h};
        float a = atan2f(p[0] - e[0], p[2] - e[2]);
        float a2 = atan2f(q[0] - e[0], q[2] - e[2]);
        float el = atan2f(p[1] - e[1], hypotf(p[0] - e[0], p[2] - e[2]));
        float el2 = atan2f(q[1] - e[1], hypotf(q[0] - e[0], q[2] - e[2]));
        float ff_yaw = paused ? 0 : clampf(wrap_pi(a2 - a) / h, -2 * PI, 2 * PI);
        float ff_pitch = paused ? 0 : clampf((el2 - el) / h, -2 * PI, 2 * PI);
        float heading_error = wrap_pi(a - cam->yaw);
        float pitch_error = el - cam->pitch;
        // A feed-forward that pulls against the error would overshoot: drop it.
        if (ff_yaw * heading_error < 0)
            ff_yaw = 0;
        if (ff_pitch * pitch_error < 0)
            ff_pitch = 0;
        target_yaw_rate = clampf(heading_error, -PI / 2, PI / 2) + ff_yaw;
        target_pitch_rate = ff_pitch + pitch_error * PI / 4;
    } else {
        target_yaw_rate = c[CONTROL_STEER] * 3 * PI / 8;
        target_pitch_rate = c[CONTROL_SHIFT] * PI / 4;
    }
    cam->yaw_rate = move_toward(cam->yaw_rate, target_yaw_rate, PI * h);
    cam->pitch_rate = move_toward(cam->pitch_rate, target_pitch_rate, PI * h);
    cam->yaw = wrap_pi(cam->yaw + cam->yaw_rate * h);
    cam->pitch = clampf(cam->pitch + cam->pitch_rate * h, -PI / 2, PI / 2);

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
    cam->speed = move_toward(cam->speed, 0, 60 * h);
    if (fabsf(cam->speed) > 0.0001f) {
        float d = cam->speed * h;
        cam->position[0] += d * sinf(cam->yaw) * cosf(cam->pitch);
        cam->position[1] += d * sinf(cam->pitch);
        cam->position[2] += d * cosf(cam->yaw) * cosf(cam->pitch);
        float floor_y = ground(cam->position[0], cam->position[2], context) + 2;
        if (cam->position[1] < floor_y)
            cam->position[1] = floor_y;
    }
}

int game_keyframe_camera(const CameraKey* keys, int count, int tick, float position[3], float quat[4], float* fov)
{
    if (count <= 0)
        return 0;
    int k = 0;
    while (k < count && keys[k].tick <= tick)
        k++;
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
    if (b->tick != a->tick)
        u = clampf((float)(tick - a->tick) / (float)(b->tick - a->tick), 0, 1);
    for (int i = 0; i < 3; i++)
        position[i] = a->position[i] + (b->position[i] - a->position[i]) * u;
    *fov = a->fov + (b->fov - a->fov) * u;
    float qa[4];
    memcpy(qa, a->quat, sizeof qa);
    float dot = qa[0] * b->quat[0] + qa[1] * b->quat[1] + qa[2] * b->quat[2] + qa[3] * b->quat[3];
    if (dot < 0)
        for (float& x : qa)
            x = -x;
    float length = 0;
    for (int i = 0; i < 4; i++) {
        quat[i] = qa[i] + (b->quat[i] - qa[i]) * u;
        length += quat[i] * quat[i];
    }
    length = sqrtf(length);
    if (length > 0)
        for (int i = 0; i < 4; i++)
            quat[i] /= length;
    return 1;
}

static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

float game_mean_grid_height(const float* heights, int n, float s, float x, float z, float r)
{
    int i0 = (int)floorf((x - r) / s), i1 = (int)ceilf((x + r) / s);
    int j0 = (int)floorf((z - r) / s), j1 = (int)ceilf((z + r) / s);
    double sum = 0, total = 0;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            float dx = i * s - x, dz = j * s - z;
            float q = dx * dx + dz * dz;
            float w = 0;
            if (q < r * r)
                w = 1;
            else if (q < (s + r) * (s + r))
                w = (s + r - sqrtf(q)) / s;
            if (w <= 0)
                continue;
            sum += w * heights[clampi(j, 0, n - 1) * n + clampi(i, 0, n - 1)];
            total += w;
        }
    if (total <= 0)
        return heights[clampi(j0, 0, n - 1) * n + clampi(i0, 0, n - 1)];
    return (float)(sum / total);
}

float camera_mean_ground_height(const Terrain* terrain, float x, float z, float radius)
{
    const float* heights = terrain ? terrain->heights : nullptr;
    int n = terrain ? terrain->size : 0;
    float s = terrain ? terrain->spacing : 0;
    if (!heights || n <= 0 || s <= 0)
        return 0;
    return game_mean_grid_height(heights, n, s, x, z, radius);
}

static float ground_of_current_terrain(float x, float z, void*)
{
    return camera_mean_ground_height(terrain, x, z, 10);
}

int game_first_screenshot_number(const char* const* names)
{
    unsigned largest = 0;
    for (int i = 0; names && names[i]; i++) {
        // Only a whole name counts: a write's leftover temporary ("screenshot005.png.tmp-...")
        // must not use up a number.
        unsigned n;
        int end = 0;
        if (sscanf(names[i], "screenshot%u%n", &n, &end) == 1 &&
            (!strcmp(names[i] + end, ".png") || !strcmp(names[i] + end, ".ppm")) && n > largest)
            largest = n;
    }
    return (int)largest + 1;
}

int game_next_screenshot_number(int* counter, const char* const* names)
{
    if (*counter <= 0) {
        int number = game_first_screenshot_number(names);
        *counter = number + 1;
        return number;
    }
    return (*counter)++;
}

void game_save_screenshot()
{
    int number = game_next_screenshot_number(&screenshot_counter, screenshot_counter <= 0 ? file_list_all() : nullptr);
    int w = game_window_width, h = game_window_height;
    unsigned char* pixels = w > 0 && h > 0 ? (unsigned char*)malloc((size_t)w * h * 3) : nullptr;
    char name[64], message[96];
    int saved = 0;
    if (pixels) {
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        snprintf(name, sizeof name, "@screenshot%03d.png", number);
        saved = image_write_png_rgb(name, pixels, w, h);
        free(pixels);
    }
    // Only a file that was written is reported as saved.
    if (saved)
        snprintf(message, sizeof message, "Saved \"screenshot%03d.png\"", number);
    else
        snprintf(message, sizeof message, "Can't save \"screenshot%03d.png\"", number);
    msg_post(message);
}

// ---------------------------------------------------------------------------
// The frame

static Bike* watched_bike()
{
    int w = game_riders.watched;
    return w >= 0 && w < RIDER_SLOT_COUNT ? game_riders.bike[w] : nullptr;
}

static int watching_local()
{
    int w = game_riders.watched;
    return w >= 0 && w < RIDER_SLOT_COUNT && game_riders.control_kind[w] == CONTROL_LOCAL;
}

static void to_floats(const dReal* v, float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = (float)v[i];
}

static void draw_chase(Bike* bike)
{
    dBodyID body = bike->bodies[BIKE_FRAME];
    if (!body)
        return;
    dVector3 centre_world;
    const float* cc = game_options.chase_center;
    dBodyGetRelPointPos(body, cc[0], cc[1], cc[2], centre_world);
    float centre[3], velocity[3];
    to_floats(centre_world, centre);
    to_floats(dBodyGetLinearVel(body), velocity);
    float back[3], distance, height;
    if (watching_local()) {
        const dReal* r = dBodyGetRotation(body); // 3 x 4 rows
        float forward[3] = {(float)-r[2], (float)-r[6], (float)-r[10]};
        float dir[3];
        game_chase_direction(forward, velocity, widget_setting_value("Rigid 3rd person camera") != 0, dir);
        back[0] = -dir[0];
        back[1] = 0;
        back[2] = -dir[2];
        distance = game_setting_or_default("3rd Person Distance", 10.0f);
        height = game_setting_or_default("3rd Person Height", 5.0f);
    } else {
        back[0] = sinf(game_spectator_chase.yaw);
        back[1] = 0;
        back[2] = cosf(game_spectator_chase.yaw);
        distance = game_spectator_chase.distance;
        height = game_spectator_chase.height;
    }
    float eye[3], rotation[9];
    game_chase_place(centre, back, distance, height, ground_of_current_terrain, nullptr, eye);
    game_camera_look_rotation(eye, centre, rotation);
    camera_listener_velocity[0] = camera_listener_velocity[1] = camera_listener_velocity[2] = 0;
    render_world_frame(eye, rotation, camera_field_of_view(), -1);
    memcpy(camera_listener_velocity, velocity, sizeof velocity);
}

static void draw_free_or_keyframed()
{
    float rotation[9];
    if (game_camera_playback && game_camera_key_count > 0) {
        float position[3], q[4], fov;
        game_keyframe_camera(game_camera_keys, game_camera_key_count, game_race.tick, position, q, &fov);
        camera_matrix_from_quat(rotation, q[3], q[0], q[1], q[2]);
        for (int i = 0; i < 3; i++) {
            rotation[i] = -rotation[i];
            rotation[6 + i] = -rotation[6 + i];
        }
        render_world_frame(position, rotation, fov, -1);
        return;
    }
    camera_matrix_from_angles(game_free_camera.pitch, game_free_camera.yaw, rotation);
    camera_listener_velocity[0] = camera_listener_velocity[1] = camera_listener_velocity[2] = 0;
    render_world_frame(game_free_camera.position, rotation, camera_field_of_view(), -1);
}

static void draw_overlay_text(const char* text, float down)
{
    widget_begin_overlay(30);
    glTranslatef(0, -down, 0);
    float width = game_window_height > 0 ? 30.0f * game_window_width / game_window_height : 40.0f;
    text_draw_centered_shadow(1, 1, 1, 1, 0, width, text);
    widget_end_view();
}

static void record_video_frame(int w, int h)
{
    unsigned char* pixels = (unsigned char*)malloc((size_t)w * h * 3);
    if (!pixels)
        return;
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    game_write_video_frame(stdout, pixels, w, h);
    free(pixels);
}

static void draw_frame(QuilFrame* frame)
{
    game_window_width = frame->width;
    game_window_height = frame->height;
    if (game_window_windowed) {
        game_options.width = frame->width;
        game_options.height = frame->height;
    }
    render_set_projection((float)frame->width, (float)frame->height, camera_field_of_view());
    widget_view.width = frame->width;
    widget_view.height = frame->height;
    widget_view.half_width = render_half_extents[0];
    widget_view.half_height = render_half_extents[1];
    Bike* bike = watched_bike();
    switch (game_view) {
    case VIEW_RIDER:
        camera_rider_view(bike ? bike->bodies[BIKE_RIDER] : nullptr, game_riders.watched);
        if (game_options.show_hud)
            hud_draw_race(game_riders.watched);
        break;
    case VIEW_CHASE:
        if (bike)
            draw_chase(bike);
        if (game_options.show_hud)
            hud_draw_race(game_riders.watched);
        break;
    case VIEW_FREE:
        draw_free_or_keyframed();
        break;
    case VIEW_EDITOR:
        race_front.editor_draw();
        break;
    default:
        render_loading_screen("");
        break;
    }
    if (game_options.show_hud)
        hud_draw_info(game_riders.watched);
    if (game_options.record_video && !game_paused && game_view != VIEW_TITLE)
        record_video_frame(frame->width, frame->height);
    if (game_paused && game_options.show_paused)
        draw_overlay_text("Paused", 1);
    if (watching_local() && net_client.socket_open && net_client.grid_position == 160)
        draw_overlay_text("Warmup mode - collisions disabled", 28);
    race_front.menu_draw();
    if (game_options.glfinish)
        glFinish();
}

static void feed_engine_sounds()
{
    if (!game_audio)
        return;
    float factor;
    if (game_paused || game_view == VIEW_EDITOR)
        factor = 0;
    else if (menu_screen < 0)
        factor = 1;
    else
        factor = watching_local() ? 0.0f : 0.25f;
    float volume = factor * game_setting_or_default("Volume", 10.0f) * 0.1f;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (game_riders.bike[i] && game_riders.sound_voice[i])
            engine_sound_update(game_riders.bike[i], game_riders.sound_voice[i], volume);
    quil_audio_commit(game_audio);
}

static int leader_finished()
{
    if (race_standings_count <= 0)
        return 0;
    int gates = race_standings[0].gates_passed;
    int first = gate_layout.first_lap_gates, per_lap = gate_layout.lap_gates;
    int laps = (gates >= first && per_lap > 0) ? (gates - first) / per_lap + 1 : 0;
    return laps >= game_race.final_lap;
}

static void warp_next_race()
{
    int last = game_riders.lineup_code[RIDER_SLOT_COUNT - 1];
    for (int i = RIDER_SLOT_COUNT - 1; i > 0; i--)
        game_riders.lineup_code[i] = game_riders.lineup_code[i - 1];
    game_riders.lineup_code[0] = last;
    race_reset(game_riders.lineup_code, 0, (int)widget_setting_value("Record Demo"),
               (int)(widget_setting_value("Minutes") * 60 / tick_length), (int)widget_setting_value("Laps"),
               (int)widget_setting_value("Robot Skill"));
}

void game_run_frame()
{
    Bike* bike = watched_bike();
    int w = game_riders.watched;
    int kind = w >= 0 && w < RIDER_SLOT_COUNT ? game_riders.control_kind[w] : CONTROL_FRAMES;
    game_view = game_view_rules(game_view, game_track_folder != nullptr, kind, bike != nullptr);

    QuilFrame* frame = quil_begin_frame(game_window);
    if (frame) {
        draw_frame(frame);
        if (!quil_end_frame(game_window)) {
            game_quit = 1;
            return;
        }
    }
    feed_engine_sounds();

    int online = net_client.socket_open;
    double now, advance;
    int first = 1;
    for (;;) {
        now = time_now() - game_start_time;
        double d = now - game_frame_start;
        if (first)
            game_frame_stats_count(&game_frame_stats, d);
        first = 0;
        double wait;
        advance = game_frame_advance(d, online, game_options.lock_fps, game_options.warp, &wait);
        if (wait > 0)
            quil_wait((long)wait, (long)((wait - (long)wait) * 1e6));
        if (advance > 0) {
            if (wait > 0)
                now = time_now() - game_start_time;
            break;
        }
    }
    game_frame_stats_advance(&game_frame_stats, advance);
    if (online) {
        double behind = (net_client.server_tick - game_race.tick - 1) * tick_length;
        advance = game_frame_advance_online(advance, behind, game_race.tick >= game_race.start_tick);
    }
    game_target_time += advance;
    game_clock += advance;
    game_frame_start = now;

    int moved = 0;
    for (int i = 0; i < 2; i++) {
        float before = game_cursor[i];
        game_cursor[i] = game_cursor_axis[i] ? (float)quil_read_axis(game_cursor_axis[i]) : 0;
        moved |= before != game_cursor[i];
    }
    widget_view.mouse_x = game_cursor[0];
    widget_view.mouse_y = game_cursor[1];
    if (menu_screen >= 0) {
        if (!game_mouse_held)
            race_front.menu_mouse_hover();
        else if (moved)
            race_front.menu_key(16);
    }
    game_menu_changed = 0;

    game_step_now = game_start_time + now;
    double times[256];
    while (game_step_time < game_target_time) {
        int n = game_step_times(now, game_target_time, &game_step_time, times, 256);
        for (int i = 0; i < n; i++)
            game_run_step(game_start_time + times[i]);
    }

    if (game_options.warp && game_view != VIEW_TITLE && leader_finished())
        warp_next_race();
    if (game_options.quit_after > 0 && game_track_folder && game_race.tick * tick_length >= game_options.quit_after)
        game_quit = 1;
    if (game_view == VIEW_TITLE)
        return;
    terrain_frame_update(terrain);
    msg_update();
}

// ---------------------------------------------------------------------------
// The fixed step

static int window_next_until(void* context, int* code, int* pressed, double time)
{
    long s = (long)time;
    long us = (long)((time - s) * 1e6);
    uint32_t c = 0;
    int got = quil_next_event_until((QuilWindow*)context, &c, pressed, s, us);
    *code = (int)c;
    return got;
}

static int window_next_any(void* context, int* code, int* pressed)
{
    uint32_t c = 0;
    int got = quil_next_event((QuilWindow*)context, &c, pressed);
    *code = (int)c;
    return got;
}

// Moves every bike up out of the ground the editor may have raised under it.
static void reseat_riders()
{
    terrain_refresh_all(terrain);
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike)
            continue;
        bike_translate(bike, 0, 0.125f, 0);
        while (contact_bike_ground(bike)) {
            dJointGroupEmpty(game_contact_group);
            bike_translate(bike, 0, 0.25f, 0);
        }
        bike_translate(bike, 0, -0.125f, 0);
    }
    dJointGroupEmpty(game_contact_group);
}

static void step_watched(int forward)
{
    if (race_standings_count <= 0)
        return;
    int i = 0;
    while (i < race_standings_count && race_standings[i].slot != game_riders.watched)
        i++;
    int next = game_step_watched_index(i, race_standings_count, forward);
    if (!watching_local() || (net_client.socket_open && net_client.grid_position == 160) ||
        hud_draw_render_stats)
        game_riders.watched = race_standings[next].slot;
}

static void handle_event(int code, int pressed, int* remembered_menu)
{
    if (menu_screen != *remembered_menu) {
        *remembered_menu = menu_screen;
        game_menu_changed = 1;
    }
    game_binding_event(game_control_bindings, code, pressed);
    if (code == game_menu_key_codes[MENU_KEY_CURSOR_LEFT])
        game_mouse_held = pressed;
    // The close button asks as Quit does (ending a capture, which would bind "Close").
    if (pressed && code == (int)QUIL_CLOSE_EVENT) {
        race_front.menu_capture_end();
        menu_screen = 18;
        menu_selected_item = 0;
        game_menu_changed = 1;
        return;
    }
    if (race_front.menu_capture_event(game_window, code, pressed))
        return;
    if (pressed && code == game_menu_key_codes[MENU_KEY_ESC]) {
        menu_screen = menu_screen < 0 ? 0 : -1;
        menu_selected_item = 0;
    }
    if (menu_screen >= 0) {
        if (pressed)
            race_front.menu_key(code);
        if (!game_track_folder)
            game_view = VIEW_TITLE;
        return;
    }
    if (game_view != VIEW_EDITOR && pressed && code == game_key_chat.key_code) {
        menu_screen = 16;
        menu_selected_item = 0;
        return;
    }
    if (game_view == VIEW_TITLE)
        return;
    if (game_view == VIEW_EDITOR && race_front.editor_event(code, pressed))
        return;
    if (pressed && code == game_key_pause.key_code && !net_client.server)
        game_paused = !game_paused;
    else if (pressed && code == game_key_step.key_code && game_paused)
        race_tick();
    else if (code == KEY_TAB) {
        if (game_view == VIEW_EDITOR)
            reseat_riders();
        game_view = game_view_after_tab(game_view, game_editor_enabled);
    } else if (pressed && code == game_key_rewind.key_code)
        demo_seek(-1);
    else if (pressed && code == game_key_skip.key_code)
        demo_seek(1);
    else if (pressed && code == game_key_previous_bike.key_code)
        step_watched(0);
    else if (pressed && code == game_key_next_bike.key_code)
        step_watched(1);
    else if (pressed && code == game_key_screenshot.key_code && game_view != VIEW_EDITOR)
        game_save_screenshot();
}

float game_local_steer(float control)
{
    return widget_setting_value("Reversed Steering") != 0 ? -control : control;
}

static void apply_local_controls(Bike* bike, const float* c)
{
    bike_set_steer(bike, game_local_steer(c[CONTROL_STEER]));
    bike_set_front_brake(bike, c[CONTROL_FRONT_BRAKE]);
    bike_set_rear_brake(bike, c[CONTROL_REAR_BRAKE]);
    bike_set_throttle(bike, c[CONTROL_THROTTLE]);
    if (widget_setting_value("Sticky Sit/Dab") != 0)
        bike_set_sit_dab(bike, game_sticky_sit_dab(c[CONTROL_SIT_DAB], &sticky_previous, &sticky_state));
    else {
        sticky_previous = c[CONTROL_SIT_DAB];
        bike_set_sit_dab(bike, c[CONTROL_SIT_DAB]);
    }
    bike_set_back_up(bike, c[CONTROL_BACK_UP]);
    bike_set_lean(bike, c[CONTROL_LEAN]);
    bike_set_clutch(bike, game_clutch_value(c[CONTROL_CLUTCH], bike_get_clutch(bike)));
    bike_shift(bike, game_shift_direction(c[CONTROL_SHIFT]));
}

void game_run_step(double w)
{
    for (float& sum : control_sums)
        sum = 0;
    int remembered_menu = menu_screen;

    GameEventSource source = {game_window, window_next_until, window_next_any};
    int code, pressed;
    while (game_step_next_event(&source, w, game_step_now, &code, &pressed))
        handle_event(code, pressed, &remembered_menu);

    race_front.menu_capture_step();

    game_sum_controls(game_control_bindings, control_sums);

    int server_set = net_client.server != nullptr;
    if (!server_set && menu_screen >= 0 && watching_local())
        return;
    if (game_view == VIEW_EDITOR) {
        race_front.editor_step();
        if (!server_set)
            return;
        game_paused = 0;
    } else if (menu_screen < 0 && game_view != VIEW_TITLE) {
        Bike* bike = watched_bike();
        if (watching_local()) {
            if (game_race.time_trial && control_sums[CONTROL_BACK_UP] > 0.5f &&
                widget_setting_value("Backing Up Aborts Attempt") != 0)
                race_restart_attempt();
            bike = watched_bike();
            if (bike)
                apply_local_controls(bike, control_sums);
        } else if (game_view == VIEW_CHASE) {
            game_spectator_chase_step(&game_spectator_chase, control_sums);
        } else if (game_view == VIEW_FREE) {
            float p[3], v[3];
            dBodyID body = bike ? bike->bodies[BIKE_FRAME] : nullptr;
            int tracking = control_sums[CONTROL_SIT_DAB] > 0.125f && body;
            if (tracking) {
                to_floats(dBodyGetPosition(body), p);
                to_floats(dBodyGetLinearVel(body), v);
            }
            game_free_camera_step(&game_free_camera, control_sums, tracking ? p : nullptr, tracking ? v : nullptr,
                                  game_paused, ground_of_current_terrain, nullptr);
        }
    }

    if (server_set) {
        game_paused = 0;
        race_front.net_tick();
    }
    if (!game_track_folder)
        game_view = VIEW_TITLE;

    if (!game_paused && game_view != VIEW_TITLE && (!server_set || net_client.server_tick > 0)) {
        race_tick();
        if (game_record_audio_stream && game_audio) {
            if (const unsigned char* block = quil_audio_render(game_audio))
                stream_write(game_record_audio_stream, block, 1380);
        }
    }
}
