// The points series screens: the list of series and a series' standings, from which its
// next event is started.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "engine/font.h"
#include "engine/mathlib.h"
#include "frontend/menu.h"
#include "frontend/setup.h"
#include "race/race_front.h"
#include "race/series.h"

// Zero-based page of the list, 20 series to a page. Drawing, key handling and
// menu_series_item_shown each clamp it first, so a value left over from a longer list is pulled
// back into range before it is used.
int menu_series_page;
// Index into series_list, set when a title row is activated and read by the standings screen.
// selected_series checks its range before turning it into a pointer.
int menu_series_selected;

static Button back_to_main = {"Back to Main Menu", {}};
static Button prev_page = {"Prev Page", {}};
static Button next_page = {"Next Page", {}};
// One set of 20 buttons serves all pages: drawing puts the current page's names in, and the key
// handler tests the same buttons' hit areas. Rows past the end keep old contents, so they must be
// ruled out with menu_series_item_shown first.
static Button title_rows[20];

static Button back_to_list = {"Back to Points Series List", {}};
static Button enter_next = {"Enter Next Event", {}};
static Button practice_next = {"Practice Next Event", {}};
static Button reset_points = {"Reset Points", {}};

static int series_pages() { return menu_page_count(series_count); }

static void clamp_page()
{
    int pages = series_pages();
    menu_series_page = math_clampi(menu_series_page, 0, pages - 1);
}

// The series rows filled on the current page.
static int filled_rows()
{
    // With 45 series, page 0 gives 45, cut to 20, and page 2 gives 45 - 40 = 5. A page past the
    // end gives a negative number, which becomes 0.
    int n = series_count - menu_series_page * 20;
    return n < 0 ? 0 : n > 20 ? 20 : n;
}

// Tells whether an item can be selected: 0 is the back button, 1 Prev Page, 2 to 21 the titles and
// 22 Next Page. Any other number counts as not shown. It may change menu_series_page through the
// clamp.
int menu_series_item_shown(int item)
{
    clamp_page();
    if (item == 1)
        return menu_series_page > 0;
    if (item == 22)
        return menu_series_page < series_pages() - 1;
    if (item >= 2 && item <= 21)
        return item - 2 < filled_rows();
    return item == 0;
}

static void row(MenuLayout* l, Button* b, int item, float line, int list_item)
{
    const float x = 12.6667f, w = 20;
    // Lines count downward while y grows upward, hence the minus sign. The move is undone at the
    // end, so each row is placed from the same screen origin and not from the row before.
    widget_move(l->cursor, x, -line);
    if (list_item)
        widget_list_item(b, menu_selected_item == item, l->cursor, l->scale, w, 0, 0);
    else
        widget_button(b, menu_selected_item == item, l->cursor, l->scale, w, 0.5f);
    menu_add_item(b->hit);
    widget_move(l->cursor, -x, line);
}

// The screens use the taller virtual screen of the race list screens (34 lines).
static void begin_screen(MenuLayout* l, const char* title)
{
    menu_draw_backdrop();
    widget_begin_screen(34, 0, 0, l->cursor, l->scale);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    // The scale enlarges the title by half, so the width to centre in is divided by 1.5: 30.222
    // units drawn at 1.5 cover the full 45.333.
    glScalef(1.5f, 1.5f, 1);
    text_draw_centered_shadow(1, 1, 1, 1, 0, 45.333f / 1.5f, title);
    glPopMatrix();
}

// --- The list (screen 4) ---

void menu_draw_series_list()
{
    clamp_page();
    MenuLayout l;
    begin_screen(&l, "Points Series");
    row(&l, &back_to_main, 0, 3.5f, 0);
    // A hidden Prev Page still registers an empty item. Without it the titles would move up one
    // number and no longer match the 2 to 21 that the key handler expects.
    if (menu_series_item_shown(1))
        row(&l, &prev_page, 1, 4.75f, 0);
    else
        menu_add_item(nullptr);
    int filled = filled_rows();
    for (int i = 0; i < 20; i++) {
        if (i < filled) {
            // On page 2, row 3 shows series_list[43].
            title_rows[i].text = series_list[menu_series_page * 20 + i].name;
            row(&l, &title_rows[i], 2 + i, 6 + 1.1f * i, 1);
        } else {
            menu_add_item(nullptr);
        }
    }
    // Next Page is the last item, so nothing after it would be renumbered and it needs no
    // placeholder when hidden.
    if (menu_series_item_shown(22))
        row(&l, &next_page, 22, 28.25f, 0);
    widget_end_view();
}

