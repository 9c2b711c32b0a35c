/*
 * Opens an SDL window with an optional GL context, turns its events into a queue of stamped input
 * codes and brackets the drawing of frames. Events reach quil_window_proc either from a message
 * thread that owns the window or, without one, from quil_pump_messages on the caller's thread. The
 * handlers push codes under event_mutex and the quil_next_event functions pop them. frame_mutex is
 * held from quil_begin_frame to quil_end_frame, so mode switches and changes of the GL record wait
 * for the frame in progress. Opening and closing a threaded window wait on a one-slot report from
 * its thread.
 */
#include "platform/quil_window.h"

#include "platform/quil_input.h"
#include "platform/quil_keymap.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <sched.h>
#include <cstdlib>
#include <cstring>

// SDL_syswm.h brings in Xlib, whose macros must not leak into the code below.
#if defined(SDL_VIDEO_DRIVER_X11)
static const int quil_x_key_press = KeyPress;
static const int quil_x_key_release = KeyRelease;
static const int quil_x_button_press = ButtonPress;
static const int quil_x_button_release = ButtonRelease;
#endif

namespace {

// X11 and GL calls on this thread need far more than a 16 KB stack (it crashes).
const int quil_message_stack = 512 * 1024;

// Filled once by quil_display_modes and not changed afterwards, so the pointers handed out stay
// valid.
std::vector<QuilDisplayMode> quil_mode_list;
int quil_modes_built;
int quil_first_open = 1;
int quil_threaded_option;
// The value SDL_RegisterEvents returns on failure, used here also for "not registered yet";
// quil_post drops its message while it stands.
Uint32 quil_user_event = (Uint32)-1;

int quil_video_start()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return 1;
    // The close button must not end the program, and focus loss is handled here.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 0;
    // A display that refused us leaves SDL on a driver nobody sees; only take one when asked.
    const char* driver = SDL_GetCurrentVideoDriver();
    // A variable that is set but empty counts as not asked.
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) && !(asked && *asked)) {
        quil_log("No display: SDL chose its '%s' video driver\n", driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 0;
    }
    // The X events carry the real key times that SDL's own stamps lack.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    quil_user_event = SDL_RegisterEvents(1);
    return 1;
}

// The desktop ("registry") mode; 640 x 480 and 0 when it cannot be read.
int quil_desktop_mode(QuilDisplayMode* mode)
{
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) {
        *mode = {640, 480, 0};
        return 0;
    }
    *mode = {m.w, m.h, (int)SDL_BITSPERPIXEL(m.format)};
    return 1;
}

// Hands a request to the thread that handles the window's events. SDL_PushEvent may be called from
// any thread and copies the event, and param travels as a plain number in the pointer field, so
// there is nothing to free.
void quil_post(QuilWindow* w, int message, intptr_t param)
{
    if (quil_user_event == (Uint32)-1)
        return;
    SDL_Event e;
    SDL_zero(e);
    e.type = quil_user_event;
    e.user.windowID = SDL_GetWindowID(w->native);
    e.user.code = message;
    e.user.data1 = (void*)param;
    SDL_PushEvent(&e);
}

// There is one slot and 0 means empty, so message must not be 0, and a second report replaces one
// that has not been read.
void quil_report(QuilWindow* w, int message)
{
    std::lock_guard<std::mutex> lock(w->report_mutex);
    w->report = message;
    w->report_cv.notify_all();
}

int quil_wait_report(QuilWindow* w)
{
    std::unique_lock<std::mutex> lock(w->report_mutex);
    // The predicate covers a report that came before the wait began as well as a spurious wakeup.
    w->report_cv.wait(lock, [w] { return w->report != 0; });
    int r = w->report;
    // Emptied on reading, so that quil_close_window does not see the old QUIL_MSG_RUNNING again.
    w->report = 0;
    return r;
}

