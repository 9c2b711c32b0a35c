// Steering, lean and the riding assists of a bike. For now only the lean angle, which
// the ground contacts need for the arcade grip.
#pragma once
#include <ode/ode.h>

// The body's roll about its own forward (-z) axis against the upright, in radians:
// positive when it leans to its left, 0 upright whatever the heading. A body whose
// forward axis points straight up or down has no defined roll and gives 0.
float bike_lean_angle(dBodyID body);
