// Real game programs online against the test race server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/mem.h"
#include "frontend/net.h"
#include "platform/x_input_turn.h"
#include "race/game.h"
#include "race/game_lists.h"
#include "race/race_front.h"
#include "race/track.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A child process with its standard output in a file.
struct Child {
    pid_t pid = -1;
    std::string out;
    Child(std::vector<std::string> args, const std::string& out_file, const std::string& home) : out(out_file)
    {
        pid = fork();
        if (pid == 0) {
            int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (!home.empty())
                setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("KESTREL_NO_MESSAGE_BOX", "1", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() { stop(SIGKILL); }
    // Sends the signal and waits at most `wait` seconds; the exit status, or -1.
    int stop(int signal, double wait = 0)
    {
        if (pid <= 0)
            return -1;
        kill(pid, signal);
        auto start = std::chrono::steady_clock::now();
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (seconds_since(start) > wait) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
                return -1;
            }
            usleep(20000);
        }
    }
    std::vector<std::string> lines() const
    {
        std::ifstream f(out);
        std::vector<std::string> v;
        std::string l;
        while (std::getline(f, l))
            v.push_back(l);
        return v;
    }
};

bool has_line(const Child& c, const std::string& prefix)
{
    for (const std::string& l : c.lines())
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

template <class Done> bool wait_for(double seconds, Done done)
{
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < seconds) {
        if (done())
            return true;
        usleep(50000);
    }
    return done();
}

class NetGame : public ::testing::Test {
protected:
    std::string dir, root;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        dir = root = support_temp_dir("kestrel_net_game_");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override
    {
        if (!getenv("KEEP"))
            support_remove_tree(root);
    }
    int start_server(std::unique_ptr<Child>* server, std::vector<std::string> args)
    {
        args.insert(args.begin(), {KESTREL_BUILD_DIR "/kestrel_raceserver", "--port", "0"});
        server->reset(new Child(args, dir + "/server.txt", ""));
        int port = 0;
        wait_for(10, [&] {
            for (const std::string& l : (*server)->lines())
                if (l.compare(0, 5, "port ") == 0)
                    port = atoi(l.c_str() + 5);
            return port > 0;
        });
        return port;
    }
    Child* start_game(const std::string& name, int port, std::vector<std::string> extra = {})
    {
        std::string home = dir + "/" + name;
        mkdir(home.c_str(), 0755);
        std::vector<std::string> args = {KESTREL_BUILD_DIR "/kestrel", "--connect", "127.0.0.1:" + std::to_string(port),
                                         "--nosound", "--print-orientation"};
        args.insert(args.end(), extra.begin(), extra.end());
        return new Child(args, dir + "/" + name + ".txt", home);
    }
    std::string game_log(const std::string& name)
    {
        return support_read_file(dir + "/" + name + "/Kestrel/lastlog.txt");
    }
};

struct Point {
    double x, y, z;
};

// tick -> eye position from "--print-orientation" lines of the last race. The client rides
// the offline start-up race until it joins; when the server's clock is behind that race's,
// the clock steps back, and the earlier prints would otherwise stand for ticks the online
// race skipped between frames.
std::map<int, Point> orientation_track(const Child& c)
{
    std::map<int, Point> m;
    double last = -1;
    for (const std::string& l : c.lines()) {
        double t;
        Point p;
        if (sscanf(l.c_str(), "t=%lf p0=%lf p1=%lf p2=%lf", &t, &p.x, &p.y, &p.z) != 4)
            continue;
        if (t < last)
            m.clear();
        last = t;
        m[(int)std::lround(t * 128)] = p;
    }
    return m;
}

// tick -> frame position the server received from a slot.
std::map<int, Point> server_poses(const Child& server, int slot)
{
    std::map<int, Point> m;
    for (const std::string& l : server.lines()) {
        int s, tick;
        Point p;
        if (sscanf(l.c_str(), "pose %d %d %lf %lf %lf", &s, &tick, &p.x, &p.y, &p.z) == 5 && s == slot)
            m[tick] = p;
    }
    return m;
}

// The reliable lines of a log, in order: the chat line, the numbered lines, the end mark.
std::vector<std::string> reliable_lines(const std::string& log)
{
    std::vector<std::string> v;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l)) {
        size_t at = l.find("] ");
        std::string text = at == std::string::npos ? l : l.substr(at + 2);
        if (text == "race chat line" || text.compare(0, 5, "line ") == 0 || text == "hostile done")
            v.push_back(text);
    }
    return v;
}

std::vector<std::string> expected_lines()
{
    std::vector<std::string> v = {"race chat line"};
    for (int i = 0; i < 20; i++)
        v.push_back("line " + std::to_string(i));
    v.push_back("hostile done");
    return v;
}

