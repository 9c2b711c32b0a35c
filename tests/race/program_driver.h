// One run of the real program for end-to-end tests, driven through real X input (XTest),
// with its own outputs as the witness: the "--print-orientation" lines, the exit status, the
// log and what it writes to its home folder.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_io.h"
#include "support/temp_dir.h"

inline double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// A signal ends the run within a second; a sanitizer build (several times slower) gets more.
#if defined(__SANITIZE_ADDRESS__)
const double kShutdownBound = 4.0;
const int kFrameSettle = 1500;
#else
const double kShutdownBound = 1.0;
const int kFrameSettle = 450;
#endif

struct Orientation {
    double t = -1, p[3] = {0, 0, 0}, x[3] = {0, 0, 0}, z[3] = {0, 0, 0};
};

// One run of the program: its stdout through a pipe, stderr and the log in files of a
// fresh home folder, its window found on the X server by its process id.
class Program {
public:
    std::string home, log_path, err_path;
    pid_t pid = -1;
    int out = -1;
    int status = -1;
    Display* display = nullptr;
    Window window = 0;
    std::string buffer;
    bool owns_home = true;

    // keep_home: a home folder of the caller's, kept after the run (a second run sees
    // what the first one saved); otherwise a fresh one, removed with the run.
    bool start(const std::vector<std::string>& args, bool with_display = true, const std::string& keep_home = "")
    {
        if (keep_home.empty()) {
            home = support_temp_dir("kestrel_program_");
            if (home.empty())
                return false;
        } else {
            home = keep_home;
            owns_home = false;
        }
        log_path = home + "/log.txt";
        err_path = home + "/stderr.txt";
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("QUIL_LOGFILE", log_path.c_str(), 1);
            setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
            setenv("KESTREL_STRICT_SETTINGS", "1", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (!with_display) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
            }
            std::vector<char*> argv;
            std::string program = KESTREL_BUILD_DIR "/kestrel";
            argv.push_back((char*)program.c_str());
            for (const std::string& a : args)
                argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        return true;
    }

    ~Program()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
        if (display)
            XCloseDisplay(display);
        if (!home.empty() && owns_home)
            support_remove_tree(home);
    }

    // Waits for the window of the process to be viewable and gives it the keyboard.
    bool find_window(double timeout)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        // The window goes away with the program; a late focus request must not end the test.
        XSetErrorHandler(ignore_x_errors);
        Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
        double end = now_seconds() + timeout;
        while (now_seconds() < end && !window) {
            Window root_return, parent, *children = nullptr;
            unsigned n = 0;
            XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n);
            for (unsigned i = 0; i < n && !window; i++) {
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                       &items, &after, &data) == Success &&
                    data && items == 1 && (pid_t) * (unsigned long*)data == pid) {
                    XWindowAttributes a;
                    XGetWindowAttributes(display, children[i], &a);
                    if (a.map_state == IsViewable)
                        window = children[i];
                }
                if (data)
                    XFree(data);
            }
            if (children)
                XFree(children);
            if (!window)
                sleep_ms(100);
        }
        if (!window)
            return false;
        // The pointer rests in the bottom left corner, where no menu item lies.
        int x, y;
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 3, 470, &x, &y, &child);
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        return true;
    }

    // Each key takes the focus back first: a window another test opens meanwhile may have
    // taken it, and the key would land there.
    void key_down(KeySym sym, bool down)
    {
        if (window)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, 0);
        XSync(display, False);
    }

    // A press and release, then time for the program's next frames (one menu key a frame).
    void tap(KeySym sym, int settle_ms = kFrameSettle)
    {
        key_down(sym, true);
        sleep_ms(40);
        key_down(sym, false);
        sleep_ms(settle_ms);
    }

    // The next whole stdout line within the timeout; false at the end or on timeout.
    bool line(std::string* text, double timeout)
    {
        double end = now_seconds() + timeout;
        for (;;) {
            size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                *text = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return true;
            }
            double left = end - now_seconds();
            if (left <= 0)
                return false;
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, (int)(left * 1000) + 1) <= 0)
                return false;
            char chunk[4096];
            ssize_t got = read(out, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            buffer.append(chunk, (size_t)got);
        }
    }

    // The next orientation line within the timeout.
    bool orientation(Orientation* o, double timeout)
    {
        double end = now_seconds() + timeout;
        std::string text;
        while (line(&text, end - now_seconds()))
            if (sscanf(text.c_str(), "t=%lf p0=%lf p1=%lf p2=%lf x0=%lf x1=%lf x2=%lf z0=%lf z1=%lf z2=%lf", &o->t,
                       &o->p[0], &o->p[1], &o->p[2], &o->x[0], &o->x[1], &o->x[2], &o->z[0], &o->z[1],
                       &o->z[2]) == 10)
                return true;
        return false;
    }

    // The latest orientation line that has arrived (waiting up to the timeout for one).
    bool latest(Orientation* o, double timeout)
    {
        if (!orientation(o, timeout))
            return false;
        while (orientation(o, 0.05)) {
        }
        return true;
    }

    // Waits for the exit: 1 and the status when it ended within the timeout.
    bool wait_exit(double timeout)
    {
        double end = now_seconds() + timeout;
        while (now_seconds() < end) {
            int s;
            pid_t r = waitpid(pid, &s, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            }
            // Keep the pipe flowing so the program never blocks on a full stdout.
            std::string ignored;
            line(&ignored, 0.02);
        }
        return false;
    }

    // Waits until the log holds the text (start-up has reached that point).
    bool wait_log(const char* text, double timeout)
    {
        double end = now_seconds() + timeout;
        while (now_seconds() < end) {
            if (file(log_path).find(text) != std::string::npos)
                return true;
            // The program writes nothing to stdout before its main loop: no need to read it.
            sleep_ms(100);
        }
        return false;
    }

    std::string file(const std::string& path) const { return support_read_file(path); }
};
