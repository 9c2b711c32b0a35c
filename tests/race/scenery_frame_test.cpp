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
#include "race/video_reader.h"
#include "support/temp_dir.h"

namespace {

bool banner_red(const unsigned char* p) { return p[0] > 120 && p[0] - p[1] > 90 && p[0] - p[2] > 90; }

// Pixels of the banner cloth's red (200, 40, 30 with its noise) in a but not in b: red bikes
// and riding gear stand in both views, the banner only where the statues are.
int banner_pixels(const Frame& a, const Frame& b)
{
    int n = 0;
    for (size_t k = 0; k + 2 < a.rgb.size() && k + 2 < b.rgb.size(); k += 3)
        n += banner_red(&a.rgb[k]) && !banner_red(&b.rgb[k]);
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
    TempDir home_dir("kestrel_scenery_frame_");
    ASSERT_FALSE(home_dir.path.empty());
    const char* home = home_dir.path.c_str();
    XInputTurn turn;
    std::vector<Frame> with = run_frames(home, 3);
    std::string folder = std::string(home) + "/Kestrel/rabbithill";
    std::string cmd = "mkdir -p " + folder + " && : > " + folder + "/statues";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<Frame> without = run_frames(home, 3);
    ASSERT_EQ(with.size(), 3u);
    ASSERT_EQ(without.size(), 3u);
    const Frame& a = with.back();
    const Frame& b = without.back();
    ASSERT_EQ(a.width, b.width);
    // The banner beside the start straight covers well over 0.1% of the view.
    EXPECT_GT(banner_pixels(a, b), a.width * a.height / 1000);
    EXPECT_LT(banner_pixels(b, a), banner_pixels(a, b) / 10) << "red that the statues file does not explain";
    // Everything else of the view (ground, sky, gates, riders) stays; the statues make the
    // difference.
    int differ = 0;
    for (size_t k = 0; k < a.rgb.size(); k += 3)
        differ += a.rgb[k] != b.rgb[k] || a.rgb[k + 1] != b.rgb[k + 1] || a.rgb[k + 2] != b.rgb[k + 2];
    EXPECT_GT(differ, banner_pixels(a, b));
    EXPECT_LT(differ, a.width * a.height / 4);
}

} // namespace
