// The program started on rabbithill with "--warp --print-orientation": the start-up race's
// robot, watched from its own eyes, rides round the course and comes back past the start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/x_input_turn.h"
#include "support/temp_dir.h"

namespace {

struct Sample {
    double t, x, z;
};

// The next "t=... p0=... p1=... p2=..." line of the child's output; false at the end of the
// output or past the deadline.
class OrientationReader {
public:
    OrientationReader(int fd, time_t deadline) : fd_(fd), deadline_(deadline) {}
    bool next(Sample* s)
    {
        for (;;) {
            size_t end = text_.find('\n');
            if (end != std::string::npos) {
                std::string line = text_.substr(0, end);
                text_.erase(0, end + 1);
                double y;
                if (sscanf(line.c_str(), "t=%lf p0=%lf p1=%lf p2=%lf", &s->t, &s->x, &y, &s->z) == 4)
                    return true;
                continue;
            }
            time_t left = deadline_ - time(nullptr);
            if (left <= 0)
                return false;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left * 1000) <= 0)
                return false;
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text_.append(buffer, (size_t)n);
        }
    }

private:
    int fd_;
    time_t deadline_;
    std::string text_;
};

TEST(RobotLap, StartUpRobotRidesRoundAndComesBackPastTheStart)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
#if defined(__SANITIZE_ADDRESS__)
    // A lap drawn in software takes minutes in the sanitised program; the headless ride tests
    // cover the robot there.
    GTEST_SKIP() << "too slow under the sanitisers";
#endif
    TempDir home_dir("kestrel_robot_lap_");
    ASSERT_FALSE(home_dir.path.empty());
    const char* home = home_dir.path.c_str();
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
        execl(program, program, "--track", "rabbithill", "--warp", "--print-orientation", "--nosound",
              (char*)nullptr);
        _exit(127);
    }
    close(out[1]);

    // The watched robot stands on the grid first; it must get far from there (the course
    // spans about 900 ft) and then come back within 60 ft of its grid place, moving on past.
    OrientationReader reader(out[0], time(nullptr) + 55);
    Sample s, start = {};
    bool have_start = false, went_round = false, came_back = false;
    double farthest = 0, back_at = 0;
    while (!came_back && reader.next(&s)) {
        if (!have_start) {
            start = s;
            have_start = true;
        }
        double d = std::hypot(s.x - start.x, s.z - start.z);
        farthest = std::fmax(farthest, d);
        if (d > 500)
            went_round = true;
        if (went_round && d < 60) {
            came_back = true;
            back_at = s.t;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);

    ASSERT_TRUE(have_start) << "the program printed no orientation";
    EXPECT_TRUE(went_round) << "the robot got no farther than " << farthest << " ft from the start";
    EXPECT_TRUE(came_back) << "the robot did not come back past the start (last race time " << s.t << " s)";
    // A lap at a racing pace: back within four minutes of race time, start wait included.
    if (came_back) {
        EXPECT_LT(back_at, 240.0);
    }
}

} // namespace
