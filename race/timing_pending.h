// Services the timing gates call before their owners land. Each definition in
// timing_pending.cpp does nothing and returns none; delete one when its owner's header
// exists and include that header instead.
#pragma once

struct LineStore;

// Statues: a new statue at (x, z) standing height_offset above the ground, facing yaw; any
// name may be none. Index of the new statue, -1 = none.
int statue_create(float x, float height_offset, float z, float yaw, const char* model_name,
                  const char* texture_name, const char* shape_name);

