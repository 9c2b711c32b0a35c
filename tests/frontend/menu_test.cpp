// The settings table the front end registers, and the menus' rules that need no window.
#include "frontend/menu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine/widget.h"
#include "frontend/controls.h"
#include "frontend/front_link.h"
#include "frontend/setup.h"
#include "race/game.h"
#include "race/race_front.h"

namespace {

// The table as the program's entry fills it, fresh for each test.
struct Registered : ::testing::Test {
    void SetUp() override
    {
        widget_register_clear();
        front_link_race();
        menu_screen = 0;
        menu_selected_item = 0;
        game_menu_changed = 0;
        game_quit = 0;
    }
    void TearDown() override
    {
        widget_settings_strict = 0;
        widget_register_clear();
        race_front_clear();
        game_quit = 0;
        menu_screen = -1;
    }
};

std::string read_source(const char* path)
{
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/" + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every label the race, the riders and the HUD read by name is on the table.
TEST_F(Registered, EveryLabelReadByNameIsRegistered)
{
    const char* files[] = {"race/game.cpp",        "race/game_loop.cpp", "race/race_reset.cpp", "race/render_world.cpp",
                           "race/track.cpp",       "race/camera.cpp",    "race/hud.cpp",        "riders/bike_controls.cpp"};
    std::regex call("widget_setting_(?:value|set|text|find)\\(\"([^\"]+)\"|game_setting_or_default\\(\"([^\"]+)\"");
    std::set<std::string> labels;
    for (const char* f : files) {
        std::string text = read_source(f);
        ASSERT_FALSE(text.empty()) << f;
        for (std::sregex_iterator i(text.begin(), text.end(), call), end; i != end; ++i)
            labels.insert((*i)[1].matched ? (*i)[1].str() : (*i)[2].str());
    }
    // The bike settings copy reads its labels from a table of quoted names.
    std::string bike = read_source("riders/bike_controls.cpp");
    std::regex row("\\{\"([^\"]+)\", &v->");
    for (std::sregex_iterator i(bike.begin(), bike.end(), row), end; i != end; ++i)
        labels.insert((*i)[1].str());
    EXPECT_GT(labels.size(), 60u);
    for (const std::string& label : labels)
        EXPECT_NE(widget_setting_find(label.c_str()).record, nullptr) << "\"" << label << "\" is not registered";
}

TEST_F(Registered, DefaultsOfTheirOwners)
{
    struct Case {
        const char* label;
        const char* text;
    } cases[] = {
        {"Reversed Steering", "Yes"}, {"Automatic Shifting", "Yes"}, {"Arcade Physics", "Yes"},
        {"Dab When Stopped", "Yes"},  {"Front Brake", "Antilock"},   {"Lean Indicator", "Yes"},
        {"Gate 20", "Human"},         {"Gate 18", "Robot"},          {"Gate 21", "Robot"},
        {"Gate 24", "Empty"},         {"Gate 1", "Empty"},           {"Robot Skill", "Novice"},
        {"Record Demo", "No"},        {"Backing Up Aborts Attempt", "Yes"}, {"Playback Mode", "Playback Only"},
        {"Ground Texture Resolution", "64x64"}, {"Terrain Rendering Method", "Software"},
        {"Laps", "5.000000"},         {"Minutes", "0.000000"},       {"Field Of View", "110.000000"},
        {"Volume", "10.000000"},      {"Stability", "100.000000"},   {"Roost Density", "1000.000000"},
        {"3rd Person Distance", "10.000000"}, {"Name", "Nameless Rider"}, {"Number", "999"},
    };
    for (const Case& c : cases) {
        char text[128];
        ASSERT_EQ(widget_setting_text(c.label, text, sizeof text), 1) << c.label;
        EXPECT_STREQ(text, c.text) << c.label;
    }
    // Bindings are on the table too, and "Bike" lists the catalogue.
    EXPECT_EQ(widget_setting_find("Throttle").kind, WIDGET_KEY_BINDING);
    WidgetSetting bike = widget_setting_find("Bike");
    ASSERT_EQ(bike.kind, WIDGET_CHOICE);
    EXPECT_GT(((Choice*)bike.record)->count, 0);
    EXPECT_STREQ(setup_bike_name(), ((Choice*)bike.record)->items[0]);
}

TEST_F(Registered, UnregisteredLabelFailsLoudlyWhenStrict)
{
    // Lenient (a release build's run): 0 as before.
    EXPECT_EQ(widget_setting_value("No Such Setting"), 0);
    widget_settings_strict = 1;
    EXPECT_EQ(widget_setting_value("Laps"), 5);
    EXPECT_DEATH(widget_setting_value("No Such Setting"), "Setting 'No Such Setting' is not registered");
    EXPECT_DEATH(widget_setting_set("Lap", "3"), "not registered");
}

TEST_F(Registered, StabilityBlend)
{
    setup_blend_stability(50);
    EXPECT_DOUBLE_EQ(widget_setting_value("Roll Damping"), 65);
    EXPECT_DOUBLE_EQ(widget_setting_value("Roll Limit Angle"), 42.5);
    EXPECT_DOUBLE_EQ(widget_setting_value("Roll Limit Factor"), 21);
    EXPECT_DOUBLE_EQ(widget_setting_value("Restricted Lock Angle"), 7.5);
    setup_blend_stability(100);
    EXPECT_DOUBLE_EQ(widget_setting_value("Direct Steering"), 0);
    EXPECT_DOUBLE_EQ(widget_setting_value("Roll Limit Factor"), 32);
}

TEST_F(Registered, GraphicsPresetColumns)
{
    setup_apply_preset(1);
    EXPECT_DOUBLE_EQ(widget_setting_value("Roost Density"), 0);
    EXPECT_DOUBLE_EQ(widget_setting_value("Terrain Rendering Method"), 2);
    setup_apply_graphics_presets();
    EXPECT_DOUBLE_EQ(widget_setting_value("Roost Density"), 1000);
    EXPECT_DOUBLE_EQ(widget_setting_value("Model Geometric Detail"), 50);
}

// The key codes the tests hand the menus.
enum { UP = 201, DOWN = 202, LEFT = 203, RIGHT = 204, ENTER = 205, CLICK = 206 };

struct MenuKeys : Registered {
    void SetUp() override
    {
        Registered::SetUp();
        widget_keys = {LEFT, RIGHT, ENTER, -1, CLICK, UP, DOWN, -1, -1, -1};
        widget_view = {0, 0, 640, 480, 4.0f / 3.0f, 1.0f};
    }
    void TearDown() override
    {
        widget_keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        Registered::TearDown();
    }
    // One frame's worth of keys: the flag is cleared at the frame's start and set by the
    // loop when a key changed the screen.
    void frame_keys(std::initializer_list<int> keys)
    {
        game_menu_changed = 0;
        int remembered = menu_screen;
        for (int k : keys) {
            if (menu_screen != remembered) {
                remembered = menu_screen;
                game_menu_changed = 1;
            }
            menu_key(k);
        }
    }
};

TEST_F(MenuKeys, QuitNeedsAnotherFrame)
{
    for (int i = 0; i < 8; i++)
        frame_keys({DOWN});
    EXPECT_EQ(menu_selected_item, 8);
    frame_keys({DOWN}); // clamped, no wrap
    EXPECT_EQ(menu_selected_item, 8);
    frame_keys({ENTER, ENTER, 'q'});
    EXPECT_EQ(menu_screen, MENU_QUIT);
    EXPECT_EQ(game_quit, 0) << "the keys of the frame that opened the quit screen must not quit";
    frame_keys({'q'});
    EXPECT_EQ(game_quit, 1);
}

TEST_F(MenuKeys, MainMenuOpensItsScreensAtItemZero)
{
    const int expected[9] = {1, 3, 4, 6, 13, 7, 11, 10, 18};
    for (int i = 0; i < 9; i++) {
        menu_screen = 0;
        menu_selected_item = i;
        frame_keys({ENTER});
        EXPECT_EQ(menu_screen, expected[i]) << menu_main_items[i].text;
        EXPECT_EQ(menu_selected_item, 0);
    }
    // A screen still to come has its "Back".
    menu_screen = MENU_GRAPHICS;
    frame_keys({ENTER});
    EXPECT_EQ(menu_screen, MENU_MAIN);
}

TEST_F(MenuKeys, HoverOnlyOnRealMoves)
{
    static int32_t rects[3][4] = {{0, 0, 100, 20}, {0, 20, 100, 40}, {0, 40, 100, 60}};
    menu_screen = MENU_MAIN;
    menu_items_begin(MENU_MAIN);
    for (auto& r : rects)
        menu_add_item(r);
    struct Step {
        float x, y;
        int keyboard_item; // -1: none pressed before the hover
        int selected;
    } steps[] = {
        {50, 30, -1, 0},  // the first position seen is no move
        {50, 30, 2, 2},   // keyboard selection stays while the mouse is still
        {50, 31, -1, 1},  // a move over item 1 selects it
        {50, 40, -1, 1},  // on an edge: outside both, the selection stays
        {50, 50, -1, 2},
        {300, 300, -1, 2}, // off every item
    };
    for (const Step& s : steps) {
        if (s.keyboard_item >= 0)
            menu_selected_item = s.keyboard_item;
        widget_view.mouse_x = s.x;
        widget_view.mouse_y = s.y;
        menu_mouse_hover();
        EXPECT_EQ(menu_selected_item, s.selected) << s.x << "," << s.y;
    }
    // During capture the mouse never changes the selection.
    KeyBinding b = {"Test", nullptr, 0, nullptr, nullptr, 0, 1, {}};
    menu_capture_binding = &b;
    widget_view.mouse_y = 10;
    menu_mouse_hover();
    EXPECT_EQ(menu_selected_item, 2);
    menu_capture_binding = nullptr;
}

TEST(ChooseList, PagesAndMoves)
{
    EXPECT_EQ(menu_page_count(0), 1);
    EXPECT_EQ(menu_page_count(20), 1);
    EXPECT_EQ(menu_page_count(21), 2);
    struct Case {
        int item, direction, filled, expected;
    } cases[] = {
        {2, 1, 1, 22},   // 21 items, page 2 holds one row: down from it reaches "Next Page"
        {22, -1, 1, 2},  // and up from "Next Page" the last filled row
        {21, 1, 20, 22}, // a full page
        {0, -1, 20, 0},  // clamped at "Cancel"
        {22, 1, 20, 22}, // and at "Next Page"
        {1, 1, 0, 22},   // an empty page skips every row
    };
    for (const Case& c : cases)
        EXPECT_EQ(menu_paged_move(c.item, c.direction, 2, c.filled, 22), c.expected)
            << c.item << " " << c.direction << " " << c.filled;
}

TEST_F(MenuKeys, ChooseListOfTwentyOneTracks)
{
    static const char* names[21];
    static char texts[21][16];
    for (int i = 0; i < 21; i++) {
        snprintf(texts[i], sizeof texts[i], "Track %02d", i);
        names[i] = texts[i];
    }
    widget_choice_set_items(&menu_track, names, 21);
    menu_screen = MENU_NEW_RACE;
    menu_open_choose_list(&menu_track, "Choose Track", menu_choice_picked);
    EXPECT_EQ(menu_screen, MENU_CHOOSE_LIST);
    EXPECT_STREQ(menu_choose.rows[19], "Track 19");
    menu_selected_item = 22;
    frame_keys({ENTER});
    EXPECT_EQ(menu_choose.page, 1);
    EXPECT_STREQ(menu_choose.rows[0], "Track 20");
    EXPECT_STREQ(menu_choose.rows[1], "");
    frame_keys({ENTER}); // "Next Page" on the last page stays there
    EXPECT_EQ(menu_choose.page, 1);
    frame_keys({UP});
    EXPECT_EQ(menu_selected_item, 2);
    frame_keys({DOWN});
    EXPECT_EQ(menu_selected_item, 22);
    frame_keys({UP, ENTER});
    EXPECT_EQ(menu_screen, MENU_NEW_RACE);
    EXPECT_EQ(menu_track.index, 20);
    widget_choice_set_items(&menu_track, nullptr, 0);
}

TEST_F(Registered, LineupRotation)
{
    int lineup[RIDER_SLOT_COUNT] = {};
    for (int i = 0; i < 40; i++)
        lineup[i] = menu_gates[i].index;
    menu_rotate_lineup(lineup, 1);
    EXPECT_EQ(menu_gates[0].index, 0);  // the former slot 159
    EXPECT_EQ(menu_gates[20].index, 1); // the player moved from gate 20 to gate 21
    EXPECT_EQ(menu_gates[19].index, 2);
    EXPECT_EQ(lineup[40], 0);
    EXPECT_EQ(lineup[39], 0);
    menu_rotate_lineup(lineup, 0);
    EXPECT_EQ(menu_gates[20].index, 1);
}

} // namespace
