// The setup screens: Bike Setup, Suspension and Gearing, Advanced Stability Setup,
// Graphics/Sound Setup and Advanced Graphics Setup. Their rows are the settings records of
// setup.cpp, found by label; bike settings changed here reach the watched bike at once
// when it is the local rider's.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "engine/font.h"
#include "engine/gl_caps.h"
#include "frontend/menu.h"
#include "frontend/net.h"
#include "frontend/setup.h"
#include "platform/quil_window.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/game_options.h"
#include "race/render_detail.h"
#include "race/game_local.h"
#include "race/race_front.h"
#include "riders/bike_controls.h"
#include "riders/bike_model.h"

namespace {

// Pi / 180, for the settings shown in degrees but handed to the bike in radians.
const double degrees_to_radians = 0.017453292519943295;

Button back_to_main = {"Back to Main Menu", {}};
Button back_to_bike = {"Back to Bike Setup Menu", {}};
Button back_to_graphics = {"Back to Graphics/Sound Menu", {}};
Button open_suspension = {"Suspension and Gearing", {}};
Button open_stability = {"Advanced Stability Setup", {}};
Button open_advanced = {"Advanced Graphics Setup", {}};
// The position in this array is the preset number given to setup_apply_preset, so the order has to
// match the presets there.
Button preset_buttons[4] = {{"Use Compatibility Settings", {}},
                            {"Use High FPS Settings", {}},
                            {"Use Normal Settings", {}},
                            {"Use High Detail Settings", {}}};
Button switch_mode = {"Switch To Selected Mode Now", {}};

// Finds a choice record by its label, or gives null when the label is unknown or belongs to
// another kind of setting. The kind test is what makes the cast valid. Labels are therefore keys
// as well as captions: changing one here alone loses the row.
Choice* choice(const char* label)
{
    WidgetSetting s = widget_setting_find(label);
    return s.kind == WIDGET_CHOICE ? (Choice*)s.record : nullptr;
}

// Null also tells callers that a label is not a slider, which draw_bike_setup uses to pick how a
// row is drawn.
Slider* slider(const char* label)
{
    WidgetSetting s = widget_setting_find(label);
    return s.kind == WIDGET_SLIDER ? (Slider*)s.record : nullptr;
}

TextField* text_field(const char* label)
{
    WidgetSetting s = widget_setting_find(label);
    return s.kind == WIDGET_TEXT_FIELD ? (TextField*)s.record : nullptr;
}

// The watched bike when it is the local rider's, else none.
Bike* local_bike()
{
    int w = game_riders.watched;
    // The watched slot may be out of range, so it is checked before it indexes the slot arrays.
    // The bike pointer returned may itself be null, and callers test for that.
    if (w < 0 || w >= RIDER_SLOT_COUNT || game_riders.control_kind[w] != CONTROL_LOCAL)
        return nullptr;
    return game_riders.bike[w];
}

// Gives the local bike the settings as a whole, for rows that have no setter of their own here.
// With no local bike nothing is sent, but the records keep their new values.
void copy_all()
{
    if (Bike* bike = local_bike())
        bike_apply_settings(bike);
}

// A missing record reads as 0, the same as the first item, so callers cannot tell the two apart.
int choice_index(const char* label)
{
    Choice* c = choice(label);
    return c ? c->index : 0;
}

// --- Drawing ---

void begin_tall_screen(MenuLayout* l, const char* title)
{
    menu_draw_backdrop();
    widget_begin_screen(34, 0, 0, l->cursor, l->scale);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    // The centring width is divided by the same 1.5 that enlarges the text, which keeps the title
    // in the middle of the 45.333 unit screen.
    glScalef(1.5f, 1.5f, 1);
    text_draw_centered_shadow(1, 1, 1, 1, 0, 45.333f / 1.5f, title);
    glPopMatrix();
}

// One row at (x, line) of width w; a missing record still takes its item number.
void row_button(MenuLayout* l, Button* b, int item, float x, float line, float w)
{
    // The cursor is moved to the row and put back afterwards, so x and line are measured from the
    // screen's origin. Lines count downward, so y is negated.
    widget_move(l->cursor, x, -line);
    widget_button(b, menu_selected_item == item, l->cursor, l->scale, w, 0.5f);
    menu_add_item(b->hit);
    widget_move(l->cursor, -x, line);
}

void row_choice(MenuLayout* l, const char* label, int item, float x, float line, float w)
{
    // The record is looked up by label at each draw, so no pointer to it is kept between frames.
    // Sliders and text fields work the same way.
    Choice* c = choice(label);
    if (!c) {
        menu_add_item(nullptr);
        return;
    }
    widget_move(l->cursor, x, -line);
    widget_choice(c, menu_selected_item == item, l->cursor, l->scale, w, 0, 0.5f);
    menu_add_item(c->hit);
    widget_move(l->cursor, -x, line);
}

void row_slider(MenuLayout* l, const char* label, int item, float x, float line, float w)
{
    Slider* s = slider(label);
    if (!s) {
        menu_add_item(nullptr);
        return;
    }
    widget_move(l->cursor, x, -line);
    widget_slider(s, menu_selected_item == item, l->cursor, l->scale, w, 0, 0.5f);
    menu_add_item(s->hit);
    widget_move(l->cursor, -x, line);
}

void row_text(MenuLayout* l, const char* label, int item, float x, float line, float w)
{
    TextField* f = text_field(label);
    if (!f) {
        menu_add_item(nullptr);
        return;
    }
    widget_move(l->cursor, x, -line);
    widget_text_field(f, menu_selected_item == item, l->cursor, l->scale, w, 0, 0.5f);
    menu_add_item(f->hit);
    widget_move(l->cursor, -x, line);
}

// Draws plain text that registers no item, so notes can be added between rows without shifting the
// item numbers.
void note(float x, float line, float r, float g, float b, const char* text)
{
    glPushMatrix();
    glTranslatef(x, -line, 0);
    text_draw_shadow(r, g, b, 1, text);
    glPopMatrix();
}

// Positions in a screen 45.333 wide. Two columns of 19.6667 at 2.5 and 23.1667 leave a gap of 1
// between them and 2.5 at the right edge. A wide row of 28 at 8.6667 has its middle at 22.6667,
// the centre of the screen. kStep is the distance between rows.
const float kLeft = 2.5f, kRight = 23.1667f, kColumn = 19.6667f, kCentre = 8.6667f, kWide = 28, kStep = 1.15f;

// --- Key handling shared by the rows ---

// Keys to a slider row: 1 when the value changed.
int slider_key(const char* label, int code)
{
    Slider* s = slider(label);
    if (!s)
        return 0;
    double before = s->value;
    widget_slider_input(s, code);
    return s->value != before;
}

// Passes the key to the choice and reports whether its index moved, not whether the key was used.
// A missing record gives 0.
int choice_key(const char* label, int code)
{
    Choice* c = choice(label);
    if (!c)
        return 0;
    int before = c->index;
    widget_choice_input(c, code);
    return c->index != before;
}

// --- Bike Setup (screen 7) ---

const char* const skin_labels[4] = {"Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics"};
// Runs parallel to skin_labels: both are indexed by item - 6, so the two must keep the same order.
const char* const skin_titles[4] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                    "Choose Wheel Graphics"};
// Items 6 to 19 in the left column, then 20 to 23 below items 3 to 5 in the right one.
const char* const bike_rows[18] = {"Riding Gear",          "Helmet",
                                   "Bike Graphics",        "Wheel Graphics",
                                   "Stability",            "Auto Clutch RPMs",
                                   "Braking Torque (Front)", "Braking Torque (Rear)",
                                   "Max Dab Speed (MPH)",  "Arcade Physics",
                                   "Front Brake",          "Rear Brake",
                                   "Stop Wheelies",        "Automatic Shifting",
                                   "Dab When Stopped",     "Sticky Sit/Dab",
                                   "Reversed Steering",    "Lean Indicator"};

