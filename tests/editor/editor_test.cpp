// The editor on small fields built in memory: undo, brushes, gradients, keys, tools and
// its files. The mouse is placed through widget_view, as the main loop keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/editor_file.h"
#include "editor/tools.h"
#include "race/billboard.h"
#include "race/statue.h"
#include "support/flat_terrain.h"
#include "terrain/decal.h"
#include "race/timing.h"
#include "terrain/terrain.h"

namespace {

// Drives the editor without a window: tests set the global widgets and mouse position, send keys
// through editor_event, advance time with editor_step, then read heights, tiles, gradients or
// placed objects directly. The fixture lays a fresh flat field for each test and resets the widget
// values the brushes use, since those globals outlive a test. Brushes work from editor.snapshot, a
// copy of the heights, so a test that writes heights by hand has to bring the snapshot up to date
// before it strokes.
const int kClick = 0x2001, kRight = 0x2002;

// A flat field of level 7 (257 samples a side) at 2 ft, seen in a 512 x 512 window.
struct EditorField : ::testing::Test {
    Terrain* t = nullptr;
    FlatTerrain field;

    void SetUp() override
    {
        t = flat_terrain_record();
        flat_terrain_lay(&field, t, 7, 2, 0.0f, FLAT_SHADING | FLAT_TILES);
        t->tile_count = 1;
        t->tile_codes[0] = 0;
        widget_view.width = widget_view.height = 512;
        widget_keys.click = kClick;
        // At zoom 1 the 512 px window shows 512 / 2^1 = 256 ft, or 0.5 ft per pixel, so the radius
        // of 64 px below means 32 ft on the ground.
        editor_zoom.value = 1.0;
        // An exponent of two: strength 3 makes a full Raise stroke 2^3 = 8 ft high.
        editor_strength.value = 3.0;
        editor_focus.value = 0.5;
        editor_radius.value = 64;
        editor_submode.index = 0;
        editor_granularity.value = 0;
        editor_init(nullptr, t);
        // Assigned after editor_init, here and in the tile test that calls it a second time, so
        // that a press of kClick acts as the left button.
        editor.key_cursor_left = kClick;
        editor.key_cursor_right = kRight;
        // Hit rectangles are left, top, right, bottom. With -1 in all four they cannot catch a
        // click meant for the map where a widget might have been drawn.
        for (int32_t* hit : {editor_dummy_button.hit, editor_zoom.hit})
            for (int k = 0; k < 4; k++)
                hit[k] = -1;
        for (Button& b : editor_mode_buttons)
            for (int k = 0; k < 4; k++)
                b.hit[k] = -1;
    }
    // The editor lets go first, then the field is lifted out of the record, and the record is
    // freed last.
    void TearDown() override
    {
        editor_free();
        flat_terrain_lift(&field);
        free(t);
    }
    // Takes sample indices, not feet: with 2 ft spacing, ground point (256, 256) is at(128, 128).
    float& at(int x, int z) { return field.heights[x + t->size * z]; }
    // Moves the mouse over ground point (x, z).
    void mouse_at(float x, float z)
    {
        // The map view's transform run backwards. At zoom 1 the span is 256 ft, so a point 64 ft
        // right of pan_x lands 64 / 256 * 512 = 128 px right of the window's middle. Both axes
        // scale by the height, which keeps pixels square in a wide window.
        float span = t->extent / std::exp2((float)editor_zoom.value);
        widget_view.mouse_x = (x - editor.pan_x) / span * widget_view.height + widget_view.width / 2.0f;
        widget_view.mouse_y = (z - editor.pan_z) / span * widget_view.height + widget_view.height / 2.0f;
    }
    // Holds the left button over (x, z) for steps fixed steps, then releases it.
    void stroke(float x, float z, int steps)
    {
        // The mouse must be in place before the press, since the press acts at the position it
        // finds. 32 steps are enough for a Raise stroke to reach its full height.
        mouse_at(x, z);
        editor_event(kClick, 1);
        for (int i = 0; i < steps; i++)
            editor_step();
        editor_event(kClick, 0);
    }
};

TEST_F(EditorField, UndoRing)
{
    // Key 8 is Backspace. With nothing to take back, the status text is what tells the caller.
    editor_event(8, 1);
    EXPECT_STREQ(editor.status, "No more undo levels!");

    std::vector<float> before = field.heights;
    stroke(256, 256, 32);
    EXPECT_GT(at(128, 128), 0.0f);
    editor_event(8, 1);
    EXPECT_STREQ(editor.status, "Undo!");
    EXPECT_EQ(0, memcmp(before.data(), field.heights.data(), before.size() * sizeof(float)));
    editor_event(8, 1);
    EXPECT_STREQ(editor.status, "No more undo levels!");

    // Ten strokes overflow the ring, which keeps the newest seven; the three oldest can no longer
    // be undone.
    for (int i = 0; i < 10; i++)
        stroke(100 + 30 * i, 256, 32);
    int undone = 0;
    // Counts until the status is no longer "Undo!", so the press that fails is not counted.
    for (;; undone++) {
        editor_event(8, 1);
        if (strcmp(editor.status, "Undo!") != 0)
            break;
    }
    EXPECT_EQ(undone, 7);
}

TEST_F(EditorField, HeldRaiseTargetsOneAmountAndFocusShapesTheWeight)
{
    editor_strength.value = 2; // A = 4
    editor_focus.value = 1;
    // Held five times longer than a full stroke needs, the brush still stops at 4 ft: it moves
    // towards snapshot plus amount times weight and does not pile up.
    stroke(256, 256, 32 * 5);
    EXPECT_FLOAT_EQ(at(128, 128), 4.0f);
    // Focus 1: the whole disc of R = 64 px * 0.5 ft/px = 32 ft has full weight.
    EXPECT_FLOAT_EQ(at(128 + 15, 128), 4.0f);
    // The rim is exclusive: 16 samples are exactly 32 ft = R and stay at 0, while 15 samples, 30
    // ft, still get the full amount.
    EXPECT_FLOAT_EQ(at(128 + 16, 128), 0.0f);

    editor_event('u', 1);
    editor_focus.value = 0;
    // Sample (50, 50) is the centre with weight 1, so it rises the full 4 ft; the sample 16 ft
    // away gets half of that.
    stroke(100, 100, 32);
    EXPECT_FLOAT_EQ(at(50, 50), 4.0f);
    // d = 16 ft of R = 32: t = 0.5, weight 2t^3 - 3t^2 + 1 = 0.5.
    EXPECT_FLOAT_EQ(at(50 + 8, 50), 2.0f);
}

TEST_F(EditorField, RaiseOnlySmoothNeverLowersAPeak)
{
    at(128, 128) = 10;
    // Brushes start from the snapshot, so a peak written straight into the heights has to be
    // copied there too, or the stroke would begin from flat ground.
    std::memcpy(editor.snapshot, field.heights.data(), field.heights.size() * sizeof(float));
    editor_set_mode(EDITOR_SMOOTH);
    // Submode 1 of Smooth may raise but not lower. The peak stands above its flat surroundings, so
    // plain smoothing, submode 0, would pull it down, as the second half checks.
    editor_submode.index = 1;
    stroke(256, 256, 32);
    EXPECT_FLOAT_EQ(at(128, 128), 10.0f);
    editor_submode.index = 0;
    editor_event('u', 1);
    stroke(256, 256, 32);
    EXPECT_LT(at(128, 128), 10.0f);
}

TEST_F(EditorField, SnapAtUnitStrengthOnTwoFootSpacingChangesNothing)
{
    // Uneven ground, because on a flat field snapping to a coarse grid would change nothing at any
    // strength.
    for (int z = 0; z < t->size; z++)
        for (int x = 0; x < t->size; x++)
            at(x, z) = std::sin(x * 0.3f) * 3 + std::cos(z * 0.2f);
    std::memcpy(editor.snapshot, field.heights.data(), field.heights.size() * sizeof(float));
    std::vector<float> before = field.heights;
    editor_set_mode(EDITOR_SNAP);
    // The grid size is 2^strength ft. Strength 0 gives 1 ft, finer than the 2 ft samples, so there
    // is nothing to snap; strength 3 gives 8 ft, which is 4 samples.
    editor_strength.value = 0;
    stroke(201, 203, 16);
    EXPECT_EQ(0, memcmp(before.data(), field.heights.data(), before.size() * sizeof(float)));
    editor_strength.value = 3; // B = 4 samples: the block's middle takes the coarse grid's heights
    stroke(201, 203, 16);
    EXPECT_NE(0, memcmp(before.data(), field.heights.data(), before.size() * sizeof(float)));
}

// Every brush at the four corners of the field writes only inside it and stays finite.
TEST_F(EditorField, BrushFootprintsAtTheMapEdges)
{
    const int modes[] = {EDITOR_RAISE, EDITOR_LOWER, EDITOR_SMOOTH, EDITOR_SMUDGE, EDITOR_SNAP,
                         EDITOR_GRADIENT_LINEAR_PAINT, EDITOR_GRADIENT_RADIAL_ADD, EDITOR_TILEMAP};
    // The last two points lie outside the 512 ft field, so a brush centre off the map is covered
    // as well.
    const float corners[][2] = {{0, 0}, {512, 0}, {0, 512}, {512, 512}, {-40, 256}, {600, 600}};
    editor_new_gradient();
    // The gradient modes need a selected gradient. Element 0 of a point is its distance, so the
    // line below shortens the profile from 50 ft to 2 ft.
    EditorGradient* g = editor_gradient_selected();
    *editor_gradient_point(g, 1) = 2;
    for (int mode : modes) {
        editor_set_mode(mode);
        for (const float* c : corners) {
            mouse_at(c[0], c[1]);
            editor_event(kClick, 1);
            editor_step(); // smudge needs the anchor to trail
            mouse_at(c[0] + 3, c[1] + 3);
            for (int i = 0; i < 64; i++)
                editor_step();
            editor_event(kClick, 0);
        }
    }
    for (float h : field.heights)
        ASSERT_TRUE(std::isfinite(h));
    // Raise reaches the corner samples themselves.
    editor_set_mode(EDITOR_RAISE);
    // Read just before the strokes, because the brushes above have already altered the corners;
    // only the rise of 8 ft is compared.
    float before[2] = {at(0, 0), at(256, 256)};
    stroke(0, 0, 32);
    stroke(512, 512, 32);
    EXPECT_FLOAT_EQ(at(0, 0), before[0] + 8);
    EXPECT_FLOAT_EQ(at(256, 256), before[1] + 8);
}

TEST_F(EditorField, KeysForModesZoomAndStrength)
{
    editor_event('1', 1);
    EXPECT_EQ(editor.mode, EDITOR_SMOOTH);
    // Pressing the key of the mode already active changes nothing and falls through to the message
    // for an unhandled key.
    editor_event('1', 1);
    EXPECT_STREQ(editor.status, "Pressed 0x31 ('1')");

    editor_set_mode(EDITOR_RAISE);
    stroke(256, 256, 32);
    editor_set_mode(EDITOR_SMOOTH);
    at(10, 10) = 5; // a change the next push must capture
    editor.terrain_changed = 1;
    // Switching mode with terrain_changed set has to refresh the snapshot, otherwise the next
    // brush would work from heights without the 5 written above.
    editor_event('2', 1);
    EXPECT_EQ(editor.mode, EDITOR_SNAP);
    EXPECT_EQ(editor.snapshot[10 + t->size * 10], 5.0f);

    // Keys step the zoom by 0.5 and stop at -3: from -2.75 a full step would give -3.25, which is
    // clamped.
    struct Case {
        int key;
        double zoom_before, zoom_after;
    } cases[] = {{'-', -3, -3}, {'-', -2.75, -3}, {'=', 8, 8.5}, {'=', 0, 0.5}};
    for (const Case& c : cases) {
        editor_zoom.value = c.zoom_before;
        EXPECT_EQ(editor_event(c.key, 1), 1);
        EXPECT_DOUBLE_EQ(editor_zoom.value, c.zoom_after) << (char)c.key << " from " << c.zoom_before;
    }
    // 5 is the upper end of the strength, so the key that raises it leaves it alone.
    editor_strength.value = 5;
    editor_event(']', 1);
    EXPECT_DOUBLE_EQ(editor_strength.value, 5);
    // The return value says whether the editor used the key; 0 lets the caller pass it on.
    EXPECT_EQ(editor_event('q', 1), 0); // not the editor's: left to the game
    EXPECT_EQ(editor_event(9, 1), 0);   // Tab always goes to the main loop
}

TEST_F(EditorField, CharacterKeyOverAWidgetGoesToIt)
{
    widget_keys.enter = 13;
    editor_submode.hit[0] = 0;
    editor_submode.hit[1] = 0;
    editor_submode.hit[2] = 100;
    editor_submode.hit[3] = 20;
    widget_view.mouse_x = 50;
    widget_view.mouse_y = 10;
    // The step works out hot_widget from the mouse position, and editor_event then sends the
    // character to that widget. Without a step after moving the mouse, the key would follow the
    // old position.
    editor_step();
    EXPECT_EQ(editor.hot_widget, EDITOR_W_SUBMODE);
    EXPECT_EQ(editor_event(' ', 1), 1);
    EXPECT_EQ(editor_submode.index, 1);
    // A widget of another mode cannot be hit where it was drawn.
    for (int k = 0; k < 4; k++)
        editor_submode.hit[k] = -1;
    // The tile widget belongs to another mode, so its rectangle is ignored although the mouse at
    // (51, 10) lies inside it.
    editor_tile.hit[0] = 0;
    editor_tile.hit[1] = 0;
    editor_tile.hit[2] = 100;
    editor_tile.hit[3] = 20;
    widget_view.mouse_x = 51;
    editor_step();
    EXPECT_EQ(editor.hot_widget, -1);
    for (int k = 0; k < 4; k++)
        editor_tile.hit[k] = -1;
}

TEST_F(EditorField, GradientsAddPaintEditAndFollowTheTerrain)
{
    editor_set_mode(EDITOR_GRADIENT_LINEAR_ADD);
    editor_new_gradient();
    EditorGradient* g = editor_gradient_selected();
    ASSERT_NE(g, nullptr);
    editor_gradient_point(g, 1)[1] = 6; // a ramp from 0 to 6 ft over 50 ft
    editor_strength.value = 0;          // A = 1: full steps
    editor_focus.value = 1;
    // x0 is 256 ft, so 24 ft along the ramp is 280 ft, sample 140. There the ramp has risen 24 /
    // 50 * 6 = 2.88 ft.
    float x = g->x0 + 24, z = g->z0; // on sample (140, 128)
    stroke(x, z, 32);
    int i = 140, j = 128;
    float once = at(i, j);
    EXPECT_FLOAT_EQ(once, 24.0f / 50 * 6);
    stroke(x, z, 32); // the same snapshot: nothing more until an undo push
    EXPECT_FLOAT_EQ(at(i, j), once);

    // Strength -1: half way to the target per application.
    editor_event('u', 1);
    editor_set_mode(EDITOR_GRADIENT_LINEAR_PAINT);
    // 2^-1 = 0.5, so one application covers half the distance between the snapshot's height and
    // the target. From ground at 0, a target of 8 gives 4.
    editor_strength.value = -1;
    editor_gradient_point(g, 1)[1] = 0;
    editor_gradient_point(g, 0)[1] = 8; // target 8 at the start
    mouse_at(g->x0, g->z0);
    editor_event(kClick, 1);
    for (int s = 0; s < 32; s++)
        editor_step();
    // Feet to sample index at 2 ft spacing: 256 ft is sample 128.
    int si = (int)std::lround(g->x0 / 2), sj = (int)std::lround(g->z0 / 2);
    float start = editor.snapshot[si + t->size * sj];
    EXPECT_NEAR(at(si, sj) - start, (8 - start) * 0.5f, 0.2f);
    editor_event(kClick, 0);

    // Set From Terrain on a plane: two points joined by a line.
    for (int zz = 0; zz < t->size; zz++)
        for (int xx = 0; xx < t->size; xx++)
            at(xx, zz) = xx * 0.25f;
    std::memcpy(editor.snapshot, field.heights.data(), field.heights.size() * sizeof(float));
    // On a plane the sampled points lie on one line, so the profile shrinks to its two ends, both
    // joined as a line.
    editor_set_from_terrain();
    ASSERT_EQ(g->points.count, 2);
    EXPECT_EQ(*editor_gradient_type(g, 0), 0);

    // Gradient Edit: a middle point dragged past its neighbour is deleted.
    editor_set_mode(EDITOR_GRADIENT_EDIT);
    editor_reset_gradient();
    // Appended as a third point, then the distances are rewritten as 0, len/2, len, because points
    // have to stand in rising order before a drag can break that order.
    editor_gradient_add_point(g, 0, 0, 0);
    float* last = editor_gradient_point(g, 1);
    float len = last[0];
    last[0] = len / 2;
    editor_gradient_point(g, 2)[0] = len; // points 0, len/2, len
    mouse_at(g->x0 + len / 2, g->z0);
    editor_event(kClick, 1);
    EXPECT_EQ(editor.selected_point, 1);
    // 5 ft beyond the last point. The dragged point is removed and the selection cleared, which
    // keeps distances rising and leaves no index to a deleted point.
    mouse_at(g->x0 + len + 5, g->z0);
    editor_step();
    editor_event(kClick, 0);
    EXPECT_EQ(g->points.count, 2);
    EXPECT_EQ(editor.selected_point, -1);
}

TEST_F(EditorField, ProfileHeightsAndSlopes)
{
    editor_new_gradient();
    EditorGradient* g = editor_gradient_selected();
    // Points and types are parallel arrays, so both are cleared together.
    dynarray_clear(&g->points);
    dynarray_clear(&g->types);
    editor_gradient_add_point(g, 0, 0, 0);
    editor_gradient_add_point(g, 10, 10, 1);
    editor_gradient_add_point(g, 20, 10, 0);
    struct Case {
        float t, height;
    } cases[] = {{-5, 0}, {0, 0}, {5, 5}, {10, 10}, {20, 10}, {30, 10}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(editor_profile_height(c.t), c.height) << c.t;
    EXPECT_FLOAT_EQ(editor_profile_slope(0), 1);
    EXPECT_FLOAT_EQ(editor_profile_slope(1), 1); // segment 0 is a line
    EXPECT_FLOAT_EQ(editor_profile_slope(2), 0);
    // Both ends are at 10, but the curve leaves the first with slope 1, so it bulges above 10
    // before coming back.
    float mid = editor_profile_height(15); // a curve from slope 1 to slope 0
    EXPECT_GT(mid, 10.0f);
    // Radial: behind the start the shape continues straight back from the axis line.
    EXPECT_FLOAT_EQ(editor_radial_gradient(g->x0 - 7, g->z0), editor_profile_height(0));
    EXPECT_FLOAT_EQ(editor_radial_gradient(g->x0 - 7, g->z0 + 5), editor_profile_height(5));
    // A linear gradient counts distance along the axis alone: 30 ft to the side changes nothing,
    // and 5 ft along gives height 5.
    EXPECT_FLOAT_EQ(editor_linear_gradient(g->x0 + 5, g->z0 + 30), 5);
}

TEST_F(EditorField, EdinfoKeywordRules)
{
    // Lines are fed in order and the counts are running totals. A keyword must match whole,
    // leading blanks are accepted, and a line with too few numbers or a nan adds nothing. A
    // gradient read from a line starts without points, unlike one made by editor_new_gradient.
    struct Case {
        const char* line;
        int gradients, points;
    } cases[] = {
        {"add_point 1 2 3", 0, 0}, // before any gradient: ignored
        {"add_gradientX 1 2 3 4", 0, 0},
        {"add_gradient 1 2 3", 0, 0},
        {"  add_gradient 1 2 3 4", 1, 0},
        {"add_gradient\t5 6 7 nan", 1, 0},
        {"add_point 1 2 3", 1, 1},
        {"add_point 7 4 5\n", 1, 2},
        {"add_pointy 1 2 3", 1, 2},
        {"add_point 1 2", 1, 2},
    };
    for (const Case& c : cases) {
        editor_parse_edinfo_line(c.line);
        ASSERT_EQ(editor.gradients.count, c.gradients) << c.line;
        EditorGradient* g = editor_gradient_selected();
        EXPECT_EQ(editor_gradient_point_count(g), c.points) << c.line;
    }
    EditorGradient* g = editor_gradient_selected();
    EXPECT_EQ(*editor_gradient_type(g, 0), 1);
    EXPECT_EQ(*editor_gradient_type(g, 1), 0); // anything but 1 is a line
    // Still 3 from "1 2 3 4", so the rejected nan line did not overwrite the gradient.
    EXPECT_FLOAT_EQ(g->x1, 3);
}

TEST(EditorPov, Identifiers)
{
    // Folders and the last extension are dropped, a leading '@' becomes '_', a leading digit gets
    // '_' in front, and other characters outside letters, digits and '_' turn into '_'.
    struct Case {
        const char* name;
        const char* id;
    } cases[] = {
        {"@models/tree2.vx", "_tree2"}, {"tree2.vx", "tree2"},   {"3pole.vx", "_3pole"},
        {"@textures/flag.png", "_flag"}, {"a.b-c.vx", "a_b_c"},   {"noext", "noext"},
        {"@", ""},                       {"dir/9.x", "_9"},        {"we ird!.png", "we_ird_"},
    };
    for (const Case& c : cases) {
        char out[64];
        editor_pov_identifier(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.id) << c.name;
    }
    char small[4];
    // Four bytes hold three characters and the terminator; the result is the length written, not
    // the 6 of the whole name.
    EXPECT_EQ(editor_pov_identifier("abcdef", small, sizeof small), 3);
    EXPECT_STREQ(small, "abc");
}

TEST_F(EditorField, TimingGateDragAndSwitchPoints)
{
    // gate_layout is global, so it is copied here and put back at the end of the test.
    TimingLayout saved = gate_layout;
    memset(&gate_layout, 0, sizeof gate_layout);
    gate_layout.checkpoint_count = 2;
    Checkpoint& c = gate_layout.checkpoints[1];
    c.centre[0] = 200;
    c.centre[2] = 200;
    c.direction[0] = 1;
    c.radius = 20;
    gate_layout.first_lap_gates = 2;
    gate_layout.lap_gates = 2;
    // Two first-lap entries, then two lap entries, each a checkpoint index with GATE_NO_SWITCH
    // added when it is no switch point. Checkpoint 1 appears once plain and once marked, which
    // reads as "Mixed".
    int lists[4] = {0, 1, 0, 1 + GATE_NO_SWITCH};
    memcpy(gate_layout.gates, lists, sizeof lists);

    editor_set_mode(EDITOR_TIMING_GATE);
    mouse_at(220, 200); // the second end
    editor_event(kClick, 1);
    EXPECT_EQ(editor.selected_gate, 1);
    EXPECT_EQ(editor.grab, 2);
    // Dragging an end turns and stretches the gate about its fixed centre. The new end is 30 ft
    // away in z, so the radius becomes 30 and the direction (0, 30), which is not normalised.
    mouse_at(200, 230);
    editor_step();
    editor_event(kClick, 0);
    EXPECT_FLOAT_EQ(c.centre[0], 200);
    EXPECT_NEAR(c.radius, 30, 1e-3);
    EXPECT_NEAR(c.direction[2], 30, 1e-3);

    EXPECT_STREQ(editor_switch_point_text(), "Switch Point: Mixed");
    editor_clear_switch_point();
    EXPECT_STREQ(editor_switch_point_text(), "Switch Point: No");
    editor_set_switch_point();
    EXPECT_STREQ(editor_switch_point_text(), "Switch Point: Yes");
    editor_clear_switch_point();
    editor_set_switch_point();
    // Clearing and setting add and remove the mark without stacking it: checkpoint 1 ends as a
    // plain 1 in both lists, and the entries of checkpoint 0 are untouched.
    int restored[4] = {0, 1, 0, 1};
    EXPECT_EQ(0, memcmp(gate_layout.gates, restored, sizeof restored));
    gate_layout = saved;
}

TEST_F(EditorField, BillboardPaintingKeepsItsSpacing)
{
    billboard_free_all();
    int first = billboard_create(100, 0, 100, 2, 3, nullptr);
    ASSERT_GE(first, 0);
    editor_set_mode(EDITOR_BILLBOARDS);
    // With nothing selected, the first click can only pick; the later click on empty ground places
    // a copy of what was picked.
    editor.selected_billboard = -1;
    mouse_at(100, 100);
    editor_event(kClick, 1); // picks the billboard
    EXPECT_EQ(editor.selected_billboard, first);
    editor_event(kClick, 0);
    mouse_at(150, 100);
    editor_event(kClick, 1); // places a copy
    // The mouse creeps 0.5 ft per step, far less than the spacing of 2 * 3 = 6 ft, so most steps
    // must place nothing. Over 100 ft that leaves room for more than ten.
    for (float x = 150; x < 250; x += 0.5f) {
        mouse_at(x, 100);
        editor_step();
    }
    editor_event(kClick, 0);
    ASSERT_GT(billboards.count, 10);
    for (int a = 0; a < billboards.count; a++)
        for (int b = a + 1; b < billboards.count; b++) {
            const Billboard* p = (const Billboard*)dynarray_at(&billboards, a);
            const Billboard* q = (const Billboard*)dynarray_at(&billboards, b);
            float d = std::hypot(p->x - q->x, p->z - q->z);
            EXPECT_GE(d, 6.0f - 1e-3f) << a << " " << b;
        }
    billboard_free_all();
}

TEST_F(EditorField, PaintingAPlainTileFitsItsNeighbours)
{
    // Types: 0 grass, 1 dirt, then the transitions grass/dirt by their dirt corners.
    t->tile_count = 18;
    // A code holds one base type from bit 16, the other from bit 8, and the corner mask in the low
    // bits. Plain tiles name the same type twice.
    t->tile_codes[0] = 0 << 16 | 0 << 8;
    t->tile_codes[1] = 1 << 16 | 1 << 8;
    for (int m = 0; m < 16; m++)
        t->tile_codes[2 + m] = 0 << 16 | 1 << 8 | m;
    editor_init(nullptr, t);
    editor.key_cursor_left = kClick;
    // The selector stops at 1, so it offers the two plain types and not the sixteen transitions.
    EXPECT_EQ(editor_tile.maximum, 1);
    editor_set_mode(EDITOR_TILEMAP);
    editor_tile.value = 1;
    // 1 px is 0.5 ft here, well inside a 4 ft tile, so the stroke paints a single tile and the
    // other changes come from fitting.
    editor_radius.value = 1;
    // Tile (20, 20) centres on sample (41, 41), at (82, 82) ft.
    stroke(82, 82, 32);
    int n = 128;
    EXPECT_EQ(field.tiles[20 + n * 20], 1);
    // The neighbour at (-1, -1) gets its (+x, +z) corner (bit 1) dirt: transition mask 1.
    EXPECT_EQ(field.tiles[19 + n * 19], 2 + 1);
    // The neighbour at -z shares a whole edge with the dirt tile, so both its +z corners are set;
    // the one at (+1, +1) touches it with its (-x, -z) corner, bit 8.
    EXPECT_EQ(field.tiles[20 + n * 19], 2 + (1 | 2));
    EXPECT_EQ(field.tiles[21 + n * 21], 2 + 8);
    EXPECT_EQ(field.tiles[22 + n * 20], 0);
}


TEST_F(EditorField, InterpolatingStatuesSpreadsTheMiddleOnes)
{
    statue_free_all();
    // The middle positions are deliberately out of line. Interpolation runs from the selected
    // statue to the last one, 100 to 180, and must give 120, 140 and 160.
    const float xs[5] = {100, 7, 300, 12, 180};
    for (float x : xs)
        statue_create(x, 0, 200, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(statue_count, 5);
    editor_set_mode(EDITOR_STATUES);
    mouse_at(100, 200);
    editor_event(kClick, 1);
    editor_event(kClick, 0);
    ASSERT_EQ(editor.selected_statue, 0);
    editor_event('i', 1);
    for (int k = 1; k < 4; k++)
        EXPECT_FLOAT_EQ(statues[k].position[0], 100 + 80 * k / 4.0f) << k;
    // A statue of another model among them: no interpolation.
    statue_create(400, 0, 200, 0, "@other.vx", nullptr, nullptr);
    editor_event('i', 1);
    EXPECT_STREQ(editor.status, "Bad match for interpolate!");
    // 'd' copies the selected statue to the mouse; 'x' removes the one under it.
    int before = statue_count;
    mouse_at(50, 60);
    editor_event('d', 1);
    ASSERT_EQ(statue_count, before + 1);
    EXPECT_FLOAT_EQ(statues[statue_count - 1].position[0], 50);
    // The mouse still rests on the new copy, so that is the statue removed.
    editor_event('x', 1);
    EXPECT_EQ(statue_count, before);
    statue_free_all();
}

TEST_F(EditorField, DeletingDecalsNearTheMouseKeepsOneOfTheImageSelected)
{
    decal_alloc(t);
    // Only the addresses matter: decals count as the same image when their pixels pointers are
    // equal.
    unsigned char image_a = 0, image_b = 0; // stand-ins for two images' pixels
    auto add = [&](float x, float z, unsigned char* image) {
        Decal d = {};
        d.pixels = image;
        d.x = x;
        d.z = z;
        d.size = 4;
        d.aspect = 1;
        d.cos = 1;
        dynarray_append(t->decals, &d);
        // The grid refers to decals by index, so the decal is appended first and then registered
        // under the last index.
        decal_grid_add(t, t->decals->count - 1);
    };
    // These stand from x = 200 to 276, at most 46 ft from the mouse at 230, so all twenty go; the
    // pair near x = 400 is out of reach.
    for (int i = 0; i < 20; i++)
        add(200 + i * 4, 200, i % 2 ? &image_b : &image_a);
    add(400, 400, &image_a);
    add(420, 400, &image_b);
    editor_set_mode(EDITOR_DECALS);
    editor.selected_decal = 2; // image a
    mouse_at(230, 200);
    editor_event('X', 1);
    ASSERT_EQ(t->decals->count, 2) << "every decal within 50 ft is gone";
    // The selected decal was among those deleted, so the selection has to move to a survivor with
    // the same image, the one at (400, 400).
    const Decal* left = (const Decal*)dynarray_at(t->decals, editor.selected_decal);
    EXPECT_EQ(left->pixels, &image_a);
    // A click away from every decal places a copy of the selected one there.
    mouse_at(100, 100);
    editor_event(kClick, 1);
    editor_event(kClick, 0);
    ASSERT_EQ(t->decals->count, 3);
    EXPECT_FLOAT_EQ(((const Decal*)dynarray_at(t->decals, 2))->x, 100);
    // The decals hang on the terrain record, so they are freed before TearDown frees the record.
    decal_free_all(t);
}

} // namespace
