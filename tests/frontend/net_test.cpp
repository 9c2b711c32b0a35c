/*
 * Exercises the network client of net.h in three ways: with hand-built packets and no socket, over
 * loopback against a race server child process, and through the drawing of the multiplayer screen.
 * In the NetClientTest cases, outgoing datagrams land in `sent` through a hook. Replies are either
 * handed straight to the packet handler or queued in `incoming` for net_receive. Time moves only
 * when a test advances game_clock, so timeouts are exact there, whereas the loopback tests follow
 * the real clock. The client's state is global, so each test resets and attaches or connects
 * before it checks anything.
 */
#include "frontend/net.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "engine/widget.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/gates.h"
#include "support/temp_dir.h"

namespace {

// The log and the home folder go to a folder of the test's own, set before anything opens them.
const bool home_set = [] {
    setenv("XDG_DATA_HOME", support_process_temp_dir("kestrel_net_test_").c_str(), 1);
    return true;
}();

using Bytes = std::vector<uint8_t>;

// These three stand in for the network and the race: capture_send appends to `sent`, queue_receive
// takes from the front of `incoming`, and count_reset counts in `resets`. SetUp clears them, so
// counts start from zero in each fixture test.
std::vector<Bytes> sent;
std::deque<Bytes> incoming;
int resets;

int capture_send(const uint8_t* b, int n)
{
    // The bytes are copied because the buffer belongs to the caller. Returning n reports the whole
    // datagram as sent, so the client sees no send failure.
    sent.emplace_back(b, b + n);
    return n;
}
SockAddress server_address, other_address;
// Behaves like a non-blocking receive: -1 when nothing waits, otherwise one datagram per call, cut
// to the buffer's size. The sender is given as server_address for all of them, so a packet from
// elsewhere has to go through deliver().
int queue_receive(uint8_t* buffer, int size, SockAddress* from)
{
    if (incoming.empty())
        return -1;
    Bytes b = incoming.front();
    incoming.pop_front();
    int n = (int)b.size() < size ? (int)b.size() : size;
    memcpy(buffer, b.data(), (size_t)n);
    *from = server_address;
    return n;
}
void count_reset() { resets++; }

// Words go out lowest byte first: 0x12345678 becomes 78 56 34 12.
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
// The top byte is widened to unsigned before the shift, since a value of 128 or more shifted by 24
// does not fit an int. There is no bounds check: the caller must know that at + 4 bytes exist.
uint32_t get32(const Bytes& b, int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
// Layout is one type byte, then the words, then the text without a terminator. Word k therefore
// starts at byte 1 + 4k, which is where the offsets 1, 5, 9 and 13 in the tests come from.
Bytes packet(uint8_t type, std::initializer_list<uint32_t> words, const std::string& text = "")
{
    Bytes b = {type};
    for (uint32_t w : words)
        put32(b, w);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// Whether a message was posted among the newest `depth` lines.
bool posted(const std::string& text, int depth = 40)
{
    // Age 0 is the newest line and the text may stand anywhere in it. A depth of 1 ties a check to
    // the very last message, while the default also finds one that others have followed.
    for (int age = 0; age < depth; age++)
        if (std::string(msg_line(age)).find(text) != std::string::npos)
            return true;
    return false;
}

const char* track_list[] = {"testflat", "rabbithill"};
// Its four bytes differ, so a wrong byte order would show. The handshake test spells them out
// again in wire order when it works out the password proof.
const uint32_t challenge = 0x12345678;

class NetClientTest : public ::testing::Test {
protected:
    // The order matters at the ends: net_reset clears what an earlier test left, and net_attach
    // comes last, once hooks, clock and addresses are in place.
    void SetUp() override
    {
        net_reset();
        net_hooks = {capture_send, queue_receive, count_reset};
        sent.clear();
        incoming.clear();
        resets = 0;
        game_track_folders = track_list;
        game_track_count = 2;
        game_clock = 100;
        game_race.tick = 0;
        // reach() sends twenty bytes of 7 as the server's digest, so the client's track counts as
        // unmodified until a test changes this array.
        memset(track_digest, 7, sizeof track_digest);
        for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
            game_riders.bike[i] = nullptr;
            game_riders.control_kind[i] = CONTROL_FRAMES;
        }
        net_client.password = nullptr;
        net_client.fake_lag = 0;
        net_client.fake_loss = 0;
        sock_resolve(&server_address, "127.0.0.1:5000", 0);
        sock_resolve(&other_address, "127.0.0.1:5001", 0);
        // -1 takes the place of a socket descriptor, because sending and receiving go through the
        // hooks above.
        net_attach(-1, &server_address);
    }
    void TearDown() override
    {
        // The reset runs while the test hooks are still installed, so whatever it does through
        // them stays inside the test. Only then do the default hooks return.
        net_reset();
        net_hooks_default();
        game_track_folders = nullptr;
        game_track_count = 0;
    }
    // Calls the packet handler directly, past net_receive, so the simulated lag and loss have no
    // say here. Tests of those two fill `incoming` instead.
    void deliver(const Bytes& b, const SockAddress* from = &server_address)
    {
        net_handle_datagram(b.data(), (int)b.size(), from);
    }
    // The clock moves first, then exactly one tick runs, whatever the length. step(0.5) is one
    // tick after a jump of half a second, not 64 ticks.
    void step(double seconds = 1.0 / 128)
    {
        game_clock += seconds;
        net_tick();
    }
    // The client through the handshake up to the given state (3, 5, 9 or 11).
    void reach(int state)
    {
        // The words are the own slot, the challenge and a version. RefusalsAndTheirMessages sends
        // 15 in the last place and is turned away, so 6 has to stay the accepted number here.
        deliver(packet(2, {4, challenge, 6}));
        if (state == 3)
            return;
        // Race 1, no time limit, 2 laps, start at tick 1000, followed by the 20 digest bytes and
        // the folder name. Later packets must carry the same race number 1 to be taken.
        Bytes track = packet(4, {1, 0, 2, 1000});
        track.insert(track.end(), 20, 7);
        const char* name = "testflat";
        track.insert(track.end(), name, name + 8);
        deliver(track);
        if (state == 5)
            return;
        // Race 1 and grid position 2, then the rider's text: bike and gear divided by '|', the
        // number, and the name on a line each.
        deliver(packet(8, {1, 2}, "crf450(2011)||||\n42\nSomebody"));
        if (state == 9)
            return;
        // Puts the server's clock at tick 500, the value the state tests later compare with.
        deliver(packet(10, {1, 500, 0}));
    }
    // Searches from the newest back and gives null when that type was never sent. The pointer
    // leads into `sent`, so it dies with the next send or clear; fetch it again after each step().
    const Bytes* last_sent(int type)
    {
        for (size_t i = sent.size(); i-- > 0;)
            if (!sent[i].empty() && sent[i][0] == type)
                return &sent[i];
        return nullptr;
    }
};

TEST_F(NetClientTest, HandshakeFromChallengeToRacing)
{
    net_client.password = "secret";
    // One jump past the one-second hello interval is enough to bring out a hello.
    step(1.5);
    ASSERT_NE(last_sent(0), nullptr) << "hello once a second until the challenge";
    EXPECT_EQ(get32(*last_sent(0), 1), 1u);
    EXPECT_EQ(get32(*last_sent(0), 9), 15u);

    deliver(packet(2, {4, challenge, 6}));
    EXPECT_EQ(net_session.state, NET_SENDING_CLIENT_INFO);
    EXPECT_EQ(net_client.own_slot, 4);
    sent.clear();
    step();
    const Bytes* info = last_sent(3);
    ASSERT_NE(info, nullptr) << "the client info goes out on the very next step";
    EXPECT_EQ(get32(*info, 1), 4u);
    EXPECT_EQ(get32(*info, 5), challenge);
    uint8_t proof[4];
    net_password_proof("secret", challenge, proof);
    EXPECT_EQ(memcmp(info->data() + 9, proof, 4), 0);
    // The proof fills bytes 9 to 12 and the rest up to the text at byte 41 must be zero, so
    // nothing left over in the buffer goes out with it.
    for (int i = 13; i < 41; i++)
        EXPECT_EQ((*info)[i], 0) << i;
    std::string text(info->begin() + 41, info->end());
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("\n"), std::string::npos);

    // The proof is digest bytes 3, 2, 1, 0 of the password followed by the challenge.
    Ripemd160 r;
    ripemd160_init(&r);
    // Ten bytes are hashed: the six letters of the password and the four challenge bytes in wire
    // order. The length is given, so the literal's terminator is not counted.
    ripemd160_update(&r, "secret\x78\x56\x34\x12", 10);
    ripemd160_final(&r);
    EXPECT_EQ(proof[0], r.digest[3]);
    EXPECT_EQ(proof[3], r.digest[0]);

    // 128 * 90 ticks at 128 a second are 90 seconds, or 1.5 minutes. The start message checked
    // further down shows them as 2 minutes, so the part minute is rounded up.
    Bytes track = packet(4, {1, 128 * 90, 3, 1000});
    track.insert(track.end(), 20, 7);
    track.insert(track.end(), {'t', 'e', 's', 't', 'f', 'l', 'a', 't'});
    deliver(track);
    EXPECT_EQ(net_session.state, NET_ACK_TRACK);
    EXPECT_STREQ(net_track_folder(), "testflat");
    EXPECT_EQ(net_start_tick(), 1000);

    // Rider infos arrive in rising slot order; an older one is ignored.
    deliver(packet(6, {1, 3}, "crf450(2011)|a|b|c|d\n12\nThree"));
    deliver(packet(6, {1, 7}, "crf450(2011)\n77\nSeven"));
    deliver(packet(6, {1, 5}, "crf450(2011)\n55\nFive"));
    EXPECT_EQ(net_session.state, NET_ACK_RIDERS);
    EXPECT_EQ(net_session.riders[3].lineup, LINEUP_REMOTE);
    EXPECT_EQ(net_session.riders[7].lineup, LINEUP_REMOTE);
    EXPECT_EQ(net_session.riders[5].lineup, 0);
    // Rider three's text has all four gear fields, the last being the helmet. Rider seven's has no
    // '|' at all, and a field that is absent must come out as null, not as empty text.
    EXPECT_STREQ(net_session.riders[3].helmet, "d");
    EXPECT_STREQ(net_session.riders[7].name, "Seven");
    EXPECT_EQ(net_session.riders[7].riding_gear, nullptr);
    sent.clear();
    step();
    ASSERT_NE(last_sent(7), nullptr);
    // Byte 13 is the fourth word. It names the highest slot taken so far, 7, although the packet
    // for slot 5 came last.
    EXPECT_EQ(get32(*last_sent(7), 13), 7u);

    // This packet ends the rider list: the race reset hook runs once and the collected riders are
    // copied into the game's line-up. Slot 4 is the player because the challenge gave that slot,
    // and slot 5 stays empty because its late packet was passed over.
    deliver(packet(8, {1, 2}, "crf450(2011)||||\n42\nMe"));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(net_session.state, NET_READY);
    EXPECT_EQ(net_client.grid_position, 2);
    EXPECT_EQ(game_riders.lineup_code[4], LINEUP_PLAYER);
    EXPECT_EQ(game_riders.lineup_code[3], LINEUP_REMOTE);
    EXPECT_EQ(game_riders.lineup_code[5], LINEUP_EMPTY);

    deliver(packet(10, {1, 5000, 0}));
    // The server's tick replaces both the race clock and the client's idea of the server's clock.
    // The step below then moves the latter on by one without a further packet.
    EXPECT_EQ(net_session.state, NET_RACING);
    EXPECT_EQ(game_race.tick, 5000);
    EXPECT_EQ(net_client.server_tick, 5000);
    EXPECT_TRUE(posted("2 minutes + 3 laps"));
    step();
    EXPECT_EQ(net_client.server_tick, 5001);
}

TEST_F(NetClientTest, RefusalsAndTheirMessages)
{
    deliver(packet(1, {}));
    EXPECT_TRUE(posted("Server is full"));
    // A full server is no reason to give up: the state stays at contacting, unlike the version
    // mismatch below, which starts a disconnect.
    EXPECT_EQ(net_session.state, NET_CONTACTING);

    deliver(packet(2, {1, challenge, 15}));
    EXPECT_TRUE(posted("Server version does not match client version"));
    EXPECT_EQ(net_session.state, NET_DISCONNECTING);

    net_attach(-1, &server_address);
    deliver(packet(2, {1, challenge, 6}));
    Bytes track = packet(4, {1, 0, 2, 0});
    track.insert(track.end(), 20, 0);
    // The name is on no list, so it is refused. Its line break is shown as '.', which keeps the
    // message on one line.
    track.insert(track.end(), {'.', '.', '/', 'x', '\n', 'y'});
    deliver(track);
    EXPECT_TRUE(posted("Can't find track '../x.y'"));
    EXPECT_EQ(net_session.state, NET_DISCONNECTING);

    net_attach(-1, &server_address);
    reach(5);
    // Changed after the track packet was accepted, so the mismatch has to be found when packet 8
    // arrives.
    memset(track_digest, 9, sizeof track_digest);
    deliver(packet(8, {1, 0}, "x"));
    EXPECT_TRUE(posted("Client track modified - does not match server's track (testflat)"));
    EXPECT_EQ(net_session.state, NET_DISCONNECTING);
    sent.clear();
    step();
    ASSERT_NE(last_sent(15), nullptr);

    deliver(packet(16, {}, "Wrong \x1b[2Jpassword\n"));
    EXPECT_TRUE(posted("Wrong .[2Jpassword", 1)) << "control characters from the server are shown as '.'";
    // The server's answer to the farewell completes the disconnect: the socket closes and the
    // server name is dropped.
    deliver(packet(15, {}));
    EXPECT_TRUE(posted("Disconnected"));
    EXPECT_EQ(net_client.socket_open, 0);
    EXPECT_EQ(net_client.server, nullptr);
}

// What a bad packet must not change.
struct Snapshot {
    // A new field has to be added in three places: here, in operator==, and in the list that
    // snapshot() returns, which is filled by position and must keep this order.
    int state, own_slot, grid, server_tick, race_tick, last_rider, early, queue, reset_count, no_arcade;
    uint32_t challenge, race, highest, receive_sequence, length, laps, start;
    float out_factor, out_wait;
    std::vector<uint8_t> riders;
    bool operator==(const Snapshot& o) const
    {
        return state == o.state && own_slot == o.own_slot && grid == o.grid && server_tick == o.server_tick &&
               race_tick == o.race_tick && last_rider == o.last_rider && early == o.early && queue == o.queue &&
               reset_count == o.reset_count && no_arcade == o.no_arcade && challenge == o.challenge &&
               race == o.race && highest == o.highest && receive_sequence == o.receive_sequence &&
               length == o.length && laps == o.laps && start == o.start && out_factor == o.out_factor &&
               out_wait == o.out_wait && riders == o.riders;
    }
};
Snapshot snapshot()
{
    int queue = 0;
    for (ReliableMessage* m = net_session.send_queue; m; m = m->next)
        queue++;
    // The riders are compared as raw bytes, pointers included. Text that was freed and stored
    // again at another address therefore counts as a change even if it reads the same.
    const uint8_t* r = (const uint8_t*)net_session.riders;
    return {net_session.state, net_client.own_slot, net_client.grid_position, net_client.server_tick,
            game_race.tick, net_session.last_rider_info_slot, net_session.early_count, queue, resets,
            net_client.no_arcade, net_session.challenge, net_session.race_number, net_session.highest_server_tick,
            net_session.receive_sequence, net_session.race_length_ticks, net_session.laps, net_session.start_tick,
            race_out_factor, race_out_wait, std::vector<uint8_t>(r, r + sizeof net_session.riders)};
}

TEST_F(NetClientTest, HostilePacketsChangeNothing)
{
    // Slots run from 0 to 159, so 160 and 161 lie just past the end. The other two are the largest
    // int and the value that reads as -1 when taken as signed.
    const uint32_t edges[] = {160, 161, 0x7fffffffu, 0xffffffffu};
    for (int state : {3, 5, 9, 11}) {
        SCOPED_TRACE(state);
        net_attach(-1, &server_address);
        reach(state);
        // Leaves one unacknowledged message in the queue, so an acknowledgement that is wrongly
        // accepted shows as a shorter queue in the snapshot.
        net_queue_reliable(NET_KIND_CHAT, "x", 1);
        // Least lengths of each type: every shorter cut is ignored.
        std::vector<Bytes> whole = {packet(2, {1, 1, 6}),       packet(6, {1, 9}, "a"),      packet(8, {1, 0}),
                                    packet(10, {1, 600, 0}),     packet(11, {1, 600, 0, 0}), packet(14, {9}),
                                    packet(17, {5}, "\x13x"),    packet(18, {0})};
        Bytes track = packet(4, {1, 0, 2, 0});
        track.insert(track.end(), 20, 7);
        whole.push_back(track);
        std::vector<Bytes> bad;
        // Builds cuts of each packet from zero bytes up. Type 4 goes up to 36, since type, four
        // words and digest make 37. Types 6 and 8 stay below 9, the type byte and two words, and
        // type 17 below 6, its type, sequence and kind.
        for (const Bytes& b : whole)
            for (size_t n = 0; n < b.size() - (b[0] == 4 || b[0] == 6 ? 0 : 1) && n < 37; n++)
                if (!(b[0] == 17 && n >= 6) && !(b[0] == 6 && n >= 9) && !(b[0] == 8 && n >= 9))
                    bad.emplace_back(b.begin(), b.begin() + (long)n);
        for (uint32_t v : edges) {
            bad.push_back(packet(2, {v, 1, 6}));       // slot past the last
            bad.push_back(packet(6, {1, v}, "x"));     // slot past the last
            bad.push_back(packet(10, {v == 160 ? 0 : v, 1, 0}));  // another race, or a tick too far
            // 160 and 161 would be ordinary tick numbers, so 0x40000000 takes their place. The
            // track packet below swaps its numbers in the same way.
            bad.push_back(packet(11, {1, v >= 0x7fffffff ? v : 0x40000000, 0, 0}));
            bad.push_back(packet(17, {v + 5000}, "\x13x")); // a sequence far ahead
            uint32_t w = v < 0x7fffffff ? 0x40000000 : v;  // a length, laps and start past the counters
            // The folder is one the client has, so an unknown track cannot be the reason for the
            // refusal.
            Bytes t = packet(4, {1, w, w, w});
            t.insert(t.end(), 20, 0);
            t.insert(t.end(), {'t', 'e', 's', 't', 'f', 'l', 'a', 't'});
            bad.push_back(t);
        }
        bad.push_back(packet(18, {12345}));   // not the head's sequence
        bad.push_back(packet(99, {1, 2, 3})); // no such type
        bad.push_back(packet(3, {4, challenge, 0})); // a client packet
        // Taken after reach(), so the changes made by the handshake itself are already in it.
        Snapshot before = snapshot();
        for (const Bytes& b : bad)
            deliver(b);
        // Same host, different port: the port is part of what identifies the server. From the
        // server itself this packet would end the connection.
        deliver(packet(15, {}), &other_address);  // not from the server
        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(net_client.socket_open, 1);
    }
}

TEST_F(NetClientTest, StateEntriesAreCheckedOneByOne)
{
    reach(11);
    // Slots 1 and 2 are remote riders without bikes: their entries are read but not applied.
    Bytes b = packet(11, {1, 700, 0, 2});
    // A state entry takes 47 bytes. The header announces two, but the second is cut to 20, so the
    // packet promises more than it holds.
    Bytes entry(47, 0);
    entry[0] = 1;
    b.insert(b.end(), entry.begin(), entry.end());
    b.insert(b.end(), entry.begin(), entry.begin() + 20);
    int tick = game_race.tick;
    deliver(b);
    EXPECT_TRUE(posted("State packet too small"));
    EXPECT_EQ(net_client.server_tick, 500) << "no tick update";
    EXPECT_EQ(game_race.tick, tick);
    // The same tick with no entries is accepted. The failed packet thus left no trace of tick 700
    // that would make this one look old.
    deliver(packet(11, {1, 700, 0, 0}));
    EXPECT_EQ(net_client.server_tick, 700);
}

TEST_F(NetClientTest, ReliableMessagesOnceInOrder)
{
    reach(3);
    // Kind 19 is a chat line, so each message that is handed on shows up in the message list and
    // its order can be read there.
    auto chat = [](uint32_t seq, const char* text) {
        Bytes b = packet(17, {seq});
        b.push_back(19);
        b.insert(b.end(), text, text + strlen(text));
        return b;
    };
    // Sequence 0 is missing, so all three are held back. The repeated 2 is held as well, hence a
    // count of 3, and each is acknowledged on arrival.
    deliver(chat(2, "msg two"));
    deliver(chat(1, "msg one"));
    deliver(chat(2, "msg two"));
    EXPECT_EQ(net_session.early_count, 3);
    EXPECT_EQ(net_session.receive_sequence, 0u);
    int acks = 0;
    for (const Bytes& s : sent)
        acks += s[0] == 18;
    EXPECT_EQ(acks, 3);
    deliver(chat(0, "msg zero"));
    EXPECT_EQ(net_session.receive_sequence, 3u);
    EXPECT_EQ(net_session.early_count, 0);
    EXPECT_STREQ(msg_line(0), "msg two");
    EXPECT_STREQ(msg_line(1), "msg one");
    EXPECT_STREQ(msg_line(2), "msg zero");
    // Sequence 1 is below the expected 3, so it is a repeat and must not be shown.
    deliver(chat(1, "late copy"));
    EXPECT_STRNE(msg_line(0), "late copy");

    // The send side: one message in flight, resent every half second until acknowledged.
    net_queue_reliable(NET_KIND_CHAT, "first", 5);
    net_queue_reliable(NET_KIND_CHAT, std::string(600, 'x').c_str(), 600);
    auto reliables = [] {
        int n = 0;
        for (const Bytes& s : sent)
            n += s[0] == 17;
        return n;
    };
    sent.clear();
    step();
    // About 0.108 seconds have passed in all, still within the half second, so one copy is out.
    // The next step of 0.5 goes past it and brings the second.
    step(0.1);
    ASSERT_EQ(reliables(), 1);
    EXPECT_EQ(get32(*last_sent(17), 9), 0u);
    step(0.5);
    EXPECT_EQ(reliables(), 2);
    // Acknowledging sequence 0 frees the head of the queue, and only then may sequence 1 go out.
    deliver(packet(18, {0}));
    sent.clear();
    step(0.6);
    ASSERT_NE(last_sent(17), nullptr);
    EXPECT_EQ(get32(*last_sent(17), 9), 1u);
    // The 14 bytes are the type, three words and the kind; the payload follows them.
    EXPECT_EQ(last_sent(17)->size(), 14u + 466u) << "payload cut to 466 bytes";
}

TEST_F(NetClientTest, FakeLagAndLoss)
{
    reach(3);
    net_client.fake_lag = 0.1f;
    Bytes b = packet(17, {0});
    b.push_back(19);
    b.push_back('L');
    // Queued and not delivered, because the lag is applied inside net_receive. The datagram is
    // read at once but held: at 0 and 0.05 seconds nothing is handled, at 0.11 the 0.1 seconds are
    // over.
    incoming.push_back(b);
    net_receive();
    EXPECT_EQ(net_session.receive_sequence, 0u);
    game_clock += 0.05;
    net_receive();
    EXPECT_EQ(net_session.receive_sequence, 0u);
    game_clock += 0.06;
    net_receive();
    EXPECT_EQ(net_session.receive_sequence, 1u);

    net_client.fake_lag = 0;
    net_client.fake_loss = 100;
    // A fixed seed makes the losses the same on each run.
    srand(1);
    for (uint32_t i = 1; i <= 200; i++) {
        Bytes c = packet(17, {i});
        c.push_back(19);
        incoming.push_back(c);
    }
    sent.clear();
    net_receive();
    game_clock += 1;
    net_receive();
    // A reliable message that gets through is answered with an acknowledgement, so the number of
    // sent packets stands for the number of survivors.
    EXPECT_LT(sent.size(), 10u) << "almost every datagram dropped";
}

// Bikes holding only a slot and a gate list.
Bike* gate_bike(int slot, const std::vector<int>& ticks)
{
    // Setting the ticks fills the list, but the passed count is kept apart from it and has to be
    // set to match.
    Bike* b = new Bike();
    b->slot = slot;
    for (size_t i = 0; i < ticks.size(); i++)
        gates_set_tick(b, (int)i, ticks[i]);
    b->gates.passed = (int)ticks.size();
    game_riders.bike[slot] = b;
    return b;
}
// Pairs with gate_bike and has to be called by the test itself: SetUp merely clears the slot
// pointers, which would leak the bike and its tick list.
void free_gate_bike(Bike* b)
{
    game_riders.bike[b->slot] = nullptr;
    dynarray_free(&b->gates.ticks);
    delete b;
}

TEST_F(NetClientTest, GateReportsAndCrossings)
{
    reach(11);
    net_client.grid_position = NET_NO_SLOT;  // warm-up: no own pose is packed from this bike
    game_race.tick = 1001;                   // and no own state this step
    Bike* own = gate_bike(4, {600, 640});    // two gates in one step
    game_riders.control_kind[4] = CONTROL_LOCAL;
    Bike* other = gate_bike(5, {610, 650, 700, 750, 800, 850});
    step();
    int reports = 0;
    const ReliableMessage* m = net_session.send_queue;
    // Byte 13 of a queued message is its kind and the payload starts at 14: race number, gate
    // index and tick, 12 bytes. Index 1 with tick 640 is the second of the two gates.
    for (; m; m = m->next)
        if (m->bytes[13] == NET_KIND_GATES) {
            reports++;
            Bytes b(m->bytes, m->bytes + m->length);
            EXPECT_EQ(m->length, 14 + 12);
            EXPECT_EQ(get32(b, 14), 1u) << "race number";
            EXPECT_EQ(get32(b, 18), 1u) << "only the latest gate";
            EXPECT_EQ(get32(b, 22), 640u);
        }
    EXPECT_EQ(reports, 1);
    // Nothing has been acknowledged, so the first report is still queued. A count of 1 means that
    // no second one was added.
    step();
    reports = 0;
    for (m = net_session.send_queue; m; m = m->next)
        reports += m->bytes[13] == NET_KIND_GATES;
    EXPECT_EQ(reports, 1) << "nothing new to report";

    // From the server: slot 5 passed gate 3 at 900; the own slot, slot 160 and a gate index
    // no list could hold are left alone, and a record cut short is not read.
    Bytes p;
    // Race 1, five records, then slot, gate and tick for each: (5, 3, 900), (4, 0, 5), (160, 1,
    // 1), (5, 0x7fffffff, 1) and (5, 0, 1). The resize below takes two bytes off the last one.
    for (uint32_t w : {1u, 5u, 5u, 3u, 900u, 4u, 0u, 5u, 160u, 1u, 1u, 5u, 0x7fffffffu, 1u, 5u, 0u, 1u})
        put32(p, w);
    p.resize(p.size() - 2);
    net_apply_gate_crossings(p.data(), (int)p.size());
    // The server's word replaces the local list from that gate on: 750 at index 3 becomes 900, and
    // the later 800 and 850 are dropped, which leaves four.
    EXPECT_EQ(gates_count(other), 4);
    EXPECT_EQ(gates_tick_at(other, 3), 900);
    EXPECT_EQ(gates_count(own), 2);
    EXPECT_EQ(gates_tick_at(own, 0), 600);
    Bytes old;
    for (uint32_t w : {7u, 1u, 5u, 0u, 1u})
        put32(old, w);
    net_apply_gate_crossings(old.data(), (int)old.size());
    EXPECT_EQ(gates_count(other), 4) << "another race's crossings are ignored";
    free_gate_bike(own);
    free_gate_bike(other);
    game_riders.control_kind[4] = CONTROL_FRAMES;
}

TEST_F(NetClientTest, ServerCommands)
{
    reach(11);
    // The command names and the variables differ: the bias sets race_out_wait and the scale sets
    // race_out_factor.
    net_server_command("off_course_bias 4.5");
    net_server_command("off_course_scale 2");
    EXPECT_FLOAT_EQ(race_out_wait, 4.5f);
    EXPECT_FLOAT_EQ(race_out_factor, 2.0f);
    // A value has to be a finite number with nothing after it, and no_arcade has to match to the
    // last character, so a trailing space is enough to refuse it. The earlier factor of 2 must
    // survive them all.
    for (const char* bad : {"off_course_scale nan", "off_course_scale inf", "off_course_scale", "off_course_scale 3x",
                            "no_arcade "})
        net_server_command(bad);
    EXPECT_FLOAT_EQ(race_out_factor, 2.0f);
    EXPECT_EQ(net_client.no_arcade, 0);
    net_server_command("no_arcade");
    EXPECT_EQ(net_client.no_arcade, 1);
    net_server_command("sendready");
    EXPECT_EQ(net_session.send_ready, 1);
    // Leading spaces are skipped, unlike the trailing one above.
    net_server_command("  senddenied");
    EXPECT_TRUE(posted("Send file denied"));
    EXPECT_EQ(net_session.send_ready, 0);
    // What a server has set must not outlast the connection, so a reset brings back the standard
    // values.
    net_reset();
    EXPECT_FLOAT_EQ(race_out_factor, 1.5f);
    EXPECT_FLOAT_EQ(race_out_wait, 10.0f);
    EXPECT_EQ(net_client.no_arcade, 0);
}

TEST_F(NetClientTest, UploadNamesAreChecked)
{
    for (const char* line : {"sendfile ../config", "sendfile a/b", "sendfile ..", "sendfile", "sendfile a b"}) {
        SCOPED_TRACE(line);
        // Pushes the previous round's refusal off the newest line. Without it the check at depth 1
        // could pass on the old message.
        msg_post("-");
        net_start_upload(line);
        EXPECT_TRUE(posted("Filename may only contain", 1));
        EXPECT_EQ(net_session.upload, nullptr);
    }
    // The comparison is false, so the 1109-character line is passed. The temporary string behind
    // c_str() lives until the call has returned.
    net_start_upload("sendfile " + std::string(1100, 'a') == "" ? "" : ("sendfile " + std::string(1100, 'a')).c_str());
    EXPECT_TRUE(posted("Filename too long", 1));
    // The name passes the checks, so this failure comes from opening the file.
    net_start_upload("sendfile nothing_here.txt");
    EXPECT_TRUE(posted("Can't open file", 1));
}

TEST_F(NetClientTest, ClientInfoForms)
{
    char text[982];
    int n = net_format_client_info(text, sizeof text);
    EXPECT_EQ(n, (int)strlen(text));
    // Four separators divide the bike and its four gear fields.
    EXPECT_EQ(std::count(text, text + n, '|'), 4);
    // Too small for the full text, so the gear is left out altogether instead of being cut in the
    // middle. The result stays below 12 to leave room for the terminator.
    char small[12];
    n = net_format_client_info(small, sizeof small);
    EXPECT_LT(n, 12);
    EXPECT_EQ(std::count(small, small + n, '|'), 0) << "the short form";

    // The number is cut to three characters, the name ends at its line break, and what follows is
    // ignored.
    net_parse_rider_info(9, "bike|gear\n1234\nName\nmore");
    EXPECT_STREQ(net_session.riders[9].bike, "bike");
    EXPECT_STREQ(net_session.riders[9].riding_gear, "gear");
    EXPECT_EQ(net_session.riders[9].helmet, nullptr);
    EXPECT_STREQ(net_session.riders[9].number, "123");
    EXPECT_STREQ(net_session.riders[9].name, "Name");
    net_parse_rider_info(160, "x");
    net_parse_rider_info(-1, "x");
    NetRiderDescription d;
    EXPECT_EQ(net_rider_description(9, &d), 0) << "no such bike in the catalogue";
    EXPECT_EQ(net_rider_description(160, &d), 0);
}

TEST_F(NetClientTest, MultiplayerScreenKeys)
{
    net_reset();
    // Made-up key codes; they need only differ from each other and from enter. The test presses
    // the first as up, the second as down and the third as page up.
    net_screen_keys = {1001, 1002, 1003, 1004};
    widget_keys.enter = 13;
    memset(net_server_history, 0, sizeof net_server_history);
    strcpy(net_server_history[0], "older");
    net_screen_item = 0;
    net_screen_key(1001);
    EXPECT_EQ(net_screen_item, 0);
    // Five presses for three moves: the selection stops at item 3, just as it stopped at 0 above,
    // and does not wrap round.
    for (int i = 0; i < 5; i++)
        net_screen_key(1002);
    EXPECT_EQ(net_screen_item, 3);
    EXPECT_STREQ(net_server_field.text, "localhost");

    // Page up walks the history; page down walks back.
    net_screen_key(1003);
    EXPECT_STREQ(net_server_field.text, "older");
    net_screen_key(1003);
    EXPECT_STREQ(net_server_field.text, "older") << "an empty entry stops the walk";
    widget_text_set(&net_server_field, "127.0.0.1:4000");

    // Item 1 connects while offline. Success closes the menu (-1) and puts the address at the
    // front of the history, moving the older one down.
    net_screen_item = 1;
    menu_screen = 13;
    net_screen_key(13);
    EXPECT_EQ(menu_screen, -1);
    EXPECT_STREQ(net_client.server, "127.0.0.1:4000");
    EXPECT_STREQ(net_server_history[0], "127.0.0.1:4000");
    EXPECT_STREQ(net_server_history[1], "older");

    // Disconnect: in state 0 at once, otherwise through state 15.
    net_attach(-1, &server_address);
    menu_screen = 13;
    net_screen_key(13);
    EXPECT_EQ(net_client.socket_open, 0);
    EXPECT_TRUE(posted("Disconnected"));
    net_attach(-1, &server_address);
    reach(3);
    net_screen_key(13);
    EXPECT_EQ(net_session.state, NET_DISCONNECTING);
    EXPECT_EQ(menu_screen, 13);

    net_screen_item = 0;
    net_screen_key(13);
    EXPECT_EQ(menu_screen, 0);
}

// The client in this process against the test race server over loopback.
class RaceServer {
public:
    // Starts the server with its output on a pipe and waits up to ten seconds for its "port" line.
    // If anything fails, port() stays 0, which is why the tests assert it first.
    explicit RaceServer(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            std::string program = KESTREL_BUILD_DIR "/kestrel_raceserver";
            argv.push_back(&program[0]);
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only if execv fails. _exit leaves without running the test program's own
            // exit handlers in the child.
            _exit(127);
        }
        // The parent must give up its copy of the writing end, or the pipe would never report its
        // end after the server exits.
        close(out[1]);
        fd_ = out[0];
        std::string line;
        if (next_line(&line, 10) && line.compare(0, 5, "port ") == 0)
            port_ = atoi(line.c_str() + 5);
    }
    ~RaceServer()
    {
        // The check matters: kill with -1 would signal every process this user may reach. The wait
        // afterwards collects the child so that no zombie stays behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    // Reads what is waiting into the line list (without blocking longer than timeout_ms).
    void pump(int timeout_ms = 0)
    {
        pollfd p = {fd_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) == 1) {
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            // Zero means the server closed its output. A closed pipe keeps polling as ready, so
            // going on would loop forever.
            if (n <= 0)
                return;
            buffer_.append(chunk, (size_t)n);
            size_t at;
            // Only whole lines are moved out. A piece such as "chat 0 h" waits in the buffer until
            // its line break arrives.
            while ((at = buffer_.find('\n')) != std::string::npos) {
                lines.push_back(buffer_.substr(0, at));
                buffer_.erase(0, at + 1);
            }
            // The wait applies to the first poll only; after that it takes what is already there.
            timeout_ms = 0;
        }
    }
    // Removes the line it returns, so seen() will not find it later; the "port" line is gone this
    // way after construction. On a timeout it returns false and leaves the argument alone.
    bool next_line(std::string* line, int seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (lines.empty() && std::chrono::steady_clock::now() < end)
            pump(100);
        if (lines.empty())
            return false;
        *line = lines.front();
        lines.erase(lines.begin());
        return true;
    }
    // Looks only through lines already read, so pump() has to run first.
    bool seen(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string buffer_;
};

// Runs client steps in real time until the condition holds or the time is up.
template <class Done> bool run_until(RaceServer& server, double seconds, Done done)
{
    auto start = std::chrono::steady_clock::now();
    double last = 0;
    for (;;) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Makes up for the time that really passed in fixed steps: at t = 0.02 the first round
        // runs three ticks, to 0.0234. The race tick is advanced by hand because no race loop runs
        // here.
        while (last < t) {
            last += 1.0 / 128;
            game_clock += 1.0 / 128;
            net_tick();
            game_race.tick++;
        }
        server.pump();
        // Tested after the pump, so it sees the newest server lines, and before the time check, so
        // it gets a last try when time is up.
        if (done())
            return true;
        if (t > seconds)
            return false;
        usleep(2000);
    }
}