// Stop Wheelies' items as the bike takes them: "No" 0, "Yes" 3, "Front Only" 2.
int stop_wheelies_value(int index) { return index == 1 ? 3 : index == 2 ? 2 : 0; }

// Movement keys are tried first and end the call; any other key goes to the selected item. The
// item numbers used here must agree with the order in which draw_bike_setup adds its rows.
void key_bike_setup(int code)
{
    if (menu_move_selection(code, 23))
        return;
    int item = menu_selected_item;
    // The selection may hold a number that is no row of this screen. The arrays below are indexed
    // by item - 6, so such a number must stop here.
    if (item < 0 || item > 23)
        return;
    switch (item) {
    case 0:
        if (menu_button_activated(&back_to_main, code))
            menu_open(MENU_MAIN);
        return;
    case 1:
        if (menu_button_activated(&open_suspension, code))
            menu_open(MENU_SUSPENSION);
        return;
    case 2:
        if (menu_button_activated(&open_stability, code))
            menu_open(MENU_STABILITY);
        return;
    case 3: {
        Choice* bike = choice("Bike");
        if (!bike)
            return;
        // Activating the row opens the full list, whose result arrives later in menu_bike_chosen.
        // Other keys go to the choice in place, so the rebuild and the network mark are repeated
        // below.
        if (widget_activated(bike->hit, code)) {
            menu_open_choose_list(bike, "Choose Bike", menu_bike_chosen);
            return;
        }
        int before = bike->index;
        widget_choice_input(bike, code);
        // Rebuilding the graphics choices is tied to a real change of bike, so a key that leaves
        // the index alone does not trigger it.
        if (bike->index != before) {
            setup_bike_graphics_rebuild();
            net_mark_client_info_changed();
        }
        return;
    }
    case 4:
    case 5:
        // The client info is marked as changed for any key that reaches the field, whether or not
        // the text differs afterwards.
        if (TextField* f = text_field(item == 4 ? "Name" : "Number")) {
            widget_text_input(f, code);
            net_mark_client_info_changed();
        }
        return;
    case 6:
    case 7:
    case 8:
    case 9: {
        Choice* c = choice(skin_labels[item - 6]);
        if (!c)
            return;
        // Marked before the key is looked at, so it covers both the list and a direct step, even
        // when the choice ends up the same.
        net_mark_client_info_changed();
        if (widget_activated(c->hit, code))
            menu_open_choose_list(c, skin_titles[item - 6], menu_choice_picked);
        else
            widget_choice_input(c, code);
        return;
    }
    case 10: {
        // The star key on the Stability row is a shortcut to the detailed stability screen, and
        // must be caught before the slider sees it.
        if (code == '*') {
            menu_open(MENU_STABILITY);
            return;
        }
        Slider* s = slider("Stability");
        if (!s)
            return;
        int before = (int)s->value;
        widget_slider_input(s, code);
        // Only the whole part counts: going from 50.2 to 50.9 does not blend again, while 50.9 to
        // 51.1 blends with 51. The copy to the bike follows the blend so that it sends the
        // settings as the blend left them.
        if ((int)s->value != before)
            setup_blend_stability((int)s->value);
        copy_all();
        return;
    }
    case 11:
    case 12:
    case 13:
    case 14:
        // Item 11 is bike_rows[5], "Auto Clutch RPMs". These four sliders reach the bike through
        // the full copy.
        slider_key(bike_rows[item - 6], code);
        copy_all();
        return;
    }
    // Sticky Sit/Dab, Reversed Steering and Lean Indicator change their records and nothing is
    // sent to the bike from here. They leave before the bike is looked up.
    if (item >= 21) {
        choice_key(bike_rows[item - 6], code);
        return;
    }
    // 15 to 20: one value to the bike through its own setter.
    choice_key(bike_rows[item - 6], code);
    Bike* bike = local_bike();
    // Without a local bike the changed record is kept and there is nothing more to do.
    if (!bike)
        return;
    // Read after the key was handled, so the bike gets the new index. The setter runs even when
    // the index stayed the same.
    int index = choice_index(bike_rows[item - 6]);
    switch (item) {
    // When the server state forbids arcade physics the bike is given 0, while the record keeps the
    // player's own choice.
    case 15: bike_set_arcade_physics(bike, net_client.no_arcade ? 0 : index); break;
    case 16: bike_set_front_antilock(bike, index); break;
    case 17: bike_set_rear_antilock(bike, index); break;
    case 18: bike_set_stop_wheelies(bike, stop_wheelies_value(index)); break;
    case 19: bike_set_auto_shift(bike, index); break;
    case 20: bike_set_dab_when_stopped(bike, index); break;
    }
}

