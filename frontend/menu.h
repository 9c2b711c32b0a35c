// The menu screens and their dispatch. Main thread only.
#pragma once

// Draws the open screen (menu_screen in race/race_front.h); inside a frame.
void menu_draw();
// Hands a key code (with the release bit) to the open screen.
void menu_key(int code);
// The mouse moved: the item under it becomes the selected one.
void menu_mouse_hover();
