// End-to-end tests of the window on a real X server: input is sent through XTest,
// so it travels the same road as a player's keys.
#include "platform/quil_time.h"
#include "platform/quil_window.h"
#include "platform/x_input_turn.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One entry taken from quil_next_event_raw, with its seconds and microseconds folded into a single
// count so that stamps can be compared and subtracted.
struct Event {
    uint32_t code;
    int pressed;
    int64_t us;
};

// Opens one window per test and holds what is needed to drive it from outside. The display and
// xwindow members are borrowed from SDL, so they may be used only while the window is open.
// Derived fixtures change how the window opens by overriding the four virtuals that SetUp reads.
struct QuilWindowTest : ::testing::Test {
    // Xvfb resets when its last client leaves and refuses connections meanwhile (SDL
    // would then fall back to its offscreen driver): hold one open while waiting our turn.
    Display* keep_alive = nullptr;
    std::unique_ptr<XInputTurn> turn;
    QuilWindow* window = nullptr;
    Display* display = nullptr;
    Window xwindow = 0;

    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY";
        // Retries for about 5 s, 50 tries 100 ms apart, because the server may be between a reset
        // and accepting clients again.
        for (int i = 0; i < 50 && !keep_alive; i++) {
            keep_alive = XOpenDisplay(nullptr);
            if (!keep_alive)
                quil_wait(0, 100000);
        }
        ASSERT_NE(keep_alive, nullptr) << "cannot reach the X server";
        turn.reset(new XInputTurn());
        // The option is read at the first open of the process (each test is one).
        if (threaded())
            setenv("QUIL_OPTIONS", "[threaded:on]", 1);
        else
            unsetenv("QUIL_OPTIONS");
        window = quil_open_gl_window("Kestrel", open_width(), open_height(), 16 | open_flags(), 0,
                                     16, 0, 0);
        ASSERT_NE(window, nullptr);
        SDL_SysWMinfo info;
        // SDL reads the version from the structure to decide which layout to fill in, so it must
        // be set before the call.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(quil_window_handle(window), &info))
            << SDL_GetCurrentVideoDriver() << ": " << SDL_GetError();
        // The x11 part of the union below is meaningful only for this subsystem.
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        display = info.info.x11.display;
        xwindow = info.info.x11.window;
    }

    virtual bool threaded() const { return false; }
    virtual int open_width() const { return 640; }
    virtual int open_height() const { return 480; }
    virtual int open_flags() const { return 0; }

    void TearDown() override
    {
        // TearDown also runs when SetUp skipped or failed, so these members may still be null
        // here. The window closes before the turn is given up, so the next holder does not meet
        // it, and the spare connection goes last so that the server keeps a client throughout.
        quil_close_gl_window(window);
        turn.reset();
        if (keep_alive)
            XCloseDisplay(keep_alive);
    }

    // Start-up's wait: a frame every 1/16 s, at most 161 tries.
    QuilFrame* wait_for_frame()
    {
        for (int i = 0; i <= 161; i++) {
            quil_pump_messages(window);
            // The frame is handed over still open: the caller must finish it with quil_end_frame.
            if (QuilFrame* f = quil_begin_frame(window))
                return f;
            quil_wait(0, 62500);
        }
        return nullptr;
    }

    // Makes the window the keyboard's and pointer's target, whatever else is on the server.
    void take_input()
    {
        QuilFrame* f = wait_for_frame();
        ASSERT_NE(f, nullptr);
        quil_end_frame(window);
        XWindowAttributes a;
        for (int i = 0; i < 100; i++) {
            // Mapping happens asynchronously, and X refuses to focus or grab for a window that is
            // not viewable, so wait up to about 1 s for it.
            XGetWindowAttributes(display, xwindow, &a);
            if (a.map_state == IsViewable)
                break;
            quil_wait(0, 10000);
        }
        ASSERT_EQ(a.map_state, IsViewable);
        XSetInputFocus(display, xwindow, RevertToParent, CurrentTime);
        // With the grabs held, the server reports keys and buttons to this window even if another
        // client has the focus or lies under the pointer.
        int kg = XGrabKeyboard(display, xwindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        int pg = XGrabPointer(display, xwindow, False, ButtonPressMask | ButtonReleaseMask,
                              GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        ASSERT_EQ(kg, GrabSuccess);
        ASSERT_EQ(pg, GrabSuccess);
        int x, y;
        SDL_GetWindowPosition(quil_window_handle(window), &x, &y);
        // Puts the pointer just inside the window, so later button events carry a position within
        // it.
        XTestFakeMotionEvent(display, -1, x + 20, y + 20, 0);
        XSync(display, False);
        // Throws away whatever the focus change and the motion queued, so a test counts only its
        // own input.
        drain();
    }

    void release_input()
    {
        XUngrabPointer(display, CurrentTime);
        XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
    }

    void key(KeySym sym, bool down)
    {
        // XTest takes keycodes, not symbols, so the symbol is looked up in the server's current
        // keyboard map. The XSync returns only once the server has handled the request, which
        // keeps successive calls in order and makes a wait between them a real gap between the
        // events.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, 0);
        XSync(display, False);
    }

    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(display, b, down, 0);
        XSync(display, False);
    }

    // Every event queued within the time limit, until `want` arrived.
    std::vector<Event> collect(size_t want, int64_t limit_us = 3000000)
    {
        std::vector<Event> got;
        int64_t end = quil_time_now_us() + limit_us;
        while (got.size() < want && quil_time_now_us() < end) {
            uint32_t code;
            int pressed;
            long s, us;
            // Empties the queue on each pass, so the result can hold more than `want` entries.
            // Tests that compare the exact size rely on this to notice surplus events.
            while (quil_next_event_raw(window, &code, &pressed, &s, &us))
                got.push_back({code, pressed, (int64_t)s * 1000000 + us});
            quil_wait(0, 5000);
        }
        return got;
    }

    void drain()
    {
        quil_wait(0, 50000);
        // A count no test's leftovers should reach, so this normally runs for its whole 100 ms.
        collect(1000, 100000);
    }
};

