// The setup screens' services: stability blending, graphics presets, skins and the
// player's choices the race reset reads.
#pragma once

// Registers the setup screens' settings records (graphics, view, sound, bike setup) on
// the settings table with their defaults; "Bike" takes the catalogue's names.
void setup_register_settings();
// Copies a graphics preset column (0 Compatibility, 1 High FPS, 2 Normal, 3 High Detail)
// into the twelve graphics settings; nothing for another column.
void setup_apply_preset(int column);
// Blends the advanced stability values for a level of the "Stability" setting.
void setup_blend_stability(int level);
// Applies the graphics presets to the graphics settings.
void setup_apply_graphics_presets();
// Builds the skin lists from the game data.
void skin_lists_build();
// The local player's number text; none when unset.
const char* setup_player_number();
// The path of the chosen skin of a skin setting; none for the default skin.
const char* setup_skin_path(const char* label);
// The chosen bike's catalogue name; none when unset.
const char* setup_bike_name();
