/*
 * Draws boxes, bars and text through the OpenGL matrix stack while a cursor in layout units tracks
 * the same origin, and turns that cursor into pixel rectangles for later input.
 * widget_begin_screen pushes the matrix and fills cursor and scale, widget_move advances matrix
 * and cursor together, the drawing calls read both, and widget_end_view pops. The input functions
 * test the mouse in widget_view against the rectangle of the last drawing, so a widget has to be
 * drawn before it can be clicked. Keys, mouse and text from outside change the same records, which
 * a fixed table finds by label.
 */
#include "engine/widget.h"

#include "engine/font.h"
#include "engine/gl_caps.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

// Background first, then text. Highlighting swaps to a nearly opaque light box with black text,
// and list items share that highlight.
const WidgetColors widget_colors_button = {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const WidgetColors widget_colors_button_highlighted = {{0.9f, 0.9f, 0.9f, 0.8f}, {0, 0, 0, 1}};
const WidgetColors widget_colors_list_item = {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const WidgetColors widget_colors_list_item_selected = {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const WidgetColors widget_colors_label = {{0, 0, 0, 0.25f}, {0.9f, 0.9f, 0.9f, 1}};

WidgetKeys widget_keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// At these 4:3 defaults widget_begin_screen takes its second branch with bars of practically no
// height.
WidgetView widget_view = {0, 0, 640, 480, 4.0f / 3.0f, 1.0f};

// Fits a 4:3 area into the window and adds the bar beside or above it to the cursor, because hit
// rectangles count from the window's corner while drawing counts from the area's corner. The
// cursor is not restored by widget_end_view, so the caller starts each screen with a new begin
// call.
void widget_begin_screen(float height, float ox, float oy, float cursor[2], float scale[2])
{
    float u = widget_view.half_width, v = widget_view.half_height;
    glPushMatrix();
    glLoadIdentity();
    if (u / v > 4.0f / 3.0f) {
        // Wider than 4:3: bars at the sides.
        glTranslatef(-4 * v / 3, v, -1);
        // The area is 2v high at distance 1, so one unit is 2v / height. In a 1920 x 1080 window
        // with height 30, the side bar is 6.67 units and the scale 36 pixels per unit, which puts
        // the left edge at pixel 240.
        float s = 2 * v / height;
        glScalef(s, s, 1);
        cursor[0] = ox + (u - 4 * v / 3) * height / (2 * v);
        cursor[1] = oy;
        scale[0] = (float)widget_view.height / height;
    } else {
        // Here the width limits the area, whose height is 1.5u, leaving bars above and below. A
        // 1000 x 1000 window with height 30 gives 25 pixels per unit and a top bar of 5 units, so
        // the cursor starts at -5, pixel 125.
        glTranslatef(-u, 0.75f * u, -1);
        float s = 1.5f * u / height;
        glScalef(s, s, 1);
        cursor[0] = ox;
        cursor[1] = oy - (v - 0.75f * u) * height * 4 / 3 / (2 * u);
        scale[0] = (float)widget_view.width / (height * 4 / 3);
    }
    // Layout y grows upwards and window y downwards; the negative factor turns a cursor below the
    // top edge into a positive pixel row.
    scale[1] = -scale[0];
    glTranslatef(ox, oy, 0);
}

// The origin goes one unit below the top edge because a text box reaches from 0 to 1 above it. No
// cursor or scale comes out, so text drawn here has no hit rectangle unless the caller supplies
// them.
void widget_begin_overlay(float lines)
{
    float u = widget_view.half_width, v = widget_view.half_height;
    float a = 2 * v / lines;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-u, v - a, -1);
    glScalef(a, a, 1);
}

void widget_end_view() { glPopMatrix(); }

// Matrix and cursor must change by the same amount; a bare glTranslatef between widgets would
// leave the hit rectangles behind the picture.
void widget_move(float cursor[2], float dx, float dy)
{
    glTranslatef(dx, dy, 0);
    cursor[0] += dx;
    cursor[1] += dy;
}

// With IEEE floats this pattern is a NaN, which compares unequal even to itself, so a test for it
// has to look at the bits and not use ==.
void widget_color_unset(float colour[4]) { memset(colour, 0xff, 4 * sizeof(float)); }

void widget_fill_rect(const float colour[4], float x0, float y0, float x1, float y1)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4fv(colour);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
    glDisable(GL_BLEND);
}

// The frame bands and then the whole box, so the frame shows the colour twice.
static void widget_frame_rects(const float colour[4], float inner)
{
    // The four bands surround the inner box without overlapping, and the last rectangle covers
    // bands and inside together. A background alpha of 0.25 thus covers 0.25 inside and 1 - 0.75 *
    // 0.75 = 0.4375 in the frame.
    const float f = widget_frame;
    widget_fill_rect(colour, -f, 1 + f, inner + f, 1);
    widget_fill_rect(colour, -f, 0, inner + f, -f);
    widget_fill_rect(colour, -f, 1, 0, 0);
    widget_fill_rect(colour, inner, 1, inner + f, 0);
    widget_fill_rect(colour, -f, 1 + f, inner + f, -f);
}

// The box grows to fit wide text, and the returned width lets widget_label make the hit rectangle
// grow with it.
float widget_text_box(const char* text, const float text_colour[4], const float background[4], float min_width,
                      float alignment)
{
    float tw = text_width(text);
    float inner = min_width > tw ? min_width : tw;
    widget_frame_rects(background, inner);
    glPushMatrix();
    // Only the spare width is shared out: inner 10, text 4 and alignment 0.5 shift the text by 3.
    // Text that fills the box does not move.
    glTranslatef((inner - tw) * alignment, 0, 0);
    text_draw(text_colour[0], text_colour[1], text_colour[2], text_colour[3], text);
    glPopMatrix();
    return inner;
}

// The cursor marks the lower left corner of a box one unit high, so its top is cursor[1] + 1.
// Cursor (2, -3), scale (36, -36) and width 5 give 72, 72, 252, 108. The frame lies outside the
// rectangle.
static void widget_store_hit(int32_t hit[4], const float cursor[2], const float scale[2], float width)
{
    hit[0] = (int32_t)(cursor[0] * scale[0]);
    hit[1] = (int32_t)((cursor[1] + 1) * scale[1]);
    hit[2] = (int32_t)((cursor[0] + width) * scale[0]);
    hit[3] = (int32_t)(cursor[1] * scale[1]);
}

void widget_label(Button* record, const float cursor[2], const float scale[2], float width, float alignment,
                  const float text_colour[4], const float background[4])
{
    float w = widget_text_box(record->text, text_colour, background, width, alignment);
    widget_store_hit(record->hit, cursor, scale, w);
}

void widget_button(Button* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment)
{
    const WidgetColors& c = highlighted ? widget_colors_button_highlighted : widget_colors_button;
    widget_label(record, cursor, scale, width, alignment, c.text, c.background);
}

void widget_list_item(Button* record, int highlighted, const float cursor[2], const float scale[2], float width,
                      float alignment, int selected)
{
    const WidgetColors& c = highlighted ? widget_colors_button_highlighted
                            : selected  ? widget_colors_list_item_selected
                                        : widget_colors_list_item;
    widget_label(record, cursor, scale, width, alignment, c.text, c.background);
}

const char* widget_choice_text(const Choice* choice)
{
    // Drawing and widget_setting_text both come through here, so an empty list, an index out of
    // range or a null item has to give a printable text.
    if (!choice->items || choice->index < 0 || choice->index >= choice->count || !choice->items[choice->index])
        return "";
    return choice->items[choice->index];
}

// Both boxes give up one frame width at the split so that their frames meet there. With width 10
// and split 0.5 the label's inside ends at 4.875, the frames touch at 5 and the item starts at
// 5.125. The hit rectangle spans the given width even when a text makes its box wider.
void widget_choice(Choice* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment, float split)
{
    const float f = widget_frame;
    const WidgetColors& c = highlighted ? widget_colors_button_highlighted : widget_colors_button;
    widget_text_box(record->label, widget_colors_label.text, widget_colors_label.background, width * split - f,
                    alignment);
    glPushMatrix();
    glTranslatef(width * split + f, 0, 0);
    widget_text_box(widget_choice_text(record), c.text, c.background, width * (1 - split) - f, alignment);
    glPopMatrix();
    widget_store_hit(record->hit, cursor, scale, width);
}

void widget_slider(Slider* record, int highlighted, const float cursor[2], const float scale[2], float width,
                   float alignment, float split)
{
    const float f = widget_frame;
    const WidgetColors& c = highlighted ? widget_colors_button_highlighted : widget_colors_button;
    char value[64], widest[64];
    snprintf(value, sizeof value, "%.2f", record->value);
    // The value column is sized for at least "1000.00", not for the current value, so the label
    // and the column keep their places while the value changes.
    snprintf(widest, sizeof widest, "%.2f", record->maximum > 1000 ? record->maximum : 1000.0);
    float column = text_width(widest);
    // From left to right come label, value column and bar, with touching frames. Width 20, split
    // 0.5 and a column of 3 put the label at 0 to 6.625, the value at 6.875 to 9.875 and the bar
    // at 10.125 to 20.
    float l = width * split;
    widget_text_box(record->label, widget_colors_label.text, widget_colors_label.background, l - column - 3 * f,
                    alignment);
    glPushMatrix();
    glTranslatef(l - column - f, 0, 0);
    widget_text_box(value, widget_colors_label.text, widget_colors_label.background, column, 1);
    glPopMatrix();

    float x = l + f;
    double range = record->maximum - record->minimum;
    // An empty range would divide by zero and shows an empty bar. The clamp keeps the fill inside
    // the bar even if the record was written without slider_clamp.
    float t = range != 0 ? (float)((record->value - record->minimum) / range) : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    glPushMatrix();
    glTranslatef(x, 0, 0);
    widget_frame_rects(c.background, width - x);
    glPopMatrix();
    widget_fill_rect(c.text, x, 0, x + (width - x) * t, 1);
    // widget_slider_input converts the mouse back to a value with these two edges, so they must
    // describe the same x and width as the bar just drawn.
    record->bar_x0 = (int32_t)((cursor[0] + x) * scale[0]);
    record->bar_x1 = (int32_t)((cursor[0] + width) * scale[0]);
    widget_store_hit(record->hit, cursor, scale, width);
}

void widget_text_field(TextField* record, int highlighted, const float cursor[2], const float scale[2],
                       float width, float alignment, float split)
{
    const float f = widget_frame;
    const WidgetColors& c = highlighted ? widget_colors_button_highlighted : widget_colors_button;
    widget_text_box(record->label, widget_colors_label.text, widget_colors_label.background, width * split - f,
                    alignment);
    glPushMatrix();
    glTranslatef(width * split + f, 0, 0);
    widget_frame_rects(c.background, width * (1 - split) - f);
    // The cursor bar is opaque, so it has to be drawn before the text or it would hide the
    // character under it.
    if (highlighted)
        widget_text_cursor(record, 0.5f, 0.5f, 0.5f, record->cursor);
    text_draw(c.text[0], c.text[1], c.text[2], c.text[3], record->text);
    glPopMatrix();
    widget_store_hit(record->hit, cursor, scale, width);
}

void widget_text_cursor(const TextField* record, float r, float g, float b, int position)
{
    // The bar starts after the measured width of the text before position and is as wide as the
    // character there. For "ABC" and position 1 it starts at the width of "A" and is as wide as
    // "B".
    int length = (int)strlen(record->text);
    if (position < 0 || position > length)
        return;
    float x = text_width(std::string(record->text, (size_t)position).c_str());
    char at[2] = {position < length ? record->text[position] : ' ', 0};
    float w = text_width(at);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, 1);
    glBegin(GL_QUADS);
    glVertex2f(x, 0);
    glVertex2f(x + w, 0);
    glVertex2f(x + w, 1);
    glVertex2f(x, 1);
    glEnd();
}

