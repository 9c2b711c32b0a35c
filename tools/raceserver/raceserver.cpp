// A small race server for tests: the server side of the client's packets over UDP on
// 127.0.0.1. It admits clients (checking the password proof), gives each the lowest free
// slot and grid place, sends the track with its digest, the other riders, a tick of 128 per
// second of real time, relays every rider's poses 32 times a second to the others, relays
// chat and gate crossings on the reliable channel, accepts uploads it asked for, restarts
// on request and lets clients leave.
//
// It prints one line per event on standard output (flushed), which the tests read:
//   port P | join SLOT | info SLOT TEXT | ready SLOT | racing SLOT | pose SLOT TICK X Y Z
//   relay FROM TO TICK | chat SLOT TEXT | gate SLOT INDEX TICK | upload NAME BYTES
//   upload-refused WHY | restart RACE | left SLOT | refused SLOT WHY
// Options: --port N (0: any free port), --track NAME, --password TEXT, --digest HEX (else
// the track's course files), --laps N, --minutes N, --start-delay S, --warmup (no grid
// places), --chat TEXT and --command TEXT (reliable messages to every client once racing,
// repeatable), --burst N (N numbered chat lines once racing), --hostile (a table of bad
// packets to each client once racing, then the chat line "hostile done"), --deny-uploads,
// --seconds S (quit after S seconds; default 120), --end-file PATH (once the file exists,
// a farewell to every client, which then leaves).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "race/track.h"

namespace {

// SLOTS also serves as the "none" value: a grid of 160 means no grid place, and a last slot of 160
// means start from the beginning.
enum { SLOTS = 160, MAX_DATAGRAM = 1023 };

// One reliable message, encoded in full when it is queued, so that a resend carries the same bytes
// and sequence.
struct Outgoing {
    uint32_t sequence;
    std::vector<uint8_t> bytes;
};

// One slot. Assigning Client() frees it and clears the queue, upload and sequences in one step, so
// nothing of the previous client reaches the next.
struct Client {
    bool used = false;
    sockaddr_in address = {};
    uint32_t challenge = 0;
    // The value 3 is never stored; tests for >= 3 mean racing.
    int state = 0;  // 0 challenged, 1 track sent, 2 riders, 4 racing
    std::string info;
    uint32_t race = 0;
    int grid = 160;
    bool has_pose = false;
    // own_tick is the tick of the last pose packet to arrive, even a late one, and is echoed to
    // the client. pose_tick belongs to the newest pose kept.
    uint32_t pose_tick = 0, own_tick = 0;
    uint8_t pose[39] = {};
    // The next sequence expected from the client and the next one to assign; the two directions
    // count separately from 0.
    uint32_t receive_sequence = 0, send_sequence = 0;
    std::vector<Outgoing> queue;
    // Time from which the head of the queue may be sent; 0 means at the next broadcast.
    double resend = 0;
    bool upload_asked = false;
    std::string upload;
    // Survives a race restart, so the configured commands and chat lines are queued once per
    // client rather than once per race.
    bool greeted = false;
    bool closing = false;  // sent the farewell; again every half second until it leaves
    double farewell_time = 0;
};

struct Options {
    int port = 0;
    const char* track = "testflat";
    const char* password = nullptr;
    const char* digest = nullptr;
    const char* end_file = nullptr;
    uint32_t laps = 2, minutes = 0;
    double start_delay = 3;
    bool warmup = false, hostile = false, deny_uploads = false;
    int burst = 0;
    double seconds = 120;
    std::vector<std::string> chats, commands;
};

Options options;
Client clients[SLOTS];
int sock = -1;
uint32_t race_number = 1;
uint8_t digest[20];
double start_time;
// Scale of the printed poses in feet. If the terrain header can't be read, these defaults stay and
// positions print as fractions of 0 to 1.
float extent = 1, min_height = 0;

// Seconds since start_time, which main must set first. The monotonic clock keeps timeouts right
// when the system time is changed.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9 - start_time;
}

// Ticks start at 1: after 2.5 seconds this gives 1 + 320 = 321.
uint32_t server_tick() { return 1 + (uint32_t)(now() * 128); }

// Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void event(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    vprintf(format, a);
    va_end(a);
    putchar('\n');
    // Output into a pipe is block buffered by default, so without the flush a waiting test would
    // not see the event in time.
    fflush(stdout);
}

void send_to(const Client& c, const std::vector<uint8_t>& b)
{
    sendto(sock, b.data(), b.size(), 0, (const sockaddr*)&c.address, sizeof c.address);
}

// Only queues: broadcast sends the head and handle removes it once its type 18 answer arrives. One
// message is in flight at a time, which keeps them in order. The kind byte sits at offset 5, after
// the type and sequence.
void queue_reliable(Client& c, int kind, const std::string& payload)
{
    Outgoing o;
    o.sequence = c.send_sequence++;
    o.bytes.push_back(17);
    put32(o.bytes, o.sequence);
    o.bytes.push_back((uint8_t)kind);
    o.bytes.insert(o.bytes.end(), payload.begin(), payload.end());
    c.queue.push_back(o);
}

// Up to three characters after the first newline of the info text: "Ann\n123" gives "123". Without
// a newline the result is empty.
std::string number_text(const std::string& info)
{
    size_t a = info.find('\n');
    return a == std::string::npos ? "" : info.substr(a + 1, 3);
}

void send_track(Client& c)
{
    std::vector<uint8_t> b = {4};
    put32(b, race_number);
    put32(b, options.minutes * 60 * 128);
    put32(b, options.laps);
    // The start tick is worked out afresh at each sending, so it depends on when this client
    // asked: at 10 s with a delay of 3 s it is 13 * 128 = 1664.
    put32(b, (uint32_t)((now() + options.start_delay) * 128));
    b.insert(b.end(), digest, digest + 20);
    // The name goes without a terminator; the end of the datagram ends it.
    b.insert(b.end(), options.track, options.track + strlen(options.track));
    send_to(c, b);
}

// The next rider info after slot `last` (160: from the start), or the grid packet.
void send_riders(Client& c, int self, uint32_t last)
{
    // `last` comes from the client. The unsigned comparison sends any value from 160 up back to
    // slot 0, so it can't index past the array; 159 skips the loop and leads to the grid packet.
    for (int k = last >= SLOTS ? 0 : (int)last + 1; k < SLOTS; k++) {
        if (k == self || !clients[k].used || clients[k].info.empty())
            continue;
        // One rider per request: the client names this slot in its next type 7 packet and gets the
        // one after it.
        std::vector<uint8_t> b = {6};
        put32(b, race_number);
        put32(b, (uint32_t)k);
        b.insert(b.end(), clients[k].info.begin(), clients[k].info.end());
        send_to(c, b);
        return;
    }
    // The place is the number of used slots below this one: with slots 0, 1 and 3 in use, slot 3
    // gets place 2. Lower slots count even before they have sent their info.
    int place = 0;
    for (int k = 0; k < self; k++)
        place += clients[k].used;
    c.grid = options.warmup ? 160 : place;
    std::vector<uint8_t> b = {8};
    put32(b, race_number);
    put32(b, (uint32_t)c.grid);
    b.insert(b.end(), c.info.begin(), c.info.end());
    send_to(c, b);
}

void send_tick(Client& c)
{
    std::vector<uint8_t> b = {10};
    put32(b, race_number);
    put32(b, server_tick());
    put32(b, c.own_tick);
    send_to(c, b);
}

