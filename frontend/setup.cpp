// Stand-in until the setup screens land: no preset, no skin, no choice.
#include "frontend/setup.h"

void setup_blend_stability(int) {}
void setup_apply_graphics_presets() {}
void skin_lists_build() {}
const char* setup_player_number() { return nullptr; }
const char* setup_skin_path(const char*) { return nullptr; }
const char* setup_bike_name() { return nullptr; }