// Since the edges do not count, a rectangle still all zero before its first drawing holds no
// point.
int widget_mouse_in_rect(const int32_t rect[4])
{
    float x = widget_view.mouse_x, y = widget_view.mouse_y;
    return (float)rect[0] < x && x < (float)rect[2] && (float)rect[1] < y && y < (float)rect[3];
}

int widget_hit_index(Button* const* records)
{
    for (int i = 0; records[i]; i++)
        if (widget_mouse_in_rect(records[i]->hit))
            return i;
    return -1;
}

// The keys count wherever the mouse is, so the caller must pass them just to the widget that is
// selected.
int widget_activated(const int32_t rect[4], int key)
{
    if (key == widget_keys.enter || key == widget_keys.keypad_enter || key == widget_key_space)
        return 1;
    return key == widget_keys.click && widget_mouse_in_rect(rect);
}

int widget_choice_input(Choice* choice, int key)
{
    int index = choice->index;
    if (key == widget_keys.enter || key == widget_keys.keypad_enter || key == widget_key_space ||
        key == widget_keys.right || (key == widget_keys.click && widget_mouse_in_rect(choice->hit)))
        index++;
    else if (key == widget_keys.left)
        index--;
    else
        return index;
    // The step before wrapping tells the caller that an end was passed: with 3 items, going
    // forward from 2 returns 3 and stores 0, and going back from 0 returns -1 and stores 2.
    int stepped = index;
    if (index < 0)
        index = choice->count - 1;
    if (index >= choice->count)
        index = 0;
    choice->index = index;
    return stepped;
}

