#include "race/game.h"

int game_main(int, char**) { return 0; }
