// Feeds arbitrary datagrams to the race server client in every state of its handshake.
// Byte 0 picks how far the client gets with well-formed packets first (contacting, client
// info, track, riders, ready, racing, restart, disconnecting); the rest is a run of
// datagrams, each a 2-byte little-endian length and its bytes, with a client step after
// each. Nothing goes to a socket: the hooks swallow what the client sends.
#include "frontend/net.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/mem.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_front.h"

static int no_send(const uint8_t*, int n) { return n; }
static int no_receive(uint8_t*, int, SockAddress*) { return -1; }
static void no_reset() {}

static const char* folders[] = {"testflat", "rabbithill"};
static SockAddress server;

static void deliver(std::vector<uint8_t> b) { net_handle_datagram(b.data(), (int)b.size(), &server); }
static std::vector<uint8_t> packet(uint8_t type, std::initializer_list<uint32_t> words, const char* text = "")
{
    std::vector<uint8_t> b = {type};
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(w >> (8 * i)));
    b.insert(b.end(), text, text + strlen(text));
    return b;
}

static void reach(int stage)
{
    if (stage >= 1)
        deliver(packet(2, {3, 77, 6}));
    if (stage >= 2) {
        std::vector<uint8_t> t = packet(4, {1, 128 * 60, 2, 500});
        t.insert(t.end(), 20, 0);
        const char* name = "testflat";
        t.insert(t.end(), name, name + 8);
        deliver(t);
    }
    if (stage >= 3)
        deliver(packet(6, {1, 5}, "crf450(2011)|a|b\n12\nFive"));
    if (stage >= 4)
        deliver(packet(8, {1, 0}, "crf450(2011)\n1\nMe"));
    if (stage >= 5)
        deliver(packet(10, {1, 1000, 0}));
    if (stage >= 6)
        deliver(packet(14, {2}));
    if (stage >= 7)
        deliver(packet(16, {}, "bye"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = 0;
    if (!ready) {
        ready = 1;
        net_hooks = {no_send, no_receive, no_reset};
        sock_resolve(&server, "127.0.0.1:19800", 0);
        game_track_folders = folders;
        game_track_count = 2;
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            game_riders.bike[i] = nullptr;
    }
    net_reset();
    game_clock = 10;
    game_race.tick = 0;
    net_attach(-1, &server);
    if (size < 1)
        return 0;
    reach(data[0] & 7);
    size_t at = 1;
    while (at + 2 <= size) {
        size_t n = data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        net_handle_datagram(data + at, (int)n, &server);
        at += n;
        game_clock += 0.3;
        if (net_client.socket_open)
            net_tick();
        else
            net_attach(-1, &server);
    }
    net_reset();
    return 0;
}
