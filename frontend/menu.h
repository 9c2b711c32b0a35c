// The menu screens and their dispatch. Main thread only.
//
// The screens are immediate-mode: every frame the open screen (menu_screen in
// race/race_front.h) lays its widgets out, and each drawing stores the widget's hit
// rectangle, which the next key or mouse move is tested against. The value widgets are the
// settings themselves, so a screen changes a setting by handing the key to its record.
#pragma once
#include "engine/widget.h"

#include <cstddef>

struct Series;

// The screen ids of menu_screen.
enum MenuScreenId {
    MENU_NONE = -1,
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_CHOOSE_LIST = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES_LIST = 4,
    MENU_SERIES_STANDINGS = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CONSOLE = 16,
    MENU_QUIT = 18,
};

// Draws the open screen (nothing when none is open); inside a frame.
void menu_draw();
// Hands one pressed key code to the open screen; ignored while the screen-changed flag is
// set. On the quit screen any key that reaches it sets the quit flag.
void menu_key(int code);
// Once per frame while a menu is open: when the mouse moved since the last call, the first
// item of the open screen under it becomes the selected one (nothing during capture).
void menu_mouse_hover();
// The translucent backdrop over the whole window with the version text at the bottom left.
void menu_draw_backdrop();
// Opens a screen at item 0 and sets the screen-changed flag.
void menu_open(int screen);
// Registers every settings record of the menus on the settings table (labels found by
// widget_setting_find), with their defaults.
void menu_register_settings();

// The version text of the backdrop and the loading screen.
extern const char* const menu_version_text;

// --- Shared by the screens (menu.cpp, menu_race.cpp) ---

// The layout of a list screen: the virtual screen of 30 lines, a cursor and a scale.
struct MenuLayout {
    float cursor[2];
    float scale[2];
};
// Starts a screen: the backdrop, a virtual screen 30 units high, the title centred on the
// first line. Ends with widget_end_view.
void menu_begin_screen(MenuLayout* layout, const char* title);
// The selection moved by menu up and down and clamped to 0..last; 1 when the key was one.
int menu_move_selection(int code, int last);
// 1 when the key activates the button record (enter, keypad enter, space, a click inside).
int menu_button_activated(const Button* button, int code);

// The hit rectangles of the open screen's items in item order (filled by its drawing).
enum { MENU_MAX_ITEMS = 64 };
extern int32_t* menu_item_rects[MENU_MAX_ITEMS];
extern int menu_item_count;
// Starts the item list of a screen being drawn (menu_draw calls it).
void menu_items_begin(int screen);
// Appends an item's rectangle (none for an item not drawn) to the open screen's list;
// screens call it while drawing, in item order.
void menu_add_item(int32_t* rect);

// Screen 0's items in order.
extern Button menu_main_items[9];
extern const int menu_main_targets[9];

// --- The race screens (menu_race.cpp) ---

void menu_draw_new_race();
void menu_key_new_race(int code);
void menu_draw_choose_list();
void menu_key_choose_list(int code);
void menu_draw_playback();
void menu_key_playback(int code);
void menu_draw_time_trial();
void menu_key_time_trial(int code);
// Choose-list callback: the index becomes the chosen Choice's current item.
void menu_choice_picked(int index);
// Opens the choose list on a choice with a title and a callback for the picked index,
// returning to the current screen.
void menu_open_choose_list(Choice* choice, const char* title, void (*picked)(int index));

// The choose list's state: the choice, the screen to return to, the title, the callback,
// the page (20 rows a page) and the page's row texts (empty past the end).
struct ChooseList {
    Choice* choice;
    int return_screen;
    const char* title;
    void (*picked)(int index);
    int page;
    const char* rows[20];
};
extern ChooseList menu_choose;
// Fills the rows of the current page from the choice's items.
void menu_choose_fill();
// The next selection of a paged list for menu down (+1) or up (-1) from item: rows
// first_row..first_row+19 of which `filled` hold text; a move onto an empty row keeps going
// in the same direction; clamped to 0..last.
int menu_paged_move(int item, int direction, int first_row, int filled, int last);
// The pages of a list of count entries (at least 1).
int menu_page_count(int count);

// The race menus' records.
extern Choice menu_track, menu_record_demo, menu_robot_skill, menu_playback_mode, menu_time_trial_abort;
extern Slider menu_minutes, menu_laps, menu_ghost_fade;
extern Choice menu_gates[40];
// The line-up the New Race screen starts with (slots 0..39 from the gate rows) and its
// rotation after a start; returns through the gate rows.
void menu_rotate_lineup(int* lineup, int rotation);
// The playback list's page and row texts (start-up fills the first page).
extern int menu_playback_page;
void menu_playback_fill();
// Starts the New Race race / the time trial (the screen's Start).
void menu_start_new_race();
void menu_start_time_trial();

// --- The points series screens (menu_series.cpp) ---

// The list's page (20 titles a page) and the series whose standings screen 5 shows.
extern int menu_series_page;
extern int menu_series_selected;
void menu_draw_series_list();
void menu_key_series_list(int code);
void menu_draw_series_standings();
void menu_key_series_standings(int code);
// Whether item of the list is shown: "Prev Page" only after the first page, "Next Page"
// only before the last, the filled title rows.
int menu_series_item_shown(int item);
// The list's selection after menu down (+1) or up (-1) from item: the next item shown that
// way, or item itself when there is none.
int menu_series_list_move(int item, int direction);
// The standings cell of an entry in a round: "%d (%d)" points and placing for a one-event
// round, the points and each moto's position ("%d (%d-%d)"), "-" for points not yet given
// and for a moto not yet run; empty for a round not started. Positions shown from 1.
void menu_series_cell(const Series* series, int round, int entry, char* out, size_t size);
// Closes the menu and starts the selected series' next event (recorded into its standings
// unless practice); nothing, menu left open, when every event is done. 1 when it started.
int menu_start_series_event(int practice);

// --- The setup screens (menu_setup.cpp) ---

void menu_draw_bike_setup();
void menu_key_bike_setup(int code);
void menu_draw_suspension();
void menu_key_suspension(int code);
void menu_draw_stability();
void menu_key_stability(int code);
void menu_draw_graphics();
void menu_key_graphics(int code);
void menu_draw_advanced_graphics();
void menu_key_advanced_graphics(int code);
// Choose-list callback of "Bike": a different bike is stored, its graphics list rebuilt
// at the first item, and the client info marked changed.
void menu_bike_chosen(int index);
