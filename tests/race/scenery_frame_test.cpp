// The program started on "rabbithill" draws its statues: the red banner frames and the
// other trackside statues show in the recorded frames, and are gone when an empty
// "statues" file in the home folder shadows the track's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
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

// Pixels of the banner cloth's red (200, 40, 30 with its noise), found nowhere else in
// the start-up view.
int banner_pixels(const Frame& f)
{
    int n = 0;
    for (size_t k = 0; k + 2 < f.rgb.size(); k += 3) {
        int r = f.rgb[k], g = f.rgb[k + 1], b = f.rgb[k + 2];
        n += r > 120 && r - g > 90 && r - b > 90;
    }
    return n;
}

// Runs the program on rabbithill with its home in home and returns its first frames.
std::vector<Frame> run_frames(const std::string& home, size_t wanted)
{
    std::vector<Frame> frames;
    int out[2];
    if (pipe(out) != 0)
        return frames;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const char* program = KESTREL_BUILD_DIR "/kestrel";
        execl(program, program, "--track", "rabbithill", "--record-video", "--lock-fps", "30", "--nosound",
              (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    VideoReader reader(out[0], time(nullptr) + 60);
    Frame f;
    while (frames.size() < wanted && reader.next(&f))
        frames.push_back(f);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return frames;
}

TEST(SceneryFrame, StatuesShowAndGoWithTheStatuesFile)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    char home[] = "/tmp/kestrel_scenery_frame_XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    XInputTurn turn;
    std::vector<Frame> with = run_frames(home, 3);
    std::string folder = std::string(home) + "/Kestrel/rabbithill";
    std::string cmd = "mkdir -p " + folder + " && : > " + folder + "/statues";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<Frame> without = run_frames(home, 3);
    std::string cleanup = std::string("rm -rf ") + home;
    (void)system(cleanup.c_str());
    ASSERT_EQ(with.size(), 3u);
    ASSERT_EQ(without.size(), 3u);
    const Frame& a = with.back();
    const Frame& b = without.back();
    ASSERT_EQ(a.width, b.width);
    // The banner beside the start straight covers well over 0.1% of the view.
    EXPECT_GT(banner_pixels(a), a.width * a.height / 1000);
    EXPECT_EQ(banner_pixels(b), 0);
    // Everything else of the view (ground, sky, gates, riders) stays; the statues make the
    // difference.
    int differ = 0;
    for (size_t k = 0; k < a.rgb.size(); k += 3)
        differ += a.rgb[k] != b.rgb[k] || a.rgb[k + 1] != b.rgb[k + 1] || a.rgb[k + 2] != b.rgb[k + 2];
    EXPECT_GT(differ, banner_pixels(a));
    EXPECT_LT(differ, a.width * a.height / 4);
}

} // namespace
