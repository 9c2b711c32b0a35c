// The physics world the bikes live in.
#pragma once
#include <ode/ode.h>

// Per run: game_main creates both at start-up and destroys them at the end.
extern dWorldID game_world;
// Contacts of one collision pass: whoever collides empties it when the pass is done.
extern dJointGroupID game_contact_group;
