#include "engine/file.h"

// Placeholder until the file layer lands: no base archive check yet.
int file_find_game_data() { return 1; }

const char* const* file_list_all()
{
    static const char* const empty[] = {nullptr};
    return empty;
}
