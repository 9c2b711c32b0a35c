// The program reads "@config" at start-up and writes it whole at shutdown: what a damaged
// file held that could be read is in force and saved again, the "--track" folder is
// remembered, and every binding is written.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// Runs the program with a home folder; the exit status, or -1 when it had to be killed.
int run_program(const std::string& home, const std::vector<std::string>& args, int seconds)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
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
    time_t deadline = time(nullptr) + seconds;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(50000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigProgram, DamagedFileLoadsAndTheWholeFileIsWrittenAtShutdown)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    TempDir root("kestrel_config_program_");
    ASSERT_FALSE(root.path.empty());
    std::string home = root.path, folder = home + "/Kestrel/";
    mkdir(folder.c_str(), 0755);
    std::string damaged = std::string("\x01\x02\xff garbage\n") + std::string(300000, 'w') + "\n" +
                          "draw_fps=1\nxres=nan\nxres=320\nyres=240\nbillboard_optimize_lookahead=99999\n"
                          "billboard_optimize_lookahead=5\nthrottle_key=(k)q\nunknown_key=1\n";
    for (int i = 0; i < 20000; i++)
        damaged += "draw_time=0\n";
    support_write_file(folder + "config", damaged);
    EXPECT_EQ(run_program(home, {"--track", "testflat", "--warp", "--quit-after", "1", "--nosound"}, 120), 0);
    std::string written = support_read_file(folder + "config");
    for (const char* line : {"track=testflat\n", "draw_fps=1\n", "draw_time=0\n", "xres=320\n", "yres=240\n",
                             "billboard_optimize_lookahead=5\n", "throttle_key=(k)q\n", "rewind_key=(k)\\\n",
                             "server_name_hist15=\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in:\n" << written;
    EXPECT_EQ(written.find("unknown_key"), std::string::npos);
    EXPECT_EQ(written.compare(0, 9, "xres=320\n"), 0);
    // Only the file and its log are left: the temporary was renamed into place.
    EXPECT_NE(system(("ls " + folder + " | grep -q tmp").c_str()), 0);
}

} // namespace