TEST(NetLoopback, ChatBothWaysAndOrderedMessagesUnderLoss)
{
    ASSERT_EQ(file_find_game_data(), 1);
    game_track_folders = track_list;
    game_track_count = 2;
    // The client compares this with the server's digest and leaves on a mismatch, so the real
    // value is needed to reach the race.
    track_course_digest("testflat", track_digest);
    RaceServer server({"--port", "0", "--seconds", "40", "--burst", "30", "--chat", "welcome"});
    ASSERT_GT(server.port(), 0);
    net_reset();
    net_hooks_default();
    net_hooks.race_reset = count_reset;
    net_client.fake_loss = 30;
    net_client.fake_lag = 0;
    net_client.password = nullptr;
    std::string target = "127.0.0.1:" + std::to_string(server.port());
    // The client is given a pointer into `target`, so the string has to outlive the connection.
    net_client.server = target.c_str();
    game_clock = 0;
    game_race.tick = 0;
    // A marker for the search below: "line" messages left by earlier tests stand before it and are
    // thrown away when it is met.
    msg_post("-- loopback start");

    ASSERT_TRUE(run_until(server, 20, [] { return net_session.state == NET_RACING; }));
    EXPECT_TRUE(net_send_chat("hi from the client"));
    // Every numbered line once, in order, after the welcome.
    ASSERT_TRUE(run_until(server, 20, [] { return posted("line 29", 5); })) << msg_line(0);
    ASSERT_TRUE(run_until(server, 10, [&] { return server.seen("chat 0 hi from the client"); }));
    std::vector<std::string> got;
    // From the oldest age to the newest, so `got` ends up in the order of arrival. The welcome and
    // 30 numbered lines make 31.
    for (int age = 200; age >= 0; age--) {
        std::string l = msg_line(age);
        if (l == "-- loopback start")
            got.clear();
        if (l.compare(0, 5, "line ") == 0 || l == "welcome")
            got.push_back(l);
    }
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(got[0], "welcome");
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(got[i + 1], "line " + std::to_string(i));

    net_disconnect();
    EXPECT_EQ(net_client.socket_open, 0);
    server.pump(500);
    // The client has closed and needs no more ticks, so the server's output is simply read, for at
    // most about two more seconds.
    for (int i = 0; i < 20 && !server.seen("left 0"); i++)
        server.pump(100);
    EXPECT_TRUE(server.seen("left 0"));
    // net_client is shared by the whole program and the next loopback test does not set the loss
    // itself.
    net_client.fake_loss = 0;
    net_hooks_default();
    game_track_folders = nullptr;
    game_track_count = 0;
}