// Rounds to single precision and clamps in single precision.
static double slider_clamp(const Slider* s, double v)
{
    // The limits are rounded as well, so the stored value can lie a rounding error outside the
    // double limits: a maximum of 0.1 is stored as about 0.1000000015.
    float f = (float)v, lo = (float)s->minimum, hi = (float)s->maximum;
    if (f < lo)
        f = lo;
    if (f > hi)
        f = hi;
    return f;
}

// Arrow keys add to the current value without snapping, so a value set from text between two steps
// stays between steps. The mouse snaps to whole steps counted from the minimum.
void widget_slider_input(Slider* slider, int key)
{
    double v;
    if (key == widget_keys.left) {
        v = slider->value - slider->step;
    } else if (key == widget_keys.right) {
        v = slider->value + slider->step;
    } else if (key == widget_keys.click || key == widget_key_drag) {
        float mx = widget_view.mouse_x;
        // The hit rectangle also covers the label and the value column, so the bar's own extent is
        // tested too; otherwise a click on the label would set the minimum.
        if (!widget_mouse_in_rect(slider->hit) || mx < (float)(slider->bar_x0 - widget_bar_margin) ||
            mx > (float)(slider->bar_x1 + widget_bar_margin))
            return;
        // A bar of no pixels or a slider without a step has no position to give.
        if (slider->bar_x1 <= slider->bar_x0 || !(slider->step > 0))
            return;
        // For a bar from 100 to 300, range 0 to 1 and step 0.1, mouse 163 gives 0.315, which
        // rounds to 3 steps, 0.3. Mouse 86 in the left margin gives -0.07 and -1 step, which
        // slider_clamp raises to 0.
        double along = ((double)mx - slider->bar_x0) / (double)(slider->bar_x1 - slider->bar_x0);
        v = std::floor(along * (slider->maximum - slider->minimum) / slider->step + 0.5) * slider->step +
            slider->minimum;
    } else {
        return;
    }
    slider->value = slider_clamp(slider, v);
}