// Draws the rows in item order, 0 to 23, because each one takes the next item number as it is
// added.
void draw_bike_setup()
{
    MenuLayout l;
    begin_tall_screen(&l, "Bike Setup");
    row_button(&l, &back_to_main, 0, kCentre, 3.5f, kWide);
    row_button(&l, &open_suspension, 1, kCentre, 3.5f + kStep, kWide);
    row_button(&l, &open_stability, 2, kCentre, 3.5f + 2 * kStep, kWide);
    const float top = 8;
    row_choice(&l, "Bike", 3, kRight, top, kColumn);
    row_text(&l, "Name", 4, kRight, top + kStep, kColumn);
    row_text(&l, "Number", 5, kRight, top + 2 * kStep, kColumn);
    for (int item = 6; item <= 23; item++) {
        const char* label = bike_rows[item - 6];
        int right = item >= 20;
        float x = right ? kRight : kLeft;
        // The left column holds items 6 to 19 from the top line down. Item 20 goes to the right at
        // 8 + 3 * 1.15 = 11.45, one step below the Number field, which is item 5.
        float line = right ? top + (item - 17) * kStep : top + (item - 6) * kStep;
        // The kind of the record decides how the row is drawn. A label that finds no record falls
        // to row_choice, which registers an empty item and keeps the numbering.
        if (slider(label))
            row_slider(&l, label, item, x, line, kColumn);
        else
            row_choice(&l, label, item, x, line, kColumn);
    }
    widget_end_view();
}

