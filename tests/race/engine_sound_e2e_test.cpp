// The program records its engine sound: the start-up race on testflat with
// "--record-audio", ended by Alt+F4 through real X input. The file is sound, and its
// firing frequency follows the robot's engine as it spins up from rest to its idle of
// 1500 rpm (12.5 firings a second for a four-stroke). With "--lock-fps" the game's clock
// advances by whole frames, so the recording does not depend on the machine's speed.
#include <gtest/gtest.h>

// After gtest: X11's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/x_input_turn.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

Window window_of_pid(Display* d, Window w, pid_t pid)
{
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            bool match = count == 1 && format == 32 && (pid_t)*(unsigned long*)data == pid;
            XFree(data);
            if (match)
                return w;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; i++)
            found = window_of_pid(d, children[i], pid);
        if (children)
            XFree(children);
    }
    return found;
}

// Bytes of sound recorded so far: the program writes to a temporary beside the file and
// renames it at its end.
long recorded_bytes(const std::string& dir, const std::string& name)
{
    long size = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            struct stat st;
            if (n.compare(0, name.size(), name) == 0 && stat((dir + "/" + n).c_str(), &st) == 0)
                size = std::max(size, (long)st.st_size);
        }
        closedir(d);
    }
    return size;
}

// Waits until the program has recorded `seconds` more of sound (at most a minute).
void wait_for_sound(const std::string& dir, const std::string& name, double seconds)
{
    long target = recorded_bytes(dir, name) + (long)(seconds * 88320 * 2);
    for (int i = 0; i < 600 && recorded_bytes(dir, name) < target; i++)
        usleep(100000);
}

void key(Display* d, KeySym sym, bool down)
{
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, 0);
    XSync(d, False);
}

// The envelope's strongest repeat between 6 and 200 Hz, in Hz: mean magnitude over blocks
// of 22 samples of the 88320 Hz left channel, correlated with itself.
double envelope_frequency(const std::vector<unsigned char>& stereo, size_t from, size_t frames)
{
    const int block = 22;
    std::vector<double> e(frames / block);
    double mean = 0;
    for (size_t i = 0; i < e.size(); i++) {
        for (int j = 0; j < block; j++)
            e[i] += std::fabs((double)stereo[2 * (from + i * block + j)] - 128);
        mean += e[i];
    }
    mean /= e.size();
    for (double& v : e)
        v -= mean;
    double rate = 88320.0 / block;
    // Up to 110 Hz: the sound is refilled each 1/128 s step, and that ripple is no engine.
    int lo = (int)(rate / 110), hi = (int)(rate / 6);
    int n = (int)e.size() - hi;
    std::vector<double> r(hi + 1, 0);
    for (int lag = lo; lag <= hi; lag++) {
        double s = 0, a = 0, b = 0;
        for (int i = 0; i < n; i++) {
            s += e[i] * e[i + lag];
            a += e[i] * e[i];
            b += e[i + lag] * e[i + lag];
        }
        r[lag] = s / std::sqrt(a * b + 1e-30);
    }
    double best = *std::max_element(r.begin() + lo, r.end());
    // The first peak that comes close to the best: a multiple of the period never wins.
    for (int lag = lo + 1; lag < hi; lag++)
        if (r[lag] >= 0.85 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
            return rate / lag;
    return 0;
}

TEST(EngineSoundRecording, RecordedEngineIsHeardAndFollowsTheEngineSpeed)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    TempDir home_dir("kestrel_sound_e2e_");
    ASSERT_FALSE(home_dir.path.empty());
    const char* home = home_dir.path.c_str();
    std::string file = std::string(home) + "/engine.raw";
    XInputTurn turn;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", home, 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const char* program = KESTREL_BUILD_DIR "/kestrel";
        execl(program, program, "--track", "testflat", "--record-audio", file.c_str(), "--lock-fps", "30", "--width", "320", "--height", "240",
              (char*)nullptr);
        _exit(127);
    }
    Window w = 0;
    for (int i = 0; i < 300 && !w; i++) {
        usleep(100000);
        w = window_of_pid(d, DefaultRootWindow(d), pid);
    }
    ASSERT_NE(w, 0u) << "the program's window did not appear";
    // Idle in the gate, then the throttle wide open, then the close key; paced by the
    // sound recorded, since the game's clock follows its frames.
    // The main menu opens at start-up and keeps the watched engine quiet: Esc closes it.
    wait_for_sound(home, "engine.raw", 0.25);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    key(d, XK_Escape, true);
    key(d, XK_Escape, false);
    // The player's engine idles in the gate, then revs with the throttle held.
    wait_for_sound(home, "engine.raw", 1.25);
    key(d, XK_x, true);
    wait_for_sound(home, "engine.raw", 2.5);
    key(d, XK_x, false);
    // The close key opens the quit screen; any key then ends the program.
    key(d, XK_Alt_L, true);
    key(d, XK_F4, true);
    key(d, XK_F4, false);
    key(d, XK_Alt_L, false);
    usleep(300000);
    key(d, XK_space, true);
    key(d, XK_space, false);
    int status = -1;
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        usleep(100000);
    }
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    XCloseDisplay(d);

    std::string bytes = support_read_file(file);
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not end on Alt+F4";
    // 1380 bytes per step: stereo pairs at 88320 Hz.
    ASSERT_EQ(data.size() % 1380, 0u);
    size_t frames = data.size() / 2;
    ASSERT_GT(frames, 88320u * 2) << "less than two seconds of sound";

    int loud = 0;
    for (size_t i = 0; i < frames; i++)
        loud += std::abs((int)data[2 * i] - 128) > 2;
    EXPECT_GT(loud, (int)(frames / 20)) << "the recording is silent";

    // Half-second windows: the engine idles at 1500 rpm (12.5 Hz for a four-stroke single),
    // then revs with the throttle; the pitch follows.
    size_t window = 88320 / 2;
    double lowest = 1e9, highest = 0;
    for (size_t at = 0; at + window <= frames; at += window / 2) {
        double f = envelope_frequency(data, at, window);
        if (getenv("DEBUG_SOUND"))
            printf("%.2f s: %.2f Hz\n", at / 88320.0, f);
        if (f > 0) {
            lowest = std::min(lowest, f);
            highest = std::max(highest, f);
        }
    }
    printf("lowest %.2f Hz, highest %.2f Hz over %.1f s of sound\n", lowest, highest, frames / 88320.0);
    EXPECT_GT(lowest, 8.0) << "slower than the engine turns";
    EXPECT_LT(lowest, 13.0) << "the engine never ran at or below its idle";
    EXPECT_GT(highest, lowest * 3) << "the pitch does not rise with the engine speed";
}

} // namespace
