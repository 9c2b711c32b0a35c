// The settings table the front end registers, and the menus' rules that need no window.
#include "frontend/menu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine/file.h"
#include "engine/model.h"
#include "engine/widget.h"
#include "frontend/controls.h"
#include "frontend/front_link.h"
#include "frontend/setup.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/race_front.h"
#include "riders/bike_controls.h"
#include "riders/bike_model.h"
#include "support/file_io.h"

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
        game_run.quit = 0;
    }
    void TearDown() override
    {
        widget_settings_strict = 0;
        widget_register_clear();
        race_front_clear();
        game_run.quit = 0;
        menu_screen = -1;
    }
};

std::string read_source(const char* path)
{
    return support_read_file(std::string(KESTREL_SOURCE_DIR) + "/" + path);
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
    // The bike settings copy reads the labels of its value table.
    for (const BikeValue& v : bike_values)
        if (v.label)
            labels.insert(v.label);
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
    // Each preset's values on the screen's records, as the records show them.
    struct Row {
        const char* label;
        const char* column[4];
    } rows[] = {
        {"Ground Geometric Detail", {"70.000000", "50.000000", "70.000000", "90.000000"}},
        {"Ground Texture Levels", {"9.000000", "7.000000", "9.000000", "10.000000"}},
        {"Ground Texture Resolution", {"64x64", "64x64", "128x128", "256x256"}},
        {"Enable Ground Mipmaps", {"Yes", "Yes", "Yes", "Yes"}},
        {"Compress Textures", {"No", "Yes", "Yes", "No"}},
        {"Terrain Rendering Method", {"Software", "Hardware/Direct", "Shaders/Direct", "Shaders/Direct"}},
        {"Use Shader Programs", {"Yes", "No", "Yes", "Yes"}},
        {"Model Geometric Detail", {"50.000000", "25.000000", "50.000000", "75.000000"}},
        {"Model Texture Detail", {"9.000000", "7.000000", "9.000000", "10.000000"}},
        {"Enable Lens Flares", {"Yes", "No", "Yes", "Yes"}},
        {"Enable Reflections", {"Yes", "No", "Yes", "Yes"}},
        {"Roost Density", {"1000.000000", "0.000000", "1000.000000", "1000.000000"}},
    };
    const char* names[4] = {"Current Settings: Compatibility", "Current Settings: High FPS",
                            "Current Settings: Normal", "Current Settings: High Detail"};
    // From each other column to this one, so that every value is really set.
    for (int column : {3, 0, 2, 1, 0, 3}) {
        setup_apply_preset(column);
        for (const Row& r : rows) {
            char text[64];
            ASSERT_EQ(widget_setting_text(r.label, text, sizeof text), 1) << r.label;
            EXPECT_STREQ(text, r.column[column]) << r.label << " in column " << column;
        }
        EXPECT_STREQ(setup_preset_name(), names[column]);
    }
    setup_apply_preset(1);
    widget_setting_set("Model Texture Detail", "8");
    EXPECT_STREQ(setup_preset_name(), "Current Settings: Custom");
    setup_apply_preset(4); // no such column: nothing changes
    EXPECT_DOUBLE_EQ(widget_setting_value("Model Texture Detail"), 8);
    // Start-up takes the Compatibility column.
    setup_apply_graphics_presets();
    EXPECT_STREQ(setup_preset_name(), "Current Settings: Compatibility");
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
    EXPECT_EQ(game_run.quit, 0) << "the keys of the frame that opened the quit screen must not quit";
    frame_keys({'q'});
    EXPECT_EQ(game_run.quit, 1);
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
    // Item 0 of a screen the main menu opens leads back to it.
    menu_screen = MENU_GRAPHICS;
    menu_selected_item = 0;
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

TEST_F(MenuKeys, SetupScreensKeys)
{
    // One key on an item of a fresh table: the screen afterwards and a record's value.
    struct Case {
        int screen, item, key, screen_after;
        const char* label;
        const char* text;
    } cases[] = {
        {MENU_BIKE_SETUP, 0, ENTER, MENU_MAIN, nullptr, nullptr},
        {MENU_BIKE_SETUP, 1, ENTER, MENU_SUSPENSION, nullptr, nullptr},
        {MENU_BIKE_SETUP, 2, ENTER, MENU_STABILITY, nullptr, nullptr},
        {MENU_BIKE_SETUP, 10, '*', MENU_STABILITY, "Stability", "100.000000"},
        {MENU_BIKE_SETUP, 10, LEFT, MENU_BIKE_SETUP, "Direct Steering", "0.050000"}, // blended for 99
        {MENU_BIKE_SETUP, 10, RIGHT, MENU_BIKE_SETUP, "Direct Steering", "1.000000"}, // clamped at 100: no blend
        {MENU_BIKE_SETUP, 12, RIGHT, MENU_BIKE_SETUP, "Braking Torque (Front)", "260.000000"},
        {MENU_BIKE_SETUP, 15, RIGHT, MENU_BIKE_SETUP, "Arcade Physics", "No"},
        {MENU_BIKE_SETUP, 18, LEFT, MENU_BIKE_SETUP, "Stop Wheelies", "Front Only"},
        {MENU_BIKE_SETUP, 19, RIGHT, MENU_BIKE_SETUP, "Automatic Shifting", "No"},
        {MENU_BIKE_SETUP, 23, LEFT, MENU_BIKE_SETUP, "Lean Indicator", "No"},
        {MENU_BIKE_SETUP, 6, ENTER, MENU_CHOOSE_LIST, nullptr, nullptr},
        {MENU_BIKE_SETUP, 3, ENTER, MENU_CHOOSE_LIST, nullptr, nullptr},
        {MENU_BIKE_SETUP, 24, ENTER, MENU_BIKE_SETUP, nullptr, nullptr}, // past the last item: nothing
        {MENU_SUSPENSION, 0, ENTER, MENU_BIKE_SETUP, nullptr, nullptr},
        {MENU_SUSPENSION, 3, RIGHT, MENU_SUSPENSION, "Fork Spring Rate", "51.000000"},
        {MENU_SUSPENSION, 11, LEFT, MENU_SUSPENSION, "Rear Sprocket", "-1.000000"},
        {MENU_STABILITY, 0, ENTER, MENU_BIKE_SETUP, nullptr, nullptr},
        {MENU_STABILITY, 2, LEFT, MENU_STABILITY, "Roll Damping", "59.000000"},
        {MENU_STABILITY, 15, RIGHT, MENU_STABILITY, "Restricted Lock Angle", "7.625000"},
        {MENU_GRAPHICS, 0, ENTER, MENU_MAIN, nullptr, nullptr},
        {MENU_GRAPHICS, 1, ENTER, MENU_ADVANCED_GRAPHICS, nullptr, nullptr},
        {MENU_GRAPHICS, 3, ENTER, MENU_GRAPHICS, "Terrain Rendering Method", "Hardware/Direct"},
        {MENU_GRAPHICS, 5, ENTER, MENU_GRAPHICS, "Ground Texture Resolution", "256x256"},
        {MENU_GRAPHICS, 8, RIGHT, MENU_GRAPHICS, "Hide 1st Person Rider", "Yes"},
        {MENU_GRAPHICS, 10, RIGHT, MENU_GRAPHICS, "Field Of View", "111.000000"},
        {MENU_GRAPHICS, 15, LEFT, MENU_GRAPHICS, "Volume", "9.000000"},
        {MENU_ADVANCED_GRAPHICS, 0, ENTER, MENU_GRAPHICS, nullptr, nullptr},
        {MENU_ADVANCED_GRAPHICS, 3, RIGHT, MENU_ADVANCED_GRAPHICS, "Ground Texture Resolution", "128x128"},
        {MENU_ADVANCED_GRAPHICS, 6, RIGHT, MENU_ADVANCED_GRAPHICS, "Terrain Rendering Method", "Hardware/Copy"},
        {MENU_ADVANCED_GRAPHICS, 10, LEFT, MENU_ADVANCED_GRAPHICS, "Roost Density", "990.000000"},
    };
    for (const Case& c : cases) {
        widget_register_clear();
        front_link_race();
        menu_screen = c.screen;
        menu_selected_item = c.item;
        frame_keys({c.key});
        EXPECT_EQ(menu_screen, c.screen_after) << c.screen << " item " << c.item;
        if (c.label) {
            char text[64];
            ASSERT_EQ(widget_setting_text(c.label, text, sizeof text), 1) << c.label;
            EXPECT_STREQ(text, c.text) << c.screen << " item " << c.item << ": " << c.label;
        }
    }
    // The choose lists opened by the Bike Setup rows return to it.
    widget_register_clear();
    front_link_race();
    menu_screen = MENU_BIKE_SETUP;
    menu_selected_item = 7;
    frame_keys({ENTER});
    EXPECT_STREQ(menu_choose.title, "Choose Helmet");
    EXPECT_EQ(menu_choose.return_screen, MENU_BIKE_SETUP);
    // Two changes take effect at once: the roost frequency and the reflections switch.
    int roost = game_render_detail.roost_frequency, reflections = game_render_detail.reflections;
    menu_screen = MENU_ADVANCED_GRAPHICS;
    menu_selected_item = 10;
    frame_keys({LEFT});
    EXPECT_EQ(game_render_detail.roost_frequency, 990);
    menu_selected_item = 12;
    model_settings.reflections = 1;
    frame_keys({RIGHT});
    EXPECT_EQ(game_render_detail.reflections, 0);
    EXPECT_EQ(model_settings.reflections, 0) << "the models draw without reflections from the next frame";
    game_render_detail.roost_frequency = roost;
    game_render_detail.reflections = model_settings.reflections = reflections;
}

TEST_F(Registered, SkinListsFromTheGameData)
{
    ASSERT_EQ(file_find_game_data(), 1);
    skin_lists_build();
    struct Case {
        const char* label;
        int count;
        const char* path_of_item_1;
    } cases[] = {
        {"Riding Gear", 4, "@rider_body-alt1.png"},
        {"Helmet", 4, "@rider_head-alt1.png"},
        {"Wheel Graphics", 3, "@wheels-alt1.png"},
    };
    for (const Case& c : cases) {
        Choice* choice = (Choice*)widget_setting_find(c.label).record;
        ASSERT_EQ(choice->count, c.count) << c.label;
        EXPECT_STREQ(choice->items[0], "default");
        EXPECT_STREQ(choice->items[1], "alt1");
        EXPECT_EQ(setup_skin_path(c.label), nullptr) << "the default skin has no path";
        choice->index = 1;
        EXPECT_STREQ(setup_skin_path(c.label), c.path_of_item_1) << c.label;
    }
    EXPECT_EQ(setup_skin_path("Bike"), nullptr);

    // The bike graphics belong to the chosen bike: "@<its texture's base>-altN.png".
    auto base_of = [](const BikeModel* m) {
        std::string t = m->bike_texture;
        return t.substr(1, t.size() - 5);
    };
    Choice* bike = (Choice*)widget_setting_find("Bike").record;
    Choice* graphics = (Choice*)widget_setting_find("Bike Graphics").record;
    const BikeModel* first = bike_model_find(setup_bike_name());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(graphics->count, 3);
    graphics->index = 2;
    EXPECT_EQ(setup_skin_path("Bike Graphics"), "@" + base_of(first) + "-alt2.png");
    int other = -1;
    for (int i = 0; i < bike->count && other < 0; i++)
        if (base_of(bike_model_get(i)) != base_of(first))
            other = i;
    ASSERT_GE(other, 0);
    // Chosen from the list: the graphics start again at "default".
    menu_bike_chosen(other);
    EXPECT_EQ(bike->index, other);
    EXPECT_EQ(graphics->index, 0);
    EXPECT_EQ(setup_skin_path("Bike Graphics"), nullptr);
    graphics->index = 1;
    EXPECT_EQ(setup_skin_path("Bike Graphics"), "@" + base_of(bike_model_get(other)) + "-alt1.png");
    // Set behind the list's back (the settings file names the bike and its graphics in
    // either order): the path still follows the bike.
    bike->index = 0;
    EXPECT_EQ(setup_skin_path("Bike Graphics"), "@" + base_of(first) + "-alt1.png");
}

} // namespace
