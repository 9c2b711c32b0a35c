// The editor's object and tile tools (modes 11-15): timing gates and the auto pilot's
// switch points, billboards, statues, the tile map and decals. Each mode has a click action
// (from editor_event), a drag action (each fixed step while the button is held) and keys.
// Objects are picked within half the pick size of the mouse; invalid selections do nothing.
#pragma once

// The "Tile" slider's maximum: the leading plain tile types, minus 1, at least 0.
int editor_plain_tile_count();

// Timing gates: click picks a gate by an end or by its span, drag moves the picked end.
void editor_gate_click();
void editor_gate_drag();
// "Set AI Switch Point" / "Clear AI Switch Point" for the selected gate.
void editor_set_switch_point();
void editor_clear_switch_point();
// "Switch Point: Yes", "Switch Point: No", "Switch Point: Mixed" or "Gate not referenced".
const char* editor_switch_point_text();

// Billboards: click picks one as the painting source or places a copy; drag paints copies
// "Spacing" times their size apart; delete removes the one under the mouse.
void editor_billboard_click();
void editor_billboard_drag();
void editor_delete_billboard();
// "Height": the selected billboard's height above ground.
void editor_billboard_height_changed();

// Statues: click picks one by its position (move) or its rotation handle (turn).
void editor_statue_click();
void editor_statue_drag();
void editor_delete_statue();
void editor_duplicate_statue();
void editor_interpolate_statues();

// The tile map brush: one application at the mouse point.
void editor_tile_step();
// Fits tile (tx, tz) so that the corners in corner_mask (bit 8 (-x,-z), 4 (+x,-z),
// 2 (-x,+z), 1 (+x,+z)) take kind k, choosing the first tile type with the wanted corners.
void editor_paint_tile(int tx, int tz, int k, int corner_mask);

// Decals: click picks one by its centre or handle or places a copy; drag moves, turns or
// paints a trail; delete removes those within radius of the mouse.
void editor_decal_click();
void editor_decal_drag();
void editor_delete_decals(float radius);
void editor_duplicate_decal();