// The lock is needed because a message thread may push while the game's thread pops. A stamp of
// 5250000 us is stored as 5 s and 250000 us.
void quil_push(QuilWindow* w, uint32_t code, int pressed, int64_t us)
{
    std::lock_guard<std::mutex> lock(w->event_mutex);
    quil_push_event(&w->events, code, pressed, (long)(us / 1000000), (long)(us % 1000000));
}

// The stamp of the key or button event being handled: its X time when the X event
// came just before it, else now.
int64_t quil_event_stamp(QuilWindow* w)
{
    int64_t now = quil_time_now_us();
    if (!w->have_x_time)
        return now;
    // Used up by one event, so a later one without an X event of its own gets the current time.
    w->have_x_time = 0;
    return quil_x_time_to_us(w->x_time, now);
}

// Taking the frame mutex waits for an open frame to end; once busy is set, quil_begin_frame
// refuses new ones. The mutex is recursive, so a thread that pumps messages inside its own frame
// does not block itself.
void quil_set_busy(QuilWindow* w, int busy)
{
    std::lock_guard<std::recursive_mutex> lock(w->frame_mutex);
    w->busy = busy;
}

// Chooses the mode for a full-screen w x h, stores it and puts the window on it.
int quil_set_mode(QuilWindow* w, int width, int height)
{
    QuilDisplayMode desktop;
    int desktop_ok = quil_desktop_mode(&desktop);
    const QuilDisplayMode* list = quil_modes_built ? quil_mode_list.data() : nullptr;
    QuilDisplayMode choice = quil_display_choose(list, desktop, width, height);
    // The chosen size, which may differ from the requested one, is kept so that regaining the
    // focus can ask for it again.
    w->full_width = choice.width;
    w->full_height = choice.height;
    // When the desktop already fits, the window just covers it, with no change of video mode.
    if (!quil_display_needs_change(choice, desktop, desktop_ok))
        return SDL_SetWindowFullscreen(w->native, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    // Format and refresh rate stay zero, which leaves their choice to SDL.
    SDL_DisplayMode mode;
    SDL_zero(mode);
    mode.w = choice.width;
    mode.h = choice.height;
    // Must come before the switch, since SDL_WINDOW_FULLSCREEN takes the mode stored for the
    // window.
    if (SDL_SetWindowDisplayMode(w->native, &mode) != 0)
        return 0;
    return SDL_SetWindowFullscreen(w->native, SDL_WINDOW_FULLSCREEN) == 0;
}

// A failed mode change is not reported: the window keeps the size it has.
void quil_switch_full_screen(QuilWindow* w, int width, int height)
{
    w->full_screen = 0;
    quil_set_mode(w, width, height);
    SDL_SetWindowPosition(w->native, 0, 0);
    SDL_ShowWindow(w->native);
    // Undoes the minimising done when the focus was lost.
    SDL_RestoreWindow(w->native);
    w->full_screen = 1;
}

// The window is hidden while it changes, and it leaves full screen before it is resized so that
// the size applies to the windowed state. A width or height of 0 means the desktop size; if that
// cannot be read, the size is left alone.
void quil_switch_windowed(QuilWindow* w, int width, int height)
{
    w->full_screen = 0;
    SDL_HideWindow(w->native);
    SDL_SetWindowFullscreen(w->native, 0);
    if (width == 0 || height == 0) {
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
            width = m.w;
            height = m.h;
        }
    }
    if (width > 0 && height > 0)
        SDL_SetWindowSize(w->native, width, height);
    SDL_SetWindowPosition(w->native, 0, 0);
    SDL_ShowWindow(w->native);
}

