// Reading the raw video the program writes with "--record-video": binary PPM frames back
// to back on its standard output.
#pragma once
#include <poll.h>
#include <time.h>

#include <cstdlib>
#include <unistd.h>

#include <string>
#include <vector>

struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // rows from the top down
};

// Reads the child's raw video until `wanted` whole frames arrived, the stream ended or
// the deadline passed.
class VideoReader {
public:
    VideoReader(int fd, time_t deadline) : fd_(fd), deadline_(deadline) {}

    bool next(Frame* frame)
    {
        std::string magic = token(), w = token(), h = token(), max = token();
        if (magic != "P6" || w.empty() || h.empty() || max != "255")
            return false;
        frame->width = atoi(w.c_str());
        frame->height = atoi(h.c_str());
        size_t size = (size_t)frame->width * frame->height * 3;
        if (frame->width <= 0 || frame->height <= 0 || !fill(size + 1))
            return false;
        // One whitespace byte ends the header.
        frame->rgb.assign(buffer_.begin() + 1, buffer_.begin() + 1 + size);
        buffer_.erase(buffer_.begin(), buffer_.begin() + 1 + size);
        return true;
    }

private:
    bool fill(size_t n)
    {
        while (buffer_.size() < n) {
            time_t left = deadline_ - time(nullptr);
            if (left <= 0)
                return false;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left * 1000) <= 0)
                return false;
            unsigned char chunk[1 << 16];
            ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            buffer_.insert(buffer_.end(), chunk, chunk + got);
        }
        return true;
    }

    std::string token()
    {
        std::string t;
        for (;;) {
            if (!fill(1))
                return t;
            char c = (char)buffer_[0];
            bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            if (space && !t.empty())
                return t;
            if (!space)
                t += c;
            buffer_.erase(buffer_.begin());
        }
    }

    int fd_;
    time_t deadline_;
    std::vector<unsigned char> buffer_;
};