TEST(NetLoopback, UploadGoesOutInPartsAfterTheServerAsks)
{
    ASSERT_EQ(file_find_game_data(), 1);
    Stream* out = stream_open("@outgoing/lap_notes.txt", "wb");
    ASSERT_NE(out, nullptr);
    // 700 bytes go out as 256 + 256 + 188, so the last part is a short one.
    std::string content(700, 'n');
    stream_write(out, content.data(), (int)content.size());
    ASSERT_EQ(stream_close_checked(out), 1);
    game_track_folders = track_list;
    game_track_count = 2;
    track_course_digest("testflat", track_digest);
    RaceServer server({"--port", "0", "--seconds", "30"});
    ASSERT_GT(server.port(), 0);
    net_reset();
    net_hooks_default();
    net_hooks.race_reset = count_reset;
    std::string target = "127.0.0.1:" + std::to_string(server.port());
    net_client.server = target.c_str();
    ASSERT_TRUE(run_until(server, 10, [] { return net_session.state == NET_RACING; }));
    net_start_upload("sendfile lap_notes.txt");
    EXPECT_TRUE(posted("Sending file", 1));
    // Three parts of at most 256 bytes a quarter second apart, then the name.
    EXPECT_TRUE(run_until(server, 10, [&] { return server.seen("upload lap_notes.txt 700"); }));
    EXPECT_FALSE(server.seen("upload-refused"));
    net_disconnect();
    net_hooks_default();
    game_track_folders = nullptr;
    game_track_count = 0;
}

