// Keyboard focus and grabs are shared by every window on the X server, and ctest
// runs test processes in parallel: a window that opens while another test sends
// keys takes the focus (and SDL drops its grabs on focus changes). Tests that open
// a window and send input through the server hold this lock for the window's life.
#pragma once
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

struct XInputTurn {
    int fd = -1;
    XInputTurn()
    {
        const char* display = getenv("DISPLAY");
        std::string name = display ? display : "";
        for (char& c : name)
            if (c == '/' || c == ':')
                c = '_';
        std::string path = "/tmp/kestrel-xinput-" + name + ".lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~XInputTurn()
    {
        if (fd >= 0)
            close(fd);
    }
    XInputTurn(const XInputTurn&) = delete;
    XInputTurn& operator=(const XInputTurn&) = delete;
};