void send_hostile(Client& c)
{
    // Every accepted type cut at every length, then whole packets with bad fields; the
    // client must ignore them all and go on racing.
    std::vector<std::vector<uint8_t>> whole;
    // Values on both sides of the slot count, and the largest signed and unsigned 32-bit numbers.
    const uint32_t values[] = {0, 159, 160, 161, 0x7fffffffu, 0xffffffffu};
    for (uint32_t v : values) {
        std::vector<uint8_t> b = {2};
        put32(b, v), put32(b, v), put32(b, v);
        whole.push_back(b);
        b = {4};
        for (int i = 0; i < 4; i++)
            put32(b, v);
        b.insert(b.end(), 20, 0);
        const char* dots = "../testflat";
        b.insert(b.end(), dots, dots + strlen(dots));
        whole.push_back(b);
        b = {6};
        put32(b, race_number), put32(b, v);
        whole.push_back(b);
        b = {8};
        put32(b, v), put32(b, v);
        whole.push_back(b);
        b = {10};
        put32(b, v), put32(b, v), put32(b, v);
        whole.push_back(b);
        b = {11};
        put32(b, race_number), put32(b, v), put32(b, v), put32(b, v);
        // As long as one pose entry in broadcast, so that the packet's length fits a count of one
        // while its fields do not.
        b.insert(b.end(), 47, 0xff);
        whole.push_back(b);
        b = {14};
        put32(b, v == 0xffffffffu ? 0 : race_number);
        whole.push_back(b);
        b = {17};
        // For example 0 becomes 0x7fffffff and 161 becomes 0x800000a0; the two largest values stay
        // as they are.
        put32(b, v < 0x7fffffffu ? v + 0x7fffffffu : v);  // far ahead: a near one would be genuine
        b.push_back(24);
        const char* cmd = "off_course_scale nan";
        b.insert(b.end(), cmd, cmd + strlen(cmd));
        whole.push_back(b);
        b = {18};
        put32(b, v);
        whole.push_back(b);
        b = {21};
        put32(b, v);
        whole.push_back(b);
    }
    // The lengths run from 0 to the full size, so a packet of 13 bytes is sent 14 times, the first
    // time as an empty datagram.
    for (const auto& b : whole)
        for (size_t n = 0; n <= b.size(); n++)
            sendto(sock, b.data(), n, 0, (const sockaddr*)&c.address, sizeof c.address);
    // Unlike the packets above, this goes through the queue and is resent until acknowledged, so a
    // test can wait for it.
    queue_reliable(c, 19, "hostile done");
}

// Entered on the first type 9 packet of a race, and again after each restart, when restart_race
// has put the state back to 1.
void start_racing(Client& c, int slot)
{
    c.state = 4;
    event("racing %d", slot);
    if (c.greeted)
        return;
    c.greeted = true;
    for (const std::string& t : options.commands)
        queue_reliable(c, 24, t);
    for (const std::string& t : options.chats)
        queue_reliable(c, 19, t);
    // Each message waits for the previous one's acknowledgement and a new broadcast, so at most 32
    // a second go out: a burst of 64 takes about two seconds or more.
    for (int i = 0; i < options.burst; i++)
        queue_reliable(c, 19, "line " + std::to_string(i));
    if (options.hostile)
        send_hostile(c);
}

// Accepts ASCII letters and digits in the default locale, '_' and '.', but not an empty name or
// one with "..": "a.txt" passes, "a/b" does not. The name is only printed; no file is opened with
// it.
bool safe_name(const std::string& n)
{
    if (n.empty() || n.find("..") != std::string::npos)
        return false;
    // The cast below matters because isalnum is undefined for negative char values.
    for (char ch : n)
        if (!isalnum((unsigned char)ch) && ch != '_' && ch != '.')
            return false;
    return true;
}

