// The setup screens' services: stability blending, graphics presets, skins and the
// player's choices the race reset reads.
#pragma once

// Registers the setup screens' settings records (graphics, view, sound, bike setup) on
// the settings table with their defaults; "Bike" takes the catalogue's names.
void setup_register_settings();
// Copies a graphics preset column (0 Compatibility, 1 High FPS, 2 Normal, 3 High Detail)
// into the twelve graphics settings; nothing for another column.
void setup_apply_preset(int column);
// "Current Settings: " and the last preset column (Compatibility, High FPS, Normal, High
// Detail) all twelve graphics settings equal, or "Custom".
const char* setup_preset_name();
// Blends the advanced stability values for a level of the "Stability" setting.
void setup_blend_stability(int level);
// Applies the graphics presets to the graphics settings.
void setup_apply_graphics_presets();
// Builds the skin lists of "Riding Gear", "Helmet", "Bike Graphics" (for the chosen bike)
// and "Wheel Graphics" from the indexed file names; a choice keeps its item when it is
// still in its list, else takes the first ("default").
void skin_lists_build();
// Rebuilds the "Bike Graphics" list for the chosen bike and selects its first item.
void setup_bike_graphics_rebuild();
// The local player's number text; none when unset.
const char* setup_player_number();
// The '@' path of the chosen skin of a skin setting ("Riding Gear", "Helmet", "Bike
// Graphics", "Wheel Graphics"); none for the default skin or another label.
const char* setup_skin_path(const char* label);
// The chosen bike's catalogue name; none when unset.
const char* setup_bike_name();
