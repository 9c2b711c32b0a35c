// The editor as a track maker meets it: "kestrel --editor --track testflat", Tab to the map,
// a Raise stroke with the mouse, undo, save, and the next start loading the saved ground.
// Driven through real X input; the witness is what the program saves in its home folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image.h"
#include "platform/x_input_turn.h"
#include "race/program_driver.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// The heights a save wrote: the 16-bit samples of "terrain.png" scaled by the minimum and
// maximum of "terrain.hf".
struct Saved {
    int size = 0;
    std::vector<double> heights;
    std::string png, hf;
    bool load(const std::string& folder)
    {
        hf = support_read_file(folder + "/terrain.hf");
        png = support_read_file(folder + "/terrain.png");
        int level;
        double spacing, lo, hi;
        if (sscanf(hf.c_str(), "%d %lf %lf %lf", &level, &spacing, &lo, &hi) != 4)
            return false;
        int w = 0, h = 0;
        std::string path = folder + "/terrain.png";
        uint16_t* v = image_read_png_gray16(path.c_str(), &w, &h);
        if (!v || w != h)
            return false;
        size = w;
        heights.resize((size_t)w * h);
        for (size_t k = 0; k < heights.size(); k++)
            heights[k] = lo + v[k] / 65535.0 * (hi - lo);
        free(v);
        return true;
    }
};

struct EditorPlay : ::testing::Test {
    std::unique_ptr<XInputTurn> turn;
    std::string home;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        turn.reset(new XInputTurn());
        home = support_temp_dir("kestrel_editor_play_");
        ASSERT_FALSE(home.empty());
    }
    void TearDown() override
    {
        support_remove_tree(home);
    }
    std::string track() const { return home + "/Kestrel/testflat"; }

    // Starts the program and brings it to the editor's map: the start-up menu closed, then one
    // Tab (the rider view's next view with "--editor").
    bool open_editor(Program& p)
    {
        if (!p.start({"--editor", "--track", "testflat", "--nosound", "--lock-fps", "30"}, true, home) ||
            !p.find_window(30) || !p.wait_log("Main loop", 60))
            return false;
        sleep_ms(500);
        p.tap(XK_Escape);
        p.tap(XK_Tab);
        return true;
    }
    // Holds the left button over the window's centre (the field's centre on the map).
    void stroke(Program& p, int hold_ms)
    {
        XWindowAttributes a;
        XGetWindowAttributes(p.display, p.window, &a);
        int x, y;
        Window child;
        XTranslateCoordinates(p.display, p.window, DefaultRootWindow(p.display), a.width / 2, a.height / 2, &x, &y,
                              &child);
        XTestFakeMotionEvent(p.display, -1, x, y, 0);
        XSync(p.display, False);
        sleep_ms(kFrameSettle);
        XTestFakeButtonEvent(p.display, 1, True, 0);
        XSync(p.display, False);
        sleep_ms(hold_ms);
        XTestFakeButtonEvent(p.display, 1, False, 0);
        XSync(p.display, False);
        sleep_ms(kFrameSettle);
    }
    void save(Program& p) { p.tap(XK_s, 1000); }
};

TEST_F(EditorPlay, RaiseUndoSaveAndTheNextStartLoadsIt)
{
    std::string archive = support_read_file(KESTREL_BUILD_DIR "/zzzz.qpk");
    ASSERT_FALSE(archive.empty());
    Saved before, raised, undone, again;
    {
        Program p;
        ASSERT_TRUE(open_editor(p));
        save(p);
        ASSERT_TRUE(before.load(track())) << "no terrain saved: the editor did not take 's'\n" << p.file(p.log_path);
        stroke(p, 2000);
        save(p);
        ASSERT_TRUE(raised.load(track()));
        p.tap(XK_BackSpace, 500);
        save(p);
        ASSERT_TRUE(undone.load(track()));
        stroke(p, 2000);
        save(p);
        kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.wait_exit(20));
    }
    Saved last;
    ASSERT_TRUE(last.load(track()));

    // The stroke raised the ground under the mouse, and only there.
    ASSERT_EQ(raised.size, before.size);
    int n = before.size;
    double centre = (n - 1) / 2.0, spacing = 2.0;
    double top = 0;
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++) {
            size_t k = (size_t)x + (size_t)n * z;
            double d = std::hypot(x - centre, z - centre) * spacing;
            double change = raised.heights[k] - before.heights[k];
            top = std::max(top, change);
            if (d > 60) {
                ASSERT_NEAR(change, 0, 1e-3) << "changed at " << x << ", " << z << ", " << d << " ft from the stroke";
            }
        }
    EXPECT_GT(top, 4.0) << "the Raise stroke left the ground as it was";
    // Undo gives back the ground bit for bit: the same files as before the stroke.
    EXPECT_EQ(undone.png, before.png);
    EXPECT_EQ(undone.hf, before.hf);

    // The next start loads the saved track from the home folder: saving it unchanged writes
    // the same ground again.
    {
        Program p;
        ASSERT_TRUE(open_editor(p));
        save(p);
        ASSERT_TRUE(again.load(track()));
        kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.wait_exit(20));
    }
    EXPECT_EQ(again.png, last.png);
    EXPECT_NE(last.png, before.png);
    EXPECT_EQ(support_read_file(KESTREL_BUILD_DIR "/zzzz.qpk"), archive) << "the shipped archive was touched";
}

} // namespace
