// The per-rider step: the physics of one bike and rider between two world steps.
//
// Order: stopped check; frame-driven riders only have their accumulators cleared;
// bump decay; crash check and the crash (leashes, remount); the dab and back-up aids,
// which change the sit/dab and brake controls for this step only; the rider's seat
// springs; fork and shock; steering and lean; drivetrain, steering damper, joint
// feedback compensation and the balance assists; the controls restored; the feet; the
// rider velocity ring. The seat springs, leashes and aid motors are joints in the
// per-step contact group, so they act in the next world step only.
// Main thread only, inside the race tick after the world step.
#pragma once

struct Bike;

// One tick of the bike; simulate 0 (a rider driven by network or demo frames) only
// clears the forces and torques of its bodies after the stopped check.
void bike_step(Bike* bike, int simulate);
// The fork's spring, air spring and damping as a slider motor for the next step.
void bike_fork_step(Bike* bike);
// The shock's spring and damping through the linkage as the swingarm pivot's motor.
void bike_shock_step(Bike* bike);
// The rider's two seat springs (soft contacts) and the rider hinge-2's suspension.
void bike_seat_springs(Bike* bike);