TEST_F(NetGame, TwoRidersRaceChatAndLeave)
{
    XInputTurn turn;
    std::unique_ptr<Child> server;
    std::string end_file = dir + "/end";
    // Both get a chat line, twenty numbered lines and the hostile packets; b loses 30% of
    // what it receives.
    int port = start_server(&server, {"--seconds", "90", "--start-delay", "2", "--chat", "race chat line",
                                      "--burst", "20", "--hostile", "--end-file", end_file});
    ASSERT_GT(port, 0);
    std::unique_ptr<Child> a(start_game("a", port));
    ASSERT_TRUE(wait_for(30, [&] { return has_line(*server, "join 0"); }));
    std::unique_ptr<Child> b(start_game("b", port, {"--fake-loss", "30"}));
    ASSERT_TRUE(wait_for(40, [&] { return has_line(*server, "racing 0") && has_line(*server, "racing 1"); }))
        << support_read_file(dir + "/server.txt").substr(0, 2000);
    ASSERT_TRUE(wait_for(20, [&] { return has_line(*server, "relay 0 1") && has_line(*server, "relay 1 0"); }));

    // Rider a rides: its window goes left, b's right, and the throttle is held in a's.
    auto xdo = [](const std::string& args) { return system(("xdotool " + args + " >/dev/null 2>&1").c_str()); };
    std::string wa = "$(xdotool search --sync --pid " + std::to_string(a->pid) + " | head -1)";
    std::string wb = "$(xdotool search --sync --pid " + std::to_string(b->pid) + " | head -1)";
    xdo("windowmove " + wb + " 660 0");
    xdo("windowmove " + wa + " 0 0");
    xdo("mousemove --window " + wa + " 200 200");
    xdo("windowfocus --sync " + wa);
    usleep(300000);
    xdo("keydown x");
    sleep(4);
    xdo("keyup x");
    sleep(1);

    // a's printed track and the poses the server relayed from a agree and show a moving.
    std::map<int, Point> eye = orientation_track(*a), relayed = server_poses(*server, 0);
    int matched = 0;
    double lo = 1e9, hi = -1e9;
    std::vector<std::string> apart;
    for (const auto& [tick, p] : relayed) {
        auto e = eye.find(tick);
        if (e == eye.end())
            continue;
        matched++;
        double d = std::hypot(e->second.x - p.x, e->second.z - p.z);
        if (d >= 6.0) {
            apart.push_back("tick " + std::to_string(tick) + ": " + std::to_string(d) + " ft");
            continue;
        }
        lo = std::min(lo, p.x + p.z);
        hi = std::max(hi, p.x + p.z);
    }
    // The frame that takes the server's clock may still show the offline race's bike.
    EXPECT_LE(apart.size(), 1u) << ::testing::PrintToString(apart);
    EXPECT_GT(matched, 10);
    EXPECT_GT(hi - lo, 3.0) << "rider a moved under throttle";
    EXPECT_TRUE(has_line(*server, "relay 0 1")) << "the server relayed a's poses to b";

    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(wait_for(20, [&] { return game_log(name).find("hostile done") != std::string::npos; }));
        EXPECT_EQ(reliable_lines(game_log(name)), expected_lines());
    }
    // Still racing after the hostile packets: the server goes on getting both riders' poses.
    size_t poses = server_poses(*server, 1).size();
    EXPECT_TRUE(wait_for(5, [&] { return server_poses(*server, 1).size() > poses + 10; }));

    // The server closes: each client answers the farewell, leaves and goes on running offline.
    FILE* f = fopen(end_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(wait_for(10, [&] { return has_line(*server, "left 0") && has_line(*server, "left 1"); }));
    for (const char* name : {"a", "b"}) {
        EXPECT_TRUE(wait_for(5, [&] { return game_log(name).find("Disconnected") != std::string::npos; })) << name;
        EXPECT_NE(game_log(name).find("Race server closing"), std::string::npos) << name;
    }
    EXPECT_EQ(waitpid(a->pid, nullptr, WNOHANG), 0) << "a still runs";
    EXPECT_EQ(waitpid(b->pid, nullptr, WNOHANG), 0) << "b still runs";
}

