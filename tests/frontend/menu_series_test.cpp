// The points series screens' keys and standings cells, over series made in memory.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gl_fixture.h"
#include "engine/widget.h"
#include "frontend/menu.h"
#include "race/game.h"
#include "race/race_front.h"
#include "race/series.h"

namespace {

enum { UP = 201, DOWN = 202, LEFT = 203, RIGHT = 204, ENTER = 205, CLICK = 206 };

int any_track(const char*) { return 0; }

// Moto points 10, 8, 6, ... by position; round points 20, 15, 10, ... by placing on the
// events listed as round ends, 0 elsewhere.
std::string series_text(const char* name, int riders, int events, const std::vector<int>& round_ends)
{
    std::string s = std::string("\"") + name + "\" " + std::to_string(riders) + " Novice\n";
    for (int i = 0; i < riders; i++)
        s += std::to_string(30 + i) + " ";
    s += "\n" + std::to_string(events) + "\n";
    for (int k = 0; k < events; k++) {
        bool end = false;
        for (int e : round_ends)
            end |= e == k;
        s += "\"Event " + std::to_string(k + 1) + "\" testflat 0 2\n";
        for (int i = 0; i < 40; i++)
            s += std::to_string(i < 5 ? 10 - 2 * i : 0) + " ";
        s += "\n";
        for (int i = 0; i < 40; i++)
            s += std::to_string(end && i < 4 ? 20 - 5 * i : 0) + " ";
        s += "\n";
    }
    return s;
}

struct SeriesScreens : ::testing::Test {
    std::vector<Series> list;
    std::string standings = "/tmp/kestrel_menu_series_" + std::to_string(getpid()) + "_standings";

    void make(int count, int riders = 3, int events = 2, const std::vector<int>& round_ends = {1})
    {
        list.resize(count);
        for (int i = 0; i < count; i++) {
            std::string name = "Cup " + std::to_string(i + 1);
            std::string text = series_text(name.c_str(), riders, events, round_ends);
            ASSERT_EQ(series_parse(&list[i], "@cup.series", text.data(), text.size(), any_track), 1);
            list[i].standings_file = standings.c_str();
        }
        series_list = list.data();
        series_count = count;
    }
    void SetUp() override
    {
        widget_keys = {LEFT, RIGHT, ENTER, -1, CLICK, UP, DOWN, -1, -1, -1};
        menu_series_page = 0;
        menu_series_selected = 0;
        series_running = series_running_event = -1;
        game_menu_changed = 0;
    }
    void TearDown() override
    {
        for (Series& s : list)
            series_free(&s);
        series_list = nullptr;
        series_count = 0;
        series_running = series_running_event = -1;
        widget_keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        menu_screen = -1;
        remove(standings.c_str());
    }
    void key(int screen, int item, int code)
    {
        menu_screen = screen;
        menu_selected_item = item;
        game_menu_changed = 0;
        menu_key(code);
    }
};

TEST_F(SeriesScreens, ListMovesSkipTheButtonsNotShown)
{
    make(21);  // two pages: 20 titles, then one
    struct Case {
        int page, from, direction, to;
    } cases[] = {
        {0, 0, +1, 2},    // no "Prev Page" on the first page
        {0, 2, -1, 0},
        {0, 21, +1, 22},  // "Next Page" before the last page
        {0, 22, +1, 22},
        {1, 0, +1, 1},    // "Prev Page" after the first
        {1, 2, +1, 2},    // no "Next Page" on the last page, nothing below the one row
        {1, 2, -1, 1},
    };
    for (const Case& c : cases) {
        menu_series_page = c.page;
        key(MENU_SERIES_LIST, c.from, c.direction > 0 ? DOWN : UP);
        EXPECT_EQ(menu_selected_item, c.to) << "page " << c.page << " from " << c.from << " by " << c.direction;
    }
    // One page of two: neither page button, the selection stays on the last title.
    TearDown();
    SetUp();
    make(2);
    for (int from : {3, 2}) {
        key(MENU_SERIES_LIST, from, DOWN);
        EXPECT_EQ(menu_selected_item, 3);
    }
    key(MENU_SERIES_LIST, 2, UP);
    EXPECT_EQ(menu_selected_item, 0);
}

TEST_F(SeriesScreens, ListPagesAndPicks)
{
    make(21);
    key(MENU_SERIES_LIST, 22, ENTER);
    EXPECT_EQ(menu_series_page, 1);
    EXPECT_EQ(menu_selected_item, 2) << "off the vanished \"Next Page\" onto the last title";
    key(MENU_SERIES_LIST, 2, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_STANDINGS);
    EXPECT_EQ(menu_selected_item, 0);
    EXPECT_EQ(menu_series_selected, 20);
    menu_series_page = 1;
    key(MENU_SERIES_LIST, 1, ENTER);
    EXPECT_EQ(menu_series_page, 0);
    EXPECT_EQ(menu_selected_item, 2) << "off the vanished \"Prev Page\" onto the first title";
    // A hidden button or an empty row takes no key.
    key(MENU_SERIES_LIST, 1, ENTER);
    EXPECT_EQ(menu_series_page, 0);
    menu_series_page = 1;
    key(MENU_SERIES_LIST, 5, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_LIST);
    key(MENU_SERIES_LIST, 0, ENTER);
    EXPECT_EQ(menu_screen, MENU_MAIN);
}

TEST_F(SeriesScreens, StandingsKeys)
{
    make(2);
    menu_series_selected = 1;
    list[1].completed = 1;
    key(MENU_SERIES_STANDINGS, 3, DOWN);
    EXPECT_EQ(menu_selected_item, 3) << "clamped to 0..3";

    // "Enter Next Event" on the series already running does nothing.
    series_running = 1;
    series_running_event = 1;
    key(MENU_SERIES_STANDINGS, 1, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_STANDINGS);
    EXPECT_EQ(series_running, 1);

    // A series with every event done starts nothing and leaves the menu open.
    series_running = series_running_event = -1;
    list[1].completed = 2;
    key(MENU_SERIES_STANDINGS, 1, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_STANDINGS);
    key(MENU_SERIES_STANDINGS, 2, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_STANDINGS);
    EXPECT_EQ(menu_start_series_event(0), 0);

    // "Reset Points" starts the standings again, on file too.
    key(MENU_SERIES_STANDINGS, 3, ENTER);
    EXPECT_EQ(list[1].completed, 0);
    EXPECT_EQ(list[0].completed, 0);
    std::ifstream in(standings);
    ASSERT_TRUE(in.good()) << "the standings file was not rewritten";
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "");