void quil_key_event(QuilWindow* w, const SDL_KeyboardEvent& key)
{
    // Taken before any early return, so that a key that is dropped still uses up its X time.
    int64_t stamp = quil_event_stamp(w);
    int pressed = key.type == SDL_KEYDOWN;
    int pc = quil_pc_scan_code(key.keysym.scancode);
    // Only the left Alt makes system keys: the right one is AltGr on many layouts,
    // and its characters must still be typed.
    int alt = (key.keysym.mod & KMOD_LALT) && !(key.keysym.mod & KMOD_CTRL);
    QuilKeyAction action = quil_key_action(pc, pressed, alt);
    // Only a press decides, because text follows presses; a release must not change what happens
    // to text still to come.
    if (pressed)
        w->drop_text = action != QUIL_KEY_EVENT;
    if (action == QUIL_KEY_CLOSE) {
        quil_push(w, QUIL_CLOSE_EVENT, 1, quil_time_now_us());
        return;
    }
    // Neither an event nor a close: the key is swallowed without a trace in the queue.
    if (action != QUIL_KEY_EVENT)
        return;
    quil_push(w, QUIL_KEY_BASE + pc, pressed, stamp);
    if (!pressed)
        return;
    // Kept for the text that follows, so a key and its characters carry the same stamp.
    w->last_key_us = stamp;
    int c = quil_control_char(pc, key.keysym.sym, (key.keysym.mod & KMOD_CTRL) != 0);
    // A negative value means no control character. Otherwise it follows the key's own code in the
    // queue, with the same stamp.
    if (c >= 0)
        quil_push(w, (uint32_t)c, 1, stamp);
}

// SDL sends a key's text right after the key itself, so the key decides: the text
// of a system key is dropped (the modifier state of SDL is already that of the
// whole batch pumped, not of this key).
void quil_text_event(QuilWindow* w, const SDL_TextInputEvent& text)
{
    if (w->drop_text)
        return;
    uint8_t bytes[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    // SDL delivers UTF-8, and one event may hold several characters; they are pushed in order with
    // one shared stamp. Before the first key press there is no key time, so the current time
    // serves.
    int n = quil_text_to_cp1252(text.text, bytes, (int)sizeof bytes);
    int64_t stamp = w->last_key_us ? w->last_key_us : quil_time_now_us();
    for (int i = 0; i < n; i++)
        quil_push(w, bytes[i], 1, stamp);
}

void quil_window_event(QuilWindow* w, const SDL_WindowEvent& we)
{
    switch (we.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        {
            // quil_begin_frame reads this size on the drawing thread when SDL reports no drawable
            // size. Without a GL record the requested size is left as it was.
            std::lock_guard<std::recursive_mutex> lock(w->frame_mutex);
            if (w->gl) {
                w->requested_width = we.data1;
                w->requested_height = we.data2;
            }
        }
        quil_log("WM_SIZE message %dx%d\n", (int)we.data1, (int)we.data2);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        quil_push(w, QUIL_CLOSE_EVENT, 1, quil_time_now_us());
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // A windowed program keeps running as it is when the focus changes.
        if (!w->full_screen)
            break;
        quil_set_busy(w, 1);
        if (we.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            quil_switch_full_screen(w, w->full_width, w->full_height);
        } else {
            // Minimising a full-screen SDL window gives the desktop its own mode back.
            SDL_MinimizeWindow(w->native);
        }
        quil_set_busy(w, 0);
        break;
    default:
        break;
    }
}

void quil_private_message(QuilWindow* w, const SDL_UserEvent& user)
{
    intptr_t param = (intptr_t)user.data1;
    // The reverse of the packing in quil_set_display: the width in the upper 16 bits, the height
    // in the lower.
    int width = (int)((param >> 16) & 0xffff);
    int height = (int)(param & 0xffff);
    switch (user.code) {
    case QUIL_MSG_CLOSE:
        w->close_flag = 1;
        break;
    case QUIL_MSG_FULL_SCREEN:
        quil_set_busy(w, 1);
        quil_switch_full_screen(w, width, height);
        w->full_screen = 1;
        quil_set_busy(w, 0);
        break;
    case QUIL_MSG_WINDOWED:
        quil_set_busy(w, 1);
        quil_switch_windowed(w, width, height);
        quil_set_busy(w, 0);
        break;
    default:
        break;
    }
}

// Runs on the thread that will handle the events. On failure native stays null and the caller
// still runs quil_destroy_window, which accepts that.
int quil_create_window(QuilWindow* w)
{
    int width = w->requested_width;
    int height = w->requested_height;
    if (width == 0 || height == 0) {
        QuilDisplayMode desktop;
        quil_desktop_mode(&desktop);
        width = desktop.width;
        height = desktop.height;
    }
    // Created hidden, so nothing shows before the full-screen switch or the final SDL_ShowWindow.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (!w->full_screen_requested)
        flags |= SDL_WINDOW_RESIZABLE;
    quil_log("Creating window\n");
    w->native = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 width, height, flags);
    if (!w->native) {
        quil_error("Can't create window!\n");
        return 0;
    }
    if (w->full_screen_requested) {
        // Passes the requested size rather than the one computed above, so a 0 reaches the mode
        // chooser unchanged.
        quil_switch_full_screen(w, w->requested_width, w->requested_height);
    } else {
        SDL_ShowWindow(w->native);
    }
    // The screen saver must not blank a race.
    SDL_DisableScreenSaver();
    SDL_RaiseWindow(w->native);
    return 1;
}

