// Stand-in until the editor lands: it takes no event and draws nothing.
#include "editor/editor.h"

#include "race/race_front.h"

int editor_event(int, int) { return 0; }
void editor_step() {}
void editor_draw() {}
void editor_track_setup() {}
void editor_track_free() {}

void editor_link_race()
{
    race_front.editor_event = editor_event;
    race_front.editor_step = editor_step;
    race_front.editor_draw = editor_draw;
    race_front.editor_track_setup = editor_track_setup;
    race_front.editor_track_free = editor_track_free;
}
