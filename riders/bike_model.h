// The built-in bike catalogue: 33 rows of geometry, masses, suspension ranges,
// gearing, engine curves, rider geometry and the file names of each bike's parts.
// Rows are found by exact name; that name is the key stored in demos, setups,
// line-ups and the settings file.
#pragma once

enum { BIKE_MODEL_COUNT = 33, BIKE_CURVE_POINTS = 50, BIKE_GEARS = 6 };

// Torque in foot-pounds at 0, 500, 1000, ... 24500 RPM.
typedef float BikeCurve[BIKE_CURVE_POINTS];

// One wheel: axle position in the bike's model frame (x right, y up, z backward, feet),
// torus radius R (centre to tube centre), tube radius r, rim mass, hub radius, hub mass.
struct BikeWheelSpec {
    float axle[3];
    float torus_radius;
    float tube_radius;
    float rim_mass;
    float hub_radius;
    float hub_mass;
};

struct BikeModel {
    const char* name;
    const char* bike_class;  // "450f", "250", "250f", "125" or "50"
    BikeWheelSpec front;
    BikeWheelSpec rear;
    float frame_pos[3];
    float frame_mass;  // without the rider
    float frame_box[3];
    float steering_pos[3];
    float swingarm_pos[3];
    float pivot_pos[3];
    float fork_lower_pos[3];
    float fork_spacing;
    float fork_length;
    float fork_mass;          // both legs
    float fork_spring[2];     // lbf/ft for both springs together, lower and upper limit
    float fork_preload[2];    // ft
    float fork_oil_level[2];  // ft, first and second value
    float fork_compression;
    float fork_rebound;
    float fork_travel;
    float swingarm_mass;  // of each of its two arms
    float shock_spring[2];
    float shock_preload[2];
    float shock_compression;
    float shock_rebound;
    float swingarm_travel;  // radians, the pivot hinge's range
    float leverage_extended;
    float leverage_compressed;
    float primary_ratio;
    float countershaft_teeth;
    float rear_teeth;
    float gears[BIKE_GEARS];  // a ratio <= 0 is a gear the bike does not have
    float crank_inertia;
    float clutch_stiffness;  // torque per radian of clutch wind-up
    float clutch_damping;
    BikeCurve closed_torque;
    BikeCurve open_torque;
    float downshift_rpm;
    float upshift_rpm;
    float top_rpm;  // not read by the simulation
    float travel_dir[3];  // rider travel direction of version 4 poses
    float rider_pos[3];
    float rider_travel_a;
    float rider_travel_b;
    float rider_mass;  // slugs
    const char* frame_model;
    const char* frame_shape;
    const char* bike_texture;
    const char* steering_model;
    const char* steering_shape;
    const char* fork_lower_model;
    const char* fork_lower_shape;
    const char* swingarm_model;
    const char* swingarm_shape;
    const char* front_wheel_model;
    const char* front_wheel_shape;
    const char* rear_wheel_model;
    const char* rear_wheel_shape;
    const char* wheels_texture;
    const char* head_model;
    const char* head_texture;
    const char* body_model;
    const char* body_fp_model;  // first-person rider body
    const char* rider_shape;
    const char* body_texture;
    const char* side_plates_model;
    const char* front_plate_model;
    const char* rider_plate_model;
    // Rider points: neck, shoulders and hips on the rider body, grips on the steering
    // body, foot pegs on the frame body; left before right.
    float neck[3];
    float shoulder[2][3];
    float hip[2][3];
    float grip[2][3];
    float peg[2][3];
    float upper_arm;
    float forearm;
    float thigh;
    float shin;
    const float (*rest_points)[3];  // the nine rider bone rest centres shared by every row
};

// The nine rider bone rest centres (rider-body coordinates): arms out sideways, legs down.
extern const float bike_rider_rest_points[9][3];

// The number of catalogue rows (always BIKE_MODEL_COUNT).
int bike_model_count();
// Row i in list order, or null when i is out of range.
const BikeModel* bike_model_get(int index);
// The first row whose name equals name exactly (case-sensitive), or null.
const BikeModel* bike_model_find(const char* name);
// The catalogue name for one of the four names older demos and line-ups hold, else name itself.
const char* bike_model_legacy_name(const char* name);

// Setup display values: s clamped to 0..1 places the value between the row's two limits.
// Kilograms-force per millimetre of each of the two fork springs.
float bike_model_fork_spring(const BikeModel* model, float s);
// Millimetres.
float bike_model_fork_preload(const BikeModel* model, float s);
// Millimetres, from the first to the second oil level.
float bike_model_fork_oil_level(const BikeModel* model, float s);
// Kilograms-force per millimetre.
float bike_model_shock_spring(const BikeModel* model, float s);
// Millimetres.
float bike_model_shock_preload(const BikeModel* model, float s);
// Countershaft sprocket teeth.
float bike_model_countershaft_teeth(const BikeModel* model);
// Rear sprocket teeth.
float bike_model_rear_sprocket_teeth(const BikeModel* model);
