// Distance primitives behind the contacts: nearest point of a circle, point and
// line against a plane, a sphere or a wheel (a torus) against one triangle.
//
// All arithmetic is single precision; a vector is 3 floats, a triangle 9 floats
// (V0, V1, V2). The triangle normal is n = (V1 - V0) x (V2 - V0); the height
// field's triangles have it pointing up. Edge i runs from V_i to V_(i+1).
// A wheel is its centre, its axle (any length), the torus radius R (centre to
// tube centre) and the tube radius r; its core circle has radius R around the
// centre, perpendicular to the axle.
//
// The triangle tests return a penetration depth (positive when the bodies
// overlap) and write a contact point and a normal pointing from the triangle
// toward the sphere or wheel. No function returns NaN for finite arguments;
// the degenerate inputs are settled the same way everywhere:
// - an axle or axis of zero length stands for (0, 1, 0);
// - a triangle of zero area (|n|^2 == 0) has no face: only its edges and
//   corners are tested;
// - where two points coincide and give no direction, the normal is the
//   triangle's unit normal, or (0, 1, 0) for a triangle of zero area;
// - a wheel lying flat (axle along n) takes its low rim point in the direction
//   the circle rule below picks for a point on the axle ((R, 0, 0) first).
// Any thread may call these; they keep no state.
#pragma once

// The point of the circle (centre, radius, perpendicular to axis) nearest to
// point, written to out. A point on the axis takes the first offset (R or 0 in
// each of x, y, z; x varying fastest) that is not along the axis; a circle of
// radius 0 returns its centre.
void contact_circle_closest_point(float out[3], const float centre[3], const float axis[3],
                                  float radius, const float point[3]);

// Unsigned distance of point from the plane through plane_point with normal
// plane_normal (any length); a zero normal gives the distance to plane_point.
float contact_point_plane_distance(const float plane_point[3], const float plane_normal[3],
                                   const float point[3]);

// Where the line origin + t * direction (t of any sign) meets the plane,
// written to out; origin itself when direction . normal is exactly 0 or the
// crossing lies beyond the float range.
void contact_ray_plane(float out[3], const float origin[3], const float direction[3],
                       const float plane_point[3], const float plane_normal[3]);

// Depth of a sphere against a triangle; always writes a unit normal and the
// sphere's surface point along it. A centre beyond an edge is measured from
// the nearest point of the triangle's boundary. Returns 0 for a centre sunk
// more than a diameter below the face outside the triangle's vertical prism.
float contact_sphere_triangle(float out_point[3], float out_normal[3], const float centre[3],
                              float radius, const float triangle[9]);

// Depth of a wheel's torus against a triangle; always writes a point and a
// unit normal. A core circle wholly below the face with the centre inside the
// vertical prism reports 2R with normal (0, 1, 0).
float contact_wheel_triangle(float out_point[3], float out_normal[3], const float centre[3],
                             const float axle[3], float torus_radius, float tube_radius,
                             const float triangle[9]);

// As contact_wheel_triangle, but contacts with the triangle's edges and
// corners (the contact_torus_edge cases) give 0 and leave the outputs alone.
float contact_wheel_triangle_probe(float out_point[3], float out_normal[3], const float centre[3],
                                   const float axle[3], float torus_radius, float tube_radius,
                                   const float triangle[9]);
// As contact_wheel_triangle wherever that gives a depth above beat (0 or more; the same
// bits); elsewhere this gives some depth of at most beat, sparing the solve of edges that
// cannot reach the tube or cannot give more than beat.
float contact_wheel_triangle_touch(float out_point[3], float out_normal[3], const float centre[3],
                                   const float axle[3], float torus_radius, float tube_radius,
                                   const float triangle[9], float beat = 0.0f);

// Distance D from the wheel's core circle (for corners, its disc) to the
// nearest edge or corner of the triangle; the caller's depth is r - D. The
// normal written is not unit length when D > 2^-20 (it is the gap from the
// edge to the circle) or when a corner wins (it is plus or minus the axle).
float contact_torus_edge(float out_point[3], float out_normal[3], const float centre[3],
                         const float axle[3], float torus_radius, float tube_radius,
                         const float triangle[9], const float triangle_normal[3]);
