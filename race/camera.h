// Cameras: what a view rides on, turned into the position and rotation render_world_frame takes.
// A rotation is 3x3 floats by rows whose columns are the camera's right, up and backward
// axes in world coordinates; the camera looks along minus the third column.
#pragma once
#include <ode/ode.h>

// World velocity of the body the last drawn view followed (the free camera zeroes it); the
// engine sound's listener velocity.
extern float camera_listener_velocity[3];
// "--print-orientation": every rider view prints its eye position and rotation.
extern int camera_print_orientation;

// "1st Person Height", "1st Person Angle" and "Field Of View", or their defaults (0, 0, 110
// degrees) while no settings record of that label is registered.
float camera_first_person_height();
float camera_first_person_angle();
float camera_field_of_view();

// The first-person eye in the body's frame for the height blend h (0 low, 1 high).
void camera_eye_point(float h, float out[3]);
// Tilts the rotation about its right axis by angle radians (a positive angle looks down).
void camera_tilt(float matrix[9], float angle);
// Draws the world from the eye of the body (none: nothing is drawn), with watched_slot as
// the first-person rider.
void camera_rider_view(dBodyID body, int watched_slot);
// The free camera's rotation from elevation and heading (radians): (0, 0) looks along +z
// with +y up; a growing heading turns toward +x, a positive elevation looks up.
void camera_matrix_from_angles(float elevation, float heading, float* matrix);
// The rotation of the unit quaternion (w, x, y, z).
void camera_matrix_from_quat(float* matrix, float w, float x, float y, float z);

// ---------------------------------------------------------------------------
// Spectator cameras: the chase view and the free (or key-framed) view.

struct Terrain;

// Distance-weighted mean height of the terrain around (x, z); 0 without a terrain.
float camera_mean_ground_height(const Terrain* terrain, float x, float z, float radius);
// Distance-weighted mean of a grid of n x n heights of spacing s around (x, z).
float camera_mean_grid_height(const float* heights, int n, float spacing, float x, float z, float radius);

// The chase view's camera while a rider not driven here is watched.
struct SpectatorChase {
    float yaw, distance, height;
};
extern SpectatorChase camera_spectator_chase;
// One step of the spectator chase controls.
void camera_spectator_chase_step(SpectatorChase* chase, const float* controls);

// Camera placement behind a centre: horizontal direction b (need not be unit), distance,
// minimum height above the centre; ground gives the mean ground height at (x, z).
void camera_chase_place(const float centre[3], const float back[3], float distance, float height,
                        float (*ground)(float x, float z, void* context), void* context, float out[3]);
// The horizontal direction the local rider's chase camera looks along.
void camera_chase_direction(const float forward[3], const float velocity[3], int rigid, float out[3]);
// Rotation (rows) of a camera at eye looking at centre: columns right, up, backward.
void camera_look_rotation(const float eye[3], const float centre[3], float rotation[9]);
// Draws the chase view behind the frame body: the local rider's camera (local set, from the
// "3rd Person" settings) or the spectator chase.
void camera_chase_view(dBodyID frame_body, int local);

// The free camera of the free view; the race reset puts it above the watched bike.
struct FreeCamera {
    float position[3];
    float yaw, pitch;
    float yaw_rate, pitch_rate;
    float speed;
};
extern FreeCamera camera_free;
// One step of the free camera: target given when tracking (position and velocity of the
// watched frame body), else manual from the controls.
void camera_free_step(FreeCamera* camera, const float* controls, const float* target_position,
                      const float* target_velocity, int paused,
                      float (*ground)(float x, float z, void* context), void* context);

struct CameraKey {
    float position[3];
    float quat[4]; // x, y, z, w
    float fov;
    int tick;
};
// The key frames (sorted by tick, owned here, edited by the console) and whether the free
// view plays them instead of the free camera.
extern CameraKey* camera_keys;
extern int camera_key_count;
extern int camera_keys_playback;
// The key-framed camera at a tick: position, quaternion (x, y, z, w) and field of view.
// 0 when there are no keys.
int camera_keyframe(const CameraKey* keys, int count, int tick, float position[3], float quat[4], float* fov);
// Frees the key frames; none are left.
void camera_clear_keys();
// Draws the free view: the key frames at the race tick while they play, else the free camera.
void camera_free_view();

// One fixed step of the spectator controls in a view: the chase view steers the spectator
// chase, the free view the free camera (tracking the frame body, if any, while sit/dab is
// held); other views nothing.
void camera_spectator_step(int view, dBodyID frame_body, const float* controls, int paused);