// The caller has checked that n is 14 to 480, so the kind byte can be read and the payload length
// n - 14 can't go below zero.
void handle_reliable(Client& c, int slot, const uint8_t* b, int n)
{
    uint32_t sequence = get32(b + 9);
    // Acknowledged before the duplicate test: if an earlier answer was lost, the client repeats
    // the message and needs another answer before it can go on.
    std::vector<uint8_t> ack = {18};
    put32(ack, sequence);
    send_to(c, ack);
    // The client sends one message at a time, so anything but the next one is a resend.
    if (sequence != c.receive_sequence)
        return;
    c.receive_sequence++;
    int kind = b[13];
    std::string payload((const char*)b + 14, (size_t)(n - 14));
    if (kind == 19) {
        event("chat %d %s", slot, payload.c_str());
        for (int k = 0; k < SLOTS; k++)
            if (k != slot && clients[k].used && clients[k].state >= 3)
                queue_reliable(clients[k], 19, number_text(c.info) + ": " + payload);
    } else if (kind == 21 && payload.size() == 12) {
        // The first four bytes are not read. The message passed on puts the current race number
        // and the sender's slot in front of the gate and tick.
        const uint8_t* p = (const uint8_t*)payload.data();
        uint32_t gate = get32(p + 4), tick = get32(p + 8);
        event("gate %d %u %u", slot, gate, tick);
        std::string out(20, '\0');
        uint8_t* q = (uint8_t*)&out[0];
        uint32_t fields[5] = {race_number, 1, (uint32_t)slot, gate, tick};
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 4; j++)
                q[i * 4 + j] = (uint8_t)(fields[i] >> (8 * j));
        for (int k = 0; k < SLOTS; k++)
            if (k != slot && clients[k].used && clients[k].state >= 3)
                queue_reliable(clients[k], 21, out);
    } else if (kind == 3) {
        c.info = payload;
        event("info %d %s", slot, payload.c_str());
    } else if (kind == 24) {
        if (payload == "sendfile") {
            // A new request discards whatever an earlier upload had gathered.
            c.upload_asked = !options.deny_uploads;
            c.upload.clear();
            queue_reliable(c, 24, options.deny_uploads ? "senddenied" : "sendready");
        } else if (payload.compare(0, 10, "sendpart -") == 0) {
            // The matched prefix guarantees at least 10 bytes, so subtracting 10 below can't wrap.
            // A total of exactly 1048576 bytes is still accepted; a part that would exceed it is
            // dropped and the text so far kept.
            if (!c.upload_asked)
                event("upload-refused unasked");
            else if (c.upload.size() + payload.size() - 10 > (1u << 20))
                event("upload-refused too-big");
            else
                c.upload += payload.substr(10);
        } else if (payload.compare(0, 9, "namefile ") == 0) {
            std::string name = payload.substr(9);
            if (!c.upload_asked)
                event("upload-refused unasked");
            else if (!safe_name(name))
                event("upload-refused name");
            else
                event("upload %s %zu", name.c_str(), c.upload.size());
            // Cleared whether the upload was taken or refused, so more parts need a new "sendfile"
            // first.
            c.upload_asked = false;
        }
    }
}

// Hashes the password followed by the challenge, low byte first, and returns the first four digest
// bytes reversed: 11 22 33 44 becomes 44 33 22 11. options.password must not be null; the caller
// checks.
void proof(uint32_t challenge, uint8_t out[4])
{
    Ripemd160 r;
    ripemd160_init(&r);
    ripemd160_update(&r, options.password, strlen(options.password));
    uint8_t c[4] = {(uint8_t)challenge, (uint8_t)(challenge >> 8), (uint8_t)(challenge >> 16),
                    (uint8_t)(challenge >> 24)};
    ripemd160_update(&r, c, 4);
    ripemd160_final(&r);
    for (int i = 0; i < 4; i++)
        out[i] = r.digest[3 - i];
}

void farewell(Client& c, int slot, const char* why)
{
    std::vector<uint8_t> b = {16};
    b.insert(b.end(), why, why + strlen(why));
    send_to(c, b);
    event("refused %d %s", slot, why);
    // The slot is free from here on, so a caller must not go on using the client.
    c = Client();
}

void restart_race()
{
    // Raised before the packets go out, so they carry the new number and requests still naming the
    // old race are ignored.
    race_number++;
    event("restart %u", race_number);
    for (Client& c : clients)
        if (c.used && c.state >= 3) {
            std::vector<uint8_t> b = {14};
            put32(b, race_number);
            send_to(c, b);
            // State 1 lets the client's next type 14 packet fetch the track again.
            c.state = 1;
            // Stops the old race's pose from being relayed, and lets the first pose of the new
            // race in even if its tick is lower than the old one.
            c.has_pose = false;
        }
}

