// The menu framework: dispatch, hover, the backdrop, the main menu, the quit screen and the
// Customize Controls screen.
#include "frontend/menu.h"
#include "frontend/net.h"
#include "frontend/console.h"

#include <GL/gl.h>

#include <cstdio>

#include "engine/font.h"
#include "frontend/controls.h"
#include "frontend/setup.h"
#include "race/controls.h"
#include "race/game.h"
#include "race/game_local.h"
#include "race/race_front.h"

const char* const menu_version_text = "2012-11-16-1131 snapshot";

// Pointers to the widgets' own rectangles, not copies, so a listed record must outlive the
// drawing. A null entry holds the number of an item that isn't drawn.
int32_t* menu_item_rects[MENU_MAX_ITEMS];
int menu_item_count;
// The screen whose drawing filled menu_item_rects.
static int menu_item_screen = MENU_NONE;

// Matched by index with menu_main_targets, so both arrays have to change together, as do the 9 and
// 8 in draw_main and key_main.
Button menu_main_items[9] = {{"New Race", {}},     {"Playback Race", {}},        {"Points Series", {}},
                             {"Time Trial", {}},   {"Multiplayer", {}},          {"Bike Setup", {}},
                             {"Graphics/Sound Setup", {}}, {"Customize Controls", {}}, {"Quit", {}}};
const int menu_main_targets[9] = {MENU_NEW_RACE,  MENU_PLAYBACK,  MENU_SERIES_LIST, MENU_TIME_TRIAL, MENU_MULTIPLAYER,
                                  MENU_BIKE_SETUP, MENU_GRAPHICS, MENU_CONTROLS,    MENU_QUIT};

static Button menu_back_to_main = {"Back to Main Menu", {}};

// menu_key drops keys while the flag is set, so a key that follows at once isn't handed to the
// screen just opened.
void menu_open(int screen)
{
    menu_screen = screen;
    menu_selected_item = 0;
    game_menu_changed = 1;
}

// The screen is remembered so that menu_mouse_hover can tell when the rectangles belong to a
// screen that is no longer open.
void menu_items_begin(int screen)
{
    menu_item_count = 0;
    menu_item_screen = screen;
}

// An item's place in the list is its item number. Past 64 entries the rectangle is dropped: such
// an item would still be drawn and reached by keys, but not by hovering.
void menu_add_item(int32_t* rect)
{
    if (menu_item_count < MENU_MAX_ITEMS)
        menu_item_rects[menu_item_count++] = rect;
}

// Returns 1 even when the selection is already at an end, so the caller stops there and the key
// goes no further: with last 8, down on item 8 stays at 8.
int menu_move_selection(int code, int last)
{
    int item = menu_selected_item;
    if (code == widget_keys.down)
        item++;
    else if (code == widget_keys.up)
        item--;
    else
        return 0;
    menu_selected_item = item < 0 ? 0 : item > last ? last : item;
    return 1;
}

int menu_button_activated(const Button* button, int code) { return widget_activated(button->hit, code); }

void menu_draw_backdrop()
{
    // The rectangle lies at depth 1 under an identity matrix, where these half sizes reach the
    // window's edges.
    float u = widget_view.half_width, v = widget_view.half_height;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    const float colour[4] = {0.2f, 0.2f, 0.2f, 0.5f};
    widget_fill_rect(colour, -u, -v, u, v);
    glPopMatrix();
    widget_begin_overlay(16);
    // Fifteen units down a view 16 high is its last line.
    glTranslatef(0, -15, 0);
    text_draw(0.75f, 0.75f, 0.75f, 1, menu_version_text);
    widget_end_view();
}

void menu_begin_screen(MenuLayout* layout, const char* title)
{
    menu_draw_backdrop();
    widget_begin_screen(30, 0, 0, layout->cursor, layout->scale);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    glScalef(1.5f, 1.5f, 1);
    // The scale stretches the width as well, so 40 is divided by it to keep the title centred on
    // the whole screen.
    text_draw_centered_shadow(1, 1, 1, 1, 0, 40 / 1.5f, title);
    glPopMatrix();
}

// A column of buttons from line `line` (one unit high, 1.25 apart), 15 wide, centred.
static void draw_button_column(MenuLayout* l, Button* const* buttons, int count, int first_item, float line)
{
    for (int i = 0; i < count; i++) {
        float x = 12.5f, y = -(line + 1.25f * i);
        widget_move(l->cursor, x, y);
        widget_button(buttons[i], menu_selected_item == first_item + i, l->cursor, l->scale, 15, 0.5f);
        // Listed after widget_button, in the order of the item numbers that hovering will select.
        menu_add_item(buttons[i]->hit);
        widget_move(l->cursor, -x, -y);
    }
}

