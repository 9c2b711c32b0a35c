#include "riders/rider_crash.h"

#include "riders/bike.h"

void rider_crash_start(Bike* bike)
{
    dJointAttach(bike->joints[BIKE_RIDER_HINGE], 0, 0);
    rider_foot_targets(bike, bike->left_foot_pos, bike->right_foot_pos, nullptr, nullptr);
    dBodyID rider = bike->bodies[BIKE_RIDER];
    const float* feet[2] = {bike->left_foot_pos, bike->right_foot_pos};
    float* velocities[2] = {bike->left_foot_vel, bike->right_foot_vel};
    for (int side = 0; side < 2; side++) {
        dVector3 v;
        dBodyGetPointVel(rider, feet[side][0], feet[side][1], feet[side][2], v);
        for (int k = 0; k < 3; k++)
            velocities[side][k] = (float)v[k];
    }
    bike->crash_timer = rider_crash_ticks;
}

void rider_foot_targets(Bike*, float*, float*, float*, float*)
{
    // Placeholder: the foot targets belong to the per-rider step.
}

void rider_feet_step(Bike*)
{
    // Placeholder: the feet belong to the per-rider step.
}
