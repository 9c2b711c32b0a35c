// Contact generation: wheels (tori) and collision-shape spheres against the height
// field, sphere against sphere, shape against shape and shape against wheel, turned
// into ODE contact joints or, between two moving bodies, into penalty forces.
//
// - ODE's own collision detection is not used; every contact is found here.
// - Joints go into the per-step contact group given to contact_set_world; the race
//   tick empties that group after each world step, so a contact lives for one step.
// - Every contact is soft: from a spring kp and a damper kd, CFM = 1 / (h kp + kd)
//   and ERP = h kp CFM with h = 1/128 s.
// - Poses come as a position (3 floats) and a rotation of 3 x 3 floats by rows; a
//   sphere's world centre is rotation x local centre + position.
// - A shape passed here must be a private copy (shape_instance): its sphere array is
//   overwritten with world centres on every call, read from its source's spheres.
// - Sphere-pair modes: 0 contact joints, -1 detection only, any other value penalty
//   forces clamped to 1000.
// Main thread only, inside the race tick before the world step.
#pragma once
#include <ode/ode.h>

struct Shape;
struct ShapeSphere;
struct Terrain;
struct WheelContact;

// Surface mode of every contact; wheel contacts add dContactFDir1 when their
// friction direction is defined. dContactMu2 is never set.
const int contact_surface_mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;

// The sphere-pair modes.
enum { CONTACT_JOINT = 0, CONTACT_DETECT = -1, CONTACT_PENALTY = 1 };

// The output block of a WheelContact, also filled by contact_sphere_pair.
struct ContactResult {
    float point[3];
    float velocity[3];  // of the first body at the point
    float normal[3];    // unit
    float depth;
    dJointFeedback feedback;
};

// Sets the world and the per-step joint group contacts are made in (the race owns
// both). Until both are set no joint is made; contacts are still found and recorded.
void contact_set_world(dWorldID world, dJointGroupID group);
// The world and group last set, or 0.
dWorldID contact_world();
dJointGroupID contact_group();

// Called with every contact just before it is handed to ODE, with the bodies it is
// attached to (0 = the static environment); null (the default) records nothing.
extern void (*contact_recorder)(const dContact* contact, dBodyID body1, dBodyID body2);

// 1 (the default): the early-outs that skip tests which cannot touch (ground cells out of
// a body's reach, bikes whose bounding spheres are apart). 0 runs every test in full,
// with the same contacts; kept for comparing the two.
extern int contact_culling;

// Soft-joint parameters from a spring and a damper, h = 1/128 s.
void contact_soft(float kp, float kd, float* erp, float* cfm);
// Hands one contact to ODE: recorder, dJointCreateContact in the group, attach to
// body1 and body2, feedback when given. The joint, or 0 while no world is set or when the
// contact holds a non-finite or absurd value (mu outside 0..1e6, depth beyond 1000 m, a
// position beyond 1e7 m, a normal far from unit length), which is dropped.
dJointID contact_joint(const dContact* contact, dBodyID body1, dBodyID body2, dJointFeedback* feedback);

// The ground-normal clean-up: a normal pointing down is made horizontal, or straight
// up when nearly vertical; the result is unit length.
void contact_clean_normal(float normal[3]);
// Tile type index under world (x, z), the map's edge row or column outside it.
int contact_tile_index(const Terrain* terrain, float x, float z);
// Tile friction keyed by the squared contact-point speed (not yet scaled).
float contact_friction(const Terrain* terrain, int tile, float speed_squared);
// Rolling-resistance pair of the tile at a speed: out[0] at light contact, out[1] at
// full tube compression.
void contact_roll_resist(const Terrain* terrain, int tile, float speed, float out[2]);

// The deepest contact of the wheel's torus with the ground triangles under it: 1 and
// the outputs, or 0 with the outputs untouched.
int contact_wheel_ground_test(const Terrain* terrain, const WheelContact* wheel, float point[3],
                              float normal[3], float* depth);
// As the test, but taking the first triangle with a face contact, searched from the
// middle outward; makes no joint.
int contact_wheel_ground_probe(const Terrain* terrain, const WheelContact* wheel, float point[3],
                               float normal[3], float* depth);
// The deepest contact of a sphere with the ground triangles under it, as the test.
int contact_sphere_ground_test(const Terrain* terrain, const float centre[3], float radius, float point[3],
                               float normal[3], float* depth);
// One wheel against the ground for this step: fills the wheel's results, makes its
// contact joint with tile friction times friction_scale and applies the rolling
// resistance; 1 on contact, else 0 with the wheel's depth set to 0 and nothing else.
int contact_wheel_ground(const Terrain* terrain, WheelContact* wheel, float friction_scale);
// Moves the shape's spheres to world space and makes one joint per sphere touching
// the ground (none without a body); 1 when any sphere touches.
int contact_shape_ground(Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                         const Terrain* terrain);
// Two spheres in world coordinates: 1 when they overlap. With both bodies none only
// detects; otherwise fills out (when given) and, by mode, makes a joint (attached B
// first) or pushes the bodies apart. The normal points from A toward B.
int contact_sphere_pair(const ShapeSphere* a, dBodyID body_a, const ShapeSphere* b, dBodyID body_b, int mode,
                        ContactResult* out);
// Every sphere of A against every sphere of B after a bounding test on the body
// positions; 1 when any pair touched.
int contact_shape_shape(Shape* a, dBodyID body_a, const float position_a[3], const float rotation_a[9], Shape* b,
                        dBodyID body_b, const float position_b[3], const float rotation_b[9], int mode);
// The shape's spheres against the wheel's tube; 1 when any touched. The deepest
// touch becomes the wheel's result only when the wheel has no ground contact.
int contact_shape_wheel(Shape* shape, dBodyID body, const float position[3], const float rotation[9],
                        WheelContact* wheel, int mode);
