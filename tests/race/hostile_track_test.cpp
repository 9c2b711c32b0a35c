// The real program started on hostile home folders, one per case: a track folder "hostile"
// (the built "testflat" with one thing made hostile) and whatever else the case plants.
// Every case must end in a safe race or a clear refusal within the budget, never a signal
// or a hang; nothing outside the search folders may be opened and nothing outside the home
// folder written (checked with strace when it is installed), and the log stays small.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stream.h"
#include "platform/x_input_turn.h"
#include "race/race_data.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Start-up, load and the ride, on a loaded machine (the sanitizer build runs several
// times slower).
#if defined(__SANITIZE_ADDRESS__)
const double budget_seconds = 150;
#else
// A case that neither rides far enough nor is refused when this time runs out is killed and
// reported as not finished.
const double budget_seconds = 45;
#endif
const size_t log_cap = 4u << 20;

// Creates missing parent folders first, so a plant can name a folder that does not exist yet. A
// failed ASSERT leaves only this helper: the failure is recorded, but the caller carries on.
void write_file(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(support_write_file(path, bytes)) << path;
}

// A member of the built data as stored (".gz" names come raw).
std::string built(const char* name)
{
    // The check is an EXPECT because ASSERT needs a function returning void. A member that cannot
    // be opened records a failure and gives an empty string.
    Stream* s = stream_open(name, "rb");
    EXPECT_NE(s, nullptr) << name;
    std::string out;
    if (!s)
        return out;
    char block[4096];
    int n;
    while ((n = stream_read(s, block, sizeof block)) > 0)
        out.append(block, (size_t)n);
    stream_close(s);
    return out;
}

// A gzip file inflating to `repeat` copies of chunk, made without compressing them all:
// one raw deflate block that needs no earlier data, repeated, then the final block.
std::string gzip_bomb(const std::string& chunk, int repeat)
{
    // Zeroing the struct leaves zlib's allocator pointers null, which makes zlib use its own.
    z_stream z = {};
    // The negative window size asks for raw deflate without header or trailer. Only raw blocks can
    // be laid end to end inside the one gzip wrapper built below.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string block(chunk.size() + 1024, '\0'), last(64, '\0');
    z.next_in = (Bytef*)chunk.data();
    z.avail_in = (uInt)chunk.size();
    z.next_out = (Bytef*)&block[0];
    z.avail_out = (uInt)block.size();
    // A full flush ends the output on a byte boundary and drops the history, so no block refers
    // back to earlier data. That is what lets the same bytes be appended any number of times and
    // still inflate correctly.
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    z.next_out = (Bytef*)&last[0];
    z.avail_out = (uInt)last.size();
    // All input was taken by the flush, so this call adds just the closing block that ends the
    // deflate stream.
    deflate(&z, Z_FINISH);
    last.resize(last.size() - z.avail_out);
    deflateEnd(&z);
    // The explicit length is needed because the literal holds zero bytes, where the one-argument
    // constructor would stop.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (int i = 0; i < repeat; i++)
        out += block;
    out += last;
    // The eight bytes in the place of gzip's checksum and length are plain zeros, not computed
    // from the data.
    out += std::string(8, '\0');
    return out;
}

// RIDES requires the simulated time to reach ride_seconds, REFUSED requires the refusal text in
// the log, and EITHER accepts whichever of the two comes first. All three forbid a signal, a
// forbidden open and an oversized log.
enum Expect { RIDES, REFUSED, EITHER };

struct Case {
    const char* name;
    Expect expect;
    double ride_seconds;                                  // simulated seconds a ride must reach
    // Runs after the standard track is written and before the program starts, so it can replace or
    // remove those files. The root comes without a trailing slash and the track folder with one,
    // hence t + "desc" but root + "/outside".
    std::function<void(const std::string& root, const std::string& track)> plant;
    // Runs once the program is gone, with the text of its log.
    std::function<void(const std::string& root, const std::string& log)> check;  // may be empty
};

struct Result {
    bool signaled = false;
    std::string signal;
    bool finished = false;      // rode far enough or refused within the budget
    bool refused = false;
    // The starting -1 lies below every ride_seconds in the table, so a program that prints no time
    // cannot pass for one that rode.
    double ridden = -1;         // the last simulated time printed
    double seconds = 0;
    std::vector<std::string> bad_opens;
};

