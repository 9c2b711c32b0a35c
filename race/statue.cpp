// Stand-in until statues land: no statue is read or created.
#include "race/statue.h"

Statue* statues = nullptr;
int statue_count = 0;
int* statue_grid_cells[64] = {};
int statue_grid_counts[64] = {};

int statue_load(const char*) { return 0; }
int statue_create(float, float, float, float, const char*, const char*, const char*) { return -1; }
const char* statue_shape_file(int) { return nullptr; }
void statue_grid_build() {}
void statue_grid_free() {}
void statue_free_all() {}
void statue_draw_all() {}
