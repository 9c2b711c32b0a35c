// Start-up to the first drawn frame: the real program started on "rabbithill" with
// "--record-video", timed from the fork to the first byte of the first video frame on
// its output. Skipped without a display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Each iteration starts the built program in a child process whose standard output is a pipe,
// waits for a single byte on it and kills the child, so the time covers the fork, the loading and
// the first output. The clock stops before the kill and the wait, which therefore stay out of the
// figure. The time is handed over with SetIterationTime, which counts because the registration
// asks for UseManualTime. The iterations share one scratch home folder, removed after the loop.
static void BM_StartupToFirstFrame(benchmark::State& state)
{
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    char home[] = "/tmp/kestrel_startup_bench_XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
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
            // Reached only if execl failed; _exit ends the child without running the exit handlers
            // it inherited from the parent.
            _exit(127);
        }
        // With the parent's write end closed, a child that dies early ends the stream: poll
        // returns, read gives 0 and got is false at once, not after 30 s.
        close(out[1]);
        struct pollfd p = {out[0], POLLIN, 0};
        char byte;
        bool got = poll(&p, 1, 30000) == 1 && read(out[0], &byte, 1) == 1;
        auto end = std::chrono::steady_clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        if (!got) {
            state.SkipWithError("no frame within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::string cleanup = std::string("rm -rf ") + home;
    if (system(cleanup.c_str()) != 0)
        state.SkipWithError("could not remove the home folder");
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
