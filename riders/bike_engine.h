// The drivetrain: engine, clutch, gearbox and brakes of a bike.
//
// The engine is one spinning inertia with the row's two torque curves. It drives the
// rear wheel through a torsional clutch spring, the primary reduction, the selected
// gear and the final drive. The crank angle is kept in rear-axle radians, so the
// clutch wind-up is simply the crank angle minus the rear axle hinge angle. There is
// no neutral (gear index 0 is first gear) and the engine cannot stall: below the
// setup's Auto Clutch RPMs the clutch opens by itself.
//
// Brakes are the axle hinges' motors held at speed 0 with the braking torque as their
// maximum force. Everything here is written into the bodies' accumulators and joint
// parameters for the next world step; main thread only.
#pragma once

struct Bike;

// Engine speed in RPM (the engine speed field times 60/2pi).
float bike_engine_rpm(const Bike* bike);
// The engine torque (ft-lbf) at the current RPM and throttle: the two curves
// interpolated per 500 RPM (the ends held below 0 and above 24500 RPM), blended by the
// throttle. With the stop-wheelies option a positive torque reads 0 while only the
// rear wheel touches and the nose is not already falling.
float bike_engine_torque(const Bike* bike);
// The gear automatic shifting picks at the RPM the rear wheel implies: one down below
// the row's downshift RPM, one up above its upshift RPM, never onto a gear whose ratio
// is <= 0, always within 0..5.
int bike_auto_shift_gear(const Bike* bike, float wheel_rpm);
// One tick of the drivetrain: automatic shifting (every 32 ticks, with the rear loaded
// and not spinning on the ground), clutch, engine and brakes. Adds the clutch torque to
// the rear wheel and its reaction to the frame, sets both axle brake motors and
// advances the engine speed and crank angle. Called by the per-rider step.
void bike_drivetrain_step(Bike* bike);
