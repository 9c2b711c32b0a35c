// Stand-in until the HUD lands: nothing is drawn.
#include "race/hud.h"

int hud_draw_fps = 0, hud_draw_time = 0, hud_draw_ping = 0, hud_draw_render_stats = 0;

void hud_draw_race(int) {}
void hud_draw_info(int) {}
void render_loading_screen(const char*) {}