    key(MENU_SERIES_STANDINGS, 0, ENTER);
    EXPECT_EQ(menu_screen, MENU_SERIES_LIST);
}

TEST_F(SeriesScreens, StandingsCells)
{
    // Round 1 is event 1 alone; round 2 the two motos 2-3; round 3 the three motos 4-6.
    make(1, 3, 6, {0, 2, 5});
    Series* s = &list[0];
    // Positions of the field (robots 30, 31, 32, then the player), 0-based.
    const int positions[6][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {3, 1, 2, 0}, {1, 0, 3, 2}, {2, 0, 1, 3}, {0, 1, 2, 3}};
    for (int k = 0; k < 6; k++)
        memcpy(s->events[k].positions, positions[k], sizeof positions[k]);
    struct Case {
        int completed, round, entry;
        const char* text;
    } cases[] = {
        {1, 0, 0, "20 (1)"},
        {1, 0, 3, "5 (4)"},
        {1, 1, 0, ""},          // not started
        {2, 1, 3, "- (1-)"},    // first moto only
        // Motos 10+10 for the player, 4+8 for robot 31: the player places first.
        {3, 1, 3, "20 (1-1)"},
        {3, 1, 1, "15 (3-2)"},
        {5, 2, 1, "- (1-1-)"},
        {6, 2, 1, "20 (1-1-2)"},
    };
    for (const Case& c : cases) {
        s->completed = c.completed;
        series_compute_placings(s);
        char out[96];
        menu_series_cell(s, c.round, c.entry, out, sizeof out);
        EXPECT_STREQ(out, c.text) << "completed " << c.completed << " round " << c.round << " entry " << c.entry;
    }
}

// The screens drawn on a real context: their items' rectangles in item order for the
// hover and the clicks, a button not shown leaving its place empty.
struct SeriesDrawing : GlContextTest {
    std::vector<Series> list;
    void SetUp() override
    {
        GlContextTest::SetUp();
        if (!window)
            return;
        widget_view = {0, 0, 64, 64, 4.0f / 3, 1};
        list.resize(21);
        for (int i = 0; i < 21; i++) {
            std::string text = series_text(("Cup " + std::to_string(i + 1)).c_str(), 3, 6, {0, 2, 5});
            ASSERT_EQ(series_parse(&list[i], "@cup.series", text.data(), text.size(), any_track), 1);
        }
        series_list = list.data();
        series_count = 21;
        menu_series_page = 0;
        menu_series_selected = 0;
    }
    void TearDown() override
    {
        for (Series& s : list)
            series_free(&s);
        series_list = nullptr;
        series_count = 0;
        menu_screen = -1;
        widget_view = {0, 0, 640, 480, 4.0f / 3.0f, 1.0f};
        GlContextTest::TearDown();
    }
    // Each drawn item's rectangle below the one before (window rows grow downward).
    void expect_stacked()
    {
        const int32_t* above = nullptr;
        for (int i = 0; i < menu_item_count; i++) {
            const int32_t* r = menu_item_rects[i];
            if (!r)
                continue;
            EXPECT_LT(r[1], r[3]) << "item " << i;
            if (above) {
                EXPECT_GE(r[1], above[3] - 1) << "item " << i;
            }
            above = r;
        }
    }
};

TEST_F(SeriesDrawing, ListAndStandingsItems)
{
    menu_screen = MENU_SERIES_LIST;
    menu_draw();
    ASSERT_EQ(menu_item_count, 23);
    EXPECT_EQ(menu_item_rects[1], nullptr) << "no \"Prev Page\" on the first page";
    for (int i = 0; i < 23; i++)
        if (i != 1) {
            EXPECT_NE(menu_item_rects[i], nullptr) << i;
        }
    expect_stacked();

    menu_series_page = 1;
    menu_draw();
    ASSERT_GE(menu_item_count, 3);
    EXPECT_NE(menu_item_rects[1], nullptr);
    EXPECT_NE(menu_item_rects[2], nullptr);
    for (int i = 3; i < menu_item_count; i++)
        EXPECT_EQ(menu_item_rects[i], nullptr) << "item " << i << " on the last page of one title";
    expect_stacked();

    // Standings over a table of two rounds and a moto of the third.
    list[20].completed = 4;
    series_compute_placings(&list[20]);
    menu_series_selected = 20;
    menu_screen = MENU_SERIES_STANDINGS;
    menu_draw();
    ASSERT_EQ(menu_item_count, 4);
    expect_stacked();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
