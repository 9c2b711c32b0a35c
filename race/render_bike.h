// Drawing one bike with its rider from its seven bodies: the rigid parts on their bodies,
// the rider as one skinned model whose nine bones are posed here each frame (two-bone
// inverse kinematics for arms and legs, hands on the grips, feet on their targets), the
// head turned toward the direction of travel, the number plates and an additive pass for
// the reflective parts. The physics knows one rigid rider body; the limbs exist only here.
//
// Bone order: 0 left forearm, 1 right forearm, 2 left upper arm, 3 right upper arm,
// 4 left shin, 5 right shin, 6 left thigh, 7 right thigh, 8 torso. Joints are world
// points, rotations 9 floats column by column. Main thread only.
#pragma once

struct Bike;
struct dxBody;

enum { RENDER_RIDER_BONES = 9 };

// Draw modes of render_bike.
enum {
    RENDER_BIKE_OUTSIDE = 0,      // a rider seen from outside
    RENDER_BIKE_FIRST_HIDDEN = 1, // first person with the rider hidden
    RENDER_BIKE_FIRST_SHOWN = 2   // first person with the rider's body shown
};

// Draws one bike and rider at render_bike_alpha; camera is the eye for the level of detail.
// Nothing is drawn (not even depth) when render_bike_alpha is 0 or less.
void render_bike(Bike* bike, int draw_mode, const float camera[3]);
// Pushes the GL matrix and applies the body's pose; returns the position and the rotation
// (9 floats by rows). The caller pops the matrix.
void render_push_body_matrix(dxBody* body, float position[3], float rotation[9]);
// Two-bone inverse kinematics: the middle joint between root and target, bent toward hint.
// The reach is held below 0.95 of the two lengths, so the limb never locks straight.
void render_solve_ik(float middle[3], const float root[3], float length1, const float target[3], float length2,
                     const float hint[3]);
// Bones 0-3 (arms) and 4-7 (legs) from the bike's bodies and foot targets.
void render_rider_arms(Bike* bike, float joints[][3], float rotations[][9]);
void render_rider_legs(Bike* bike, float joints[][3], float rotations[][9]);
// Bone 8 from the rider body.
void render_rider_torso_bone(Bike* bike, float joint[3], float rotation[9]);
// The head: the neck point and a rotation (columns x, y, z) looking along the travel.
void render_rider_torso(Bike* bike, float neck[3], float head_rotation[9]);
// Binds a texture set (normal and specular maps on units 1 and 2 with shaders in use, and
// the matching program slot); without shaders only the base texture.
void render_bind_textures(unsigned base, unsigned normal_map, unsigned specular_map);
// With shaders: the normal map on unit 1 (or none) and the reflective program slot.
void render_bind_second_texture(unsigned normal_map);
// True when the bike is stopped or fallen and has not finished.
bool race_rider_down(const Bike* bike);
