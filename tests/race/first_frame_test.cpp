// The program started on a track draws the ground in its first frames.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x_input_turn.h"

namespace {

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

// Pixels of the lower half that are neither black nor the colour at the top centre (the
// sky straight ahead and above the horizon of a level camera).
int ground_pixels(const Frame& f)
{
    const unsigned char* sky = &f.rgb[(size_t)(f.width / 2) * 3];
    int count = 0;
    for (int y = f.height / 2; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            const unsigned char* p = &f.rgb[((size_t)y * f.width + x) * 3];
            bool black = p[0] < 8 && p[1] < 8 && p[2] < 8;
            bool sky_colour = abs(p[0] - sky[0]) <= 2 && abs(p[1] - sky[1]) <= 2 && abs(p[2] - sky[2]) <= 2;
            if (!black && !sky_colour)
                count++;
        }
    return count;
}

TEST(FirstFrame, TrackStartDrawsGround)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    char home[] = "/tmp/kestrel_first_frame_XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    // The program's window takes the focus and the pointer: not while another test sends input.
    XInputTurn turn;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", home, 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const char* program = KESTREL_BUILD_DIR "/kestrel";
        execl(program, program, "--track", "rabbithill", "--record-video", "--lock-fps", "30", "--nosound",
              (char*)nullptr);
        _exit(127);
    }
    close(out[1]);

    VideoReader reader(out[0], time(nullptr) + 60);
    std::vector<Frame> frames;
    Frame f;
    while (frames.size() < 3 && reader.next(&f))
        frames.push_back(f);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    std::string cleanup = std::string("rm -rf ") + home;
    (void)system(cleanup.c_str());

    ASSERT_EQ(frames.size(), 3u) << "the program wrote fewer than three video frames within 60 s";
    int best = 0;
    for (const Frame& frame : frames) {
        ASSERT_GT(frame.width, 0);
        int n = ground_pixels(frame);
        best = n > best ? n : best;
    }
    // The fogged ground below the horizon covers far more than 1% of the lower half.
    const Frame& first = frames[0];
    EXPECT_GT(best, first.width * (first.height / 2) / 100);
}

} // namespace
