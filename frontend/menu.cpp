// Stand-in until the menus land: no screen is drawn and keys do nothing.
#include "frontend/menu.h"

void menu_draw() {}
void menu_key(int) {}
void menu_mouse_hover() {}
