// A real OpenGL context for the engine tests that need one (Xvfb with llvmpipe), and a
// log file of the test's own. Tests skip only when no DISPLAY is set.
#pragma once
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "platform/quil_window.h"
#include "platform/x_input_turn.h"
#include "support/file_io.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

// Logging to a file of the test's own; log_text() closes the log and reads it.
struct GlLogFile {
    std::string path;
    void open()
    {
        if (!path.empty())
            unlink(path.c_str());
        char name[] = "/tmp/gl_test_log.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
        quil_log_reset_for_tests();
        setenv("QUIL_LOGFILE", path.c_str(), 1);
    }
    void close_and_remove()
    {
        quil_log_reset_for_tests();
        unsetenv("QUIL_LOGFILE");
        if (!path.empty())
            unlink(path.c_str());
        path.clear();
    }
    std::string text()
    {
        quil_log_close();
        return support_read_file(path);
    }
};

struct GlContextTest : ::testing::Test {
    // Xvfb resets when its last client leaves: hold a connection while waiting our turn.
    Display* keep_alive = nullptr;
    std::unique_ptr<XInputTurn> turn;
    QuilWindow* window = nullptr;
    GlLogFile log;

    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY";
        for (int i = 0; i < 50 && !keep_alive; i++) {
            keep_alive = XOpenDisplay(nullptr);
            if (!keep_alive)
                quil_wait(0, 100000);
        }
        ASSERT_NE(keep_alive, nullptr) << "cannot reach the X server";
        turn.reset(new XInputTurn());
        log.open();
        window = quil_open_gl_window("Kestrel", 64, 64, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        quil_close_gl_window(window);
        turn.reset();
        if (keep_alive)
            XCloseDisplay(keep_alive);
        log.close_and_remove();
    }
};
