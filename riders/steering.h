// Steering, lean and the riding assists of a bike.
//
// The player has only a steer control; the bike is steered by a torque about the
// steering axis (front wheel against frame) made of a direct part from the control
// and a stability part from the roll rate and the lean, bounded by how far the bars
// may turn at the current speed. Arcade physics replaces that with a motor that rolls
// the frame to a lean angle. The low-speed assists put a foot down, right a slow bike
// and turn a stopped one toward the course. Everything here writes into the bodies'
// accumulators or makes angular motors in the per-step contact group, for the next
// world step only. Main thread only, inside the per-rider step.
#pragma once
#include <ode/ode.h>

struct Bike;

// The body's roll about its own forward (-z) axis against the upright, in radians:
// positive when it leans to its left, 0 upright whatever the heading. A body whose
// forward axis points straight up or down has no defined roll and gives 0.
float bike_lean_angle(dBodyID body);
// Pushes the body horizontally toward the target velocity, from nothing at a gap of
// 0.25 ft/s to the full strength at 1.5 ft/s; nothing below 0.25 ft/s.
void bike_match_velocity(dBodyID body, float strength, const float target[3]);
// Torque T about the steering axis on the front wheel body, its reaction on the frame.
void bike_apply_steer_torque(Bike* bike, float torque);
// The steering angle that would point the front wheel along its travel; 0 below 1 ft/s.
float bike_travel_steer_angle(const Bike* bike);
// A steering torque factor in -2/3..2/3 that moves the bars toward the target angle.
float bike_steer_servo(const Bike* bike, float target);
// Damps every turning of body A other than about its own x axis, the reaction on B.
void bike_steering_damper(dBodyID a, dBodyID b, float gain);
// Takes the permanent joints' forces of the last world step off the frame (after
// tick 1, not while crashed, only when every joint has both bodies).
void bike_feedback_compensate(Bike* bike);
// The lean allowance of the lean controller at speed v: 0 at rest, 2 pi from Max Dab
// Speed up; exponent is 4 for steering, 32 for the righting assist.
float bike_lean_allowance(const Bike* bike, float speed, int exponent);
// The upper bound of the bars' angle at front wheel ground speed sp: pi/4 at or
// below Full Lock Speed, the Restricted Lock Angle from Restricted Lock Speed up.
float bike_allowed_lock(const Bike* bike, float speed);
// The normal-mode steering torque for this step, applied to the bars (not crashed).
void bike_steer_normal(Bike* bike);
// Arcade physics: lean motor, servo steering and heading drag (not crashed).
void bike_steer_arcade(Bike* bike);
// The point a rider heads for: a robot's followed-line point; for another rider four points
// past the nearest point of the best learned line of its section n ahead (n 0 or 1), else
// the centre of the next timing gate's checkpoint. 1 and the point written, 0 on an untimed
// track.
int autopilot_lookahead(Bike* bike, float point[3], int n);
// The low-speed assists after the drivetrain: foot down, finishing by stopping,
// turning a stopped bike toward the course and righting a slow one.
void bike_balance_assist(Bike* bike);
