// The body positions every catalogue row shares, in the bike's model frame (x right, y up,
// z backward, feet; ground at y = 0 under the unloaded tyres).
//
// The catalogue (riders/bike_model.cpp) builds its rows from these, and the data builder
// (tools/databuild) places the drawn parts and the collision spheres around the same
// points, storing each relative to the body it rides on. They are doubles because the
// builder computes in doubles and its bytes must not move; the catalogue stores each as
// the float nearest to it. Header only, with no includes, so the builder links nothing of
// the riders.
#pragma once

// Body centres.
constexpr double bike_body_front_axle[3] = {0, 1.09, 1.11};
constexpr double bike_body_rear_axle[3] = {0, 1.04, 6.0};
constexpr double bike_body_frame[3] = {0, 1.98, 3.6};
constexpr double bike_body_steering[3] = {0, 2.9, 2.16};
constexpr double bike_body_swingarm[3] = {0, 1.34, 4.99};
constexpr double bike_body_fork_lower[3] = {0, 1.77, 1.59};
constexpr double bike_body_rider[3] = {0, 4.5, 4.12};
// The swingarm's pivot on the frame.
constexpr double bike_body_pivot[3] = {0, 1.58, 4.17};

// Wheel torus radii: axle to tube centre (front, rear), and the tube.
constexpr double bike_body_front_torus = 0.8333;
constexpr double bike_body_rear_torus = 0.75;
constexpr double bike_body_tube = 0.3333;

// The right foot peg relative to the frame body; the left one mirrors x.
constexpr double bike_body_peg[3] = {0.6, -0.557, 0.584};