// Asked in the child to choose the command line and again in the parent to decide whether there is
// a trace to read, so both must get the same answer.
bool have_strace() { return access("/usr/bin/strace", X_OK) == 0; }

// Paths the program may not open for reading (bait, host paths named by data) or writing.
void check_trace(const std::string& trace, const std::string& root, Result* r)
{
    // The slash at the end of home keeps a sibling such as "/Kestrel2" from matching. The outside
    // path has none, so opening the folder itself counts too.
    const std::string home = root + "/Kestrel/", outside = root + "/outside";
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos)
            end = trace.size();
        std::string line = trace.substr(at, end - at);
        at = end + 1;
        // Under strace the process waited for is strace itself, so its own note about a killed
        // process is also taken as a signal.
        if (line.find("+++ killed by") != std::string::npos) {
            r->signaled = true;
            r->signal = line;
        }
        bool open = line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos ||
                    line.find("creat(") != std::string::npos;
        size_t q = line.find('"');
        // Lines without a quoted path, such as the second half of a call that strace split in two,
        // name no file and are passed over.
        if (!open || q == std::string::npos)
            continue;
        size_t q2 = line.find('"', q + 1);
        if (q2 == std::string::npos)
            continue;
        // Flags are searched only after the closing quote, so a path that happens to contain a
        // flag's name is not mistaken for one. The result of the call is not looked at: a failed
        // attempt counts as well.
        std::string path = line.substr(q + 1, q2 - q - 1), flags = line.substr(q2);
        bool write = flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos ||
                     flags.find("O_CREAT") != std::string::npos || line.find("creat(") != std::string::npos;
        // "/proc/self/environ" is named by a case too, but the sanitizer runtime reads it.
        bool host = path.rfind(outside, 0) == 0 || path == "/etc/hostname" || path.rfind("../", 0) == 0;
        // Device files may be written. A relative path does not begin with home, so writing
        // through one is reported.
        bool outside_home = path.rfind(home, 0) != 0 && path.rfind("/dev/", 0) != 0;
        // Reading is judged by the list of forbidden paths and writing by place: reading
        // /usr/lib/x passes, writing /tmp/x is reported, and the bait is reported either way.
        if (host || (write && outside_home))
            r->bad_opens.push_back(line);
    }
}