// --- Suspension and Gearing (screen 8) ---

const char* const suspension_rows[16] = {
    "Fork Compression Damping",  "Fork Rebound Damping",  "Fork Spring Rate",     "Fork Preload",
    "Fork Oil Level",            "Shock Compression Damping", "Shock Rebound Damping", "Shock Spring Rate",
    "Shock Preload",             "Countershaft Sprocket", "Rear Sprocket",        "Rider Vertical Spring",
    "Rider Vertical Damping",    "Rider Forward Spring",  "Rider Forward Damping", "Rider Mass Distribution"};

// The physical value beside a row, from the chosen bike's catalogue row; 0 for none.
int suspension_note(const BikeModel* m, int row, double value, char* out, size_t size)
{
    // Most of these sliders are percentages: 50 becomes 0.5 for the bike model functions. The
    // sprocket rows use the unscaled value instead, as a number of teeth added to the model's own
    // count, so 13 teeth with a value of 1 shows "14.00 teeth".
    float s = (float)(value / 100);
    switch (row) {
    case 2: snprintf(out, size, "%.3f kg/mm", bike_model_fork_spring(m, s)); return 1;
    case 3: snprintf(out, size, "%.2f mm", bike_model_fork_preload(m, s)); return 1;
    case 4: snprintf(out, size, "%.2f mm", bike_model_fork_oil_level(m, s)); return 1;
    case 7: snprintf(out, size, "%.2f kg/mm", bike_model_shock_spring(m, s)); return 1;
    case 8: snprintf(out, size, "%.2f mm", bike_model_shock_preload(m, s)); return 1;
    case 9: snprintf(out, size, "%.2f teeth", bike_model_countershaft_teeth(m) + value); return 1;
    case 10: snprintf(out, size, "%.2f teeth", bike_model_rear_sprocket_teeth(m) + value); return 1;
    }
    // Damping and rider rows have no note. `out` is left unwritten in that case, so it must not be
    // read unless the result is 1.
    return 0;
}

void draw_suspension()
{
    MenuLayout l;
    begin_tall_screen(&l, "Suspension and Gearing");
    row_button(&l, &back_to_bike, 0, kCentre, 3.5f, kWide);
    const char* name = setup_bike_name();
    // When no bike is chosen or its name is not in the catalogue, m is null and the sliders are
    // drawn without notes.
    const BikeModel* m = name ? bike_model_find(name) : nullptr;
    for (int i = 0; i < 16; i++) {
        float line = 5.5f + i * kStep;
        row_slider(&l, suspension_rows[i], i + 1, kCentre - 4, line, kWide);
        Slider* s = slider(suspension_rows[i]);
        char text[64];
        // The tests run from left to right, so suspension_note is not reached without a model and
        // a slider, and text is drawn only after it has been filled.
        if (m && s && suspension_note(m, i, s->value, text, sizeof text))
            note(kCentre - 4 + kWide + 0.5f, line, 0.6f, 0.6f, 0.6f, text);
    }
    widget_end_view();
}