// --- Screen 0 and 18 ---

static void draw_main()
{
    MenuLayout l;
    menu_begin_screen(&l, "Kestrel");
    Button* buttons[9];
    for (int i = 0; i < 9; i++)
        buttons[i] = &menu_main_items[i];
    draw_button_column(&l, buttons, 9, 0, 6);
    // Fades the notice out over the last of its ten seconds: opaque up to 9, half at 9.5, gone
    // from 10.
    float alpha = (float)(10 - game_clock);
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    glPushMatrix();
    glTranslatef(0, -18.5f, 0);
    glScalef(0.75f, 0.75f, 1);
    text_draw_centered(1, 1, 1, alpha, 0, 40 / 0.75f, "Although this software depicts real objects and places, it is not");
    glTranslatef(0, -1, 0);
    text_draw_centered(1, 1, 1, alpha, 0, 40 / 0.75f, "endorsed by or affiliated with any of the subjects depicted.");
    glPopMatrix();
    widget_end_view();
}

static void key_main(int code)
{
    if (menu_move_selection(code, 8))
        return;
    int item = menu_selected_item;
    // Only the selected button is tested, so a click works on the button that hovering has already
    // selected.
    if (item >= 0 && item < 9 && menu_button_activated(&menu_main_items[item], code))
        menu_open(menu_main_targets[item]);
}

// Adds no items, so the list stays empty on this screen.
static void draw_quit()
{
    MenuLayout l;
    menu_begin_screen(&l, "Kestrel");
    glPushMatrix();
    glTranslatef(0, -14, 0);
    text_draw_centered_shadow(1, 1, 1, 1, 0, 40, "Press any key to exit or ESC to keep playing");
    glPopMatrix();
    widget_end_view();
}

// --- Screen 10 ---

static void draw_controls()
{
    MenuLayout l;
    menu_begin_screen(&l, "Customize Controls");
    Button* back[1] = {&menu_back_to_main};
    draw_button_column(&l, back, 1, 0, 3.5f);
    // About 31.5 units, which leaves 4.25 on either side of 40. The label takes a quarter of it
    // and the value the rest.
    const float width = 41.99667f * 0.75f;
    for (int i = 0; i < KEY_BINDING_COUNT; i++) {
        KeyBinding* b = &controls_key_bindings[i];
        // Item 0 is the back button, so binding i is item i + 1; key_controls takes the 1 off
        // again.
        int highlighted = menu_selected_item == i + 1;
        float x = (40 - width) / 2, y = -(5.25f + 1.1f * i);
        widget_move(l.cursor, x, y);
        // Holds the longest text menu_control_value writes: 1023 characters of a key name, or 1000
        // of an axis name and its direction.
        char value[1100];
        menu_control_value(b, value, sizeof value);
        const WidgetColors& c = highlighted ? widget_colors_button_highlighted : widget_colors_button;
        widget_text_box(b->label, widget_colors_label.text, widget_colors_label.background, width * 0.25f - widget_frame,
                        0);
        glPushMatrix();
        glTranslatef(width * 0.25f + widget_frame, 0, 0);
        widget_text_box(value, c.text, c.background, width * 0.75f - widget_frame, 0);
        glPopMatrix();
        // The row is made of two text boxes, so its rectangle is worked out here: left, top,
        // right, bottom. It spans both boxes, which lets a click on the label start a capture too.
        b->hit[0] = (int32_t)(l.cursor[0] * l.scale[0]);
        b->hit[1] = (int32_t)((l.cursor[1] + 1) * l.scale[1]);
        b->hit[2] = (int32_t)((l.cursor[0] + width) * l.scale[0]);
        b->hit[3] = (int32_t)(l.cursor[1] * l.scale[1]);
        menu_add_item(b->hit);
        widget_move(l.cursor, -x, -y);
    }
    widget_end_view();
}

static void key_controls(int code)
{
    if (menu_move_selection(code, KEY_BINDING_COUNT))
        return;
    int item = menu_selected_item;
    if (item == 0) {
        if (menu_button_activated(&menu_back_to_main, code))
            menu_open(MENU_MAIN);
        return;
    }
    KeyBinding* b = &controls_key_bindings[item - 1];
    // Space is a key one may want to bind: only enter, keypad enter and a click start capture.
    int click = code == widget_keys.click && widget_mouse_in_rect(b->hit);
    if (code == widget_keys.enter || code == widget_keys.keypad_enter || click)
        menu_watch_axes(game_devices.window, b);
}