// Lists events for failure messages: a press of 'a' reads "0x61 " and a release of 0x101e reads
// "0x101e(up) ".
std::string describe(const std::vector<Event>& events)
{
    std::string s;
    char buf[48];
    for (const Event& e : events) {
        snprintf(buf, sizeof buf, "%#x%s ", e.code, e.pressed ? "" : "(up)");
        s += buf;
    }
    return s;
}

TEST_F(QuilWindowTest, OpensWithACompatibilityContextAndSwapsFrames)
{
    EXPECT_STREQ(SDL_GetWindowTitle(quil_window_handle(window)), "Kestrel");
    QuilFrame* f = wait_for_frame();
    ASSERT_NE(f, nullptr);
    // Drawing in this window goes through the GL context, so the frame offers no pixel memory.
    EXPECT_EQ(f->pixels, nullptr);
    EXPECT_EQ(f->width, 640);
    EXPECT_EQ(f->height, 480);
    const char* version = (const char*)glGetString(GL_VERSION);
    ASSERT_NE(version, nullptr);
    GLint major = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    // GL_MAJOR_VERSION is unknown to contexts before 3.0: the query then raises an error and
    // leaves major at 0. Clearing the error here keeps it out of the check after the drawing.
    glGetError();
    if (major >= 3) {
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        EXPECT_NE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0) << version;
    }
    // The fixed-function pipeline draws: a core context would refuse glBegin.
    glViewport(0, 0, f->width, f->height);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 0, 0);
    // With identity matrices the quad spans x from -1 to 0, the left half of the window: pixels 0
    // to 319 of 640. Over the blue clear, the probe at x = 100 must be red and the one at x = 540
    // must stay blue.
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(0, -1);
    glVertex2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    unsigned char left[4] = {}, right[4] = {};
    // Read before quil_end_frame, because the back buffer's contents are undefined after a swap.
    glReadPixels(100, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(540, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(quil_end_frame(window), 1);
    // Once the window is up, each further frame must be granted at the first request, with no
    // retries.
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(quil_begin_frame(window), nullptr);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(quil_end_frame(window), 1);
    }
}

