#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "engine/widget.h"
#include "frontend/front_link.h"
#include "race/game_loop.h"

int main(int argc, char** argv)
{
    // A setting read by a label nobody registered is a fault: debug builds and the tests
    // ("KESTREL_STRICT_SETTINGS=1") stop on it instead of reading 0.
#ifndef NDEBUG
    widget_settings_strict = 1;
#endif
    const char* strict = getenv("KESTREL_STRICT_SETTINGS");
    if (strict && strcmp(strict, "1") == 0)
        widget_settings_strict = 1;
    front_link_race();
    editor_link_race();
    return game_main(argc, argv);
}