TEST(NetLoopback, WrongPasswordIsRefused)
{
    ASSERT_EQ(file_find_game_data(), 1);
    game_track_folders = track_list;
    game_track_count = 2;
    RaceServer server({"--port", "0", "--seconds", "20", "--password", "right"});
    ASSERT_GT(server.port(), 0);
    net_reset();
    net_hooks_default();
    net_hooks.race_reset = count_reset;
    net_client.password = "wrong";
    std::string target = "127.0.0.1:" + std::to_string(server.port());
    net_client.server = target.c_str();
    EXPECT_TRUE(run_until(server, 10, [] { return posted("Wrong password", 3); }));
    EXPECT_TRUE(run_until(server, 5, [] { return net_client.socket_open == 0; })) << "the client leaves";
    // The search is case-sensitive: the refusal "Wrong password" does not match, the typed word
    // "wrong" would.
    for (int age = 0; age < 100; age++)
        EXPECT_EQ(std::string(msg_line(age)).find("wrong"), std::string::npos) << "the password is never shown";
    net_client.password = nullptr;
    net_reset();
    game_track_folders = nullptr;
    game_track_count = 0;
}

TEST(NetResolve, UnknownHostIsShownAndForgotten)
{
    net_reset();
    // The .invalid domain is reserved and never resolves. Clearing the name after the failure
    // keeps the next tick from trying it again.
    net_client.server = "no-such-host.invalid";
    net_tick();
    EXPECT_TRUE(posted("Can't resolve address", 1));
    EXPECT_EQ(net_client.server, nullptr);
    EXPECT_EQ(net_client.socket_open, 0);
}

} // namespace