TEST_F(QuilWindowTest, NoFrameAndNoLockWhileHidden)
{
    ASSERT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
    SDL_HideWindow(quil_window_handle(window));
    quil_pump_messages(window);
    EXPECT_EQ(quil_begin_frame(window), nullptr);
    bool free_lock = false;
    // The attempt is made from another thread because trying a mutex the calling thread already
    // holds proves nothing: it is undefined for a plain mutex and succeeds for a recursive one.
    std::thread([&] {
        free_lock = window->frame_mutex.try_lock();
        if (free_lock)
            window->frame_mutex.unlock();
    }).join();
    EXPECT_TRUE(free_lock);
    SDL_ShowWindow(quil_window_handle(window));
    EXPECT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
}

TEST_F(QuilWindowTest, NoFrameWhileBusy)
{
    ASSERT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
    // Set by hand to stand for a window in the middle of other work. A refused frame must leave
    // the mutex free, just as for a hidden window, and clearing the flag must be enough to get
    // frames again.
    window->busy = 1;
    EXPECT_EQ(quil_begin_frame(window), nullptr);
    bool free_lock = false;
    std::thread([&] {
        free_lock = window->frame_mutex.try_lock();
        if (free_lock)
            window->frame_mutex.unlock();
    }).join();
    EXPECT_TRUE(free_lock);
    window->busy = 0;
    EXPECT_NE(quil_begin_frame(window), nullptr);
    quil_end_frame(window);
}

TEST_F(QuilWindowTest, AResizeReachesTheNextFrame)
{
    ASSERT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
    SDL_SetWindowSize(quil_window_handle(window), 800, 600);
    int w = 0, h = 0;
    // The server confirms a new size asynchronously, so several frames of the old size may come
    // first; allow about 1 s of pumping.
    for (int i = 0; i < 100 && !(w == 800 && h == 600); i++) {
        quil_pump_messages(window);
        if (QuilFrame* f = quil_begin_frame(window)) {
            w = f->width;
            h = f->height;
            quil_end_frame(window);
        }
        quil_wait(0, 10000);
    }
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(window->requested_width, 800);
    EXPECT_EQ(window->requested_height, 600);
}

TEST_F(QuilWindowTest, KeysAndButtonsArriveInOrderWithTheirCharacters)
{
    take_input();
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Control_R, true);
    key(XK_Control_R, false);
    key(XK_Return, true);
    key(XK_Return, false);
    button(1, true);
    button(1, false);
    button(3, true);
    button(3, false);
    std::vector<Event> got = collect(12);
    release_input();
    // A key gives its 0x1000-range code on press, then its character if it has one, and only the
    // code again on release. So 'a' and Return give three events each, right Control two and the
    // two buttons four, 12 in all. The zero stamps are fillers; times are checked only for never
    // going backwards.
    const Event expected[] = {
        {0x101e, 1, 0}, {'a', 1, 0},    {0x101e, 0, 0}, {0x111d, 1, 0},
        {0x111d, 0, 0}, {0x101c, 1, 0}, {13, 1, 0},     {0x101c, 0, 0},
        {0x2000, 1, 0}, {0x2000, 0, 0}, {0x2002, 1, 0}, {0x2002, 0, 0},
    };
    ASSERT_EQ(got.size(), sizeof expected / sizeof expected[0]) << describe(got);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].code, expected[i].code) << i << ": " << describe(got);
        EXPECT_EQ(got[i].pressed, expected[i].pressed) << i << ": " << describe(got);
        if (i) {
            EXPECT_GE(got[i].us, got[i - 1].us) << i;
        }
    }
}

TEST_F(QuilWindowTest, AltKeysAreSystemKeysAndAltF4IsTheCloseButton)
{
    take_input();
    key(XK_Alt_L, true);
    key(XK_x, true);
    key(XK_x, false);
    key(XK_F4, true);
    key(XK_F4, false);
    key(XK_Alt_L, false);
    key(XK_F10, true);
    key(XK_F10, false);
    key(XK_b, true);
    key(XK_b, false);
    // Ten key changes leave four events: Alt, Alt+x and F10 queue nothing, Alt+F4 queues 0xdead
    // once, and b gives its usual three. The plain b at the end shows that ordinary typing works
    // again after Alt is released.
    std::vector<Event> got = collect(4);
    release_input();
    ASSERT_EQ(got.size(), 4u) << describe(got);
    EXPECT_EQ(got[0].code, 0xdeadu);
    EXPECT_EQ(got[1].code, 0x1030u);
    EXPECT_EQ(got[2].code, (uint32_t)'b');
    EXPECT_EQ(got[3].code, 0x1030u);
    EXPECT_EQ(got[3].pressed, 0);
}