void handle(const uint8_t* b, int n, const sockaddr_in& from)
{
    // Clients are known by address and port. The caller passes at least one byte, so b[0] can be
    // read.
    int slot = -1;
    for (int k = 0; k < SLOTS; k++)
        if (clients[k].used && clients[k].address.sin_port == from.sin_port &&
            clients[k].address.sin_addr.s_addr == from.sin_addr.s_addr)
            slot = k;
    // A repeated request from a known address finds its slot and gets the same challenge again, so
    // a lost answer costs neither a second slot nor a second "join" event.
    if (b[0] == 0 && n == 13) {
        if (slot < 0) {
            for (int k = 0; k < SLOTS && slot < 0; k++)
                if (!clients[k].used)
                    slot = k;
            if (slot < 0) {
                sendto(sock, "\x01", 1, 0, (const sockaddr*)&from, sizeof from);
                return;
            }
            clients[slot] = Client();
            clients[slot].used = true;
            clients[slot].address = from;
            clients[slot].challenge = (uint32_t)rand() * 2654435761u + 1;
            event("join %d", slot);
        }
        std::vector<uint8_t> r = {2};
        put32(r, (uint32_t)slot);
        put32(r, clients[slot].challenge);
        put32(r, 6);
        send_to(clients[slot], r);
        return;
    }
    if (slot < 0 && b[0] == 15) {
        // A client the server already let go still gets its answer, so it can finish.
        sendto(sock, "\x0f", 1, 0, (const sockaddr*)&from, sizeof from);
        return;
    }
    if (slot < 0 || n < 9)
        return;
    Client& c = clients[slot];
    // Both must match what the join answer gave, so packets left over from an earlier stay at the
    // same address are dropped.
    if (get32(b + 1) != (uint32_t)slot || get32(b + 5) != c.challenge)
        return;
    switch (b[0]) {
    case 3: {
        if (n < 41)
            return;
        // Without a password the expected proof stays four zero bytes, and the client has to send
        // just that.
        uint8_t want[4] = {};
        if (options.password)
            proof(c.challenge, want);
        if (memcmp(want, b + 9, 4) != 0) {
            farewell(c, slot, "Wrong password\n");
            return;
        }
        c.info.assign((const char*)b + 41, (size_t)(n - 41));
        if (c.state == 0)
            event("info %d %s", slot, c.info.c_str());
        // Never lowers the state: a repeated packet refreshes the info, and fetches the track
        // again only while the client is still at state 1.
        c.state = c.state < 1 ? 1 : c.state;
        if (c.state == 1)
            send_track(c);
        break;
    }
    case 5:
    case 7:
        // The state test keeps a late duplicate from taking a racing client back to state 2.
        if (n >= 13 && get32(b + 9) == race_number && c.state <= 2) {
            c.state = 2;
            // Type 5, or a type 7 too short to name a slot, starts the list from the beginning.
            send_riders(c, slot, b[0] == 7 && n >= 17 ? get32(b + 13) : 160);
        }
        break;
    case 9:
        // The first one starts the racing; later ones in the same race are just answered with the
        // tick.
        if (n >= 13 && get32(b + 9) == race_number) {
            if (c.state < 3) {
                event("ready %d", slot);
                start_racing(c, slot);
            }
            send_tick(c);
        }
        break;
    case 11:
        // 21 bytes of header and 39 of pose.
        if (n == 60 && get32(b + 9) == race_number && c.state >= 3) {
            c.own_tick = get32(b + 17);
            // Datagrams can arrive out of order; an older pose is not stored, so the others never
            // see a rider jump back within a race.
            if (!c.has_pose || c.own_tick > c.pose_tick) {
                c.has_pose = true;
                c.pose_tick = c.own_tick;
                memcpy(c.pose, b + 21, 39);
                // Three bytes, low byte first, as a fraction of the track's side: 0x800000 is
                // about 0.5, or 512 ft on a side of 1024. Height uses the same scale, counted from
                // min_height.
                auto frac24 = [&](int i) { return (b[21 + i] | b[22 + i] << 8 | b[23 + i] << 16) / 16777215.0; };
                event("pose %d %u %.3f %.3f %.3f", slot, c.pose_tick, frac24(0) * extent,
                      min_height + frac24(3) * extent, frac24(6) * extent);
            }
        }
        break;
    case 13:
        // One racing client's request restarts the race for all who are racing.
        if (c.state >= 3)
            restart_race();
        break;
    case 14:
        if (n >= 13 && get32(b + 9) == race_number && c.state == 1)
            send_track(c);
        break;
    case 15: {
        // If this answer is lost, the client's next type 15 finds no slot and is answered by the
        // branch for unknown senders above.
        std::vector<uint8_t> r = {15};
        send_to(c, r);
        event("left %d", slot);
        c = Client();
        break;
    }
    case 17:
        if (n >= 14 && n <= 14 + 466)
            handle_reliable(c, slot, b, n);
        break;
    case 18:
        // Only the head's own sequence removes it, so a repeated acknowledgement of an earlier
        // message can't drop one still unconfirmed.
        if (n >= 13 && !c.queue.empty() && c.queue.front().sequence == get32(b + 9)) {
            c.queue.erase(c.queue.begin());
            c.resend = 0;
        }
        break;
    }
}