void widget_text_input(TextField* field, int key)
{
    // The text may have been shortened elsewhere since the last key, so the cursor is pulled back
    // before it indexes the buffer. Bytes behind the text are expected to be zero, as
    // widget_text_set leaves them: typing at the end overwrites the terminator and relies on the
    // next zero.
    int length = (int)strlen(field->text);
    if (field->cursor > length)
        field->cursor = length;
    if (key == widget_keys.left) {
        if (field->cursor > 0)
            field->cursor--;
    } else if (key == widget_keys.right) {
        if (field->cursor < length)
            field->cursor++;
    } else if (key == widget_key_backspace) {
        if (field->cursor > 0) {
            field->cursor--;
            // The count includes the terminator. Backspace in "abcd" with the cursor at 2 moves
            // the three bytes "cd" and zero down to index 1, giving "acd".
            memmove(field->text + field->cursor, field->text + field->cursor + 1, (size_t)(length - field->cursor));
        }
    } else if (key == widget_key_delete) {
        if (field->cursor < length)
            memmove(field->text + field->cursor, field->text + field->cursor + 1, (size_t)(length - field->cursor));
    } else if (key >= 32 && key <= 126) {
        // Index size holds the final terminator, so no character may be written there.
        if (field->cursor >= field->size)
            return;
        // Inserting into a full field drops its last character: with size 4, typing x at 1 in
        // "abcd" moves "bc" up and gives "axbc". The move ends at index size - 1 and leaves the
        // terminator alone.
        if (field->flags & 1)
            memmove(field->text + field->cursor + 1, field->text + field->cursor,
                    (size_t)(field->size - field->cursor - 1));
        field->text[field->cursor++] = (char)key;
    }
}

int widget_choice_set(Choice* choice, const char* text)
{
    if (!text || !choice->items)
        return 0;
    // Null items are skipped, and of equal items the first is taken.
    for (int i = 0; i < choice->count; i++)
        if (choice->items[i] && strcmp(choice->items[i], text) == 0) {
            choice->index = i;
            return 1;
        }
    return 0;
}

int widget_slider_set(Slider* slider, const char* text)
{
    // A leading number is enough, so "1.5abc" reads as 1.5, and "inf" ends at the maximum through
    // slider_clamp.
    float v;
    if (!text || sscanf(text, "%f", &v) != 1)
        return 0;
    // "nan" reads as a number but would pass every clamp and poison the setting.
    if (std::isnan(v))
        return 0;
    slider->value = slider_clamp(slider, v);
    return 1;
}

