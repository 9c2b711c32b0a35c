// Immediate-mode widgets, whose value records are also the program's settings.
//
// Each frame the screen code lays widgets out one after another at the OpenGL origin,
// moving it with widget_move; every drawing call also stores the widget's hit rectangle
// in window pixels (y down) so that the next input event can be tested against it. A
// rectangle holds a point strictly inside it, and is valid from the frame that drew the
// widget until it is drawn again. The value records (Choice, Slider, TextField,
// KeyBinding) are static and long-lived: the settings file, the setup files, the console
// and the menus all read and write the value in them, and set it from text through the
// widget_*_set functions. Main thread only.
#pragma once
#include <cstdint>

struct QuilAxis;

// A button, a label or a list item.
struct Button {
    const char* text;
    int32_t hit[4];  // x0, y0, x1, y1 in window pixels
};

struct Choice {
    const char* label;
    const char** items;
    int32_t count;
    int32_t index;  // the setting
    int32_t hit[4];
};

struct Slider {
    const char* label;
    double value;  // the setting, within minimum..maximum
    double step, minimum, maximum;
    int32_t hit[4];
    int32_t bar_x0, bar_x1;  // the bar's extent in window pixels, from the last drawing
};

struct TextField {
    const char* label;
    int32_t size;    // characters
    char* text;      // the setting: a buffer of size + 1 bytes owned by the record's owner
    int32_t cursor;
    int32_t flags;   // 1 = insert mode, else overwrite
    int32_t hit[4];
};

// A control's binding: a key binding when key_name is set, an axis binding when
// axis_name is set, unbound otherwise. The names are interned texts.
struct KeyBinding {
    const char* label;
    const char* key_name;
    int32_t key_code;
    const char* axis_name;
    QuilAxis* axis;  // open while the axis is bound
    float axis_low, axis_high;  // the axis range mapped onto 0..1 (high 1 by default)
    int32_t hit[4];  // x0, y0, x1, y1 in window pixels, from the last drawing
};

struct WidgetColors {
    float background[4];
    float text[4];
};

extern const WidgetColors widget_colors_button;
extern const WidgetColors widget_colors_button_highlighted;
extern const WidgetColors widget_colors_list_item;
extern const WidgetColors widget_colors_list_item_selected;
extern const WidgetColors widget_colors_label;

// Width of the frame around boxes, in units.
const float widget_frame = 0.125f;
// Pixels beside a slider's bar that still grab it.
const int widget_bar_margin = 15;

// The key codes the widgets react to, bound by the program start; -1 matches nothing.
struct WidgetKeys {
    int left, right, enter, keypad_enter, click;
    // The menus' own: selection up and down, Esc, page up and page down.
    int up, down, esc, page_up, page_down;
};
extern WidgetKeys widget_keys;
// Key codes of their own: space, backspace, delete, and the drag pseudo key the main loop
// sends while the mouse moves with the button held.
const int widget_key_space = 32, widget_key_backspace = 8, widget_key_delete = 127, widget_key_drag = 16;

// What the widgets know of the window, kept up to date by the main loop: the mouse in
// window pixels, the window's size in pixels and the half extents of the projection at
// distance 1 (U across, V up).
struct WidgetView {
    float mouse_x, mouse_y;
    int width, height;
    float half_width, half_height;
};
extern WidgetView widget_view;

// Pushes the matrix and sets up a virtual screen `height` units high and 4/3 as wide,
// centred, top-left at the origin moved by (ox, oy), y up. Gives the layout cursor of
// that origin (units from the window's top-left) and the pixels per unit (x, -y).
void widget_begin_screen(float height, float ox, float oy, float cursor[2], float scale[2]);
// Pushes the matrix and sets one unit = one text line of `lines` window lines, the first
// line's box touching the top edge.
void widget_begin_overlay(float lines);
// Pops the matrix pushed by the begin calls.
void widget_end_view();
// Moves the origin and the cursor by (dx, dy).
void widget_move(float cursor[2], float dx, float dy);
// Marks a colour as not set (every component the all-ones bit pattern).
void widget_color_unset(float colour[4]);
// A flat quad in the colour, blended; blending and texturing are off afterwards.
void widget_fill_rect(const float colour[4], float x0, float y0, float x1, float y1);
// A framed box one unit high at the origin, at least min_width wide, holding the text
// aligned by alignment (0 left, 0.5 centre, 1 right). Returns the inner width.
float widget_text_box(const char* text, const float text_colour[4], const float background[4], float min_width,
                      float alignment);

