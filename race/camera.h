// Cameras: what a view rides on, turned into the position and rotation render_world_frame takes.
// A rotation is 3x3 floats by rows whose columns are the camera's right, up and backward
// axes in world coordinates; the camera looks along minus the third column.
#pragma once
#include <ode/ode.h>

// World velocity of the body under the last first-person camera (the main loop sets it
// for its other views); the engine sound's listener velocity.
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
