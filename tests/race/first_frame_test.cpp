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
#include "race/video_reader.h"
#include "support/temp_dir.h"

namespace {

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
    TempDir home_dir("kestrel_first_frame_");
    ASSERT_FALSE(home_dir.path.empty());
    const char* home = home_dir.path.c_str();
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