// Starts the program in a child and watches it until it has ridden far enough, logged a refusal,
// exited or used up the budget. Progress comes from the "t=" lines on its standard output and
// refusal from its log file. The trace is read last.
Result run_case(const Case& c, const std::string& root)
{
    Result r;
    std::string trace = root + "/strace.txt";
    int out[2];
    if (pipe(out) != 0)
        return r;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the parent's kill(-pid) reach both strace and the
        // program under it.
        setpgid(0, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Places the program's own folder at root + "/Kestrel", where the cases plant their files
        // and the log is looked for.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("KS_HOME", KESTREL_BUILD_DIR, 1);
        setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        // _exit leaves without flushing buffers or running exit handlers copied from the test
        // process. An early exit with either code shows up as a case that did not finish.
        if (chdir(root.c_str()) != 0)
            _exit(126);
        const char* program = KESTREL_BUILD_DIR "/kestrel";
        const char* args[] = {"--track", "hostile", "--warp", "--print-orientation", "--nosound",
                              "--width", "320", "--height", "240"};
        std::vector<const char*> argv;
        // The traced calls are the three names check_trace looks for. The -o file keeps the trace
        // apart from the output being parsed.
        if (have_strace())
            for (const char* a : {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,creat", "-o", trace.c_str()})
                argv.push_back(a);
        argv.push_back(program);
        for (const char* a : args)
            argv.push_back(a);
        argv.push_back(nullptr);
        execv(argv[0], (char* const*)argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string pending, log_path = root + "/Kestrel/lastlog.txt";
    int status = 0;
    bool exited = false;
    for (;;) {
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > budget_seconds)
            break;
        // The wait is at most 250 ms, so a silent program still has its log, exit status and time
        // budget looked at about four times a second.
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 250) > 0) {
            char block[4096];
            ssize_t n = read(out[0], block, sizeof block);
            if (n > 0)
                pending.append(block, (size_t)n);
        }
        size_t nl;
        // Only complete lines are parsed. If "t=12.5" arrives as "t=1" and "2.5", the first piece
        // stays in pending until its newline comes, instead of being read as 1.
        while ((nl = pending.find('\n')) != std::string::npos) {
            double t;
            if (sscanf(pending.c_str(), "t=%lf", &t) == 1)
                r.ridden = t;
            pending.erase(0, nl + 1);
        }
        if (r.ridden >= c.ride_seconds)
            break;
        // The refusal is recognised by its text alone; the program need not exit, and is killed
        // below if it is still running.
        if (support_read_file(log_path).find("Can't load track") != std::string::npos) {
            r.refused = true;
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.finished = r.ridden >= c.ride_seconds || r.refused;
    // A program still running is killed here, and that SIGKILL is not recorded. The wait status is
    // judged only when the process ended by itself.
    if (!exited) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = strsignal(WTERMSIG(status));
    }
    close(out[0]);
    // Read after the process has been waited for, so the trace is no longer growing.
    if (have_strace())
        check_trace(support_read_file(trace), root, &r);
    return r;
}

// Puts lines in front of each "addtile". With "L\n", the text "a addtile b" becomes "a L\naddtile
// b"; a text without the word comes back unchanged. The search runs over the original text, so
// inserted lines are never matched themselves.
std::string with_each_tile(const std::string& tileinfo, const std::string& lines)
{
    std::string out;
    size_t at = 0, hit;
    while ((hit = tileinfo.find("addtile", at)) != std::string::npos) {
        out += tileinfo.substr(at, hit - at) + lines;
        out += "addtile";
        at = hit + 7;
    }
    return out + tileinfo.substr(at);
}

TEST(HostileTracks, EveryCaseEndsSafely)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const std::string tileinfo = built("@testflat/tileinfo");
    // Read once before the threads start and only read by them afterwards. The truncated
    // timing_gates case picks its entry as track[3], so the order of this list matters.
    const std::vector<std::pair<std::string, std::string>> track = {
        // Sorts first in the track list: the race starts on the list's first track.
        {"desc", "A Hostile Track\n"},
        {"lighting", built("@testflat/lighting")},
        {"tileinfo", tileinfo},
        {"timing_gates", built("@testflat/timing_gates")},
        {"terrain.hf.gz", built("@testflat/terrain.hf.gz")},
        {"tilemap.gz", built("@testflat/tilemap.gz")},
        {"shadingx2.ppm.gz", built("@testflat/shadingx2.ppm.gz")},
        {"map.png", built("@testflat/map.png")},
    };
    // The line is 30 bytes, so the chunk stops at 34,953 lines or 1,048,590 bytes, always on a
    // whole line. 1024 copies make 1,073,756,160 bytes, just past 1 GiB.
    std::string line_chunk;
    while (line_chunk.size() < (1u << 20))
        line_chunk += "unknown_keyword and its value\n";
    const std::string bomb = gzip_bomb(line_chunk, 1024);  // inflates to over 1 GiB

    auto put = [](const std::string& path, const std::string& bytes) { write_file(path, bytes); };
    // Checks both that the bait kept its contents and that it is still the one regular file in its
    // folder.
    auto bait_intact = [](const std::string& root, const std::string&) {
        EXPECT_EQ(support_read_file(root + "/outside/secret.png"), "precious");
        size_t n = 0;
        for (auto& e : fs::directory_iterator(root + "/outside"))
            n += e.is_regular_file();
        EXPECT_EQ(n, 1u) << "nothing new outside the home folder";
    };
    const std::string physics_extremes =
        "friction 3e38 1e-45\nroll_resist 3e38 -3e38 1e-45\nfriction 1e12 1e12\nroll_resist 1e12 1e12 1e12\n"
        "erode_depth 1e30\nerode_radius -1e30\nroost count=1e30 size=-5 slow_angle=1e9 dig=nan\n";
    // Each row gives the name, the expected outcome, the seconds to ride, the plant and the check.
    // The lambdas hold references to the locals above, which outlive the threads because those are
    // joined before the test returns.
    const Case cases[] = {
        {"plain testflat copy", RIDES, 30, nullptr, nullptr},
        {"spacing 1e12", REFUSED, 30,
         [&](const std::string&, const std::string& t) { put(t + "terrain.hf", "7 1e12 0 10\n:"); },
         [](const std::string&, const std::string& log) {
             EXPECT_NE(log.find("Bad height field parameters"), std::string::npos);
         }},
        {"roll_resist 1e12", RIDES, 30,
         [&](const std::string&, const std::string& t) {
             put(t + "tileinfo", with_each_tile(tileinfo, "roll_resist 1e12 1e12 1\n"));
         },
         nullptr},
        {"extreme tile physics", RIDES, 30,
         [&](const std::string&, const std::string& t) { put(t + "tileinfo", with_each_tile(tileinfo, physics_extremes)); },
         nullptr},
        {"tileinfo a link to /dev/zero", EITHER, 2,
         [](const std::string&, const std::string& t) {
             // The built file has to go first, since creating a link over an existing name fails.
             // /dev/zero never ends and holds no newline, so reading up to either would not stop.
             fs::remove(t + "tileinfo");
             fs::create_symlink("/dev/zero", t + "tileinfo");
         },
         nullptr},
        {"lighting a link to /dev/zero", RIDES, 2,
         [](const std::string&, const std::string& t) {
             fs::remove(t + "lighting");
             fs::create_symlink("/dev/zero", t + "lighting");
         },
         nullptr},
        {"terrain.hf a link to /dev/zero", RIDES, 2,
         [](const std::string&, const std::string& t) { fs::create_symlink("/dev/zero", t + "terrain.hf"); }, nullptr},
        {"desc a FIFO", RIDES, 2,
         [](const std::string&, const std::string& t) {
             fs::remove(t + "desc");
             // Opening a FIFO for reading normally blocks until a writer comes, and here none
             // does.
             ASSERT_EQ(mkfifo((t + "desc").c_str(), 0600), 0);
         },
         nullptr},
        {"an archive that is a FIFO", RIDES, 2,
         [](const std::string& root, const std::string&) {
             ASSERT_EQ(mkfifo((root + "/Kestrel/aaa.qpk").c_str(), 0600), 0);
         },
         nullptr},
        {"host paths in billboards", RIDES, 2,
         [&](const std::string& root, const std::string& t) {
             // The root begins with a slash, so it joins directly onto the climbing "..". The same
             // bait is named once relatively and once absolutely, followed by two host files.
             put(t + "billboards", "[10 0 10] 2 1 ../../../../../../../../.." + root + "/outside/secret.png\n"
                                   "[12 0 10] 2 1 " + root + "/outside/secret.png\n"
                                   "[14 0 10] 2 1 /etc/hostname\n[16 0 10] 2 1 /proc/self/environ\n");
             put(t + "tileinfo", with_each_tile(tileinfo, "roost texture=" + root + "/outside/secret.png\n"));
         },
         bait_intact},
        {"64 MiB map.png.info", RIDES, 2,
         [](const std::string&, const std::string& t) {
             int fd = open((t + "map.png.info").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             // Sets the size to 64 MiB without writing any data.
             ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
             close(fd);
         },
         nullptr},
        {"50,000 tracks in an archive", RIDES, 2,
         [&](const std::string& root, const std::string&) {
             std::string header;
             for (int i = 0; i < 50000; i++)
                 header += "0 many" + std::to_string(i) + "/terrain.hf\n";
             put(root + "/Kestrel/aab.qpk", header + "-\n");
         },
         nullptr},
        {"tileinfo inflating to 1 GiB", RIDES, 2,
         [&](const std::string&, const std::string& t) {
             // With the plain file gone, the compressed one is the only tileinfo in the folder.
             fs::remove(t + "tileinfo");
             put(t + "tileinfo.gz", bomb);
         },
         nullptr},
        {"links planted as save targets", RIDES, 2,
         [](const std::string& root, const std::string&) {
             fs::create_symlink(root + "/outside/secret.png", root + "/Kestrel/lastlog.txt");
             fs::create_symlink(root + "/outside", root + "/Kestrel/demos");
         },
         [&](const std::string& root, const std::string& log) {
             bait_intact(root, log);
             // symlink_status looks at the name itself. Following the link instead would find the
             // bait, a regular file, and pass even with the link still in place.
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/Kestrel/lastlog.txt")));
         }},
        {"a planted temporary", RIDES, 2,
         [&](const std::string& root, const std::string&) {
             put(root + "/Kestrel/screenshot005.png.tmp-2147483000-0", "partial");
         },
         [](const std::string& root, const std::string&) {
             EXPECT_FALSE(fs::exists(root + "/Kestrel/screenshot005.png.tmp-2147483000-0"));
         }},
        {"empty terrain.hf", REFUSED, 2, [&](const std::string&, const std::string& t) { put(t + "terrain.hf", ""); },
         nullptr},
        {"truncated timing_gates", EITHER, 2,
         [&](const std::string&, const std::string& t) { put(t + "timing_gates", track[3].second.substr(0, 100)); },
         nullptr},
        {"NaN and huge lighting", RIDES, 2,
         [&](const std::string&, const std::string& t) {
             put(t + "lighting", "sun_vector nan nan nan\nnear_plane 1e30\nfar_plane nan\nambient 1e38 1e38 1e38\n"
                                 "fog [nan 1 1] 1e30\n");
         },
         nullptr},
        {"hostile archive header", RIDES, 2,
         [&](const std::string& root, const std::string&) {
             // Two names lead out of the folder, and the third entry states 999999 while ten bytes
             // follow the header.
             put(root + "/Kestrel/aac.qpk", "5 ../../outside/x\n5 /etc/passwd\n999999 hostile/tileinfo\n-\nxxxxxxxxxx");
         },
         [](const std::string&, const std::string& log) {
             EXPECT_NE(log.find("aac.qpk' refused"), std::string::npos) << "a refused archive is logged";
         }},
    };

    XInputTurn turn;
    std::atomic<int> next{0};
    std::mutex report;
    auto worker = [&] {
        // The atomic increment hands each index to exactly one worker, and a worker stops at the
        // first index past the table.
        for (int i; (i = next++) < (int)(sizeof cases / sizeof cases[0]);) {
            const Case& c = cases[i];
            // Every case has a folder of its own, so programs running side by side share no home,
            // log or trace.
            TempDir scratch("kestrel_hostile_");
            const std::string& root = scratch.path;
            if (root.empty()) {
                ADD_FAILURE() << c.name << ": no temp folder";
                continue;
            }
            std::string t = root + "/Kestrel/hostile/";
            for (const auto& f : track)
                write_file(t + f.first, f.second);
            write_file(root + "/outside/secret.png", "precious");
            if (c.plant)
                c.plant(root, t);
            Result r = run_case(c, root);
            std::string log = support_read_file(root + "/Kestrel/lastlog.txt");
            // Taken only after the run, so the programs overlap while the checks of one case are
            // reported together.
            std::lock_guard<std::mutex> hold(report);
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(r.signaled) << r.signal;
            EXPECT_TRUE(r.finished) << "neither rode " << c.ride_seconds << " s nor was refused within "
                                    << budget_seconds << " s (rode " << r.ridden << " s)";
            if (c.expect == RIDES) {
                EXPECT_GE(r.ridden, c.ride_seconds);
            } else if (c.expect == REFUSED) {
                EXPECT_TRUE(r.refused);
            }
            EXPECT_EQ(log.find("ODE "), std::string::npos) << "an ODE message in the log";
            EXPECT_LT(log.size(), log_cap);
            for (const std::string& line : r.bad_opens)
                ADD_FAILURE() << "opened outside its folders: " << line;
            if (c.check)
                c.check(root, log);
        }
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < 6; k++)
        pool.emplace_back(worker);
    // The workers use the table, the counter and the mutex by reference, so they must all end
    // before these go out of scope.
    for (std::thread& th : pool)
        th.join();
}

}  // namespace
