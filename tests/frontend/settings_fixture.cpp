/*
 * Builds a known set of settings for the tests: sliders, choices and text fields are made from
 * constant tables and registered in the widget table, and the key bindings get fixed names. Static
 * initialization points XDG_DATA_HOME at a temporary folder, and the file helpers put their paths
 * under it. Each reset empties the table before registering new records, so a pointer fetched by
 * label before a reset no longer leads to the registered record. Lookups check the record's kind
 * before casting it to the requested type.
 */
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <sys/stat.h>

#include "engine/file.h"
#include "frontend/setup_file.h"
#include "race/controls.h"
#include "riders/bike_model.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// XDG_DATA_HOME is read when the first file opens, after every static initializer.
std::string make_home()
{
    // The last argument of setenv replaces a value inherited from the environment, which keeps the
    // tests out of the real data folder. The variable gets its own copy of the text, so dir may go
    // out of scope.
    std::string dir = support_process_temp_dir("kestrel_settings_test_");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir + "/Kestrel/";
}
// Defined for the side effect of its initializer; settings_home builds its path from the variable
// instead.
const std::string made_home = make_home();

const char* no_yes[] = {"No", "Yes"};
const char* brakes[] = {"Normal", "Antilock"};
const char* wheelies[] = {"No", "Yes", "Front Only"};
const char* skins[] = {"default", "alt1", "alt2"};
const char* gate_items[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
const char* methods[] = {"Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"};
const char* resolutions[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
const char* compress[] = {"No", "Yes", "Always"};
const char* skills[] = {"Novice", "Amateur", "Expert"};
const char* playback[] = {"Playback Only", "Race Against"};
const char* tracks[] = {"Rabbit Hill", "Test Flat"};
const char* modes[] = {"Default Fullscreen", "Windowed", "1024x768"};
// Empty until settings_fixture_reset fills it. The "Bike" row stores the array's address, so it
// sees the names filled in later.
const char* bike_names[BIKE_MODEL_COUNT];

// One slider's defaults, with value inside minimum to maximum. "Landing Damping Falloff" starts at
// 0.25 with step 0.0625 in 0 to 0.5, four steps from either end.
struct SliderRow {
    const char* label;
    double value, step, minimum, maximum;
};
const SliderRow slider_rows[] = {
    {"Stability", 100, 1, 0, 100},          {"Leveling", 20, 1, 0, 100},
    {"Roll Damping", 60, 1, 0, 100},        {"Roll Limit Angle", 45, 1, 0, 180},
    {"Roll Limit Factor", 10, 1, 0, 64},    {"Steering Damping", 45, 1, 0, 100},
    {"Steering Strength", 75, 1, 0, 100},   {"Max Steering Force", 400, 5, 0, 1000},
    {"Direct Steering", 1, 0.125, 0, 1},    {"Slow Damping Speed", 40, 1, 0, 100},
    {"Slow Damping Factor", 2, 0.25, 1, 10}, {"Landing Damping Falloff", 0.25, 0.0625, 0, 0.5},
    {"Landing Damping Factor", 2, 0.25, 1, 3}, {"Full Lock Speed", 10, 1, 1, 100},
    {"Restricted Lock Speed", 50, 1, 1, 100}, {"Restricted Lock Angle", 7.5, 0.125, 0, 45},
    {"Auto Clutch RPMs", 5000, 100, 0, 5000}, {"Braking Torque (Front)", 250, 10, 0, 500},
    {"Braking Torque (Rear)", 250, 10, 0, 500}, {"Max Dab Speed (MPH)", 20, 1, 5, 20},
    {"Countershaft Sprocket", 0, 1, -2, 2},  {"Rear Sprocket", 0, 1, -2, 2},
    {"Fork Compression Damping", 50, 1, 0, 100}, {"Fork Rebound Damping", 50, 1, 0, 100},
    {"Fork Spring Rate", 50, 1, 0, 100},    {"Fork Preload", 50, 1, 0, 100},
    {"Fork Oil Level", 50, 1, 0, 100},      {"Shock Compression Damping", 50, 1, 0, 100},
    {"Shock Rebound Damping", 50, 1, 0, 100}, {"Shock Spring Rate", 50, 1, 0, 100},
    {"Shock Preload", 50, 1, 0, 100},       {"Rider Vertical Spring", 50, 1, 0, 100},
    {"Rider Vertical Damping", 50, 1, 0, 100}, {"Rider Forward Spring", 50, 1, 0, 100},
    {"Rider Forward Damping", 50, 1, 0, 100}, {"Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5},
    {"Minutes", 0, 1, 0, 60},               {"Laps", 5, 1, 0, 50},
    {"Ghost Fade Distance", 10, 1, 0, 40},  {"Ground Geometric Detail", 70, 1, 0, 100},
    {"Ground Texture Levels", 9, 1, 0, 10}, {"Roost Density", 1000, 10, 0, 1000},
    {"Model Geometric Detail", 50, 1, 0, 100}, {"Model Texture Detail", 9, 1, 0, 10},
    {"Field Of View", 110, 1, 10, 170},     {"1st Person Height", 0, 0.03125, 0, 1},
    {"1st Person Angle", 0, 1, 0, 40},      {"3rd Person Height", 5, 0.25, 0, 20},
    {"3rd Person Distance", 10, 0.25, 5, 40}, {"Volume", 10, 1, 0, 10},
};

// The items pointer carries no length, so count must match the array it names. The index counts
// from 0: "Front Brake" with index 1 starts at "Antilock".
struct ChoiceRow {
    const char* label;
    const char** items;
    int count, index;
};
const ChoiceRow choice_rows[] = {
    {"Bike", bike_names, BIKE_MODEL_COUNT, 0},
    {"Riding Gear", skins, 3, 0},
    {"Helmet", skins, 3, 0},
    {"Bike Graphics", skins, 3, 0},
    {"Wheel Graphics", skins, 3, 0},
    {"Arcade Physics", no_yes, 2, 1},
    {"Front Brake", brakes, 2, 1},
    {"Rear Brake", brakes, 2, 0},
    {"Stop Wheelies", wheelies, 3, 0},
    {"Automatic Shifting", no_yes, 2, 1},
    {"Dab When Stopped", no_yes, 2, 1},
    {"Sticky Sit/Dab", no_yes, 2, 0},
    {"Reversed Steering", no_yes, 2, 1},
    {"Lean Indicator", no_yes, 2, 1},
    {"Record Demo", no_yes, 2, 0},
    {"Robot Skill", skills, 3, 0},
    {"Backing Up Aborts Attempt", no_yes, 2, 1},
    {"Video Mode", modes, 3, 1},
    {"Ground Texture Resolution", resolutions, 6, 1},
    {"Enable Ground Mipmaps", no_yes, 2, 1},
    {"Compress Textures", compress, 3, 0},
    {"Terrain Rendering Method", methods, 5, 0},
    {"Use Shader Programs", no_yes, 2, 1},
    {"Use Framebuffer Objects", no_yes, 2, 0},
    {"Enable Lens Flares", no_yes, 2, 1},
    {"Enable Reflections", no_yes, 2, 1},
    {"Hide 1st Person Rider", no_yes, 2, 0},
    {"Rigid 3rd person camera", no_yes, 2, 0},
    {"Playback Mode", playback, 2, 0},
    {"Track", tracks, 2, 0},
};

// Fresh records each reset; the old ones stay alive (the table only points at them).
std::deque<Slider> sliders;
// A deque's push_back leaves existing elements where they are. A vector would move them when it
// grows and break the pointers held by the widget table.
std::deque<Choice> choices;
std::deque<TextField> fields;
// Owns the "Gate N" texts, since the gate choices are given only a c_str pointer.
std::deque<std::string> labels;
// Each buffer is one byte larger than the limit given to its field, 63 and 3, for the ending zero.
// Unlike the records, the buffers are reused by every reset.
char name_text[64], number_text[4];

} // namespace

// The path is fixed at the first call, and later changes of the variable are ignored. The variable
// must be set by then, because a std::string cannot be built from a null pointer; make_home sees
// to that.
const std::string& settings_home()
{
    // Another test file of this binary may have set the variable after us: the file layer
    // uses whatever it holds when main runs.
    static const std::string home = std::string(getenv("XDG_DATA_HOME")) + "/Kestrel/";
    return home;
}

void settings_fixture_reset()
{
    // The skin lists a bike's setup rebuilds come from the game data's file names, whose
    // skins are "default", "alt1" and "alt2" for every bike.
    static const int have_data = file_find_game_data();
    // The search runs once per process, but its result is checked at every reset. A failed check
    // marks the test and lets the registration go on.
    EXPECT_EQ(have_data, 1);
    // Has to come first, or the registrations below would meet the same labels left by the
    // previous reset.
    widget_register_clear();
    for (int i = 0; i < BIKE_MODEL_COUNT; i++)
        bike_names[i] = bike_model_get(i)->name;
    for (const SliderRow& r : slider_rows) {
        sliders.push_back({r.label, r.value, r.step, r.minimum, r.maximum, {}, 0, 0});
        widget_register(WIDGET_SLIDER, &sliders.back());
    }
    for (const ChoiceRow& r : choice_rows) {
        choices.push_back({r.label, r.items, r.count, r.index, {}});
        widget_register(WIDGET_CHOICE, &choices.back());
    }
    for (int g = 1; g <= 40; g++) {
        labels.push_back("Gate " + std::to_string(g));
        // Gate 20 is "Human", gates 18, 19 and 21 to 23 are "Robot", and the other 34 are "Empty".
        int index = (g == 18 || g == 19 || (g >= 21 && g <= 23)) ? 2 : g == 20 ? 1 : 0;
        choices.push_back({labels.back().c_str(), gate_items, 5, index, {}});
        widget_register(WIDGET_CHOICE, &choices.back());
    }
    fields.push_back({"Name", 63, name_text, 0, 1, {}});
    // The text is set on the stored record, after the push, so that it is the registered record
    // that receives it.
    widget_text_set(&fields.back(), "Nameless Rider");
    widget_register(WIDGET_TEXT_FIELD, &fields.back());
    fields.push_back({"Number", 3, number_text, 0, 1, {}});
    widget_text_set(&fields.back(), "999");
    widget_register(WIDGET_TEXT_FIELD, &fields.back());
    // Position decides which binding a name goes to, so the order must follow the binding indices.
    // With fewer names than KEY_BINDING_COUNT, the tail would be null pointers handed to the
    // parser.
    static const char* const default_keys[KEY_BINDING_COUNT] = {
        "x", "c", "v", "left", "right", "z", "up", "down", "right ctrl", "b",
        "n", "m", "pause", ".", "\\", "/", "[", "]", "t", "s"};
    for (int i = 0; i < KEY_BINDING_COUNT; i++)
        controls_parse_binding(&controls_key_bindings[i], default_keys[i]);
}

// T and kind must belong together, since the cast itself checks nothing. EXPECT is used because a
// fatal ASSERT cannot return from a non-void function; on a mismatch the caller gets null.
template <typename T> static T* fixture_record(const char* label, int kind)
{
    WidgetSetting s = widget_setting_find(label);
    EXPECT_EQ(s.kind, kind) << label;
    return s.kind == kind ? (T*)s.record : nullptr;
}

Slider* fixture_slider(const char* label) { return fixture_record<Slider>(label, WIDGET_SLIDER); }
Choice* fixture_choice(const char* label) { return fixture_record<Choice>(label, WIDGET_CHOICE); }
TextField* fixture_field(const char* label) { return fixture_record<TextField>(label, WIDGET_TEXT_FIELD); }

std::string home_file(const std::string& name) { return support_read_file(settings_home() + name); }

bool write_home_file(const std::string& name, const std::string& data)
{
    std::string path = settings_home() + name;
    // Makes each parent folder in turn: "/a/Kestrel/x/f" gives "/a", "/a/Kestrel" and
    // "/a/Kestrel/x". Starting at 1 skips the root slash. The mkdir results are ignored because
    // existing folders are normal; a missing folder shows up as a failed write.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    return support_write_file(path, data);
}