void quil_destroy_window(QuilWindow* w)
{
    w->axis_names.clear();
    if (w->native) {
        quil_log("Destroying window\n");
        SDL_DestroyWindow(w->native);  // also gives a full-screen desktop its mode back
        w->native = nullptr;
        // Events of the gone window must not reach the next one.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    SDL_EnableScreenSaver();
    quil_log("Window shutdown complete\n");
}

// Creates, serves and destroys the window on one thread. If creation fails, QUIL_MSG_DESTROYED is
// the only report, which is how quil_open_window tells failure from success.
int SDLCALL quil_message_thread(void* data)
{
    QuilWindow* w = (QuilWindow*)data;
    if (quil_create_window(w)) {
        quil_report(w, QUIL_MSG_RUNNING);
        SDL_Event e;
        while (!w->close_flag) {
            // The timeout makes the loop look at close_flag at least every 50 ms while no events
            // come.
            if (SDL_WaitEventTimeout(&e, 50))
                quil_window_proc(w, &e);
        }
    }
    quil_destroy_window(w);
    // The last use of w here; the other side joins the thread and then deletes w.
    quil_report(w, QUIL_MSG_DESTROYED);
    return 0;
}

QuilWindow* quil_open_window(const char* title, int width, int height, int flags)
{
    QuilWindow* w = new QuilWindow();
    // Starts SDL video and builds the mode list, which quil_set_mode needs when the window opens
    // in full screen.
    if (!quil_display_modes()) {
        quil_error("Can't create window!\n");
        delete w;
        return nullptr;
    }
    if (quil_first_open) {
        quil_first_open = 0;
        quil_threaded_option = quil_option_flag("threaded", 0);
        quil_log("Options:\n");
        quil_log("%10s [%s]\n", "threaded:", quil_threaded_option ? "on" : "off");
    }
    w->requested_width = width;
    w->requested_height = height;
    w->colour_bits = flags & QUIL_COLOUR_BITS;
    w->title = title ? title : "";
    w->threaded = quil_threaded_option;
    w->full_screen_requested = (flags & QUIL_FULL_SCREEN) != 0;
    w->close_flag = 0;
    w->opening_thread = std::this_thread::get_id();

    if (w->threaded) {
        quil_log("Starting message processing thread\n");
        w->thread = SDL_CreateThreadWithStackSize(quil_message_thread, "quil messages",
                                                  quil_message_stack, w);
        if (!w->thread) {
            quil_error("Can't create thread!\n");
            delete w;
            return nullptr;
        }
        // The code below and the callers use w->native, so the window must exist before this
        // returns. On any other report the thread has already cleaned up, and only the join and
        // the delete remain.
        if (quil_wait_report(w) != QUIL_MSG_RUNNING) {
            SDL_WaitThread(w->thread, nullptr);
            delete w;
            return nullptr;
        }
    } else if (!quil_create_window(w)) {
        quil_destroy_window(w);
        delete w;
        return nullptr;
    }

    quil_alias("cursor-left", "Mouse Left");
    quil_alias("cursor-middle", "Mouse Middle");
    quil_alias("cursor-right", "Mouse Right");
    quil_open_dinput(w);
    quil_open_cursor_device(w);
    // The null ends the list that quil_axis_names hands out. Appending later would put names
    // behind the end and could move the array.
    w->axis_names.push_back(nullptr);
    return w;
}

void quil_close_window(QuilWindow* w)
{
    if (!w)
        return;
    // On the thread that opened them, before the window goes.
    quil_close_devices(w);
    if (w->threaded) {
        quil_log("Setting close flag\n");
        // The flag ends the thread's loop; the message only wakes it from its wait sooner.
        w->close_flag = 1;
        quil_post(w, QUIL_MSG_CLOSE, 0);
        while (quil_wait_report(w) != QUIL_MSG_DESTROYED) {
        }
        quil_log("Message processing thread done\n");
        // Joined before the delete below, because the thread was given w itself.
        SDL_WaitThread(w->thread, nullptr);
    } else {
        w->close_flag = 1;
        quil_destroy_window(w);
    }
    delete w;
}

// Must run before the window is created. The reset drops what an earlier window asked for. 16 bits
// become 5, 6, 5 and 15 bits 5 each; 24 or more become 8 each, and other depths leave 0, which
// sets no minimum.
void quil_gl_attributes(int colour_bits, int alpha, int depth, int stencil, int accum)
{
    // No profile or version: a compatibility context with the fixed-function pipeline.
    SDL_GL_ResetAttributes();
    int r = 0, g = 0, b = 0;
    if (colour_bits == 16) {
        r = 5, g = 6, b = 5;
    } else if (colour_bits == 15) {
        r = g = b = 5;
    } else if (colour_bits >= 24) {
        r = g = b = 8;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
    // A total of 64 asks for 16 bits in each channel; 0 or less asks for no accumulation buffer.
    int a = accum > 0 ? accum / 4 : 0;  // the total spread over the four channels
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, a);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, a);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, a);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, a);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Returns the X visual's ID, or 0 when the window is not on X11 or cannot be queried.
int quil_window_visual(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL compares this version with its own and fails the query if it is not filled in.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
            attributes.visual)
            return (int)XVisualIDFromVisual(attributes.visual);
    }
