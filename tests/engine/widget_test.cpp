// Widget records: text setters, input steps, hit tests and the settings table; and,
// under a real OpenGL context, that drawing lands inside the stored hit rectangles.
// X11's own Font type (through the GL fixture) would clash with the engine's.
#define Font X11Font
#include "gl_fixture.h"
#undef Font
#include "engine/gl_caps.h"
#include "engine/font.h"
#include "engine/image.h"
#include "engine/widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Kept above 255, so a code sent to widget_text_input can't be taken for a typed character. The
// values mean nothing by themselves: the input functions act on them because SetUp enters them in
// widget_keys.
const int key_left = 1001, key_right = 1002, key_enter = 1003, key_keypad_enter = 1004, key_click = 1005;

// The input functions read the key codes and the mouse from the globals widget_keys and
// widget_view, not from arguments, so each test needs them set before its first call and put back
// after its last.
struct Widgets : ::testing::Test {
    void SetUp() override
    {
        // The order matters: left, right, enter, keypad enter, click. The five slots left at -1
        // match no code these tests send.
        widget_keys = {key_left, key_right, key_enter, key_keypad_enter, key_click, -1, -1, -1, -1, -1};
        // Outside every rectangle used below, so a click does nothing until a test calls mouse().
        widget_view.mouse_x = widget_view.mouse_y = -100;
    }
    void TearDown() override
    {
        widget_keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        // Empties the global table, so records registered by one test can't be found by label in
        // the next.
        widget_register_clear();
    }
    // Only places the pointer. The click itself is a key code passed to an input function
    // afterwards.
    void mouse(float x, float y)
    {
        widget_view.mouse_x = x;
        widget_view.mouse_y = y;
    }
};

// The position in the list is the index the tests expect: "No" 0, "Yes" 1, "Always" 2. Passing a
// count of 2 uses just the first two.
const char* yes_no_always[] = {"No", "Yes", "Always"};

TEST_F(Widgets, ChoiceSetFromText)
{
    struct Case {
        const char* text;
        int result, index;
    } cases[] = {
        {"Yes", 1, 1}, {"Always", 1, 2}, {"No", 1, 0},
        {"yes", 0, 2},  // case-sensitive: unchanged
        {"Maybe", 0, 2}, {"", 0, 2}, {nullptr, 0, 2}, {"Yes ", 0, 2},
    };
    Choice c = {"Compress Textures", yes_no_always, 3, 2, {}};
    for (const Case& k : cases) {
        // Starting each case at 2 makes a refusal visible: "Maybe" must leave 2, while "No" must
        // move it to 0. "Always" also ends at 2 and is told apart by its result of 1.
        c.index = 2;
        EXPECT_EQ(widget_choice_set(&c, k.text), k.result) << (k.text ? k.text : "(null)");
        EXPECT_EQ(c.index, k.index) << (k.text ? k.text : "(null)");
    }
    // With a null list and a count of 0, the setter must refuse without reading the list, and the
    // text must be an empty string rather than a null pointer.
    Choice empty = {"Track", nullptr, 0, 0, {}};
    EXPECT_EQ(widget_choice_set(&empty, "Yes"), 0);
    EXPECT_STREQ(widget_choice_text(&empty), "");
}

TEST_F(Widgets, SliderSetFromTextClampsAndRefusesNonNumbers)
{
    struct Case {
        const char* text;
        int result;
        double value;
    } cases[] = {
        {"4.25", 1, 4.25}, {"99", 1, 10},   {"-5", 1, 0},     {"10", 1, 10},       {"7abc", 1, 7},
        {"  3", 1, 3},     {"abc", 0, 6},   {"", 0, 6},       {nullptr, 0, 6},     {"nan", 0, 6},
        {"-nan", 0, 6},    {"inf", 1, 10},  {"-inf", 1, 0},   {"1e300", 1, 10},    {"0.1", 1, (double)0.1f},
    };
    // Text is clamped but not rounded to the step: "4.25" stays 4.25 although the step is 0.5.
    // Infinity counts as a number and lands on a limit, while NaN is refused because it has no
    // place in the range.
    for (const Case& k : cases) {
        // A new slider for each case, starting at 6, a value no accepted text produces, so 6
        // afterwards means the text was refused.
        Slider s = {"Laps", 6, 0.5, 0, 10, {}, 0, 0};
        EXPECT_EQ(widget_slider_set(&s, k.text), k.result) << (k.text ? k.text : "(null)");
        // Compared exactly. The "0.1" case expects the float nearest to 0.1 widened to double,
        // which differs from the double 0.1, so the parsed number has to pass through float
        // precision.
        EXPECT_EQ(s.value, k.value) << (k.text ? k.text : "(null)");
    }
}