TEST_F(QuilWindowTest, StampsAreWhenTheKeysWentDownNotWhenPumped)
{
    take_input();
    key(XK_space, true);
    quil_wait(0, 50000);
    key(XK_space, false);
    quil_wait(0, 100000);
    // Taken before the first pump since the keys were sent. Stamps made while pumping would be
    // later than this and almost equal to each other.
    int64_t pumped = quil_time_now_us();
    std::vector<Event> got = collect(3);
    release_input();
    ASSERT_EQ(got.size(), 3u) << describe(got);
    ASSERT_EQ(got[0].code, 0x1039u);
    ASSERT_EQ(got[1].code, (uint32_t)' ');
    ASSERT_EQ(got[2].code, 0x1039u);
    ASSERT_EQ(got[2].pressed, 0);
    int64_t apart = got[2].us - got[0].us;
    // The keys were 50 ms apart; 5 ms of slack allows for rounding of the server's clock. The
    // upper bound is loose, for slow machines.
    EXPECT_GE(apart, 45000);
    EXPECT_LE(apart, 1000000);
    EXPECT_EQ(got[1].us, got[0].us);  // the character carries its key's stamp
    // Both were stamped by the X server long before this process pumped them.
    EXPECT_LE(got[2].us, pumped - 90000);
}

TEST_F(QuilWindowTest, TheCloseButtonQueuesDeadAndTheWindowStays)
{
    ASSERT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
    // Builds the message a window manager sends when its close button is clicked, so the test
    // needs no window manager.
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = xwindow;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window.
    XSendEvent(display, xwindow, False, NoEventMask, &e);
    XSync(display, False);
    int64_t before = quil_time_now_us();
    std::vector<Event> got = collect(1);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].code, 0xdeadu);
    EXPECT_EQ(got[0].pressed, 1);
    // `before` is read after the message was sent, so a stamp may be slightly earlier; 100 ms
    // covers that.
    EXPECT_GE(got[0].us, before - 100000);
    EXPECT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
}

TEST_F(QuilWindowTest, SwitchesToFullScreenAndBack)
{
    ASSERT_NE(wait_for_frame(), nullptr);
    quil_end_frame(window);
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    SDL_Window* sdl = quil_window_handle(window);
    EXPECT_EQ(quil_set_display(window, 0, 0, QUIL_FULL_SCREEN), 1);
    // The switch may complete only as messages are handled, so pump while waiting, for up to about
    // 1 s. The noughts passed for the size must come out as the desktop's size.
    for (int i = 0; i < 100 && !window->full_screen; i++) {
        quil_pump_messages(window);
        quil_wait(0, 10000);
    }
    EXPECT_EQ(window->full_screen.load(), 1);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(window->full_width, desktop.w);
    EXPECT_EQ(window->full_height, desktop.h);
    EXPECT_EQ(quil_set_display(window, 640, 480, 0), 1);
    // Waits on SDL's own flag rather than the window's field, so both are known to have changed
    // when they are compared below.
    for (int i = 0; i < 100 && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN); i++) {
        quil_pump_messages(window);
        quil_wait(0, 10000);
    }
    EXPECT_EQ(window->full_screen.load(), 0);
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN, 0u);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

// Only the width is nought, yet the height of 600 must be ignored too: the window takes both
// dimensions from the desktop without becoming full screen.
struct QuilDesktopSizedWindowTest : QuilWindowTest {
    int open_width() const override { return 0; }
    int open_height() const override { return 600; }
};

