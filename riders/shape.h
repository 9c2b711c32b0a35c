// Collision shapes: lists of spheres fixed to one rigid body, read from ".shp" files.
// Each file is read once and cached for the whole run under its exact name; every
// user takes a private copy whose sphere array serves as its world-space buffer.
#pragma once

struct Stream;

// Centre in the frame of the body the shape is attached to (feet), radius, and the
// surface values used between two shapes (against the ground only friction counts).
struct ShapeSphere {
    float x, y, z;
    float radius;
    float friction;
    float spring;
    float damping;
};

// Spheres and name live in the same allocation behind the record: one free releases it.
struct Shape {
    const char* name;
    int count;
    ShapeSphere* spheres;
    const Shape* source;  // null for a cached shape; for a copy, the shape it came from
    float radius;         // greatest |centre| + radius over the spheres, 0 without spheres
};

// More spheres than this in one file is taken as a broken file.
enum { SHAPE_MAX_SPHERES = 65536 };

// Physical ranges of a sphere (the built shapes lie far inside them): radius and the
// bounding radius in feet, the friction coefficient, spring and damping constants.
const float SHAPE_MAX_EXTENT = 1000.0f;
const float SHAPE_MAX_FRICTION = 10.0f;
const float SHAPE_MAX_SPRING = 1e7f;
const float SHAPE_MAX_DAMPING = 1e6f;
// Reads one shape from an open stream without caching it; null when the count or any
// sphere value is missing, the count is negative or above SHAPE_MAX_SPHERES, or a value
// or the bounding radius is not finite or outside the ranges above. The caller owns the result and closes the stream.
Shape* shape_read(Stream* stream, const char* name);
// The cached shape of that name (exact, case-sensitive), read on the first call;
// null when the file cannot be opened or read, and then nothing is cached.
const Shape* shape_load(const char* name);
// A private copy of the cached shape of that name with its own sphere array, or null.
// The caller frees it with shape_free.
Shape* shape_instance(const char* name);
// Frees a shape from shape_read or shape_instance; null is ignored. Never for cached shapes.
void shape_free(Shape* shape);
// The file name the shape was loaded from.
const char* shape_get_name(const Shape* shape);
// The bounding radius about the body's origin.
float shape_get_radius(const Shape* shape);