TEST_F(Widgets, TextSetCutsToSizeAndClearsTheRest)
{
    // One byte more than the field's size of 5, for the terminating zero.
    char buffer[6];
    TextField f = {"Server", 5, buffer, 4, 1, {}};
    // Fills the buffer with non-zero bytes, so the zeros checked below must have been written by
    // the setter.
    memset(buffer, 'x', sizeof buffer);
    widget_text_set(&f, "abcdefgh");
    EXPECT_STREQ(buffer, "abcde");
    widget_text_set(&f, "ab");
    EXPECT_STREQ(buffer, "ab");
    // Starts at 2, just after "ab", and runs through the last byte: the "cde" of the longer text
    // must not survive behind the terminator.
    for (int i = 2; i < 6; i++)
        EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(f.cursor, 2) << "the cursor stays within the text";
    // A null text acts as an empty one, and the cursor goes from 2 to 0 with it.
    widget_text_set(&f, nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(f.cursor, 0);
}

TEST_F(Widgets, ChoiceStepsAndWraps)
{
    Choice c = {"Robot Skill", yes_no_always, 3, 0, {10, 10, 50, 20}};
    // The return value is the stepped index before wrapping, so a caller can tell that an end was
    // passed: 0 - 1 returns -1 and stores 2, then 2 + 1 returns 3 and stores 0.
    EXPECT_EQ(widget_choice_input(&c, key_left), -1) << "the index before the wrap";
    EXPECT_EQ(c.index, 2) << "left of the first item shows the last";
    EXPECT_EQ(widget_choice_input(&c, key_right), 3);
    EXPECT_EQ(c.index, 0) << "right of the last shows the first";
    // Each of these keys steps forward by one, as the right key does, wherever the mouse is; it is
    // still at -100, outside the rectangle.
    for (int key : {key_enter, key_keypad_enter, (int)widget_key_space}) {
        c.index = 0;
        widget_choice_input(&c, key);
        EXPECT_EQ(c.index, 1) << key;
    }
    c.index = 1;
    EXPECT_EQ(widget_choice_input(&c, 'q'), 1);
    EXPECT_EQ(c.index, 1) << "other keys change nothing";
    // The rectangle spans x 10 to 50 and y 10 to 20, so x = 5 misses it on the left, while x = 30
    // below is inside.
    mouse(5, 15);
    widget_choice_input(&c, key_click);
    EXPECT_EQ(c.index, 1) << "a click outside";
    mouse(30, 15);
    widget_choice_input(&c, key_click);
    EXPECT_EQ(c.index, 2) << "a click inside";
}

TEST_F(Widgets, ChoiceItemsReplacedKeepTheIndexInRange)
{
    Choice c = {"Track", yes_no_always, 3, 2, {}};
    // Index 2 does not exist in a list of two, so it falls back to the first item, not to the
    // nearest valid index, 1.
    widget_choice_set_items(&c, yes_no_always, 2);
    EXPECT_EQ(c.index, 0);
    EXPECT_STREQ(widget_choice_text(&c), "No");
    c.index = 1;
    // Index 1 is valid in the longer list too, so the selection is kept.
    widget_choice_set_items(&c, yes_no_always, 3);
    EXPECT_EQ(c.index, 1);
    widget_choice_set_items(&c, nullptr, 0);
    EXPECT_STREQ(widget_choice_text(&c), "");
    // With no items there is nothing to wrap around to, so a step has to leave the null list
    // unread.
    widget_choice_input(&c, key_right);
    EXPECT_STREQ(widget_choice_text(&c), "") << "stepping an empty choice is harmless";
}

// A slider 0..10 in steps of 0.5 whose bar runs from pixel 100 to 200 of a row 0..200.
struct SliderInput : Widgets {
    // Ten units over 100 pixels make 0.1 a pixel, so one step of 0.5 covers 5 pixels. The left
    // half of the row, up to pixel 100, lies beside the bar.
    Slider s = {"Ghost Fade Distance", 5, 0.5, 0, 10, {0, 0, 200, 20}, 100, 200};
};

TEST_F(SliderInput, KeysStepAndClamp)
{
    widget_slider_input(&s, key_right);
    EXPECT_EQ(s.value, 5.5);
    widget_slider_input(&s, key_left);
    widget_slider_input(&s, key_left);
    EXPECT_EQ(s.value, 4.5);
    // Less than one step from the maximum: 9.75 + 0.5 = 10.25 is cut to 10. Likewise 0.25 - 0.5 =
    // -0.25 is raised to 0 below.
    s.value = 9.75;
    widget_slider_input(&s, key_right);
    EXPECT_EQ(s.value, 10);
    s.value = 0.25;
    widget_slider_input(&s, key_left);
    EXPECT_EQ(s.value, 0);
    widget_slider_input(&s, 'x');
    EXPECT_EQ(s.value, 0);
}

TEST_F(SliderInput, ClicksOnTheBarSetSteppedValues)
{
    struct Case {
        float x;
        int key;
        double value;
    } cases[] = {
        {140, key_click, 4.0},        // 40 % along
        {141, key_click, 4.0},        // rounds to the nearest step
        {143, key_click, 4.5},
        {199, key_click, 10},
        {200, key_click, 7},          // the row ends with the bar: its edge is outside
        {84, key_click, 7},           // 16 pixels left of the bar: nothing
        {86, key_click, 0},           // 14 pixels left: the minimum
        {150, widget_key_drag, 5.0},  // dragging sets like a click
        {150, key_enter, 7},          // other keys: nothing
    };
    // Pixel 143 is 43 % along, or 4.3, which is 8.6 steps; that rounds to 9 steps, 4.5. Pixel 141
    // gives 8.2 steps, rounded to 8, so 4.0. Left of the bar a small margin still counts as the
    // minimum, ending somewhere between 14 and 16 pixels out.
    for (const Case& k : cases) {
        // No accepted case gives 7, so a 7 afterwards shows that the input was ignored.
        s.value = 7;
        mouse(k.x, 10);
        widget_slider_input(&s, k.key);
        EXPECT_EQ(s.value, k.value) << k.x << " key " << k.key;
    }
    s.value = 7;
    // The x position would give 4, but y = 30 is below the row's bottom at 20.
    mouse(140, 30);
    widget_slider_input(&s, key_click);
    EXPECT_EQ(s.value, 7) << "outside the row";
}

TEST_F(SliderInput, BarWithoutPixelsOrStepNeverGivesNaN)
{
    // A bar of zero width, clicked exactly at its start, would make the position along it 0 / 0.
    // The value must stay at 5 instead.
    s.bar_x0 = s.bar_x1 = 100;
    mouse(100, 10);
    widget_slider_input(&s, key_click);
    EXPECT_EQ(s.value, 5);
    s.bar_x1 = 200;
    // The bar has its width back, but rounding to a multiple of a zero step would again divide by
    // zero, so this click must be ignored too.
    s.step = 0;
    widget_slider_input(&s, key_click);
    EXPECT_EQ(s.value, 5);
    EXPECT_FALSE(std::isnan(s.value));
}

// An empty field for five characters plus the terminator, in insert mode: flags is 1 here, and the
// overwrite test sets it to 0.
struct TextInput : Widgets {
    char buffer[6] = {};
    TextField f = {"Name", 5, buffer, 0, 1, {}};
    // Sends one character per call, as key presses arrive. The cast keeps bytes above 127 from
    // becoming negative codes where char is signed.
    void type(const char* keys)
    {
        for (const char* k = keys; *k; k++)
            widget_text_input(&f, (unsigned char)*k);
    }
};

TEST_F(TextInput, FullFieldIgnoresCharactersAtItsEnd)
{
    type("abcde");
    EXPECT_STREQ(buffer, "abcde");
    // The cursor may stand one past the last character, so its range is 0 to 5 for five
    // characters.
    EXPECT_EQ(f.cursor, 5);
    type("fg");
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(f.cursor, 5);
}

TEST_F(TextInput, InsertShiftsAndDropsTheLastOverwriteReplaces)
{
    type("abcde");
    f.cursor = 0;
    // Inserting into a full field pushes "abcd" one place right, and the "e" falls off the end
    // instead of the key being refused.
    type("X");
    EXPECT_STREQ(buffer, "Xabcd");
    EXPECT_EQ(f.cursor, 1);
    f.flags = 0;
    // In overwrite mode Y and Z replace the "a" and "b" at positions 1 and 2. Nothing shifts, so
    // "cd" stays where it was.
    type("YZ");
    EXPECT_STREQ(buffer, "XYZcd");
    EXPECT_EQ(f.cursor, 3);
}

TEST_F(TextInput, EditingKeys)
{
    type("abc");
    widget_text_input(&f, widget_key_backspace);
    EXPECT_STREQ(buffer, "ab");
    widget_text_input(&f, key_left);
    widget_text_input(&f, key_left);
    widget_text_input(&f, key_left);
    EXPECT_EQ(f.cursor, 0) << "left stops at 0";
    widget_text_input(&f, widget_key_backspace);
    EXPECT_STREQ(buffer, "ab") << "backspace at 0 does nothing";
    // Delete removes the character at the cursor, here the "a" at 0, whereas backspace removes the
    // one before it.
    widget_text_input(&f, widget_key_delete);
    EXPECT_STREQ(buffer, "b");
    widget_text_input(&f, key_right);
    widget_text_input(&f, key_right);
    EXPECT_EQ(f.cursor, 1) << "right stops at the end";
    widget_text_input(&f, widget_key_delete);
    EXPECT_STREQ(buffer, "b") << "delete at the end does nothing";
    // Codes must be checked before they are narrowed to a byte: 300 cut to eight bits is 44, a
    // comma, and would be inserted.
    for (int code : {300, 256, 7, 10, 200, 31})
        widget_text_input(&f, code);
    EXPECT_STREQ(buffer, "b") << "codes above 255 and unprintable ones are ignored";
    // Space (32) and tilde (126) are the two ends of printable ASCII, and both must be accepted.
    type(" ~");
    EXPECT_STREQ(buffer, "b ~");
}

TEST_F(Widgets, MouseInRectIsStrict)
{
    // Laid out as left, top, right, bottom. All four edges are outside, so neighbours that share
    // an edge never both claim it, and an all-zero rectangle, as in a record not yet drawn,
    // contains no point.
    const int32_t r[4] = {10, 20, 30, 40};
    struct Case {
        float x, y;
        int inside;
    } cases[] = {
        {20, 30, 1}, {10, 30, 0}, {30, 30, 0}, {20, 20, 0}, {20, 40, 0}, {10.5f, 20.5f, 1}, {29.9f, 39.9f, 1},
    };
    for (const Case& k : cases) {
        mouse(k.x, k.y);
        EXPECT_EQ(widget_mouse_in_rect(r), k.inside) << k.x << "," << k.y;
    }
}

TEST_F(Widgets, HitIndexAndActivation)
{
    // b and c share one rectangle, so the order in the list decides between them. The null pointer
    // ends the list.
    Button a = {"A", {0, 0, 10, 10}}, b = {"B", {0, 10, 10, 20}}, c = {"C", {0, 10, 10, 20}};
    Button* list[] = {&a, &b, &c, nullptr};
    mouse(5, 15);
    EXPECT_EQ(widget_hit_index(list), 1) << "the first that holds the mouse";
    mouse(5, 25);
    EXPECT_EQ(widget_hit_index(list), -1);
    // The mouse is at (5, 25), outside a's rectangle: enter, keypad enter and space activate
    // regardless of it, and just the click depends on where it is.
    EXPECT_EQ(widget_activated(a.hit, key_enter), 1);
    EXPECT_EQ(widget_activated(a.hit, key_keypad_enter), 1);
    EXPECT_EQ(widget_activated(a.hit, widget_key_space), 1);
    EXPECT_EQ(widget_activated(a.hit, key_click), 0) << "a click outside";
    EXPECT_EQ(widget_activated(a.hit, key_right), 0);
    mouse(5, 5);
    EXPECT_EQ(widget_activated(a.hit, key_click), 1);
}

TEST_F(Widgets, SettingsTableFindsSetsAndPrintsByLabel)
{
    static const char* skills[] = {"Novice", "Amateur", "Expert"};
    // The table hands back the address it was given, and it is cleared in TearDown, after locals
    // of this body would be gone. Static storage keeps the records alive until then.
    static Choice skill = {"Robot Skill", skills, 3, 0, {}};
    static Slider laps = {"Laps", 5, 1, 0, 50, {}, 0, 0};
    static char server_text[8];
    static TextField server = {"Server", 7, server_text, 0, 1, {}};
    // Registered and found like the others, but a key binding has no value to set or print here,
    // so both calls below return 0 for it.
    static KeyBinding pause = {"Pause", nullptr, 0, nullptr, nullptr, 0, 1, {}};
    widget_register(WIDGET_CHOICE, &skill);
    widget_register(WIDGET_SLIDER, &laps);
    widget_register(WIDGET_TEXT_FIELD, &server);
    widget_register(WIDGET_KEY_BINDING, &pause);

    EXPECT_EQ(widget_setting_find("Laps").record, &laps);
    EXPECT_EQ(widget_setting_find("laps").record, nullptr) << "labels match exactly";
    EXPECT_EQ(widget_setting_find("Pause").kind, WIDGET_KEY_BINDING);

    EXPECT_EQ(widget_setting_set("Robot Skill", "Expert"), 1);
    EXPECT_EQ(widget_setting_value("Robot Skill"), 2);
    EXPECT_EQ(widget_setting_set("Robot Skill", "Pro"), 0);
    EXPECT_EQ(widget_setting_value("Robot Skill"), 2);
    // A value out of range counts as set: 500 is clamped to 50 and the result is still 1.
    EXPECT_EQ(widget_setting_set("Laps", "500"), 1);
    EXPECT_EQ(widget_setting_value("Laps"), 50);
    EXPECT_EQ(widget_setting_set("Server", "example.org"), 1);
    EXPECT_STREQ(server_text, "example");
    EXPECT_EQ(widget_setting_set("Pause", "p"), 0);
    EXPECT_EQ(widget_setting_set("Nothing", "1"), 0);
    // An unknown label reads as 0, the same as a setting whose value is 0; widget_setting_find
    // tells the two apart by its null record.
    EXPECT_EQ(widget_setting_value("Nothing"), 0);

    char out[16];
    EXPECT_EQ(widget_setting_text("Laps", out, sizeof out), 1);
    EXPECT_STREQ(out, "50.000000");
    EXPECT_EQ(widget_setting_text("Robot Skill", out, sizeof out), 1);
    EXPECT_STREQ(out, "Expert");
    // A size of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(widget_setting_text("Server", out, 4), 1);
    EXPECT_STREQ(out, "exa") << "cut to the buffer";
    // A failed call still empties the buffer, so the "exa" from the call before is not mistaken
    // for an answer.
    EXPECT_EQ(widget_setting_text("Pause", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

// ---- Drawing ----------------------------------------------------------------

// A 64 x 64 window whose projection has half extents 1 x 1 at distance 1, and a text
// font of four 16-pixel opaque glyphs "ABCD" on a texture of its own.
struct WidgetDrawing : GlContextTest {
    GLuint texture = 0;
    void SetUp() override
    {
        GlContextTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the GL calls below would run with no context.
        if (IsSkipped() || HasFatalFailure())
            return;
        const int w = 64, h = 16;
        // Sized by image_chain_bytes, while only the first 4 * w * h bytes are filled here. The
        // fixture does not free px itself; after the cut the pixels are reached through font_text.
        unsigned char* px = (unsigned char*)malloc(image_chain_bytes(w, h, 4));
        memset(px, 255, 4 * (size_t)w * h);
        // One magenta pixel in the top row marks the left edge of each glyph, 16 pixels apart, so
        // A covers columns 0 to 15 and D columns 48 to 63.
        for (int x : {0, 16, 32, 48}) {
            unsigned char* p = px + 4 * x;
            p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
        }
        px[1] = 0;  // (0, 0) is a separator too
        font_cut_sheet(&font_text, px, w, h, "ABCD");
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Only level 0 is uploaded. The default minifying filter expects mipmaps, and without them
        // the texture would be incomplete and not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, font_text.pixels);
        font_text.texture = texture;
        // Has to agree with the viewport and the frustum set below: 64 x 64 pixels and half
        // extents 1 x 1. Whoever changes one must change the others.
        widget_view = {0, 0, 64, 64, 1, 1};
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 10);  // half extents 1 x 1 at distance 1
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        // The name is still 0 when SetUp returned early. Deleting needs the context, so it comes
        // before the base TearDown.
        if (texture)
            glDeleteTextures(1, &texture);
        font_clear(&font_text);
        widget_view = {0, 0, 640, 480, 4.0f / 3.0f, 1.0f};
        GlContextTest::TearDown();
    }
    // The pixels in window coordinates (row 0 at the top).
    std::vector<unsigned char> pixels()
    {
        glFinish();
        std::vector<unsigned char> gl(64 * 64 * 4), out(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        // OpenGL returns the bottom row first, so row y is copied from row 63 - y. A row is 64
        // pixels of 4 bytes, 256 bytes.
        for (int y = 0; y < 64; y++)
            memcpy(&out[(size_t)y * 256], &gl[(size_t)(63 - y) * 256], 256);
        return out;
    }
};

TEST_F(WidgetDrawing, OverlayPutsTheFirstLineAtTheTopEdge)
{
    const float red[4] = {1, 0, 0, 1};
    widget_begin_overlay(4);  // a line is 16 pixels
    widget_fill_rect(red, 0, 0, 1, 1);
    widget_end_view();
    std::vector<unsigned char> p = pixels();
    // Reads the red channel alone, enough to tell the red square from the black clear colour.
    auto at = [&](int x, int y) { return p[4 * ((size_t)y * 64 + (size_t)x)]; };
    // The square should cover pixels 0 to 15 both ways. The samples keep at least a pixel away
    // from its edges, so rounding there can't decide the test.
    EXPECT_GT(at(1, 1), 200);
    EXPECT_GT(at(14, 14), 200);
    EXPECT_LT(at(18, 8), 50);
    EXPECT_LT(at(8, 18), 50);
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "fill leaves blending off";
}

// The button's drawn box lies on its stored rectangle, in a square view (bars above and
// below the 4:3 screen) and in a 2:1 view (bars at the sides) drawn into the window's
// lower 64 x 32 pixels.
TEST_F(WidgetDrawing, ButtonDrawsWhereItsHitRectangleIs)
{
    struct View {
        int height;
        float u, v;
        float scale, cursor_x, cursor_y;
    } views[] = {
        {64, 1, 1, 3, 0, -16 * 0.25f * 4 / 3 / 2},
        {32, 2, 1, 2, (2 - 4.0f / 3) * 16 / 2, 0},
    };
    // In the square view the 4:3 screen is 64 x 48 pixels: 48 / 16 lines gives 3 pixels a unit,
    // and the 8 pixel bar above is 2.67 units. In the wide view 32 / 16 gives 2 pixels, and each
    // side bar of 10.67 pixels is 5.33 units.
    for (const View& view : views) {
        glViewport(0, 0, 64, view.height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The near plane is at 0.5, so halving u and v here gives half extents of u and v at
        // distance 1, as stored in widget_view.
        glFrustum(-view.u / 2, view.u / 2, -view.v / 2, view.v / 2, 0.5, 10);
        glMatrixMode(GL_MODELVIEW);
        glClear(GL_COLOR_BUFFER_BIT);
        widget_view = {0, 0, 64, view.height, view.u, view.v};
        float cursor[2], scale[2];
        widget_begin_screen(16, 0, 0, cursor, scale);
        EXPECT_FLOAT_EQ(scale[0], view.scale) << view.height;
        // Negative because y grows upwards in screen units and downwards in pixels; this is also
        // why the move by -8 goes down.
        EXPECT_FLOAT_EQ(scale[1], -view.scale) << view.height;
        EXPECT_NEAR(cursor[0], view.cursor_x, 1e-4) << view.height;
        EXPECT_NEAR(cursor[1], view.cursor_y, 1e-4) << view.height;
        widget_move(cursor, 2, -8);
        Button b = {"AB", {}};
        widget_button(&b, 0, cursor, scale, 1, 0);
        widget_end_view();
        EXPECT_EQ(b.hit[2] - b.hit[0], (int)(2 * view.scale)) << "as wide as its text (2 units) though asked for 1";
        std::vector<unsigned char> p = pixels();
        // Starts inside out, so the first lit pixel sets all four bounds, and x1 still at -1 means
        // none was found.
        int x0 = 64, y0 = 64, x1 = -1, y1 = -1;
        // The viewport sits at the bottom of the window, so for a height of 32 its first row is
        // window row 32. Subtracting top gives rows counted like the hit rectangle's.
        int top = 64 - view.height;  // window rows above the viewport
        for (int y = top; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (p[4 * ((size_t)y * 64 + (size_t)x) + 1] > 100) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y - top);
                    x1 = std::max(x1, x), y1 = std::max(y1, y - top);
                }
        ASSERT_GE(x1, 0) << "nothing drawn";
        EXPECT_NEAR(x0, b.hit[0], 1) << view.height;
        // x1 is the last lit pixel, while the rectangle stores the edge after it, hence the + 1.
        EXPECT_NEAR(x1 + 1, b.hit[2], 1) << view.height;
        EXPECT_NEAR(y0, b.hit[1], 1) << view.height;
        EXPECT_NEAR(y1 + 1, b.hit[3], 1) << view.height;
    }
}

// A highlighted text field shows the grey cursor bar at its cursor: at the end of the
// text, a blank wide (2/3 unit here), after the black text on the field's light background.
TEST_F(WidgetDrawing, TextFieldCursorBarSitsAtItsPosition)
{
    char text[8] = "ABCD";
    TextField f = {"", 7, text, 4, 1, {}};
    float cursor[2], scale[2];
    widget_begin_screen(16, 0, 0, cursor, scale);
    widget_move(cursor, 0, -8);
    widget_text_field(&f, 1, cursor, scale, 16, 0, 0);
    widget_end_view();
    std::vector<unsigned char> p = pixels();
    // The field's inside starts f = 0.125 units in; a unit is 3 pixels.
    int row = (f.hit[1] + f.hit[3]) / 2;
    // Turns a position in units into a pixel of the middle row: 3.5 gives 10, within the D; 4.33
    // gives 12 or 13 within the bar. It captures p by reference, so after p is read again it looks
    // at the new picture.
    auto green = [&](float unit) { return (int)p[4 * ((size_t)row * 64 + (size_t)((unit + 0.125f) * 3)) + 1]; };
    EXPECT_LT(green(3.5f), 20) << "the text, black";
    EXPECT_NEAR(green(4.33f), 127, 3) << "the cursor bar";
    EXPECT_NEAR(green(5.5f), 184, 6) << "the field's background";
    // The text has four characters, so 4 is the last position at which a bar may appear.
    f.cursor = 5;
    glClear(GL_COLOR_BUFFER_BIT);
    widget_begin_screen(16, 0, 0, cursor, scale);
    widget_move(cursor, 0, -8);
    widget_text_field(&f, 1, cursor, scale, 16, 0, 0);
    widget_end_view();
    p = pixels();
    EXPECT_NEAR(green(4.33f), 184, 6) << "a cursor beyond the text shows no bar";
}

// A slider drawn and then clicked 40 % along its drawn bar takes 40 % of its range.
TEST_F(WidgetDrawing, SliderClickUsesTheBarItDrew)
{
    float cursor[2], scale[2];
    widget_begin_screen(16, 0, 0, cursor, scale);
    widget_move(cursor, 0, -4);
    Slider s = {"L", 0, 0.5, 0, 10, {}, 0, 0};
    widget_slider(&s, 0, cursor, scale, 20, 0, 0.2f);
    widget_end_view();
    // Drawing is what fills in the bar and the hit rectangle, both zero until then. A bar without
    // width would make the click below do nothing.
    ASSERT_LT(s.bar_x0, s.bar_x1);
    EXPECT_EQ(s.bar_x1, s.hit[2]) << "the bar ends with the row";
    // This fixture does not derive from Widgets, so it enters its own codes, with 5 as the click,
    // and has to reset them itself afterwards.
    widget_keys = {1, 2, 3, 4, 5, -1, -1, -1, -1, -1};
    // The bar's ends are whole pixels, so the position may be slightly off; rounding to the 0.5
    // step still gives 4.0 for anything near 4.
    widget_view.mouse_x = (float)s.bar_x0 + 0.4f * (float)(s.bar_x1 - s.bar_x0);
    widget_view.mouse_y = (float)(s.hit[1] + s.hit[3]) / 2;
    widget_slider_input(&s, 5);
    widget_keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(s.value, 4.0);
}

} // namespace