// --- Dispatch ---

void menu_draw()
{
    if (menu_screen < 0)
        return;
    // Saves the state changed below, the texture environment included, for glPopAttrib to restore.
    // A return between the two would leave one more entry on the attribute stack each frame.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    // Modulate lets the current colour and alpha tint the textures, which the fading notice of the
    // main menu needs.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Empties the list before the screen refills it; otherwise each frame would append its items
    // to the last one's.
    menu_items_begin(menu_screen);
    switch (menu_screen) {
    case MENU_MAIN: draw_main(); break;
    case MENU_NEW_RACE: menu_draw_new_race(); break;
    case MENU_CHOOSE_LIST: menu_draw_choose_list(); break;
    case MENU_PLAYBACK: menu_draw_playback(); break;
    case MENU_TIME_TRIAL: menu_draw_time_trial(); break;
    case MENU_CONTROLS: draw_controls(); break;
    case MENU_SERIES_LIST: menu_draw_series_list(); break;
    case MENU_SERIES_STANDINGS: menu_draw_series_standings(); break;
    case MENU_BIKE_SETUP: menu_draw_bike_setup(); break;
    case MENU_SUSPENSION: menu_draw_suspension(); break;
    case MENU_STABILITY: menu_draw_stability(); break;
    case MENU_GRAPHICS: menu_draw_graphics(); break;
    case MENU_ADVANCED_GRAPHICS: menu_draw_advanced_graphics(); break;
    case MENU_MULTIPLAYER: net_screen_draw(); break;
    case MENU_CONSOLE: console_draw(); break;
    case MENU_QUIT: draw_quit(); break;
    default: break;
    }
    glPopAttrib();
}

void menu_key(int code)
{
    if (game_menu_changed)
        return;
    switch (menu_screen) {
    case MENU_MAIN: key_main(code); break;
    case MENU_NEW_RACE: menu_key_new_race(code); break;
    case MENU_CHOOSE_LIST: menu_key_choose_list(code); break;
    case MENU_PLAYBACK: menu_key_playback(code); break;
    case MENU_TIME_TRIAL: menu_key_time_trial(code); break;
    case MENU_CONTROLS: key_controls(code); break;
    case MENU_SERIES_LIST: menu_key_series_list(code); break;
    case MENU_SERIES_STANDINGS: menu_key_series_standings(code); break;
    case MENU_BIKE_SETUP: menu_key_bike_setup(code); break;
    case MENU_SUSPENSION: menu_key_suspension(code); break;
    case MENU_STABILITY: menu_key_stability(code); break;
    case MENU_GRAPHICS: menu_key_graphics(code); break;
    case MENU_ADVANCED_GRAPHICS: menu_key_advanced_graphics(code); break;
    case MENU_MULTIPLAYER:
        // Copied at each key, so the screen compares against the codes widget_keys holds now. The
        // console below gets its codes the same way.
        net_screen_keys = {widget_keys.up, widget_keys.down, widget_keys.page_up, widget_keys.page_down};
        net_screen_key(code);
        break;
    case MENU_CONSOLE:
        console_keys = {widget_keys.up, widget_keys.down, widget_keys.page_up, widget_keys.page_down};
        console_key(code);
        break;
    case MENU_QUIT: game_run.quit = 1; break;
    default: break;
    }
}

static int hover_have_last;
static float hover_last[2];

void menu_mouse_hover()
{
    // The stored position isn't updated here, so a pointer moved during a capture counts as moved
    // once the capture ends.
    if (menu_capture_binding)
        return;
    // A pointer at rest must leave the selection alone, or it would undo menu up and down on the
    // next frame.
    float x = widget_view.mouse_x, y = widget_view.mouse_y;
    // The first position seen is where the pointer already was, not a move.
    if (!hover_have_last || (x == hover_last[0] && y == hover_last[1])) {
        hover_have_last = 1;
        hover_last[0] = x;
        hover_last[1] = y;
        return;
    }
    // Stored before the screen is tested, so a move made while the list doesn't match is used up
    // and not acted on later.
    hover_last[0] = x;
    hover_last[1] = y;
    // After a screen change the list still holds the former screen's rectangles until menu_draw
    // has run.
    if (menu_screen < 0 || menu_screen > MENU_CONSOLE || menu_screen != menu_item_screen)
        return;
    for (int i = 0; i < menu_item_count; i++)
        if (menu_item_rects[i] && widget_mouse_in_rect(menu_item_rects[i])) {
            // The list index is the item number, which is why undrawn items keep a null entry.
            menu_selected_item = i;
            return;
        }
}