TEST_F(QuilDesktopSizedWindowTest, ANoughtWidthOpensAWindowOfTheDesktopSize)
{
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    QuilFrame* f = wait_for_frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, desktop.w);
    EXPECT_EQ(f->height, desktop.h);
    quil_end_frame(window);
    EXPECT_EQ(window->full_screen.load(), 0);
}

struct QuilFullScreenWindowTest : QuilWindowTest {
    int open_width() const override { return 800; }
    int open_height() const override { return 600; }
    int open_flags() const override { return QUIL_FULL_SCREEN; }
};

TEST_F(QuilFullScreenWindowTest, OpensOnTheSmallestModeAtLeastAsLarge)
{
    // Find what the server offers for 800 x 600 the same way the window must.
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    const QuilDisplayMode* modes = quil_display_modes();
    ASSERT_NE(modes, nullptr);
    // The modes differ from server to server, so the expected size is computed from the list
    // instead of written down.
    QuilDisplayMode want = quil_display_choose(
        modes, {desktop.w, desktop.h, (int)SDL_BITSPERPIXEL(desktop.format)}, 800, 600);
    // Checked before any pumping: the window must already be full screen when the open call
    // returns.
    EXPECT_EQ(window->full_screen.load(), 1);
    EXPECT_EQ(window->full_width, want.width);
    EXPECT_EQ(window->full_height, want.height);
    EXPECT_NE(SDL_GetWindowFlags(quil_window_handle(window)) & SDL_WINDOW_FULLSCREEN, 0u);
    QuilFrame* f = wait_for_frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, want.width);
    EXPECT_EQ(f->height, want.height);
    EXPECT_EQ(quil_end_frame(window), 1);
}

struct QuilThreadedWindowTest : QuilWindowTest {
    bool threaded() const override { return true; }
};

TEST_F(QuilThreadedWindowTest, TheMessageThreadFeedsTheQueueAndSwitchesModes)
{
    // Without the option the window runs unthreaded, and the waits below, which never pump, would
    // have nothing to drive them.
    if (!window->threaded)
        GTEST_SKIP() << "the \"threaded\" option is not read (platform options not built yet)";
    EXPECT_NE(window->thread, nullptr);
    take_input();
    key(XK_a, true);
    key(XK_a, false);
    std::vector<Event> got = collect(3);
    release_input();
    ASSERT_EQ(got.size(), 3u) << describe(got);
    EXPECT_EQ(got[0].code, 0x101eu);
    EXPECT_EQ(got[1].code, (uint32_t)'a');
    EXPECT_EQ(got[2].code, 0x101eu);
    EXPECT_EQ(got[2].pressed, 0);

    // The switch runs on the message thread; frames keep coming on this one.
    EXPECT_EQ(quil_set_display(window, 0, 0, QUIL_FULL_SCREEN), 1);
    // Unlike the unthreaded test, this loop must not pump: the change has to come from the message
    // thread alone.
    for (int i = 0; i < 200 && !window->full_screen; i++)
        quil_wait(0, 10000);
    EXPECT_EQ(window->full_screen.load(), 1);
    EXPECT_NE(wait_for_frame(), nullptr);
    EXPECT_EQ(quil_end_frame(window), 1);
    EXPECT_EQ(quil_set_display(window, 640, 480, 0), 1);
    for (int i = 0; i < 200 && window->full_screen; i++)
        quil_wait(0, 10000);
    EXPECT_EQ(window->full_screen.load(), 0);
    EXPECT_NE(wait_for_frame(), nullptr);
    EXPECT_EQ(quil_end_frame(window), 1);
}

// Uses no fixture, since the list must be available without a window having been opened.
TEST(QuilDisplayModes, TheListStartsWithTheDesktopModeAndEndsWithZero)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no DISPLAY";
    const QuilDisplayMode* modes = quil_display_modes();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(quil_display_modes(), modes);  // built once
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(modes[0].width, desktop.w);
    EXPECT_EQ(modes[0].height, desktop.h);
    int n = 0;
    // The list carries no count: it ends at the entry whose three fields are all zero, so a reader
    // must stop there.
    while (modes[n].width || modes[n].height || modes[n].bits)
        n++;
    EXPECT_GE(n, 1);
}

}  // namespace
