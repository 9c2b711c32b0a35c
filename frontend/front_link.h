// Connects the race's view of the front end (race/race_front.h) to the front end.
#pragma once

// Registers the front end's settings and the control bindings, and fills race_front's
// menu, binding capture, settings file, setup and race server slots. Call once before
// game_main.
void front_link_race();