#else
    (void)window;
#endif
    return 0;
}

}  // namespace

const QuilDisplayMode* quil_display_modes()
{
    if (quil_modes_built)
        return quil_mode_list.data();
    if (!quil_video_start())
        return nullptr;
    QuilSystemMode desktop_mode;
    SDL_DisplayMode m;
    // Stays null when the desktop mode cannot be read, so the list builder can tell that case
    // apart.
    const QuilSystemMode* desktop = nullptr;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
        desktop_mode = {m.w, m.h, (int)SDL_BITSPERPIXEL(m.format), m.refresh_rate};
        desktop = &desktop_mode;
    }
    std::vector<QuilSystemMode> modes;
    // An error gives a negative count; the loop then does not run and the list is built from the
    // desktop mode alone.
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; i++) {
        if (SDL_GetDisplayMode(0, i, &m) == 0)
            modes.push_back({m.w, m.h, (int)SDL_BITSPERPIXEL(m.format), m.refresh_rate});
    }
    quil_mode_list = quil_display_build_list(desktop, modes.data(), (int)modes.size());
    quil_modes_built = 1;
    return quil_mode_list.data();
}

QuilWindow* quil_open_gl_window(const char* title, int width, int height, int flags,
                                int alpha_bits, int depth_bits, int stencil_bits, int accum_bits)
{
    // SDL takes GL attributes only once video has started, so this comes before quil_open_window
    // would do it.
    if (!quil_video_start()) {
        quil_error("Can't create window!\n");
        return nullptr;
    }
    // SDL picks the pixel format (the X visual) when it creates the window.
    quil_gl_attributes(flags & QUIL_COLOUR_BITS, alpha_bits, depth_bits, stencil_bits, accum_bits);
    QuilWindow* w = quil_open_window(title, width, height, flags);
    if (!w)
        return nullptr;
    QuilGlRecord* gl = new QuilGlRecord();
    quil_log("Choosing pixel format\n");
    gl->visual = quil_window_visual(w->native);
    quil_log("Setting pixel format %d\n", gl->visual);
    quil_log("Creating OpenGL context\n");
    // Made current on the calling thread even when a message thread owns the window, so the caller
    // is the one to draw and swap.
    gl->context = SDL_GL_CreateContext(w->native);
    if (!gl->context) {
        quil_log("Couldn't create OpenGL context\n");
        delete gl;
        // w->gl is not set yet, so the plain close is enough here.
        quil_close_window(w);
        return nullptr;
    }
    {
        // The message thread tests gl in its size handler. From here on size events update the
        // requested size.
        std::lock_guard<std::recursive_mutex> lock(w->frame_mutex);
        w->gl = gl;
    }
    return w;
}

