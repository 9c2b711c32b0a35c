// The setup screens' settings records (graphics, view and sound, the bike setup), the
// graphics presets, the stability blend and the skin lists of the four skin choices.
#include "frontend/setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mem.h"
#include "engine/widget.h"
#include "riders/bike_model.h"

namespace {

// Item order is part of the data: the tables below store choices as indexes into these arrays, so
// for a yes/no setting 1 means "Yes". Reordering or inserting items changes what the defaults and
// preset columns select.
const char* no_yes[] = {"No", "Yes"};
// Each index doubles the previous size from 32, so the index 3 in the High Detail preset selects
// 256x256.
const char* resolutions[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
const char* compress_items[] = {"No", "Yes", "Always"};
const char* methods[] = {"Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"};
const char* brake_items[] = {"Normal", "Antilock"};
const char* wheelie_items[] = {"No", "Yes", "Front Only"};
const char* default_skin[] = {"Default"};

// A slider row of the table: label, default, step, minimum, maximum.
struct SliderRow {
    const char* label;
    // The range goes to the slider record at registration. set_value doesn't apply it, so numbers
    // in the preset and blend tables must already lie within it.
    double value, step, minimum, maximum;
};

// A choice row: label, items, count, default item.
struct ChoiceRow {
    const char* label;
    const char** items;
    // index is a position in items, counted from zero: "Front Brake" with 1 starts as "Antilock",
    // "Rear Brake" with 0 as "Normal".
    int count, index;
};

// The labels double as lookup keys. The preset and blend tables find their settings by the same
// text, so a label changed here has to change there too, or set_value no longer reaches that
// slider.
const SliderRow slider_rows[] = {
    // The graphics sliders (their values come from the presets at start-up).
    {"Ground Geometric Detail", 70, 1, 0, 100},
    {"Ground Texture Levels", 9, 1, 0, 10},
    {"Model Geometric Detail", 50, 1, 0, 100},
    {"Model Texture Detail", 9, 1, 0, 10},
    {"Roost Density", 1000, 10, 0, 1000},
    // View and sound.
    {"Field Of View", 110, 1, 10, 170},
    {"1st Person Height", 0, 0.03125, 0, 1},
    {"1st Person Angle", 0, 1, 0, 40},
    {"3rd Person Height", 5, 0.25, 0, 20},
    {"3rd Person Distance", 10, 0.25, 5, 40},
    {"Volume", 10, 1, 0, 10},
    // The bike setup.
    {"Stability", 100, 1, 0, 100},
    {"Leveling", 20, 1, 0, 100},
    {"Roll Damping", 60, 1, 0, 100},
    {"Roll Limit Angle", 45, 1, 0, 180},
    {"Roll Limit Factor", 10, 1, 0, 64},
    {"Steering Damping", 45, 1, 0, 100},
    {"Steering Strength", 75, 1, 0, 100},
    {"Max Steering Force", 400, 5, 0, 1000},
    {"Direct Steering", 1, 0.125, 0, 1},
    {"Slow Damping Speed", 40, 1, 0, 100},
    {"Slow Damping Factor", 2, 0.25, 1, 10},
    {"Landing Damping Falloff", 0.25, 0.0625, 0, 0.5},
    {"Landing Damping Factor", 2, 0.25, 1, 3},
    {"Full Lock Speed", 10, 1, 1, 100},
    {"Restricted Lock Speed", 50, 1, 1, 100},
    {"Restricted Lock Angle", 7.5, 0.125, 0, 45},
    {"Auto Clutch RPMs", 5000, 100, 0, 5000},
    {"Braking Torque (Front)", 250, 10, 0, 500},
    {"Braking Torque (Rear)", 250, 10, 0, 500},
    {"Max Dab Speed (MPH)", 20, 1, 5, 20},
    {"Countershaft Sprocket", 0, 1, -2, 2},
    {"Rear Sprocket", 0, 1, -2, 2},
    {"Fork Compression Damping", 50, 1, 0, 100},
    {"Fork Rebound Damping", 50, 1, 0, 100},
    {"Fork Spring Rate", 50, 1, 0, 100},
    {"Fork Preload", 50, 1, 0, 100},
    {"Fork Oil Level", 50, 1, 0, 100},
    {"Shock Compression Damping", 50, 1, 0, 100},
    {"Shock Rebound Damping", 50, 1, 0, 100},
    {"Shock Spring Rate", 50, 1, 0, 100},
    {"Shock Preload", 50, 1, 0, 100},
    {"Rider Vertical Spring", 50, 1, 0, 100},
    {"Rider Vertical Damping", 50, 1, 0, 100},
    {"Rider Forward Spring", 50, 1, 0, 100},
    {"Rider Forward Damping", 50, 1, 0, 100},
    {"Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5},
};
const int slider_count = sizeof slider_rows / sizeof slider_rows[0];

// Rows with no items yet have count 0, and set_value leaves such a choice alone until a list has
// been attached. The four skin rows start with the single item "Default" and get their real lists
// from skin_list_fill.
const ChoiceRow choice_rows[] = {
    {"Ground Texture Resolution", resolutions, 6, 1},
    {"Enable Ground Mipmaps", no_yes, 2, 1},
    {"Compress Textures", compress_items, 3, 0},
    {"Terrain Rendering Method", methods, 5, 0},
    {"Use Shader Programs", no_yes, 2, 1},
    {"Enable Lens Flares", no_yes, 2, 1},
    {"Enable Reflections", no_yes, 2, 1},
    // Items of "Video Mode" come from the display at start-up; "Windowed" is the default.
    {"Video Mode", nullptr, 0, 1},
    {"Hide 1st Person Rider", no_yes, 2, 0},
    {"Rigid 3rd person camera", no_yes, 2, 0},
    // "Bike" gets the catalogue's names at registration.
    {"Bike", nullptr, 0, 0},
    {"Riding Gear", default_skin, 1, 0},
    {"Helmet", default_skin, 1, 0},
    {"Bike Graphics", default_skin, 1, 0},
    {"Wheel Graphics", default_skin, 1, 0},
    {"Arcade Physics", no_yes, 2, 1},
    {"Front Brake", brake_items, 2, 1},
    {"Rear Brake", brake_items, 2, 0},
    {"Stop Wheelies", wheelie_items, 3, 0},
    {"Automatic Shifting", no_yes, 2, 1},
    {"Dab When Stopped", no_yes, 2, 1},
    {"Sticky Sit/Dab", no_yes, 2, 0},
    {"Reversed Steering", no_yes, 2, 1},
    {"Lean Indicator", no_yes, 2, 1},
};
const int choice_count = sizeof choice_rows / sizeof choice_rows[0];

// Records run parallel to the rows of the tables above and have static storage, because the widget
// registry is given their addresses and later lookups hand the same records back.
Slider sliders[slider_count];
Choice choices[choice_count];
// Each buffer is one byte larger than its field's character limit, 63 and 3, which leaves room for
// the terminator.
char player_name[64], player_number[4];
TextField name_field = {"Name", 63, player_name, 0, 1, {}};
TextField number_field = {"Number", 3, player_number, 0, 1, {}};
// Allocated at the first registration and kept from then on, since the "Bike" choice points into
// it.
const char** bike_names;

// The twelve graphics settings and their four preset columns: Compatibility, High FPS,
// Normal, High Detail (slider values or choice indexes).
struct PresetRow {
    const char* label;
    double column[4];
};
// Column 0 equals the defaults in the slider and choice tables, so freshly registered settings
// already match Compatibility. Choice rows hold indexes: "Terrain Rendering Method" 4 is
// "Shaders/Direct".
const PresetRow presets[12] = {
    {"Ground Geometric Detail", {70, 50, 70, 90}},
    {"Ground Texture Levels", {9, 7, 9, 10}},
    {"Ground Texture Resolution", {1, 1, 2, 3}},
    {"Enable Ground Mipmaps", {1, 1, 1, 1}},
    {"Compress Textures", {0, 1, 1, 0}},
    {"Terrain Rendering Method", {0, 2, 4, 4}},
    {"Use Shader Programs", {1, 0, 1, 1}},
    {"Model Geometric Detail", {50, 25, 50, 75}},
    {"Model Texture Detail", {9, 7, 9, 10}},
    {"Enable Lens Flares", {1, 0, 1, 1}},
    {"Enable Reflections", {1, 0, 1, 1}},
    {"Roost Density", {1000, 0, 1000, 1000}},
};

// The stability blend: the fifteen advanced settings at Stability 0, 20, ..., 100.
struct BlendRow {
    const char* label;
    double at[6];
};
// Column k belongs to Stability 20 * k. A row with six equal numbers still matters: moving the
// stability puts that setting back to the number, replacing a value the player chose by hand.
const BlendRow blend[15] = {
    {"Leveling", {20, 20, 20, 20, 20, 20}},
    {"Roll Damping", {40, 50, 60, 70, 75, 80}},
    {"Roll Limit Angle", {90, 45, 45, 40, 35, 35}},
    {"Roll Limit Factor", {0, 5, 10, 32, 32, 32}},
    {"Steering Damping", {45, 45, 45, 45, 45, 45}},
    {"Steering Strength", {75, 75, 75, 75, 75, 75}},
    {"Max Steering Force", {400, 400, 400, 400, 400, 400}},
    {"Direct Steering", {1, 1, 1, 1, 1, 0}},
    {"Slow Damping Speed", {40, 40, 40, 40, 40, 40}},
    {"Slow Damping Factor", {1, 1, 1.5, 2, 2, 2}},
    {"Landing Damping Falloff", {0, 0.125, 0.25, 0.25, 0.25, 0.25}},
    {"Landing Damping Factor", {1, 1.5, 2, 2, 2, 2}},
    {"Full Lock Speed", {10, 10, 10, 10, 10, 10}},
    {"Restricted Lock Speed", {50, 50, 50, 50, 50, 50}},
    {"Restricted Lock Angle", {45, 15, 10, 5, 5, 5}},
};

// Sets a registered slider's value or choice's index directly (no clamping).
void set_value(const char* label, double value)
{
    // A label found as neither a slider nor a choice changes nothing and reports nothing. A choice
    // index outside its items is also dropped: "Compress Textures" has three items, so 2 is stored
    // and 3 leaves the old choice.
    WidgetSetting s = widget_setting_find(label);
    if (s.kind == WIDGET_SLIDER)
        ((Slider*)s.record)->value = value;
    else if (s.kind == WIDGET_CHOICE && value >= 0 && value < ((Choice*)s.record)->count)
        ((Choice*)s.record)->index = (int)value;
}

} // namespace

// Has to run before the other functions here that look settings up by label. Running it again puts
// each slider, choice and text field back to its default, and the skin choices back to the lone
// "Default" item.
void setup_register_settings()
{
    for (int i = 0; i < slider_count; i++) {
        const SliderRow& r = slider_rows[i];
        sliders[i] = {r.label, r.value, r.step, r.minimum, r.maximum, {}, 0, 0};
        widget_register(WIDGET_SLIDER, &sliders[i]);
    }
    if (!bike_names) {
        int n = bike_model_count();
        // Asks for at least one element, so an empty bike catalogue doesn't lead to a request for
        // zero bytes. The names themselves are not copied; the array points at the catalogue's
        // strings.
        bike_names = (const char**)mem_alloc(sizeof(const char*) * (n > 0 ? n : 1));
        for (int i = 0; i < n; i++)
            bike_names[i] = bike_model_get(i)->name;
    }
    for (int i = 0; i < choice_count; i++) {
        const ChoiceRow& r = choice_rows[i];
        choices[i] = {r.label, r.items, r.count, r.index, {}};
        // The match is on the whole label, so "Bike Graphics" keeps its own items.
        if (strcmp(r.label, "Bike") == 0)
            widget_choice_set_items(&choices[i], bike_names, bike_model_count());
        widget_register(WIDGET_CHOICE, &choices[i]);
    }
    widget_text_set(&name_field, "Nameless Rider");
    widget_text_set(&number_field, "999");
    widget_register(WIDGET_TEXT_FIELD, &name_field);
    widget_register(WIDGET_TEXT_FIELD, &number_field);
}

void setup_blend_stability(int level)
{
    // Turns 0..100 into a position along the six columns, one unit for each 20 points: level 50
    // gives 2.5. Levels outside that range are held at the first or last column.
    double x = level * 5 * 0.01;
    x = x < 0 ? 0 : x > 5 ? 5 : x;
    int k = (int)std::floor(x);
    // k is the left column of the pair being blended and stops at 4 because k + 1 is read too.
    // Level 100 therefore uses k = 4 with t = 1, which yields the last column exactly.
    k = k < 0 ? 0 : k > 4 ? 4 : k;
    double t = x - k;
    // Linear interpolation between neighbouring columns. At level 50, k is 2 and t is 0.5, so
    // "Roll Damping" becomes 60 + 0.5 * (70 - 60) = 65.
    for (const BlendRow& r : blend)
        set_value(r.label, r.at[k] + t * (r.at[k + 1] - r.at[k]));
}

void setup_apply_preset(int column)
{
    // An unknown column is ignored and the current settings stay as they are.
    if (column < 0 || column > 3)
        return;
    for (const PresetRow& r : presets)
        set_value(r.label, r.column[column]);
}

// Works the preset out from the current values instead of remembering which one was applied, so
// changing one setting by hand, such as "Ground Geometric Detail" from 70 to 71, turns the text
// into Custom.
const char* setup_preset_name()
{
    static const char* const names[4] = {"Current Settings: Compatibility", "Current Settings: High FPS",
                                         "Current Settings: Normal", "Current Settings: High Detail"};
    const char* name = "Current Settings: Custom";
    for (int column = 0; column < 4; column++) {
        int all = 1;
        // Exact comparison of doubles works here because the presets are whole numbers and
        // set_value stores them without arithmetic.
        for (const PresetRow& r : presets)
            all = all && widget_setting_value(r.label) == r.column[column];
        if (all)
            name = names[column];
    }
    return name;
}

void setup_apply_graphics_presets() { setup_apply_preset(0); }

namespace {

// One skin choice with its list: the paths (null for the default) run beside the names
// the choice shows.
struct SkinList {
    const char* label;
    const char* prefix;  // none for the bike graphics: the bike's own
    // Entry i of paths belongs to entry i of names, so the choice's index selects from both. The
    // choice borrows names.data, and that pointer also serves to check that it is showing this
    // list.
    DynArray paths, names;
    char built_prefix[128];
    bool built;
};
// The order matters for "Bike Graphics": setup_bike_graphics_rebuild takes it as element 2.
SkinList skin_lists[4] = {
    {"Riding Gear", "rider_body-", {}, {}, {}, false},
    {"Helmet", "rider_head-", {}, {}, {}, false},
    {"Bike Graphics", nullptr, {}, {}, {}, false},
    {"Wheel Graphics", "wheels-", {}, {}, {}, false},
};

// The graphics prefix of the chosen bike: its default texture's base name and '-'
// ("@crf450.png" gives "crf450-"); "" when the bike is unknown.
void bike_graphics_prefix(char* out, size_t size)
{
    out[0] = 0;
    const char* name = setup_bike_name();
    const BikeModel* m = name ? bike_model_find(name) : nullptr;
    if (!m || !m->bike_texture)
        return;
    // Only the last path component is kept, so a leading '@' needs separate removal just when
    // there is no slash.
    const char* base = m->bike_texture;
    const char* slash = strrchr(base, '/');
    base = slash ? slash + 1 : base[0] == '@' ? base + 1 : base;
    size_t n = strlen(base);
    if (n > 4 && strcmp(base + n - 4, ".png") == 0)
        n -= 4;
    // The precision n cuts off the extension without changing the catalogue's string.
    snprintf(out, size, "%.*s-", (int)n, base);
}

void skin_list_fill(SkinList* list, const char* prefix)
{
    // The build comes first and the choice is given the array afterwards, because the choice must
    // point at the names as they are after the build. built_prefix records which bike the list was
    // made for.
    skin_build_list(&list->paths, &list->names, prefix);
    snprintf(list->built_prefix, sizeof list->built_prefix, "%s", prefix);
    list->built = true;
    WidgetSetting s = widget_setting_find(list->label);
    if (s.kind == WIDGET_CHOICE)
        widget_choice_set_items((Choice*)s.record, (const char**)list->names.data, list->names.count);
}

} // namespace

void skin_lists_build()
{
    // The prefix is derived from the bike selected now, so the "Bike" choice should already hold
    // its items.
    char bike_prefix[128];
    bike_graphics_prefix(bike_prefix, sizeof bike_prefix);
    for (SkinList& list : skin_lists)
        skin_list_fill(&list, list.prefix ? list.prefix : bike_prefix);
}

// For use when the bike changes. The selection returns to the first item even if the list is
// reused, unlike setup_skin_path, which keeps the index when it refills.
void setup_bike_graphics_rebuild()
{
    char prefix[128];
    bike_graphics_prefix(prefix, sizeof prefix);
    SkinList* list = &skin_lists[2];
    WidgetSetting s = widget_setting_find("Bike Graphics");
    // The file index is built once a run, so a list built for this bike is still its list
    // (a setup naming the bike on many lines costs one build).
    bool current = list->built && strcmp(prefix, list->built_prefix) == 0 && s.kind == WIDGET_CHOICE &&
                   ((Choice*)s.record)->items == (const char**)list->names.data;
    // The pointer test in current catches a choice that was registered again: its items are back
    // to default_skin, so the list is filled and attached anew although the prefix still matches.
    if (!current)
        skin_list_fill(list, prefix);
    if (s.kind == WIDGET_CHOICE)
        ((Choice*)s.record)->index = 0;
}

const char* setup_player_number() { return player_number[0] ? player_number : nullptr; }

// Null stands for the default skin as well as for a null or unknown label, an unregistered choice,
// or an index with no path, so callers can't tell these apart.
const char* setup_skin_path(const char* label)
{
    for (SkinList& list : skin_lists) {
        if (!label || strcmp(label, list.label) != 0)
            continue;
        WidgetSetting s = widget_setting_find(label);
        if (s.kind != WIDGET_CHOICE)
            return nullptr;
        if (!list.prefix) {
            // The settings file names the bike and its graphics in either order: the list
            // follows the bike, keeping the chosen item's index.
            char prefix[128];
            bike_graphics_prefix(prefix, sizeof prefix);
            // Refilling only on a different prefix keeps repeated calls for the same bike from
            // rebuilding the list.
            if (strcmp(prefix, list.built_prefix) != 0)
                skin_list_fill(&list, prefix);
        }
        int i = ((Choice*)s.record)->index;
        // The index is meaningful for paths only while the choice shows this list's names, hence
        // the pointer comparison beside the range check.
        if (i < 0 || i >= list.paths.count || ((Choice*)s.record)->items != (const char**)list.names.data)
            return nullptr;
        return *(const char**)dynarray_at(&list.paths, i);
    }
    return nullptr;
}

const char* setup_bike_name()
{
    WidgetSetting s = widget_setting_find("Bike");
    // A "Bike" choice without items has no text to return, so the count is checked before asking
    // for it.
    if (s.kind != WIDGET_CHOICE || ((Choice*)s.record)->count <= 0)
        return nullptr;
    return widget_choice_text((Choice*)s.record);
}
