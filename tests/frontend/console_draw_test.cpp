// The console's drawing on a real context: a translucent black cover over the whole
// window whatever its shape, the input field at the bottom.
#include "engine/gl_fixture.h"
#include "frontend/console.h"

#include <GL/gl.h>
#include <vector>

namespace {

struct ConsoleDrawing : GlContextTest {
    void SetUp() override
    {
        GlContextTest::SetUp();
        if (!window)
            return;
        widget_view = {0, 0, 64, 64, 1, 1};
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 10);  // half extents 1 x 1 at distance 1
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        console_reset();
    }
    void TearDown() override
    {
        widget_view = {0, 0, 640, 480, 4.0f / 3.0f, 1.0f};
        GlContextTest::TearDown();
    }
    // Red of the pixel at window (x, y), row 0 at the top.
    int red(int x, int y)
    {
        glFinish();
        unsigned char p[4];
        glReadPixels(x, 63 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0];
    }
};

TEST_F(ConsoleDrawing, CoversTheWindowAndDrawsTheInputLast)
{
    console_scroll = 3;  // the caret row instead of the newest line
    console_draw();
    // White under 0.75 black: about 64 everywhere above the input row.
    for (int y : {0, 20, 40})
        for (int x : {0, 31, 63})
            EXPECT_NEAR(red(x, y), 64, 8) << x << "," << y;
    // The input field, highlighted, on the row below the 50 message rows.
    EXPECT_GT(red(31, 62), 150);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1) << "every matrix pushed is popped";
}

} // namespace