// The record is detached under the lock first, so no size event or new frame finds it. The context
// is then released and deleted while its window still exists, and the window goes last.
void quil_close_gl_window(QuilWindow* w)
{
    if (!w)
        return;
    QuilGlRecord* gl;
    {
        std::lock_guard<std::recursive_mutex> lock(w->frame_mutex);
        gl = w->gl;
        w->gl = nullptr;
    }
    if (gl && gl->context) {
        quil_log("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(w->native, nullptr);
        SDL_GL_DeleteContext(gl->context);
    }
    delete gl;
    quil_close_window(w);
}

// A non-null result leaves frame_mutex locked, so it must be followed by quil_end_frame on the
// same thread. Null means there is nothing to draw on now, and quil_end_frame must then not be
// called.
QuilFrame* quil_begin_frame(QuilWindow* w)
{
    if (!w || !w->gl || !w->native)
        return nullptr;
    if (SDL_GetWindowFlags(w->native) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))
        return nullptr;
    w->frame_mutex.lock();
    if (w->busy) {
        w->frame_mutex.unlock();
        return nullptr;
    }
    w->frame.pixels = nullptr;
    w->frame.spare[0] = w->frame.spare[1] = 0;
    w->frame.width = w->requested_width;
    w->frame.height = w->requested_height;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(w->native, &dw, &dh);
    // The size in real pixels is preferred; the requested size serves only when SDL reports none.
    if (dw > 0 && dh > 0) {
        w->frame.width = dw;
        w->frame.height = dh;
    }
    return &w->frame;
}

int quil_end_frame(QuilWindow* w)
{
    if (!w || !w->gl)
        return 0;
    // Swapped before the unlock, so a mode switch cannot come between the drawing and its display.
    SDL_GL_SwapWindow(w->native);
    w->frame_mutex.unlock();
    return 1;
}

// Only posts the request and returns 1; the change happens when the message is handled, in an
// unthreaded window at a later pump. 640 x 480 is packed as 0x028001E0, so each side must fit in
// 16 bits.
int quil_set_display(QuilWindow* w, int width, int height, int flags)
{
    intptr_t param = ((intptr_t)(width & 0xffff) << 16) | (height & 0xffff);
    quil_post(w, (flags & QUIL_FULL_SCREEN) ? QUIL_MSG_FULL_SCREEN : QUIL_MSG_WINDOWED, param);
    return 1;
}

SDL_Window* quil_window_handle(QuilWindow* w)
{
    return w ? w->native : nullptr;
}

const char* const* quil_axis_names(QuilWindow* w)
{
    return w && !w->axis_names.empty() ? w->axis_names.data() : nullptr;
}