// Steps from an item in one direction until it meets one that is shown, and returns the starting
// item when there is none. On the first page, Down from 0 passes the hidden Prev Page and lands on
// 2 if there is a series. The direction must not be 0, or a hidden start would loop forever.
int menu_series_list_move(int item, int direction)
{
    for (int next = item + direction; next >= 0 && next <= 22; next += direction)
        if (menu_series_item_shown(next))
            return next;
    return item;
}

void menu_key_series_list(int code)
{
    clamp_page();
    if (code == widget_keys.down || code == widget_keys.up) {
        // The selection may lie outside this screen's items, so it is brought into 0 to 22 before
        // the search starts from it.
        int item = menu_selected_item < 0 ? 0 : menu_selected_item > 22 ? 22 : menu_selected_item;
        menu_selected_item = menu_series_list_move(item, code == widget_keys.down ? 1 : -1);
        return;
    }
    int item = menu_selected_item;
    // Besides ignoring keys on hidden items, this keeps the title_rows index below within 0 to 19.
    if (!menu_series_item_shown(item))
        return;
    if (item == 0) {
        if (widget_activated(back_to_main.hit, code))
            menu_open(MENU_MAIN);
    } else if (item == 1 || item == 22) {
        if (widget_activated((item == 1 ? prev_page : next_page).hit, code)) {
            // Going back from page 1 to page 0 hides item 1, so the search runs forward to item 2.
            // Reaching the last page hides item 22, so it runs backward to the last filled title.
            menu_series_page += item == 1 ? -1 : 1;
            clamp_page();
            // The button may be gone on the new page: land on the nearest item shown.
            if (!menu_series_item_shown(menu_selected_item))
                menu_selected_item = menu_series_list_move(menu_selected_item, item == 1 ? 1 : -1);
        }
    } else if (widget_activated(title_rows[item - 2].hit, code)) {
        // On page 2, item 5 selects series 40 + 5 - 2 = 43. It is stored before the standings
        // screen is opened, since that screen reads it.
        menu_series_selected = menu_series_page * 20 + item - 2;
        menu_open(MENU_SERIES_STANDINGS);
    }
}

// --- The standings (screen 5) ---

static Series* selected_series()
{
    return menu_series_selected >= 0 && menu_series_selected < series_count ? &series_list[menu_series_selected]
                                                                              : nullptr;
}

// Writes one standings cell: the points, then the finishing places in brackets, counted from 1.
// The text is left empty when the round has no completed event or the entry is out of range. The
// entry equal to rider_count is valid: it is the player.
void menu_series_cell(const Series* s, int round, int entry, char* out, size_t size)
{
    int first, last;
    series_round_events(s, round, &first, &last);
    out[0] = 0;
    if (first < 0 || first >= s->completed || entry < 0 || entry > s->rider_count)
        return;
    int points = series_round_points(s, round, entry);
    // A round of one event shows its placing, as in "25 (1)", and stays empty while the points are
    // negative. Rounds of several events list the position in each one instead.
    if (first == last) {
        if (points >= 0)
            snprintf(out, size, "%d (%d)", points, s->events[last].placings[entry] + 1);
        return;
    }
    // For events 3 to 5 with five completed, positions 2 and 0 and negative points, the text grows
    // to "- (3-1-)": the trailing dash marks the first event not yet run, and the loop stops
    // there. snprintf returns the length it wanted, so n can pass size; the n < size tests keep
    // size - n from wrapping round.
    size_t n = points >= 0 ? (size_t)snprintf(out, size, "%d (", points) : (size_t)snprintf(out, size, "- (");
    for (int k = first; k <= last && n < size; k++) {
        if (k < s->completed)
            n += (size_t)snprintf(out + n, size - n, k > first ? "-%d" : "%d", s->events[k].positions[entry] + 1);
        else
            n += (size_t)snprintf(out + n, size - n, "-");
        if (k >= s->completed)
            break;
    }
    if (n < size)
        snprintf(out + n, size - n, ")");
}

