// A bike standing upright on flat ground, as the riding tests start from: built at its
// reset pose (unrotated, facing -z) and moved so that its lower tyre touches the ground.
#pragma once
#include <ode/ode.h>

#include "riders/bike.h"

// Height of the lowest tyre point of a bike at its reset pose, in its model frame.
inline float upright_bike_tyre_bottom(const Bike* bike)
{
    const BikeModel& m = bike->model;
    float front = m.front.axle[1] - m.front.torus_radius - m.front.tube_radius;
    float rear = m.rear.axle[1] - m.rear.torus_radius - m.rear.tube_radius;
    return front < rear ? front : rear;
}

// A new bike of the model in world (owned by the caller: bike_destroy) standing at (x, z) with
// its lowest tyre point at height ground; default textures.
inline Bike* upright_bike_create(dWorldID world, const char* model, int slot, const char* number,
                                 float x, float ground, float z)
{
    Bike* bike = bike_create(world, model, slot, number, nullptr, nullptr, nullptr, nullptr);
    bike_translate(bike, x, ground - upright_bike_tyre_bottom(bike), z);
    return bike;
}
