// The track editor: modes, brushes, tools and its view. Main thread only.
#pragma once

// An event for the editor; 1 when it took it.
int editor_event(int code, int pressed);
// One step of the editor (brush strokes in progress).
void editor_step();
// Draws the editor's view; inside a frame.
void editor_draw();
// Sets the editor up for the loaded track.
void editor_track_setup();
// Frees the editor's state of the track.
void editor_track_free();
// Fills race_front's editor slots. Call once before game_main.
void editor_link_race();