// One block of up to 8 rounds from `first_round`, its top at line `line`; the line below it.
static float draw_block(const Series* s, int first_round, int rounds, float line)
{
    const float row_h = 0.8f, text = 0.6f, number_w = 4, total_w = 4, round_w = 4.4f;
    const float left = 2.5f;
    int end = first_round + 8 < rounds ? first_round + 8 : rounds;
    SeriesRow rows[SERIES_FIELD_MAX];
    // Each block fetches its own table and passes its own end round: a series of 20 rounds passes
    // 8, 16 and then 20.
    series_table(s, end, rows);
    // The riders plus the player, whose entry number is rider_count. The rows array must have room
    // for that many.
    int field = s->rider_count + 1;
    const char* number = setup_player_number();
    auto cell = [&](float x, float y, float r, float g, float b, const char* t) {
        glPushMatrix();
        glTranslatef(x, -y, 0);
        glScalef(text, text, 1);
        text_draw_shadow(r, g, b, 1, t);
        glPopMatrix();
    };
    cell(left, line, 1, 1, 1, "No.");
    cell(left + number_w, line, 1, 1, 1, "Total");
    char buffer[96];
    for (int r = first_round; r < end; r++) {
        snprintf(buffer, sizeof buffer, "Rd %d", r + 1);
        cell(left + number_w + total_w + round_w * (r - first_round), line, 1, 1, 1, buffer);
    }
    // Always the width of 8 rounds, so the shading of a shorter last block lines up with the
    // blocks above it.
    float right = left + number_w + total_w + round_w * 8;
    for (int i = 0; i < field; i++) {
        float y = line + row_h * (i + 1);
        // The shade is drawn before the row's cells so that the text lies on top of it.
        if (i % 2) {
            const float shade[4] = {0, 0, 0, 0.25f};
            widget_fill_rect(shade, left - 0.2f, -(y + row_h), right, -y);
        }
        const SeriesRow& sr = rows[i];
        // The player's number comes from the setup as text and may be missing; the other riders'
        // numbers come from the table.
        if (sr.entry == s->rider_count) {
            cell(left, y, 0.75f, 0.75f, 1, number ? number : "");
        } else {
            snprintf(buffer, sizeof buffer, "%d", sr.number);
            cell(left, y, 1, 1, 1, buffer);
        }
        snprintf(buffer, sizeof buffer, "%d", sr.total);
        cell(left + number_w, y, 1, 1, 1, buffer);
        for (int r = first_round; r < end; r++) {
            menu_series_cell(s, r, sr.entry, buffer, sizeof buffer);
            cell(left + number_w + total_w + round_w * (r - first_round), y, 1, 1, 1, buffer);
        }
    }
    return line + row_h * (field + 1) + 0.5f;
}

void menu_draw_series_standings()
{
    const Series* s = selected_series();
    MenuLayout l;
    begin_screen(&l, s ? s->name : "Points Series");
    row(&l, &back_to_list, 0, 3.5f, 0);
    row(&l, &enter_next, 1, 4.65f, 0);
    row(&l, &practice_next, 2, 5.8f, 0);
    row(&l, &reset_points, 3, 6.95f, 0);
    if (s) {
        char line[1000];
        // `completed` doubles as the index of the next event, so it may be used as one only while
        // it is below event_count. Cutting names at 900 characters leaves room in the buffer for
        // the words around them.
        if (s->completed < s->event_count)
            snprintf(line, sizeof line, "Next Event: %.900s", s->events[s->completed].name);
        else
            snprintf(line, sizeof line, "%.900s Final Standings", s->name);
        glPushMatrix();
        glTranslatef(0, -8.4f, 0);
        text_draw_centered_shadow(1, 1, 1, 1, 0, 45.333f, line);
        glPopMatrix();
        int rounds = series_round_count(s);
        float y = 10;
        int first = 0;
        // The body runs at least once, so a series without rounds still shows its numbers and
        // totals.
        do {
            y = draw_block(s, first, rounds, y);
            first += 8;
        } while (first < rounds);
    }
    widget_end_view();
}

// Returns 0 with the menu still open when no series is selected or its events are all completed.
// Otherwise it closes the menu, starts the event and passes on the result of series_start_event.
int menu_start_series_event(int practice)
{
    const Series* s = selected_series();
    if (!s || s->completed >= s->event_count)
        return 0;
    menu_screen = MENU_NONE;
    menu_selected_item = 0;
    return series_start_event(menu_series_selected, practice);
}

void menu_key_series_standings(int code)
{
    if (menu_move_selection(code, 3))
        return;
    switch (menu_selected_item) {
    case 0:
        if (widget_activated(back_to_list.hit, code))
            menu_open(MENU_SERIES_LIST);
        break;
    case 1:
        // Entering is refused for the series that is already running; practice has no such test.
        if (widget_activated(enter_next.hit, code) && menu_series_selected != series_running)
            menu_start_series_event(0);
        break;
    case 2:
        if (widget_activated(practice_next.hit, code))
            menu_start_series_event(1);
        break;
    case 3:
        if (widget_activated(reset_points.hit, code))
            series_reset_points(menu_series_selected);
        break;
    }
}
