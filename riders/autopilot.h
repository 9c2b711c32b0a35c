// The auto pilot: once per race tick, before the bike step, it sets a robot's controls as a
// player's would be set. A robot follows its followed line, a private chain of learned lines
// appended section by section; its personality decides the route type it plans with. A
// robot without a line stands with both brakes on. Main thread only, inside the race tick.
#pragma once
#include "riders/bike.h"

struct Personality {
    const char* name;
    int32_t near_type; // route type within gap seconds of the rider behind
    int32_t far_type;
    float gap;
    float reaction_min, reaction_max; // seconds
};

enum { AUTOPILOT_PERSONALITIES = 5 };
// Row 0 is no auto pilot: never matched by name, and the only row whose lines are learned.
extern const Personality autopilot_personalities[AUTOPILOT_PERSONALITIES];

// Stores the first of rows 1..4 whose name equals name; an unmatched name logs and gives 1.
void autopilot_set_personality(Bike* bike, const char* name);
// One tick of the auto pilot; nothing for personality row 0.
void autopilot_step(Bike* bike);
// Normal driving along the followed line: a lean target from the arc to a point ahead, bounded
// by the grip and the ground, reached through the roll rate by counter-steering; the speed of
// the line, slowed behind another rider and before a lean limit. Turns to recovery (mode 3)
// when the point index has not advanced for 3 s.
void autopilot_drive(Bike* bike);
// Throttle, clutch and brakes toward target speed t at speed s.
void autopilot_pedals(Bike* bike, float s, float t);
// Signed radius of the arc to a target x to the right and f ahead, given the current turn's
// signed radius a (positive turning right): +-10 ft for a target abreast or behind.
float autopilot_turn_radius(float x, float f, float a);
// A rider's travel frame: rows lateral (back.z, 0, -back.x), up (0, 1, 0) and back (minus the
// unit velocity); the world axes at rest.
struct TravelFrame {
    float lateral[3], up[3], back[3];
};
// Corners centre + lateral x + back z for (x1, z1), (x1, z2), (x2, z2), (x2, z1).
void autopilot_footprint(float out[4][3], const float centre[3], const TravelFrame* frame, float x1, float z1,
                         float x2, float z2);
// The speed limit behind the other rider: its speed across the line from the centre of the
// current turn (radius r) near it, eased in when closing on it; the recent lines are forgotten
// when it slows the robot.
float autopilot_follow_speed(Bike* bike, float r, const TravelFrame* frame, float s, float limit,
                             const Bike* other);
// A finished robot slows down along the rest of its followed line, to a quarter at its end.
void autopilot_finish_line(Bike* bike);
// Position on the followed line: point index and fraction of the frame body's passage.
float autopilot_line_position(const Bike* bike);