// Poses of the others to each racing client, and the head of each reliable queue.
void broadcast(double t)
{
    uint32_t tick = server_tick();
    for (int k = 0; k < SLOTS; k++) {
        Client& c = clients[k];
        if (!c.used)
            continue;
        // Runs before the racing test, so clients still loading get their messages too. An
        // unacknowledged head goes out again after 0.2 s.
        if (!c.queue.empty() && t >= c.resend) {
            send_to(c, c.queue.front().bytes);
            c.resend = t + 0.2;
        }
        if (c.state < 3)
            continue;
        std::vector<uint8_t> b = {11};
        put32(b, race_number);
        put32(b, tick);
        put32(b, c.own_tick);
        // The count is known only after the loop, so its place is noted here and filled in below.
        size_t count_at = b.size();
        put32(b, 0);
        uint32_t count = 0;
        for (int j = 0; j < SLOTS; j++) {
            const Client& o = clients[j];
            // The header takes 17 bytes and each pose 47, so 21 poses fit: 17 + 21 * 47 = 1004,
            // and one more would make 1051.
            if (j == k || !o.used || !o.has_pose || b.size() + 47 > MAX_DATAGRAM)
                continue;
            b.push_back((uint8_t)j), b.push_back((uint8_t)(j >> 8));
            b.push_back(4), b.push_back(0);
            put32(b, o.pose_tick);
            b.insert(b.end(), o.pose, o.pose + 39);
            count++;
            event("relay %d %d %u", j, k, o.pose_tick);
        }
        for (int i = 0; i < 4; i++)
            b[count_at + i] = (uint8_t)(count >> (8 * i));
        // Sent even with no poses, since the tick and the echoed own tick are still news to the
        // client.
        send_to(c, b);
    }
}

