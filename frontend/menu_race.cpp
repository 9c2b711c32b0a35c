// The screens that start races: New Race, the choose list, Playback Race and Time Trial,
// and the settings records they show.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "engine/font.h"
#include "engine/mem.h"
#include "frontend/menu.h"
#include "frontend/net.h"
#include "race/demo.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_front.h"
#include "race/race_reset.h"

// Index 1 is yes, so the index of such a record serves directly as a flag.
static const char* no_yes[] = {"No", "Yes"};
static const char* skills[] = {"Novice", "Amateur", "Expert"};
// The index is the code put into the line-up, and play_demo searches for 1 as the human, so the
// order is fixed.
static const char* gate_items[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
// play_demo tests for index 1, racing against the demo.
static const char* playback_modes[] = {"Playback Only", "Race Against"};

// "Track" gets its items (the installed tracks) at start-up.
Choice menu_track = {"Track", nullptr, 0, 0, {}};
Choice menu_record_demo = {"Record Demo", no_yes, 2, 0, {}};
Choice menu_robot_skill = {"Robot Skill", skills, 3, 0, {}};
Slider menu_minutes = {"Minutes", 0, 1, 0, 60, {}, 0, 0};
Slider menu_laps = {"Laps", 5, 1, 0, 50, {}, 0, 0};
Choice menu_gates[40];
Choice menu_playback_mode = {"Playback Mode", playback_modes, 2, 0, {}};
Slider menu_ghost_fade = {"Ghost Fade Distance", 10, 1, 0, 40, {}, 0, 0};
Choice menu_time_trial_abort = {"Backing Up Aborts Attempt", no_yes, 2, 1, {}};

// The gate records keep pointers to these texts, so they need static storage. "Gate 40" takes 8 of
// the 12 bytes.
static char gate_labels[40][12];

// Shared by several screens, as are start_button and the page buttons: the hit rectangle is that
// of the screen drawn last.
static Button back_to_main = {"Back to Main Menu", {}};
static Button start_button = {"Start", {}};

void menu_register_settings()
{
    // The index is one below the number on the label: i = 19 is "Gate 20" with code 1, and i = 20
    // is "Gate 21" with code 2. The records are complete before the loop further down registers
    // them.
    for (int i = 0; i < 40; i++) {
        snprintf(gate_labels[i], sizeof gate_labels[i], "Gate %d", i + 1);
        // Gate 20 is the player; gates 18, 19 and 21 to 23 robots.
        int code = i == 19 ? 1 : (i == 17 || i == 18 || (i >= 20 && i <= 22)) ? 2 : 0;
        menu_gates[i] = {gate_labels[i], gate_items, 5, code, {}};
    }
    widget_register(WIDGET_CHOICE, &menu_track);
    widget_register(WIDGET_CHOICE, &menu_record_demo);
    widget_register(WIDGET_CHOICE, &menu_robot_skill);
    widget_register(WIDGET_SLIDER, &menu_minutes);
    widget_register(WIDGET_SLIDER, &menu_laps);
    for (Choice& gate : menu_gates)
        widget_register(WIDGET_CHOICE, &gate);
    widget_register(WIDGET_CHOICE, &menu_playback_mode);
    widget_register(WIDGET_SLIDER, &menu_ghost_fade);
    widget_register(WIDGET_CHOICE, &menu_time_trial_abort);
}

// Doesn't look at where a click landed, so callers must test the row's rectangle themselves.
static int is_activation(int code)
{
    return code == widget_keys.enter || code == widget_keys.keypad_enter || code == widget_key_space ||
           code == widget_keys.click;
}

// One value row at (x, line) of width w.
static void row_choice(MenuLayout* l, Choice* c, int item, float x, float line, float w)
{
    // Lines count downward from the top while y grows upward, hence the minus. Each row helper
    // moves back afterwards, so the next one can give its position from the top again.
    widget_move(l->cursor, x, -line);
    widget_choice(c, menu_selected_item == item, l->cursor, l->scale, w, 0, 0.5f);
    // Rows have to be drawn in the order of their item numbers, because hovering selects by
    // position in this list.
    menu_add_item(c->hit);
    widget_move(l->cursor, -x, line);
}

static void row_slider(MenuLayout* l, Slider* s, int item, float x, float line, float w)
{
    widget_move(l->cursor, x, -line);
    widget_slider(s, menu_selected_item == item, l->cursor, l->scale, w, 0, 0.5f);
    menu_add_item(s->hit);
    widget_move(l->cursor, -x, line);
}

static void row_button(MenuLayout* l, Button* b, int item, float x, float line, float w)
{
    widget_move(l->cursor, x, -line);
    widget_button(b, menu_selected_item == item, l->cursor, l->scale, w, 0.5f);
    menu_add_item(b->hit);
    widget_move(l->cursor, -x, line);
}

static void row_list_item(MenuLayout* l, Button* b, int item, float x, float line, float w)
{
    widget_move(l->cursor, x, -line);
    widget_list_item(b, menu_selected_item == item, l->cursor, l->scale, w, 0, 0);
    menu_add_item(b->hit);
    widget_move(l->cursor, -x, line);
}

static void begin_tall_screen(MenuLayout* l, const char* title)
{
    menu_draw_backdrop();
    widget_begin_screen(34, 0, 0, l->cursor, l->scale);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    glScalef(1.5f, 1.5f, 1);
    // A view 34 units high is 45.333 wide, as one of 30 is 40 wide; the width is divided by the
    // title's scale to keep it centred.
    text_draw_centered_shadow(1, 1, 1, 1, 0, 45.333f / 1.5f, title);
    glPopMatrix();
}

// The common end of each start: closes the menu, leaves the race server, then resets the race. The
// robot skill is read here, so callers don't pass it.
static void race_start(const int* lineup, int demo, int record, int length_ticks, int laps)
{
    menu_screen = MENU_NONE;
    menu_selected_item = 0;
    net_disconnect();
    race_reset(lineup, demo, record, length_ticks, laps, menu_robot_skill.index);
}

// --- New Race (screen 1) ---

void menu_draw_new_race()
{
    MenuLayout l;
    begin_tall_screen(&l, "New Race");
    const float x = 8.6667f, w = 28;
    row_button(&l, &back_to_main, 0, x, 3.5f, w);
    row_button(&l, &start_button, 1, x, 4.65f, w);
    row_choice(&l, &menu_track, 2, x, 5.8f, w);
    row_choice(&l, &menu_record_demo, 3, x, 6.95f, w);
    row_choice(&l, &menu_robot_skill, 4, x, 8.1f, w);
    row_slider(&l, &menu_minutes, 5, x, 9.25f, w);
    row_slider(&l, &menu_laps, 6, x, 10.4f, w);
    for (int i = 0; i < 40; i++)
        row_choice(&l, &menu_gates[i], 7 + i, i < 20 ? 2.5f : 23.1667f, 12 + 1.1f * (i % 20), 19.6667f);
    widget_end_view();
}

void menu_rotate_lineup(int* lineup, int rotation)
{
    // The remainder of a negative number is negative, so -1 gives -1 and becomes the last slot
    // after the addition.
    int r = rotation % RIDER_SLOT_COUNT;
    if (r < 0)
        r += RIDER_SLOT_COUNT;
    // A second array is needed, since moving in place would overwrite codes not yet read. With r =
    // 1 slot 0 goes to slot 1 and the last slot to 0.
    int rotated[RIDER_SLOT_COUNT];
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        rotated[(i + r) % RIDER_SLOT_COUNT] = lineup[i];
    memcpy(lineup, rotated, sizeof rotated);
    // The gate rows have five items, so a code outside 0 to 4 shows as "Empty". RIDER_SLOT_COUNT
    // must be at least 40 for this loop.
    for (int i = 0; i < 40; i++)
        menu_gates[i].index = rotated[i] >= 0 && rotated[i] < 5 ? rotated[i] : 0;
}

void menu_start_new_race()
{
    // Slots beyond the 40 gates stay 0, empty.
    int lineup[RIDER_SLOT_COUNT] = {};
    for (int i = 0; i < 40; i++)
        lineup[i] = menu_gates[i].index;
    // Minutes become seconds, then ticks: 10 minutes are 600 s, or 60000 ticks if a tick were 0.01
    // s. Zero minutes give a length of 0.
    race_start(lineup, 0, menu_record_demo.index, (int)(menu_minutes.value * 60 / tick_length), (int)menu_laps.value);
    // Rotating after the start lets this race run the line-up as it was shown; the gate rows then
    // hold the shifted one for the next.
    menu_rotate_lineup(lineup, lineup_rotation);
}

void menu_key_new_race(int code)
{
    // 46 is the last gate: 7 items before the gates plus 40, counted from 0.
    if (menu_move_selection(code, 46))
        return;
    int item = menu_selected_item;
    if (item == 0) {
        if (widget_activated(back_to_main.hit, code))
            menu_open(MENU_MAIN);
    } else if (item == 1) {
        if (widget_activated(start_button.hit, code))
            menu_start_new_race();
    } else if (item == 2) {
        // Activating the track opens the full list, while other keys, and a click outside the row,
        // go to the choice itself.
        if (is_activation(code) && (code != widget_keys.click || widget_mouse_in_rect(menu_track.hit)))
            menu_open_choose_list(&menu_track, "Choose Track", menu_choice_picked);
        else
            widget_choice_input(&menu_track, code);
    } else if (item == 3) {
        widget_choice_input(&menu_record_demo, code);
    } else if (item == 4) {
        widget_choice_input(&menu_robot_skill, code);
    } else if (item == 5) {
        widget_slider_input(&menu_minutes, code);
    } else if (item == 6) {
        widget_slider_input(&menu_laps, code);
    } else if (item >= 7 && item <= 46) {
        widget_choice_input(&menu_gates[item - 7], code);
    }
}

// --- The choose list (screen 2) ---

ChooseList menu_choose;
static Button cancel_button = {"Cancel", {}};
static Button prev_page = {"Prev Page", {}};
static Button next_page = {"Next Page", {}};
static Button list_rows[20];

// Rounds up: 20 entries fill one page and 21 need two. An empty list still has one page, so pages
// - 1 is a valid page number.
int menu_page_count(int count) { return count > 0 ? (count + 19) / 20 : 1; }

void menu_choose_fill()
{
    int count = menu_choose.choice ? menu_choose.choice->count : 0;
    for (int i = 0; i < 20; i++) {
        // With 45 items, page 2 starts at item 40: five rows get text and the other fifteen are
        // empty.
        int k = menu_choose.page * 20 + i;
        menu_choose.rows[i] = k < count ? menu_choose.choice->items[k] : "";
    }
}

// Counts from the top and stops at the first null or empty row, so it relies on the rows being
// filled without gaps.
static int filled_rows(const char* const* rows)
{
    int n = 0;
    while (n < 20 && rows[n] && rows[n][0])
        n++;
    return n;
}

int menu_paged_move(int item, int direction, int first_row, int filled, int last)
{
    item += direction;
    // With 5 rows filled from item 2, down from item 6 passes 7 to 21 and lands on 22, Next Page;
    // up from 22 comes back to 6. With no row filled, up from 22 reaches item 1.
    while (item >= first_row + filled && item < first_row + 20)
        item += direction;
    return item < 0 ? 0 : item > last ? last : item;
}

void menu_open_choose_list(Choice* choice, const char* title, void (*picked)(int index))
{
    menu_choose.choice = choice;
    // Must be read before menu_open below replaces menu_screen.
    menu_choose.return_screen = menu_screen;
    menu_choose.title = title;
    menu_choose.picked = picked;
    menu_choose.page = 0;
    menu_choose_fill();
    menu_open(MENU_CHOOSE_LIST);
}

void menu_choice_picked(int index)
{
    // The index comes from a page and a row, so it's checked against the count before it is
    // stored.
    if (menu_choose.choice && index >= 0 && index < menu_choose.choice->count)
        menu_choose.choice->index = index;
}

void menu_draw_choose_list()
{
    MenuLayout l;
    begin_tall_screen(&l, menu_choose.title ? menu_choose.title : "");
    const float x = 12.6667f, w = 20;
    row_button(&l, &cancel_button, 0, x, 3.5f, w);
    row_button(&l, &prev_page, 1, x, 4.75f, w);
    for (int i = 0; i < 20; i++) {
        // The texts are set again at each drawing, so a page change shows without further work.
        list_rows[i].text = menu_choose.rows[i] ? menu_choose.rows[i] : "";
        if (list_rows[i].text[0])
            row_list_item(&l, &list_rows[i], 2 + i, x, 6 + 1.1f * i, w);
        else
            menu_add_item(nullptr);
    }
    row_button(&l, &next_page, 22, x, 28.25f, w);
    widget_end_view();
}

void menu_key_choose_list(int code)
{
    int filled = filled_rows(menu_choose.rows);
    // Handled here and not by menu_move_selection, which knows nothing of empty rows.
    if (code == widget_keys.down || code == widget_keys.up) {
        menu_selected_item = menu_paged_move(menu_selected_item, code == widget_keys.down ? 1 : -1, 2, filled, 22);
        return;
    }
    int item = menu_selected_item;
    int count = menu_choose.choice ? menu_choose.choice->count : 0;
    if (item == 0 && widget_activated(cancel_button.hit, code)) {
        menu_open(menu_choose.return_screen);
    } else if ((item == 1 && widget_activated(prev_page.hit, code)) ||
               (item == 22 && widget_activated(next_page.hit, code))) {
        // Prev Page on the first page and Next Page on the last stay where they are. The selection
        // isn't touched, so repeating the key turns page after page.
        int page = menu_choose.page + (item == 1 ? -1 : 1), pages = menu_page_count(count);
        menu_choose.page = page < 0 ? 0 : page > pages - 1 ? pages - 1 : page;
        menu_choose_fill();
    } else if (item >= 2 && item < 2 + filled && widget_activated(list_rows[item - 2].hit, code)) {
        // The former screen is opened before the callback runs, so a callback that opens a screen
        // of its own has the last word. Item 5 on page 1 passes index 23.
        menu_open(menu_choose.return_screen);
        if (menu_choose.picked)
            menu_choose.picked(menu_choose.page * 20 + item - 2);
    }
}

// --- Playback Race (screen 3) ---

int menu_playback_page;
static const char* playback_rows[20];
static Button playback_buttons[20];
// Static because demo_chosen_file points to it while the race starts.
static char playback_demo_name[1100];

void menu_playback_fill()
{
    // Brings the page back into range when the list has become shorter, and lets menu_key_playback
    // step the page without checking it.
    int pages = menu_page_count(game_demo_count);
    if (menu_playback_page > pages - 1)
        menu_playback_page = pages - 1;
    if (menu_playback_page < 0)
        menu_playback_page = 0;
    for (int i = 0; i < 20; i++) {
        int k = menu_playback_page * 20 + i;
        playback_rows[i] = k < game_demo_count ? game_demo_names[k] : "";
    }
}

void menu_draw_playback()
{
    // The rows point into game_demo_names, so they are filled anew at each drawing and each key to
    // follow the current list.
    menu_playback_fill();
    MenuLayout l;
    begin_tall_screen(&l, "Playback Race");
    row_button(&l, &back_to_main, 0, 2.5f, 3.5f, 19);
    // Shares the line of the back button and takes item 1, so the rows here start at item 3, one
    // later than in the choose list.
    row_choice(&l, &menu_playback_mode, 1, 23.1667f, 3.5f, 19.6667f);
    const float x = 12.6667f, w = 20;
    row_button(&l, &prev_page, 2, x, 4.75f, w);
    for (int i = 0; i < 20; i++) {
        playback_buttons[i].text = playback_rows[i] ? playback_rows[i] : "";
        if (playback_buttons[i].text[0])
            row_list_item(&l, &playback_buttons[i], 3 + i, x, 6 + 1.1f * i, w);
        else
            menu_add_item(nullptr);
    }
    row_button(&l, &next_page, 23, x, 28.25f, w);
    widget_end_view();
}

static void play_demo(int index)
{
    if (index < 0 || index >= game_demo_count)
        return;
    snprintf(playback_demo_name, sizeof playback_demo_name, "@%s", game_demo_paths[index]);
    // Stays all empty for "Playback Only", which also leaves recording off.
    int lineup[RIDER_SLOT_COUNT] = {};
    int record = 0;
    if (menu_playback_mode.index == 1) {
        // The human takes the first gate set to "Human", slot 19 with the default gates, or slot 0
        // when no gate is.
        int slot = 0;
        for (int i = 0; i < 40; i++)
            if (menu_gates[i].index == 1) {
                slot = i;
                break;
            }
        lineup[slot] = 1;
        record = menu_record_demo.index;
        // Recording is dropped when the demo played is the file it would go to. The comparison
        // includes the "@" put in front of the path above.
        if (record && strcmp(playback_demo_name, "@demos/default.ksdemo") == 0) {
            record = 0;
            msg_post("Can't record and play from same file - recording disabled");
        }
    }
    // Set for the length of the start only; cleared afterwards so that a later race doesn't take
    // up this demo.
    demo_chosen_file = playback_demo_name;
    race_start(lineup, 1, record, 0, 10);
    demo_chosen_file = nullptr;
}

void menu_key_playback(int code)
{
    menu_playback_fill();
    // Counted after the refill above, so that the rows tested are those of the current page.
    int filled = filled_rows(playback_rows);
    if (code == widget_keys.down || code == widget_keys.up) {
        menu_selected_item = menu_paged_move(menu_selected_item, code == widget_keys.down ? 1 : -1, 3, filled, 23);
        return;
    }
    int item = menu_selected_item;
    if (item == 0) {
        if (widget_activated(back_to_main.hit, code))
            menu_open(MENU_MAIN);
    } else if (item == 1) {
        widget_choice_input(&menu_playback_mode, code);
    } else if ((item == 2 && widget_activated(prev_page.hit, code)) ||
               (item == 23 && widget_activated(next_page.hit, code))) {
        // May step to -1 or past the last page; menu_playback_fill pulls it back before any row is
        // read.
        menu_playback_page += item == 2 ? -1 : 1;
        menu_playback_fill();
    } else if (item >= 3 && item < 3 + filled && widget_activated(playback_buttons[item - 3].hit, code)) {
        play_demo(menu_playback_page * 20 + item - 3);
    }
}

// --- Time Trial (screen 6) ---

void menu_draw_time_trial()
{
    MenuLayout l;
    begin_tall_screen(&l, "Time Trial");
    const float x = 8.6667f, w = 28;
    row_button(&l, &back_to_main, 0, x, 3.5f, w);
    row_button(&l, &start_button, 1, x, 4.65f, w);
    // The same record as on New Race, so a track chosen on one screen is also the choice on the
    // other.
    row_choice(&l, &menu_track, 2, x, 5.8f, w);
    row_slider(&l, &menu_ghost_fade, 3, x, 6.95f, w);
    row_choice(&l, &menu_time_trial_abort, 4, x, 8.1f, w);
    widget_end_view();
}

// Passes no line-up, so the gate rows play no part, and neither does the "Record Demo" setting.
// The length is 0 and the laps 1000.
void menu_start_time_trial() { race_start(nullptr, 0, 0, 0, 1000); }

void menu_key_time_trial(int code)
{
    if (menu_move_selection(code, 4))
        return;
    int item = menu_selected_item;
    if (item == 0) {
        if (widget_activated(back_to_main.hit, code))
            menu_open(MENU_MAIN);
    } else if (item == 1) {
        if (widget_activated(start_button.hit, code))
            menu_start_time_trial();
    } else if (item == 2) {
        // As on New Race; the choose list comes back here because it stores the screen it was
        // opened from.
        if (is_activation(code) && (code != widget_keys.click || widget_mouse_in_rect(menu_track.hit)))
            menu_open_choose_list(&menu_track, "Choose Track", menu_choice_picked);
        else
            widget_choice_input(&menu_track, code);
    } else if (item == 3) {
        widget_slider_input(&menu_ghost_fade, code);
    } else if (item == 4) {
        widget_choice_input(&menu_time_trial_abort, code);
    }
}