void quil_window_proc(QuilWindow* w, const SDL_Event* e)
{
    if (!w || w->close_flag)
        return;
    switch (e->type) {
    case SDL_SYSWMEVENT:
        // Cleared first, so an X event of another kind does not leave an old time for the next key
        // or button.
        w->have_x_time = 0;
#if defined(SDL_VIDEO_DRIVER_X11)
        if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = e->syswm.msg->msg.x11.event;
            if (x.type == quil_x_key_press || x.type == quil_x_key_release) {
                w->x_time = (uint32_t)x.xkey.time;
                w->have_x_time = 1;
            } else if (x.type == quil_x_button_press || x.type == quil_x_button_release) {
                w->x_time = (uint32_t)x.xbutton.time;
                w->have_x_time = 1;
            }
        }
#endif
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        quil_key_event(w, e->key);
        break;
    case SDL_TEXTINPUT:
        quil_text_event(w, e->text);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Read before the button is checked, so that an ignored button also uses up its X time.
        int64_t stamp = quil_event_stamp(w);
        int b = e->button.button;
        // SDL numbers left, middle and right 1 to 3, so the right button gives QUIL_MOUSE_LEFT +
        // 2; higher buttons are dropped.
        if (b >= SDL_BUTTON_LEFT && b <= SDL_BUTTON_RIGHT)
            quil_push(w, QUIL_MOUSE_LEFT + (b - SDL_BUTTON_LEFT), e->type == SDL_MOUSEBUTTONDOWN,
                      stamp);
        break;
    }
    case SDL_QUIT:
        quil_push(w, QUIL_CLOSE_EVENT, 1, quil_time_now_us());
        break;
    case SDL_WINDOWEVENT:
        quil_window_event(w, e->window);
        break;
    default:
        // The number is assigned at run time, so it cannot be a case label.
        if (e->type == quil_user_event)
            quil_private_message(w, e->user);
        break;
    }
}

// With a message thread the events are handled there, and the caller just gives up its time slice.
// Otherwise everything pending is handled before this returns.
void quil_pump_messages(QuilWindow* w)
{
    if (!w)
        return;
    if (w->threaded) {
        sched_yield();
        return;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e))
        quil_window_proc(w, &e);
}

namespace {

void quil_poll_window_devices(QuilWindow* w)
{
    quil_poll_devices(w->devices);
}

}  // namespace

// Queued events come first, and the devices are polled only when the queue yields none. The lock
// is let go around the poll because event_mutex is not recursive: a push from the same thread
// would otherwise deadlock.
int quil_next_event_until(QuilWindow* w, uint32_t* code, int* pressed, long seconds,
                          long microseconds)
{
    quil_pump_messages(w);
    {
        std::lock_guard<std::mutex> lock(w->event_mutex);
        if (quil_pop_event_until(&w->events, code, pressed, seconds, microseconds))
            return 1;
    }
    quil_poll_window_devices(w);
    std::lock_guard<std::mutex> lock(w->event_mutex);
    return quil_pop_event_until(&w->events, code, pressed, seconds, microseconds);
}

// Takes the same two steps as quil_next_event_until, but without a time limit and with the event's
// stamp handed back.
int quil_next_event_raw(QuilWindow* w, uint32_t* code, int* pressed, long* seconds,
                        long* microseconds)
{
    quil_pump_messages(w);
    {
        std::lock_guard<std::mutex> lock(w->event_mutex);
        if (quil_pop_event(&w->events, code, pressed, seconds, microseconds))
            return 1;
    }
    quil_poll_window_devices(w);
    std::lock_guard<std::mutex> lock(w->event_mutex);
    return quil_pop_event(&w->events, code, pressed, seconds, microseconds);
}

int quil_next_event(QuilWindow* w, uint32_t* code, int* pressed)
{
    long s, us;
    return quil_next_event_raw(w, code, pressed, &s, &us);
}