int hex_digit(char ch)
{
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

void read_terrain_scale()
{
    char path[300];
    snprintf(path, sizeof path, "@%s/terrain.hf", options.track);
    Stream* s = stream_open(path, "rb");
    int level = 0;
    float spacing = 0, lo = 0, hi = 0;
    // The limits on level keep the shift below within an int. Level 7 with a spacing of 2 ft gives
    // 2 * 128 * 2 = 512 ft.
    if (s && stream_scanf(s, "%d %f %f %f", &level, &spacing, &lo, &hi) == 4 && level > 0 && level < 16) {
        extent = (float)(2 * (1 << level)) * spacing;
        min_height = lo;
    }
    stream_close(s);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Null for the last argument, so an option lacking its value falls through to the unknown
        // option error.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool valued = true;
        if (a == "--port" && v)
            options.port = atoi(v);
        else if (a == "--track" && v)
            options.track = v;
        else if (a == "--password" && v)
            options.password = v;
        else if (a == "--digest" && v)
            options.digest = v;
        else if (a == "--laps" && v)
            options.laps = (uint32_t)atoi(v);
        else if (a == "--minutes" && v)
            options.minutes = (uint32_t)atoi(v);
        else if (a == "--start-delay" && v)
            options.start_delay = atof(v);
        else if (a == "--chat" && v)
            options.chats.push_back(v);
        else if (a == "--command" && v)
            options.commands.push_back(v);
        else if (a == "--burst" && v)
            options.burst = atoi(v);
        else if (a == "--end-file" && v)
            options.end_file = v;
        else if (a == "--seconds" && v)
            options.seconds = atof(v);
        else {
            valued = false;
            if (a == "--warmup")
                options.warmup = true;
            else if (a == "--hostile")
                options.hostile = true;
            else if (a == "--deny-uploads")
                options.deny_uploads = true;
            else {
                fprintf(stderr, "raceserver: unknown option %s\n", a.c_str());
                return 2;
            }
        }
        if (valued)
            i++;
    }
    // Comes before the digest and terrain scale, which both read the track's files.
    if (!file_find_game_data()) {
        fprintf(stderr, "raceserver: no game data\n");
        return 1;
    }
    if (options.digest) {
        for (int i = 0; i < 20; i++) {
            // The second digit is read only if the first is valid, so a short text stops at its
            // terminator and is never read past. "a1" gives 10 * 16 + 1 = 161.
            int h = hex_digit(options.digest[2 * i]), l = h < 0 ? -1 : hex_digit(options.digest[2 * i + 1]);
            if (h < 0 || l < 0) {
                fprintf(stderr, "raceserver: --digest needs 40 hex digits\n");
                return 2;
            }
            digest[i] = (uint8_t)(h * 16 + l);
        }
    } else {
        track_course_digest(options.track, digest);
    }
    read_terrain_scale();

    sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)options.port);
    socklen_t length = sizeof a;
    // getsockname replaces a requested port 0 by the one the system chose, which the "port" event
    // then reports.
    if (sock < 0 || bind(sock, (sockaddr*)&a, sizeof a) != 0 || getsockname(sock, (sockaddr*)&a, &length) != 0) {
        perror("raceserver");
        return 1;
    }
    srand((unsigned)time(nullptr));
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // Has to be set before the first call of now() or server_tick().
    start_time = t0.tv_sec + t0.tv_nsec * 1e-9;
    event("port %d", ntohs(a.sin_port));

    double next_broadcast = 0;
    bool ended = false;
    while (now() < options.seconds) {
        if (options.end_file && !ended && access(options.end_file, F_OK) == 0) {
            ended = true;
            // Marks the clients present at this moment; `ended` keeps it from being done again,
            // and one that joins later is not marked.
            for (Client& c : clients)
                c.closing = c.used;
            event("closing");
        }
        for (Client& c : clients)
            if (c.used && c.closing && now() >= c.farewell_time) {
                const char* text = "Race server closing\n";
                std::vector<uint8_t> b = {16};
                b.insert(b.end(), text, text + strlen(text));
                // The slot stays in use until the client answers with type 15, so a lost farewell
                // is made good by the next.
                send_to(c, b);
                c.farewell_time = now() + 0.5;
            }
        pollfd p = {sock, POLLIN, 0};
        double wait = next_broadcast - now();
        // The extra millisecond rounds the wait up: 20.4 ms becomes 21. Rounded down, the last
        // fraction would be spent spinning with a timeout of 0.
        poll(&p, 1, wait > 0 ? (int)(wait * 1000) + 1 : 0);
        // One byte more than the largest datagram taken, so that a longer one shows up as 1024
        // bytes and is ignored rather than handled cut off.
        uint8_t b[MAX_DATAGRAM + 1];
        sockaddr_in from;
        socklen_t fl = sizeof from;
        ssize_t n;
        while ((n = recvfrom(sock, b, sizeof b, MSG_DONTWAIT, (sockaddr*)&from, &fl)) > 0) {
            if (n <= MAX_DATAGRAM)
                handle(b, (int)n, from);
            // recvfrom overwrites the length, so it is restored for the next call.
            fl = sizeof from;
        }
        double t = now();
        if (t >= next_broadcast) {
            broadcast(t);
            // Counted from now rather than from the planned time, so a stall is not followed by a
            // rush of late broadcasts.
            next_broadcast = t + 1.0 / 32;
        }
    }
    return 0;
}