#include "engine/gl_fixture.h"

namespace {

struct NetScreenDrawing : GlContextTest {};

// The screen's widgets stack down the window in order, and the table shows one row per
// player below its heading only while racing.
TEST_F(NetScreenDrawing, ItemsStackAndTheTableFollowsTheField)
{
    widget_view = {0, 0, 64, 64, 4.0f / 3, 1};
    net_reset();
    // Emptied first, so a null text afterwards shows that drawing offline filled no table cell.
    memset(net_screen_cells, 0, sizeof net_screen_cells);
    net_screen_draw();
    for (int i = 0; i < 3; i++) {
        EXPECT_LT(net_screen_buttons[i].hit[1], net_screen_buttons[i].hit[3]);
        EXPECT_GE(net_screen_buttons[i].hit[1], 0);
        if (i > 0) {
            EXPECT_GE(net_screen_buttons[i].hit[1], net_screen_buttons[i - 1].hit[3]) << i;
        }
    }
    EXPECT_STREQ(net_screen_buttons[1].text, "Connect");
    EXPECT_GE(net_server_field.hit[1], net_screen_buttons[2].hit[3]);
    EXPECT_LE(net_server_field.hit[3], 64);
    EXPECT_EQ(net_screen_cells[0].text, nullptr) << "no table offline";

    SockAddress a;
    sock_resolve(&a, "127.0.0.1:5000", 0);
    net_attach(-1, &a);
    // Set by hand in place of a handshake; the table depends on this state and on the riders
    // filled in below.
    net_session.state = NET_RACING;
    net_session.riders[3] = {"crf450(2011)", nullptr, nullptr, nullptr, nullptr, "12", "Three", LINEUP_REMOTE, 0, 8};
    net_session.riders[9] = {"crf450(2011)", nullptr, nullptr, nullptr, nullptr, "99", "Nine", LINEUP_PLAYER, 0, 0};
    net_screen_draw();
    EXPECT_STREQ(net_screen_buttons[1].text, "Disconnect");
    // The same row of cells is reused for each player, so after drawing it holds the last one,
    // slot 9, and no longer slot 3.
    EXPECT_STREQ(net_screen_cells[0].text, "9") << "the last row is slot 9";
    EXPECT_STREQ(net_screen_cells[4].text, "Nine");
    EXPECT_GT(net_screen_cells[0].hit[1], net_server_field.hit[3]);
    net_reset();
    memset(net_session.riders, 0, sizeof net_session.riders);
}

} // namespace