// The drawing calls; each stores its hit rectangle from the cursor and the scale.
// A text box in the given colours, as wide as its text when that is wider than width.
void widget_label(Button* record, const float cursor[2], const float scale[2], float width, float alignment,
                  const float text_colour[4], const float background[4]);
// A label in the button colours (highlighted or normal).
void widget_button(Button* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment);
// A label in the list-item colours; highlighted wins over selected.
void widget_list_item(Button* record, int highlighted, const float cursor[2], const float scale[2], float width,
                      float alignment, int selected);
// The label in the first `split` of the width, the current item in the rest.
void widget_choice(Choice* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment, float split);
// The label and the value left of the split's end, the bar from there to the width.
void widget_slider(Slider* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment, float split);
// The label, then a frame holding the text (with the cursor bar when highlighted).
void widget_text_field(TextField* record, int highlighted, const float cursor[2], const float scale[2],
                       float width, float alignment, float split);
// An opaque bar over the character at position (a blank at the end); nothing beyond the text.
void widget_text_cursor(const TextField* record, float r, float g, float b, int position);

// 1 when the mouse is strictly inside the rectangle.
int widget_mouse_in_rect(const int32_t rect[4]);
// Index of the first record in the null-terminated list whose rectangle holds the mouse, or -1.
int widget_hit_index(Button* const* records);
// 1 for enter, keypad enter or space, or a click with the mouse inside the rectangle.
int widget_activated(const int32_t rect[4], int key);

// Steps the choice (forward: enter, keypad enter, space, right, a click inside; back:
// left) and wraps it; returns the index before the wrap, the current one for other keys.
int widget_choice_input(Choice* choice, int key);
// Steps by left and right, or sets from the mouse on the bar (click or drag); the value is
// kept within its range in single precision.
void widget_slider_input(Slider* slider, int key);
// Cursor keys, backspace, delete and printable characters (insert or overwrite).
void widget_text_input(TextField* field, int key);

// The item equal to text (case-sensitive) becomes current: 1, else 0 and unchanged.
int widget_choice_set(Choice* choice, const char* text);
// Reads a "%f" number and stores it clamped to the range: 1, else (no number, or not a
// number) 0 and unchanged.
int widget_slider_set(Slider* slider, const char* text);
// Copies at most size characters (the rest of the buffer cleared); the cursor stays
// within the new text. A null text clears.
void widget_text_set(TextField* field, const char* text);
// The current item's text, "" when the choice has no items.
const char* widget_choice_text(const Choice* choice);
// Replaces the items; the index is kept when it is still an item, else 0.
void widget_choice_set_items(Choice* choice, const char** items, int count);

// The settings table: value records registered by their owners, found by label.
enum WidgetKind { WIDGET_CHOICE, WIDGET_SLIDER, WIDGET_TEXT_FIELD, WIDGET_KEY_BINDING };
struct WidgetSetting {
    int kind;
    void* record;
};
// Adds a record to the table (at most 512; a second record of the same label is never found).
void widget_register(int kind, void* record);
// Empties the table.
void widget_register_clear();
// The registered record with this label (exact), or kind -1 and null.
WidgetSetting widget_setting_find(const char* label);
// Set by debug builds and tests: a value lookup (widget_setting_value, _set, _text) of a
// label nobody registered writes the label to stderr and aborts instead of answering 0.
extern int widget_settings_strict;
// A slider's value, a choice's index, 0 for anything else or an unknown label.
double widget_setting_value(const char* label);
// Sets a choice, a slider or a text field from text by its setter; 0 when the label is
// unknown, a binding, or the setter refuses the text.
int widget_setting_set(const char* label, const char* text);
// The value as text into out (size bytes, always terminated): a choice's item, a slider's
// "%f", a field's text; 0 (and "") when the label is unknown or a binding.
int widget_setting_text(const char* label, char* out, int size);