void key_suspension(int code)
{
    if (menu_move_selection(code, 16))
        return;
    int item = menu_selected_item;
    if (item < 0 || item > 16)
        return;
    if (item == 0) {
        if (menu_button_activated(&back_to_bike, code))
            menu_open(MENU_BIKE_SETUP);
        return;
    }
    // Item 0 is the back button, so item 1 is row 0. The full copy follows any key on a slider
    // row, changed or not.
    slider_key(suspension_rows[item - 1], code);
    copy_all();
}

// --- Advanced Stability Setup (screen 9) ---

struct StabilityRow {
    // Both the caption and the key by which the slider is found.
    const char* label;
    // The bike's own setter for this one value, called by key_stability.
    void (*set)(Bike*, float);
    int angle;  // degrees on the screen, radians to the bike
};
// Row i is item i + 1 on the screen. The draw loop and the limits in key_stability use the count
// 15 directly, so a new row means changing those as well.
const StabilityRow stability_rows[15] = {
    {"Leveling", bike_set_leveling, 0},
    {"Roll Damping", bike_set_roll_damping, 0},
    {"Roll Limit Angle", bike_set_roll_limit_angle, 1},
    {"Roll Limit Factor", bike_set_roll_limit_factor, 0},
    {"Steering Damping", bike_set_steering_damping, 0},
    {"Steering Strength", bike_set_steering_strength, 0},
    {"Max Steering Force", bike_set_max_steering_force, 0},
    {"Direct Steering", bike_set_direct_steering, 0},
    {"Slow Damping Speed", bike_set_slow_damping_speed, 0},
    {"Slow Damping Factor", bike_set_slow_damping_factor, 0},
    {"Landing Damping Falloff", bike_set_landing_damping_falloff, 0},
    {"Landing Damping Factor", bike_set_landing_damping_factor, 0},
    {"Full Lock Speed", bike_set_full_lock_speed, 0},
    {"Restricted Lock Speed", bike_set_restricted_lock_speed, 0},
    {"Restricted Lock Angle", bike_set_restricted_lock_angle, 1},
};

void draw_stability()
{
    MenuLayout l;
    begin_tall_screen(&l, "Advanced Stability Setup");
    row_button(&l, &back_to_bike, 0, kCentre, 3.5f, kWide);
    for (int i = 0; i < 15; i++)
        row_slider(&l, stability_rows[i].label, i + 1, kCentre, 5.5f + i * kStep, kWide);
    widget_end_view();
}

void key_stability(int code)
{
    if (menu_move_selection(code, 15))
        return;
    int item = menu_selected_item;
    if (item < 0 || item > 15)
        return;
    if (item == 0) {
        if (menu_button_activated(&back_to_bike, code))
            menu_open(MENU_BIKE_SETUP);
        return;
    }
    const StabilityRow& r = stability_rows[item - 1];
    slider_key(r.label, code);
    // The slider is read again after the key, so its new value is what goes to the bike.
    Slider* s = slider(r.label);
    Bike* bike = local_bike();
    // Sends this one setting rather than the full copy. Angles are converted on the way: 45 on the
    // slider reaches the bike as about 0.785. The record itself stays in degrees.
    if (s && bike)
        r.set(bike, (float)(r.angle ? s->value * degrees_to_radians : s->value));
}

// --- Graphics/Sound Setup (screen 11) ---

const char* const view_sliders[6] = {"Field Of View",      "1st Person Height",   "1st Person Angle",
                                     "3rd Person Height",  "3rd Person Distance", "Volume"};

