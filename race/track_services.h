// Services of other components that the billboards and flaggers call before their owners
// land: the timing layout's checkpoints and gate list, the rider drawing's down test and
// the texture cache's animation control. Each definition in track_services.cpp does
// nothing and returns 0; delete a group when its owner's header declares it.
#pragma once
#include <cstdint>

struct Bike;

// --- timing layout (timing gates file) ---
// Checkpoints of the loaded layout; 0 = untimed.
int gate_checkpoint_count();
// Gates of the first lap and of a normal lap.
int gate_first_lap_gates();
int gate_lap_gates();
// Gate list entry i (first-lap gates, then lap gates): a checkpoint index, + 100000 when
// the gate is not a switch point; 0 outside the list.
int gate_list_entry(int index);
// Sets checkpoint i's flagged value (a fallen rider is heading for it); ignores other i.
void gate_set_checkpoint_flagged(int checkpoint, int flagged);

// --- rider drawing ---
// True when the rider is stopped or fallen and has not finished.
int race_rider_down(Bike* bike);

// --- texture cache: animated textures ---
// Restarts the texture's animation at tick; nothing for a texture without one.
void texture_anim_start(uint32_t texture, int tick);
// Freezes the texture's animation on its current frame.
void texture_anim_stop(uint32_t texture);
