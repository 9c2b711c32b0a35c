// The start-up race as the player first sees it, from the program's own video: a sky that
// is brighter on the sun's side than away from it, and a painted bike under the rider.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x_input_turn.h"
#include "race/video_reader.h"
#include "support/temp_dir.h"

namespace {

// Starts the program on rabbithill with extra arguments; its standard output in *out.
pid_t start_program(const char* home, const std::vector<const char*>& extra, int* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", home, 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<const char*> argv = {KESTREL_BUILD_DIR "/kestrel", "--track", "rabbithill", "--lock-fps", "30",
                                         "--nosound", "--hidden-hud"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(nullptr);
        execv(argv[0], (char* const*)argv.data());
        _exit(127);
    }
    close(fds[1]);
    *out = fds[0];
    return pid;
}

void stop_program(pid_t pid, int fd)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fd);
}

double luminance(const unsigned char* p) { return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]; }

TEST(FrameLook, SkyShowsTheSunsSideAndTheBikeIsPainted)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    TempDir home_dir("kestrel_frame_look_");
    ASSERT_FALSE(home_dir.path.empty());
    const char* home = home_dir.path.c_str();
    XInputTurn turn;

    // The rider's right axis at the start, from the program's own orientation lines.
    int fd = -1;
    pid_t pid = start_program(home, {"--print-orientation"}, &fd);
    ASSERT_GT(pid, 0);
    FILE* lines = fdopen(fd, "r");
    char line[512];
    float right[3] = {0, 0, 0};
    bool got = false;
    while (!got && fgets(line, sizeof line, lines)) {
        float t, p[3], z[3];
        got = sscanf(line, "t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f", &t, &p[0], &p[1], &p[2],
                      &right[0], &right[1], &right[2], &z[0], &z[1], &z[2]) == 10;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fclose(lines);
    ASSERT_TRUE(got) << "no orientation line";

    pid = start_program(home, {"--record-video"}, &fd);
    ASSERT_GT(pid, 0);
    VideoReader reader(fd, time(nullptr) + 60);
    Frame frame;
    for (int i = 0; i < 10 && reader.next(&frame); i++) {
    }
    stop_program(pid, fd);
    ASSERT_GT(frame.width, 0);

    // The top fifth of the frame is sky: not one flat colour, brighter on the sun's side.
    const float sun[3] = {0.62f, 0.42f, 0.48f}; // rabbithill's "sun_vector"
    float side = sun[0] * right[0] + sun[1] * right[1] + sun[2] * right[2];
    ASSERT_GT(std::fabs(side), 0.1f) << "the sun is straight ahead or behind: no side to compare";
    int w = frame.width, h = frame.height;
    double left_sum = 0, right_sum = 0, sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < h / 5; y++)
        for (int x = 0; x < w; x++) {
            double l = luminance(&frame.rgb[((size_t)y * w + x) * 3]);
            (x < w / 2 ? left_sum : right_sum) += l;
            sum += l;
            sum2 += l * l;
            n++;
        }
    double spread = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    EXPECT_GT(spread, 6) << "the sky is one flat colour";
    double sun_half = side > 0 ? right_sum : left_sum, other_half = side > 0 ? left_sum : right_sum;
    EXPECT_GT(sun_half, other_half * 1.03) << "the sky is not brighter toward the sun";

    // The bike below the rider's eye (bottom centre) shows its paint: saturated pixels,
    // where an unpainted model would be shades of grey.
    int painted = 0, bike_pixels = 0;
    for (int y = h * 85 / 100; y < h; y++)
        for (int x = w * 40 / 100; x < w * 60 / 100; x++) {
            const unsigned char* p = &frame.rgb[((size_t)y * w + x) * 3];
            int hi = std::max(p[0], std::max(p[1], p[2])), lo = std::min(p[0], std::min(p[1], p[2]));
            bike_pixels++;
            painted += hi - lo > 90;
        }
    EXPECT_GT(painted, bike_pixels / 20) << "no painted bike below the rider";
}

} // namespace
