#include "editor/editor.h"
#include "frontend/front_link.h"
#include "race/game.h"

int main(int argc, char** argv)
{
    front_link_race();
    editor_link_race();
    return game_main(argc, argv);
}
