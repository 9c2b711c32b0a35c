// The program's one top-level window with its OpenGL context, the display modes,
// the message pump and the readers of the input event queue, on SDL2.
//
// Rules a caller relies on:
// - One window, opened and closed on the main thread; the display-mode list may be
//   asked for before (it starts SDL video).
// - Drawing happens only between a granted quil_begin_frame and its quil_end_frame
//   (the frame lock, a recursive mutex, is held in between).
// - Input arrives as QuilEvents in one ring of 256 (quil_event.h), stamped with the
//   time the key really went down, never later than the moment it was pumped.
// - The close button queues 0xdead and leaves the window open; the caller decides.
// - With the option "threaded" the window lives on a message thread of its own; the
//   GL context is still current on the opening thread, which draws and reads events.
#pragma once
#include "platform/quil_display.h"
#include "platform/quil_event.h"

#include <SDL_events.h>
#include <SDL_thread.h>
#include <SDL_video.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum {
    QUIL_FULL_SCREEN = 0x200,  // flag of quil_open_gl_window and quil_set_display
    QUIL_COLOUR_BITS = 0xff,
};

// Private window messages, carried as SDL user events.
enum {
    QUIL_MSG_RUNNING = 0x8000,
    QUIL_MSG_CLOSE = 0x8001,
    QUIL_MSG_DESTROYED = 0x8002,
    QUIL_MSG_FULL_SCREEN = 0x8006,
    QUIL_MSG_WINDOWED = 0x8007,
};

// The drawable granted by quil_begin_frame. pixels is always null (drawing is OpenGL).
struct QuilFrame {
    void* pixels;
    int width;
    int height;
    int spare[2];
};

struct QuilDevice;  // an input device (key and axis names component)

struct QuilGlRecord {
    SDL_GLContext context;
    int visual;  // the X visual the window was given, or 0
};

struct QuilWindow {
    SDL_Window* native;
    QuilFrame frame;
    int requested_width, requested_height;  // overwritten by each size change while GL exists
    int colour_bits;
    int full_width, full_height;  // the mode chosen for full screen; 0 until chosen
    std::string title;
    std::thread::id opening_thread;
    std::recursive_mutex frame_mutex;
    QuilDevice* devices;
    std::vector<const char*> axis_names;  // ends with a null entry
    std::mutex event_mutex;
    QuilEventRing events;
    std::atomic<int> close_flag;
    std::atomic<int> busy;  // no frame is granted while set; written under the frame lock
    int threaded;
    int full_screen_requested;
    std::atomic<int> full_screen;  // full screen active
    QuilGlRecord* gl;  // set and cleared under the frame lock

    // Message thread and its reports (QUIL_MSG_RUNNING / QUIL_MSG_DESTROYED) to the opener.
    SDL_Thread* thread;
    std::mutex report_mutex;
    std::condition_variable report_cv;
    int report;

    // The X event time of the key or button event SDL is about to deliver.
    int have_x_time;
    uint32_t x_time;
    int64_t last_key_us;  // stamp of the last key press, for the characters it types
    int drop_text;        // the last key press was a system key: its text is dropped too
};

// Opens the window and its OpenGL context (flags: colour bits in bits 0-7, 0x200 full
// screen) and makes the context current on the calling thread. None on failure, with
// everything undone and the reason logged. The caller owns the result.
QuilWindow* quil_open_gl_window(const char* title, int width, int height, int flags,
                                int alpha_bits, int depth_bits, int stencil_bits, int accum_bits);
// Deletes the context and closes the window; frees the record. Accepts none.
void quil_close_gl_window(QuilWindow* window);

// The drawable with the frame lock held, or none (no lock taken) while the window is
// hidden, minimised or busy switching. Opening thread only.
QuilFrame* quil_begin_frame(QuilWindow* window);
// Swaps buffers and releases the frame lock of a granted frame; 1 while the window
// has a context, 0 (lock untouched) without one.
int quil_end_frame(QuilWindow* window);

// Asks the window thread to switch to full screen (flags hold 0x200) or to a window
// of width x height (0 x 0: the desktop size); returns 1 at once.
int quil_set_display(QuilWindow* window, int width, int height, int flags);
// The display modes, the desktop mode first, ended by an all-zero entry; built on the
// first call (which starts SDL video). None when SDL video cannot start. Main thread.
const QuilDisplayMode* quil_display_modes();
// The SDL window.
SDL_Window* quil_window_handle(QuilWindow* window);
// The axis names of the input devices, ended by a null entry; owned by the window.
const char* const* quil_axis_names(QuilWindow* window);

// Takes every pending SDL event into the window procedure (unthreaded), or yields the
// processor once (threaded: the message thread pumps). Opening thread only.
void quil_pump_messages(QuilWindow* window);
// Pumps, then hands out the oldest event if it is stamped no later than
// (seconds, microseconds); polls the input devices and tries once more before giving 0.
int quil_next_event_until(QuilWindow* window, uint32_t* code, int* pressed, long seconds,
                          long microseconds);
// As quil_next_event_until without the time limit, also handing out the stamp.
int quil_next_event_raw(QuilWindow* window, uint32_t* code, int* pressed, long* seconds,
                        long* microseconds);
// As quil_next_event_raw without the stamp.
int quil_next_event(QuilWindow* window, uint32_t* code, int* pressed);

// The window procedure: turns one SDL event into queued input or a window change.
// Runs on the window's thread (the message thread when threaded).
void quil_window_proc(QuilWindow* window, const SDL_Event* event);