// Without grid places both riders warm up, and a warm-up rider may watch the other: b's
// printed track follows a's relayed poses at the fixed delay of 127 ticks.
TEST_F(NetGame, WarmUpRiderWatchesTheOtherMove)
{
    XInputTurn turn;
    std::unique_ptr<Child> server;
    int port = start_server(&server, {"--seconds", "90", "--start-delay", "1", "--warmup"});
    ASSERT_GT(port, 0);
    std::unique_ptr<Child> a(start_game("a", port));
    ASSERT_TRUE(wait_for(30, [&] { return has_line(*server, "join 0"); }));
    std::unique_ptr<Child> b(start_game("b", port));
    ASSERT_TRUE(wait_for(40, [&] { return has_line(*server, "relay 0 1") && has_line(*server, "relay 1 0"); }));

    auto xdo = [](const std::string& args) { return system(("xdotool " + args + " >/dev/null 2>&1").c_str()); };
    std::string wa = "$(xdotool search --sync --pid " + std::to_string(a->pid) + " | head -1)";
    std::string wb = "$(xdotool search --sync --pid " + std::to_string(b->pid) + " | head -1)";
    xdo("windowmove " + wb + " 660 0");
    xdo("windowmove " + wa + " 0 0");
    xdo("mousemove --window " + wb + " 200 200");
    xdo("windowfocus --sync " + wb);
    usleep(300000);
    xdo("key bracketleft");  // "Previous Bike": a stands before b (same gates, lower slot)
    usleep(300000);
    xdo("mousemove --window " + wa + " 200 200");
    xdo("windowfocus --sync " + wa);
    usleep(300000);
    xdo("keydown x");
    sleep(4);
    xdo("keyup x");
    sleep(2);

    std::map<int, Point> seen = orientation_track(*b), relayed = server_poses(*server, 0);
    int matched = 0;
    std::vector<int> off;
    double lo = 1e9, hi = -1e9;
    // b's own rider stands still at the start, so the first print away from there is the
    // first of a's rider (b may take the key some frames late).
    ASSERT_FALSE(seen.empty());
    Point start = seen.begin()->second;
    bool watching = false;
    for (const auto& [tick, p] : seen) {
        watching = watching || std::hypot(p.x - start.x, p.z - start.z) > 3;
        if (!watching)
            continue;
        // Both programs pace their ticks by the server's, each with its own small lag: the
        // nearest of a's poses within half a second of the delayed tick.
        double best = 1e9;
        for (auto r = relayed.lower_bound(tick - 127 - 64); r != relayed.end() && r->first <= tick - 127 + 64; ++r)
            best = std::min(best, std::hypot(p.x - r->second.x, p.z - r->second.z));
        if (best == 1e9)
            continue;
        matched++;
        // A frame that reached b late on a loaded machine may show one stale print.
        if (best >= 6.0)
            off.push_back(tick);
        lo = std::min(lo, p.x + p.z);
        hi = std::max(hi, p.x + p.z);
    }
    EXPECT_GT(matched, 50) << "b watched a";
    EXPECT_LE((int)off.size(), matched / 50) << off.size() << " of " << matched << " prints away from a's poses, the first at tick "
                                              << (off.empty() ? -1 : off[0]);
    EXPECT_GT(hi - lo, 3.0) << "and saw a move";
}

void no_race_reset() {}

// A chat line typed into one client reaches the other player's screen through the server:
// this test program is the first client (the console is where a player types it), a game
// program the second.
TEST_F(NetGame, ChatLineReachesTheOtherPlayer)
{
    ASSERT_EQ(file_find_game_data(), 1);
    std::unique_ptr<Child> server;
    int port = start_server(&server, {"--seconds", "60"});
    ASSERT_GT(port, 0);
    std::unique_ptr<Child> game(start_game("g", port));
    ASSERT_TRUE(wait_for(30, [&] { return has_line(*server, "racing 0"); }));

    static const char* folders[] = {"testflat"};
    game_track_folders = folders;
    game_track_count = 1;
    track_course_digest("testflat", track_digest);
    net_reset();
    net_hooks_default();
    net_hooks.race_reset = no_race_reset;
    std::string target = "127.0.0.1:" + std::to_string(port);
    net_client.server = target.c_str();
    auto start = std::chrono::steady_clock::now();
    double stepped = 0;
    bool said = false;
    while (seconds_since(start) < 30 && game_log("g").find("999: over to you") == std::string::npos) {
        for (; stepped < seconds_since(start); stepped += 1.0 / 128) {
            game_clock += 1.0 / 128;
            net_tick();
        }
        if (!said && net_session.state == NET_RACING)
            said = net_send_chat("over to you");
        usleep(5000);
    }
    EXPECT_TRUE(said);
    EXPECT_TRUE(has_line(*server, "chat 1 over to you"));
    EXPECT_NE(game_log("g").find("999: over to you"), std::string::npos);
    net_disconnect();
    EXPECT_TRUE(wait_for(5, [&] { return has_line(*server, "left 1"); }));
    net_hooks_default();
    game_track_folders = nullptr;
    game_track_count = 0;
}

TEST_F(NetGame, WrongPasswordAndModifiedTrack)
{
    XInputTurn turn;
    std::unique_ptr<Child> guarded, other;
    int port = start_server(&guarded, {"--seconds", "60", "--password", "rightword"});
    ASSERT_GT(port, 0);
    std::unique_ptr<Child> a(start_game("a", port, {"--password", "wrongword"}));
    EXPECT_TRUE(wait_for(30, [&] { return game_log("a").find("Wrong password") != std::string::npos; }));
    std::string log = game_log("a");
    EXPECT_EQ(log.find("wrongword"), std::string::npos) << "the password never reaches the log";
    a->stop(SIGKILL);
    guarded->stop(SIGKILL);

    dir += "/m";
    mkdir(dir.c_str(), 0755);
    port = start_server(&other, {"--seconds", "60", "--digest", std::string(40, '0')});
    ASSERT_GT(port, 0);
    std::unique_ptr<Child> b(start_game("b", port));
    EXPECT_TRUE(wait_for(30, [&] {
        return game_log("b").find("Client track modified - does not match server's track (testflat)") !=
               std::string::npos;
    }));
    EXPECT_TRUE(wait_for(10, [&] { return has_line(*other, "left 0"); })) << "the client leaves the server";
}

} // namespace
