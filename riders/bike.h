// A bike with its rider: a private copy of its catalogue row, seven ODE bodies tied by
// six permanent joints, controls, setup values, drivetrain, crash and auto pilot state,
// the wheel contacts, the gate list, the rut ring and the resources it is drawn with.
//
// A new bike stands in its model frame (x right, y up, z backward; it faces -z) with
// every body unrotated. Placement is bike_reset, then bike_rotate about the origin,
// then bike_translate. Bodies and joints live in the world given to bike_create,
// which must outlive the bike.
#pragma once
#include "riders/bike_model.h"

#include <ode/ode.h>

#include <cstdint>

struct Model;
struct Shape;
struct Terrain;

enum BikeBody {
    BIKE_FRAME,
    BIKE_FRONT_WHEEL,
    BIKE_REAR_WHEEL,
    BIKE_STEERING,
    BIKE_FORK_LOWER,
    BIKE_SWINGARM,
    BIKE_RIDER,
    BIKE_BODIES
};

enum BikeJoint {
    BIKE_FRONT_AXLE,
    BIKE_REAR_AXLE,
    BIKE_STEERING_HEAD,
    BIKE_FORK_SLIDER,
    BIKE_SWINGARM_PIVOT,
    BIKE_RIDER_HINGE,
    BIKE_JOINTS
};

// BikeOptions bits.
enum {
    BIKE_OPT_STEER_IN_AIR = 1 << 0,
    BIKE_OPT_STOP_WHEELIES = 1 << 1,
    BIKE_OPT_STOP_FRONT_WHEELIES = 1 << 2,
    BIKE_OPT_FRONT_ANTILOCK = 1 << 3,
    BIKE_OPT_REAR_ANTILOCK = 1 << 4,
    BIKE_OPT_AUTO_SHIFT = 1 << 5,
    BIKE_OPT_DAB_WHEN_STOPPED = 1 << 6,
    BIKE_OPT_ARCADE = 1 << 7,
    BIKE_OPT_DEFAULT = 0x0d
};

enum { BIKE_RUTS = 1024, BIKE_NUMBER_SIZE = 8, BIKE_PLATE_SIZE = 128 };

// Bytes of a 128 x 128 RGBA plate with its mipmaps.
enum { BIKE_PLATE_BYTES = 87381 };

// A growable array with the engine's layout {data, capacity, count, element size};
// the first block holds 16 elements.
struct BikeArray {
    void* data;
    int32_t capacity;
    int32_t count;
    int32_t element_size;
};

// A learned or followed line point.
struct BikeLinePoint {
    float x, y, z;
    float speed;  // ft/s, negative when recorded with both wheels in the air
    float lean;
};

struct GateList {
    int32_t passed;
    BikeArray ticks;  // int32 crossing tick per gate, -1 for a missed gate
};

struct RutEntry {
    float x, z;    // contact
    float fx, fz;  // horizontal contact force scaled by the speed band
};

struct WheelContact {
    dBodyID body;
    float axle[3];  // in the body frame, always (1, 0, 0)
    float torus_radius;
    float tube_radius;
    // Results of the step's contact; depth 0 = not touching.
    float point[3];
    float velocity[3];
    float normal[3];
    float depth;
    dJointFeedback feedback;
};

struct BikeControls {
    float throttle;      // 0..1
    float clutch;        // 0..1, 1 = engaged
    float front_brake;   // 0..1
    float rear_brake;    // 0..1
    float steer;         // -1..1, positive = left
    float sit_dab;       // 0..1
    float foot_down;     // 0..1
    float back_up;       // 0..1
    float lean;          // -1..1, forward negative
};

struct BikeSuspension {
    float fork_compression;
    float fork_rebound;
    float fork_spring;
    float fork_preload;
    float fork_oil_level;
    float shock_compression;
    float shock_rebound;
    float shock_spring;
    float shock_preload;
    float rider_vertical_spring;  // the four rider values are 0..1
    float rider_vertical_damping;
    float rider_forward_spring;
    float rider_forward_damping;
};

struct BikeSetup {
    float roll_damping;
    float leveling;
    float roll_limit_factor;
    float roll_limit_angle;
    float steering_damping;
    float steering_strength;
    float max_steering_force;
    float direct_steering;
    float slow_damping_speed;
    float slow_damping_factor;
    float landing_damping_falloff;
    float landing_damping_factor;
    float auto_clutch_rpm;
    float front_brake_torque;
    float rear_brake_torque;
    float max_dab_speed;
    float full_lock_speed;
    float restricted_lock_speed;
    float restricted_lock_angle;
};