void draw_graphics()
{
    MenuLayout l;
    begin_tall_screen(&l, "Graphics/Sound Setup");
    row_button(&l, &back_to_main, 0, kCentre, 3.5f, kWide);
    row_button(&l, &open_advanced, 1, kCentre, 3.5f + kStep, 14);
    // The button is 14 wide instead of 28, which leaves room for the current preset's name half a
    // unit to its right.
    note(kCentre + 14.5f, 3.5f + kStep, 1, 1, 1, setup_preset_name());
    // The presets are items 2 to 5, each drawn as many steps down as its item number. The rows
    // below follow the same rule, so "Video Mode" as item 6 lies six steps below the back button.
    for (int i = 0; i < 4; i++)
        row_button(&l, &preset_buttons[i], 2 + i, kCentre, 3.5f + (2 + i) * kStep, kWide);
    row_choice(&l, "Video Mode", 6, kCentre, 3.5f + 6 * kStep, kWide);
    row_button(&l, &switch_mode, 7, kCentre, 3.5f + 7 * kStep, kWide);
    row_choice(&l, "Hide 1st Person Rider", 8, kCentre, 3.5f + 8 * kStep, kWide);
    row_choice(&l, "Rigid 3rd person camera", 9, kCentre, 3.5f + 9 * kStep, kWide);
    for (int i = 0; i < 6; i++)
        row_slider(&l, view_sliders[i], 10 + i, kCentre, 3.5f + (10 + i) * kStep, kWide);
    // One and a half steps below the Volume slider, item 15, which is at 20.75: the notes start at
    // 22.475.
    float line = 3.5f + 16.5f * kStep;
    note(kCentre, line, 1, 0.2f, 0.2f, "Some settings will not take effect until next restart");
    note(kCentre, line + 1.5f, 1, 1, 1, "Driver info:");
    const char* info[3] = {gl_caps.vendor, gl_caps.renderer, gl_caps.version};
    // A driver string that is missing is drawn as empty text instead of passing null to the font
    // code.
    for (int i = 0; i < 3; i++)
        note(kCentre, line + 2.6f + 1.1f * i, 0.8f, 0.8f, 0.8f, info[i] ? info[i] : "");
    widget_end_view();
}

// Switches the window to the selected video mode, which becomes the current one.
void switch_video_mode()
{
    Choice* mode = choice("Video Mode");
    // Nothing is changed unless there is a window and the index lies inside the table of mode
    // sizes, which is read just below.
    if (!mode || !game_devices.window || mode->index < 0 || mode->index >= game_video_mode_count)
        return;
    // Index 1 is the windowed mode and takes its size from the game options. The other indexes
    // take theirs from the mode table and ask for a full screen.
    if (mode->index == 1)
        quil_set_display(game_devices.window, game_options.width, game_options.height, 0);
    else
        quil_set_display(game_devices.window, game_video_mode_sizes[mode->index][0],
                         game_video_mode_sizes[mode->index][1], QUIL_FULL_SCREEN);
    game_display.mode = mode->index;
    // Only a window's size is remembered as "xres" and "yres", not a full screen's.
    game_display.windowed = mode->index == 1;
}

// Passes a key to the selected row. The tests run in rising item order and each relies on those
// before it: `item <= 5` means 2 to 5 here, and `item <= 9` means 8 or 9.
void key_graphics(int code)
{
    if (menu_move_selection(code, 15))
        return;
    int item = menu_selected_item;
    if (item < 0 || item > 15)
        return;
    if (item == 0) {
        if (menu_button_activated(&back_to_main, code))
            menu_open(MENU_MAIN);
    } else if (item == 1) {
        if (menu_button_activated(&open_advanced, code))
            menu_open(MENU_ADVANCED_GRAPHICS);
    } else if (item <= 5) {
        // Items 2 to 5 become presets 0 to 3.
        if (menu_button_activated(&preset_buttons[item - 2], code))
            setup_apply_preset(item - 2);
    } else if (item == 6) {
        // This changes the choice but not the window. The switch is made by the button below it,
        // so a player can step through the modes without the display changing each time.
        choice_key("Video Mode", code);
    } else if (item == 7) {
        if (menu_button_activated(&switch_mode, code))
            switch_video_mode();
    } else if (item <= 9) {
        choice_key(item == 8 ? "Hide 1st Person Rider" : "Rigid 3rd person camera", code);
    } else {
        // Items 10 to 15 are view_sliders 0 to 5; the value stays in its record and nothing else
        // is called from here.
        slider_key(view_sliders[item - 10], code);
    }
}

// --- Advanced Graphics Setup (screen 12) ---

struct AdvancedRow {
    const char* label;
    // Has to agree with the kind of the record. A wrong value makes the lookup by label return
    // null, and the row is then left undrawn and takes no keys.
    int is_slider;
};
// The order sets the item numbers, one higher than the index. Rows 5 and 6, the terrain method and
// the shader programs, also have notes drawn at fixed steps beside them, so moving either means
// moving its note.
const AdvancedRow advanced_rows[12] = {
    {"Ground Geometric Detail", 1}, {"Ground Texture Levels", 1}, {"Ground Texture Resolution", 0},
    {"Enable Ground Mipmaps", 0},   {"Compress Textures", 0},     {"Terrain Rendering Method", 0},
    {"Use Shader Programs", 0},     {"Model Geometric Detail", 1}, {"Model Texture Detail", 1},
    {"Roost Density", 1},           {"Enable Lens Flares", 0},    {"Enable Reflections", 0},
};

