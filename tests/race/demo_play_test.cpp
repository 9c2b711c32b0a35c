// The program records a race and plays it back: the camera track of the playback is the
// one of the race, and the same race recorded twice gives the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x_input_turn.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
const char* race_seconds = "20"; // the instrumented build simulates far slower
#else
const char* race_seconds = "60";
#endif

struct ProgramRun {
    pid_t pid = -1;
    std::string home, out;
};

// Starts the program with a home folder of its own, standard output to a file.
ProgramRun start(const std::string& tag, const std::vector<std::string>& args)
{
    ProgramRun r;
    r.home = support_temp_dir("kestrel_demo_play_");
    if (r.home.empty())
        return r;
    r.out = r.home + "/" + tag + ".txt";
    r.pid = fork();
    if (r.pid == 0) {
        int out = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", r.home.c_str(), 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string program = KESTREL_BUILD_DIR "/kestrel";
        std::vector<char*> argv = {(char*)program.c_str()};
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return r;
}

// The exit status, or -1 when the program had to be killed at the deadline.
int finish(const ProgramRun& r, time_t deadline)
{
    int status = 0;
    while (waitpid(r.pid, &status, WNOHANG) == 0) {
        if (time(nullptr) > deadline) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &status, 0);
            return -1;
        }
        usleep(50000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CameraLine {
    double t, v[9]; // position, then the x and z axes
};

std::vector<CameraLine> camera_track(const std::string& path)
{
    std::vector<CameraLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        CameraLine c;
        double* v = c.v;
        if (sscanf(text.c_str(), "t=%lf p0=%lf p1=%lf p2=%lf x0=%lf x1=%lf x2=%lf z0=%lf z1=%lf z2=%lf", &c.t, &v[0],
                   &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) == 10)
            lines.push_back(c);
    }
    return lines;
}

TEST(DemoPlay, RecordedRaceReplaysTheCameraTrackAndRecordsTheSameBytes)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    XInputTurn turn;
    const std::vector<std::string> record = {"--track", "rabbithill", "--warp",  "--record-demo", "--quit-after",
                                             race_seconds, "--print-orientation", "--nosound"};
    ProgramRun a = start("record", record), b = start("record", record);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    time_t deadline = time(nullptr) + 150;
    int status_a = finish(a, deadline), status_b = finish(b, deadline);
    std::string demo_a = a.home + "/Kestrel/demos/default.ksdemo";
    std::string bytes_a = support_read_file(demo_a);
    std::string bytes_b = support_read_file(b.home + "/Kestrel/demos/default.ksdemo");
    std::vector<CameraLine> raced = camera_track(a.out);
    EXPECT_EQ(status_a, 0);
    EXPECT_EQ(status_b, 0);

    ProgramRun p = start("play", {demo_a, "--warp", "--quit-after", race_seconds, "--print-orientation", "--nosound"});
    ASSERT_GT(p.pid, 0);
    int status_p = finish(p, time(nullptr) + 150);
    std::vector<CameraLine> played = camera_track(p.out);
    support_remove_tree(a.home);
    support_remove_tree(b.home);
    support_remove_tree(p.home);

    ASSERT_EQ(status_p, 0);
    ASSERT_GT(bytes_a.size(), 1000u);
    EXPECT_EQ(bytes_a.substr(0, 5), "KS05 ");
    EXPECT_NE(bytes_a.find("\nrabbithill\n"), std::string::npos);
    EXPECT_TRUE(bytes_a == bytes_b) << "two recordings of the same race differ";

    // One line per drawn frame: a frame every 100 ticks under "--warp".
    double seconds = atof(race_seconds);
    ASSERT_GE(raced.size(), (size_t)(seconds * 128 / 100));
    ASSERT_EQ(played.size(), raced.size());
    double worst = 0;
    for (size_t i = 0; i < raced.size(); i++) {
        ASSERT_EQ(played[i].t, raced[i].t) << i;
        for (int k = 0; k < 9; k++) {
            double d = std::fabs(played[i].v[k] - raced[i].v[k]);
            worst = d > worst ? d : worst;
            // Within the frame encoding: positions in 24 bits of the terrain's extent and
            // the rider's place in 16 bits of 32 ft; rotations in 16 bits.
            ASSERT_LT(d, k < 3 ? 0.02 : 0.005) << "line " << i << " value " << k;
        }
    }
    // The race moved the camera: the track is not one standing point.
    double moved = 0;
    for (int k = 0; k < 3; k++)
        moved += std::fabs(raced.back().v[k] - raced.front().v[k]);
    EXPECT_GT(moved, 0.5);
    RecordProperty("worst_difference", std::to_string(worst));
}

} // namespace