void widget_text_set(TextField* field, const char* text)
{
    if (field->size < 0)
        return;
    // Clearing the whole buffer first provides the terminator and the zero tail that
    // widget_text_input needs. The text must therefore not point into this same buffer, or it
    // would be erased before it is copied.
    memset(field->text, 0, (size_t)field->size + 1);
    int n = 0;
    if (text)
        while (n < field->size && text[n]) {
            field->text[n] = text[n];
            n++;
        }
    if (field->cursor > n)
        field->cursor = n;
    if (field->cursor < 0)
        field->cursor = 0;
}

void widget_choice_set_items(Choice* choice, const char** items, int count)
{
    // The array is kept by pointer, not copied, so it has to live as long as the choice uses it. A
    // null array or a negative count becomes a count of 0, with index 0.
    choice->items = items;
    choice->count = items && count > 0 ? count : 0;
    if (choice->index < 0 || choice->index >= choice->count)
        choice->index = 0;
}

static WidgetSetting widget_settings[512];
static int widget_setting_count;

// A null record, or one that comes when the table is full, is ignored without a report. As null is
// never stored, a null record in a search result reliably means not found.
void widget_register(int kind, void* record)
{
    if (!record || widget_setting_count == (int)(sizeof widget_settings / sizeof widget_settings[0]))
        return;
    widget_settings[widget_setting_count++] = {kind, record};
}

// The records themselves belong to their owners and keep their values.
void widget_register_clear() { widget_setting_count = 0; }

// The kind decides the cast, so it must match the type of the registered record. An unlisted kind
// has no label and cannot be found.
static const char* widget_setting_label(const WidgetSetting& s)
{
    switch (s.kind) {
    case WIDGET_CHOICE: return ((Choice*)s.record)->label;
    case WIDGET_SLIDER: return ((Slider*)s.record)->label;
    case WIDGET_TEXT_FIELD: return ((TextField*)s.record)->label;
    case WIDGET_KEY_BINDING: return ((KeyBinding*)s.record)->label;
    }
    return nullptr;
}

// The search runs in order of registration. The result is a copy of the entry, but its pointer
// leads to the live record, so writing through it changes the setting.
WidgetSetting widget_setting_find(const char* label)
{
    if (label)
        for (int i = 0; i < widget_setting_count; i++) {
            const char* l = widget_setting_label(widget_settings[i]);
            if (l && strcmp(l, label) == 0)
                return widget_settings[i];
        }
    return {-1, nullptr};
}

int widget_settings_strict;

// The lookup of a value: a label nobody registered is a fault of the caller.
static WidgetSetting widget_setting_lookup(const char* label)
{
    WidgetSetting s = widget_setting_find(label);
    if (!s.record && widget_settings_strict) {
        fprintf(stderr, "Setting '%s' is not registered\n", label ? label : "(null)");
        abort();
    }
    return s;
}

// A result of 0 can also be a real value or the first item; callers that must tell these apart can
// use widget_setting_find.
double widget_setting_value(const char* label)
{
    WidgetSetting s = widget_setting_lookup(label);
    if (s.kind == WIDGET_SLIDER)
        return ((Slider*)s.record)->value;
    if (s.kind == WIDGET_CHOICE)
        return ((Choice*)s.record)->index;
    return 0;
}

// A null text clears a text field and counts as success, while a choice or a slider refuses it. A
// key binding is found, so it returns 0 without the strict abort.
int widget_setting_set(const char* label, const char* text)
{
    WidgetSetting s = widget_setting_lookup(label);
    switch (s.kind) {
    case WIDGET_CHOICE: return widget_choice_set((Choice*)s.record, text);
    case WIDGET_SLIDER: return widget_slider_set((Slider*)s.record, text);
    case WIDGET_TEXT_FIELD: widget_text_set((TextField*)s.record, text); return 1;
    }
    return 0;
}

int widget_setting_text(const char* label, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    // Written before the lookup so that the paths returning 0 leave an empty text. A text too long
    // for out is cut and still returns 1.
    out[0] = 0;
    WidgetSetting s = widget_setting_lookup(label);
    switch (s.kind) {
    case WIDGET_CHOICE: snprintf(out, (size_t)size, "%s", widget_choice_text((Choice*)s.record)); return 1;
    // Six decimals are kept, so a value of 0.0000004 comes out as "0.000000" and would be read
    // back as 0.
    case WIDGET_SLIDER: snprintf(out, (size_t)size, "%f", ((Slider*)s.record)->value); return 1;
    case WIDGET_TEXT_FIELD: snprintf(out, (size_t)size, "%s", ((TextField*)s.record)->text); return 1;
    }
    return 0;
}