struct Bike {
    BikeModel model;
    dBodyID bodies[BIKE_BODIES];
    dJointID joints[BIKE_JOINTS];
    dJointFeedback feedback[BIKE_JOINTS];
    WheelContact wheels[2];  // front, rear
    BikeControls controls;
    int32_t gear;        // index into model.gears; a ratio <= 0 is no gear
    int32_t last_shift;  // -1, 0 or +1
    float crank_angle;   // -pi..pi, relative to the rear axle
    float engine_speed;  // rad/s
    float engine_inertia;
    float final_drive;  // rear teeth / countershaft teeth
    BikeSuspension suspension;
    GateList gates;
    BikeArray line_samples[2];  // BikeLinePoint, for alternate timing sections
    int32_t learn_flags;
    // Auto pilot.
    BikeArray line;  // BikeLinePoint, the followed line
    int32_t section;
    int32_t line_point;
    int32_t advance_tick;
    int32_t autopilot_mode;
    int32_t personality;
    float reaction;
    float previous_throttle;
    int32_t lean_limit_tick;
    int32_t recent_lines[4];
    float total_mass;
    BikeSetup setup;
    // Drawing and collision resources; models and textures belong to their caches,
    // shapes are private copies and the plate texture is the bike's own.
    Model* frame_model;
    Shape* frame_shape;
    uint32_t bike_texture;
    uint32_t bike_normal_map;
    uint32_t bike_spec_map;
    Model* steering_model;
    Shape* steering_shape;
    Model* fork_lower_model;
    Shape* fork_lower_shape;
    Model* swingarm_model;
    Shape* swingarm_shape;
    Model* front_wheel_model;
    Shape* front_wheel_shape;
    Model* rear_wheel_model;
    Shape* rear_wheel_shape;
    uint32_t wheels_texture;
    uint32_t wheels_normal_map;
    uint32_t wheels_spec_map;
    Model* head_model;
    Model* body_model;
    Model* body_fp_model;
    Shape* rider_shape;
    uint32_t head_texture;
    uint32_t head_normal_map;
    uint32_t head_spec_map;
    uint32_t body_texture;
    uint32_t body_normal_map;
    uint32_t body_spec_map;
    Model* side_plates_model;
    Model* front_plate_model;
    Model* rider_plate_model;
    uint32_t plate_texture;
    char number[BIKE_NUMBER_SIZE];
    int32_t slot;
    int32_t last_contact_tick;  // -1 = none
    int32_t stopped;            // 0 riding, 1 stopped or fallen, 2 set by the gate lists
    float landing_damping;
    int32_t crash_timer;  // 512 when a crash starts, counts down to 0
    float left_foot_pos[3];
    float left_foot_vel[3];
    float right_foot_pos[3];
    float right_foot_vel[3];
    float rider_velocity[4][3];  // slot = tick mod 4
    int32_t finished;
    float bump;  // 0..256
    float stored_pos[BIKE_BODIES][3];
    float saved_linear[BIKE_BODIES][3];
    float saved_angular[BIKE_BODIES][3];
    RutEntry ruts[BIKE_RUTS];
    int32_t rut_head;
    int32_t rut_tail;
    unsigned char reserved[64];
    uint8_t options;  // BIKE_OPT_ bits
};

// Builds a bike from the catalogue row named model_name in world; never null. An unknown
// name takes the first row holding "125" when the name holds "125", otherwise the first
// holding "250f", and posts a message. Texture names may be null (the row's defaults);
// parts whose files are missing stay none. The bike is at its reset pose.
Bike* bike_create(dWorldID world, const char* model_name, int slot, const char* number,
                  const char* body_texture, const char* head_texture, const char* bike_texture,
                  const char* wheels_texture);
// Destroys the bodies and joints, the arrays, the plate texture and the shape copies,
// then the record. Cached models and textures stay. Null is ignored.
void bike_destroy(Bike* bike);
// Puts every body at its catalogue position, unrotated and at rest, and clears the
// controls, drivetrain, gate, line, auto pilot, crash and rut state.
void bike_reset(Bike* bike);
// Moves all seven bodies by the offset.
void bike_translate(Bike* bike, float dx, float dy, float dz);
// Turns the bike about the world origin: every body's rotation becomes R (its current
// orientation is discarded) and its position R x position. Meant right after bike_reset.
void bike_rotate(Bike* bike, float ax, float ay, float az, float angle);
// Disables or enables all seven bodies.
void bike_disable(Bike* bike);
void bike_enable(Bike* bike);
// Moves a remote bike ahead of its stored positions along the frame's velocity for
// ticks steps, lifted so that its rear tyre is not under the ground; never lowers it.
void bike_extrapolate(Bike* bike, const Terrain* terrain, int ticks);
// Stores the linear and angular velocities of the seven bodies in the record.
void bike_save_velocities(Bike* bike);
// Sets the velocities stored by bike_save_velocities back on the bodies.
void bike_restore_velocities(Bike* bike);
// The catalogue row's name (the key written to demos, results and setups).
const char* bike_get_model_name(const Bike* bike);
// The catalogue row's class.
const char* bike_get_class(const Bike* bike);

// Routes ODE's error, debug and message reports to the log (ODE still ends the process
// after an error or debug report). Call once at start-up, after dInitODE2.
void bike_install_ode_handlers();

// Sets body's mass to a hub sphere plus sixteen rim spheres around the x axis.
void bike_wheel_mass(dBodyID body, const BikeWheelSpec* wheel);
// Loads model_name, or its variant for texture_name when one can be formed; null when
// it cannot load (with a "Warning: Can't load" message when warn is set).
Model* bike_load_model(const char* model_name, const char* texture_name, int warn);
// name without its extension + the texture file name's text from its first '-' up to
// the next '-' + extension; null when either is missing. The caller frees the text.
char* bike_variant_name(const char* name, const char* texture_name, const char* extension);
// The texture's folder (up to and including its last '/') followed by file_name's own
// name (after its last '/', or after a leading '@'); null when texture_name has no folder.
// The caller frees the text.
char* bike_texture_folder_name(const char* texture_name, const char* file_name);
// text with suffix replaced by new_suffix, or null when text does not end with suffix.
// The caller frees the text.
char* bike_replace_suffix(const char* text, const char* suffix, const char* new_suffix);
// The first of texture_name's "_norm" .seq, .png, .ppm maps that loads, then the same for
// alternative; 0 when none does.
uint32_t bike_load_normal_map(const char* texture_name, const char* alternative);
// As bike_load_normal_map with "_spec".
uint32_t bike_load_spec_map(const char* texture_name, const char* alternative);
// Reads "[key" followed by "%f,%f,%f" from an info text into rgb (each 0..1 times 255);
// 0 and rgb untouched when the key or any of the three values is missing.
int bike_plate_colour(const char* info, const char* key, unsigned char rgb[3]);
// The ground height at world (x, z).
float contact_ground_height(const Terrain* terrain, float x, float z);
