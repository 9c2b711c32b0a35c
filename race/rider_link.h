// Connects the riders' view of the race (riders/rider_race.h) to the race's state.
#pragma once

// Fills rider_race from the game state: the loaded timing layout, the race state and the
// rider slots. The standings (leader, update) stay placeholders until they exist. Call once
// at start-up, before the first race reset.
void race_link_riders();