void draw_advanced_graphics()
{
    MenuLayout l;
    begin_tall_screen(&l, "Advanced Graphics Setup");
    row_button(&l, &back_to_graphics, 0, kCentre, 3.5f, kWide);
    for (int i = 0; i < 12; i++) {
        float line = 5.5f + i * kStep;
        if (advanced_rows[i].is_slider)
            row_slider(&l, advanced_rows[i].label, i + 1, kCentre - 4, line, kWide);
        else
            row_choice(&l, advanced_rows[i].label, i + 1, kCentre - 4, line, kWide);
    }
    float x = kCentre - 4 + kWide + 0.5f;
    // "Hardware/Direct" draws through framebuffer objects.
    int method_ok = !(choice_index("Terrain Rendering Method") == 2 && !setup_fbo_available);
    // The note follows the chosen method: it turns to "Not Available" when index 2 is chosen and
    // framebuffer objects are missing. It informs the player and does not block the choice.
    if (method_ok)
        note(x, 5.5f + 5 * kStep, 0.6f, 1, 0.6f, "Available");
    else
        note(x, 5.5f + 5 * kStep, 1, 0.3f, 0.2f, "Not Available");
    // Unlike the note above, this one does not depend on what is chosen in its row, just on
    // whether shaders can be used.
    if (setup_shaders_usable)
        note(x, 5.5f + 6 * kStep, 0.6f, 1, 0.6f, "Available");
    else
        note(x, 5.5f + 6 * kStep, 1, 0.3f, 0.2f, "Not Available");
    widget_end_view();
}

// Lets the selected row take the key first, then carries the new value over for the two settings
// that work at once. They are recognised by label, so reordering the table does not break them.
void key_advanced_graphics(int code)
{
    if (menu_move_selection(code, 12))
        return;
    int item = menu_selected_item;
    if (item < 0 || item > 12)
        return;
    if (item == 0) {
        if (menu_button_activated(&back_to_graphics, code))
            menu_open(MENU_GRAPHICS);
        return;
    }
    const AdvancedRow& r = advanced_rows[item - 1];
    if (r.is_slider)
        slider_key(r.label, code);
    else
        choice_key(r.label, code);
    // These two take effect at once; the rest at the next start.
    if (strcmp(r.label, "Roost Density") == 0)
        game_render_detail.roost_frequency = (int)widget_setting_value("Roost Density");
    else if (strcmp(r.label, "Enable Reflections") == 0) {
        // The running value is set before it is published, since the publish call is given that
        // same structure.
        game_render_detail.reflections = choice_index("Enable Reflections");
        game_render_detail_publish(&game_render_detail, RENDER_DETAIL_MODELS);
    }
}

} // namespace

// The callback given to the "Choose Bike" list. It does the same follow-up work as stepping
// through the bikes on the row itself, so a change to one path belongs in the other too.
void menu_bike_chosen(int index)
{
    Choice* bike = choice("Bike");
    // Picking the bike already chosen ends here, which avoids a needless rebuild. An index outside
    // the list is ignored as well.
    if (!bike || index == bike->index || index < 0 || index >= bike->count)
        return;
    // The index is set before the rebuild and the network mark, so whatever they read is already
    // the new bike.
    bike->index = index;
    setup_bike_graphics_rebuild();
    net_mark_client_info_changed();
}

// The screens are defined in the unnamed namespace and cannot be called from other source files.
// These forwarders give them outside names.
void menu_draw_bike_setup() { draw_bike_setup(); }
void menu_key_bike_setup(int code) { key_bike_setup(code); }
void menu_draw_suspension() { draw_suspension(); }
void menu_key_suspension(int code) { key_suspension(code); }
void menu_draw_stability() { draw_stability(); }
void menu_key_stability(int code) { key_stability(code); }
void menu_draw_graphics() { draw_graphics(); }
void menu_key_graphics(int code) { key_graphics(code); }
void menu_draw_advanced_graphics() { draw_advanced_graphics(); }
void menu_key_advanced_graphics(int code) { key_advanced_graphics(code); }
