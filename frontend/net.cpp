// The race server client.
//
// The order of a connection: hello (0) until the challenge (2) gives a slot; the client
// info (3) until the track (4) names an installed track; the track acknowledgment (5)
// while rider infos (6) arrive in rising slot order, each acknowledged (7), until the grid
// packet (8) gives the grid position and the race is reset on the server's track; ready
// (9) until the first tick or state packet (10, 11); then racing, with the own pose every
// fourth tick, gate reports and client info changes on the reliable channel. A restart
// (14) goes back to the track handshake with a new race number; disconnect (15) ends it.
//
// Every handler below first checks the datagram's length for the fields it reads, then
// the state, then the field values; nothing is changed before all three hold.
#include "frontend/net.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "engine/widget.h"
#include "frontend/setup.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/standings.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/bike_model.h"
#include "riders/gates.h"
#include "riders/pose.h"

// Runs one client connection as a state machine over UDP. net_tick drives it: it opens the socket,
// drains waiting datagrams through net_receive into net_handle_datagram, then sends the packet
// that the current state calls for. Most handlers move the state and set the handshake timer, and
// leave the sending to net_tick. The functions share this one record and net_client, so a reset
// during a handler is visible to its callers, which test online() again before going on. The
// reliable channel runs beside the states, with its own sequence numbers and queues.
NetSession net_session = {-1, {}, {}, 0, 0, 0, 0, 0, 0, 0, nullptr, {}, 0, NET_NO_SLOT, 0, 0,
                          nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, {}, 0, {}};
// Holds datagrams delayed by the fake lag. The first lag_count records are valid, oldest at index
// 0.
NetLagRecord net_lag_queue[NET_LAG_RECORDS];

static NetSession& s = net_session;

// A handshake timer that lets the state's packet go out on the next step.
static const double send_at_once = -1e9;

// ---------------------------------------------------------------------------
// Small helpers

static void put32(uint8_t* p, uint32_t v)
{
    // Wire integers are little endian whatever the host: 0x01020304 is stored as 04 03 02 01.
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would run into the sign bit.
static uint32_t get32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }

// Posts a message; texts from the server have their control characters shown as '.', so a
// packet cannot forge log lines or drive the terminal.
static void clean_text(char* out, int size, const char* in)
{
    // The size must be at least 1, since the terminator is written even for empty text. Longer
    // text is cut to size - 1 characters. For "ready\n" the loop yields "ready." and the closing
    // test then cuts the last dot, giving "ready"; a line end in the middle stays a dot.
    int n = 0;
    for (; *in && n < size - 1; in++)
        out[n++] = (unsigned char)*in < 32 || *in == 127 ? '.' : *in;
    out[n] = 0;
    // A line end closing the text is the line's own, not a character of it.
    if (n > 0 && in[-1] == '\n' && !*in)
        out[n - 1] = 0;
}

static int online() { return net_client.socket_open != 0; }
// NET_NO_SLOT is the value before a challenge has been accepted. Handlers test this before they
// use own_slot as an index into the riders.
static int slot_set() { return net_client.own_slot >= 0 && net_client.own_slot < NET_NO_SLOT; }

// Gives null both for a slot out of range and for an empty one, so callers need one test. A huge
// unsigned slot cast to int, such as 0xffffffff, becomes -1 and is refused too.
static Bike* slot_bike(int slot) { return slot >= 0 && slot < RIDER_SLOT_COUNT ? game_riders.bike[slot] : nullptr; }

// ---------------------------------------------------------------------------
// Hooks

static int socket_send(const uint8_t* bytes, int length) { return sock_send(s.socket, bytes, length, &s.server); }
// A closed socket reads as -1, the same value that ends the loop in net_receive.
static int socket_receive(uint8_t* buffer, int size, SockAddress* from)
{
    return s.socket >= 0 ? sock_receive(s.socket, buffer, size, from) : -1;
}

static void online_race_reset()
{
    // The length and laps come from the server's track packet, while demo recording and robot
    // skill stay the player's own settings. The lineup codes must be filled in before this runs,
    // as handle_grid does.
    race_reset(game_riders.lineup_code, 0, (int)widget_setting_value("Record Demo"), (int)s.race_length_ticks,
               (int)s.laps, (int)widget_setting_value("Robot Skill"));
}

// Sending, receiving and the race reset go through these pointers, so a caller can replace them
// and drive the session without a network. net_hooks_default puts the real ones back.
NetHooks net_hooks = {socket_send, socket_receive, online_race_reset};

void net_hooks_default() { net_hooks = {socket_send, socket_receive, online_race_reset}; }

static void send_packet(const uint8_t* bytes, int length)
{
    // A failed send is posted if there is an error text and is not retried here. Handshake packets
    // and reliable messages are repeated by net_tick anyway, and a lost pose is replaced by the
    // next one.
    if (net_hooks.send(bytes, length) < 0 && sock_error_text())
        msg_postf("sendto error (%.100s)", sock_error_text());
}

// Packets that start with the slot and the challenge.
static int begin_packet(uint8_t* p, int type)
{
    // Writes the 9-byte header, type then slot then challenge, and returns 9, the offset where the
    // packet's own fields begin. The buffer must hold at least that much.
    p[0] = (uint8_t)type;
    put32(p + 1, (uint32_t)net_client.own_slot);
    put32(p + 5, s.challenge);
    return 9;
}

static void send_hello()
{
    // Hello has its own layout because no slot or challenge exists yet: a password flag at 1,
    // zeros at 5 from the initializer, and the client version at 9.
    uint8_t p[13] = {NET_HELLO};
    put32(p + 1, net_client.password && *net_client.password ? 1 : 0);
    put32(p + 9, NET_CLIENT_VERSION);
    send_packet(p, sizeof p);
}

static void send_three(int type, uint32_t value)
{
    // Builds the 13-byte packets made of the header and one value: a race number, a sequence
    // number or a plain 1, depending on the type.
    uint8_t p[13];
    begin_packet(p, type);
    put32(p + 9, value);
    send_packet(p, sizeof p);
}

// ---------------------------------------------------------------------------
// Reliable channel

static void free_list(ReliableMessage** list)
{
    // The next pointer is read before the node is freed. The caller's head ends up null, so
    // freeing an empty or already freed list does nothing.
    while (*list) {
        ReliableMessage* next = (*list)->next;
        free(*list);
        *list = next;
    }
}

void net_queue_reliable(int kind, const void* payload, int length)
{
    // A longer payload is cut to the limit, not split into several messages. With length 0 the
    // payload pointer is not read and may be null.
    if (length > NET_MAX_PAYLOAD)
        length = NET_MAX_PAYLOAD;
    if (length < 0)
        length = 0;
    ReliableMessage* m = (ReliableMessage*)mem_alloc(sizeof *m);
    // A resend time of 0 makes the message due as soon as it reaches the head of the queue.
    m->resend_time = 0;
    m->next = nullptr;
    // The number is taken at queueing time, so the order of calls to this function is the order of
    // the sequence.
    m->sequence = s.send_sequence++;
    int n = begin_packet(m->bytes, NET_RELIABLE);
    // After the 9-byte header come the sequence (4 bytes), the kind (1) and the payload from
    // offset 14. "sendfile" with its 8 characters makes a packet of 9 + 5 + 8 = 22 bytes.
    put32(m->bytes + n, m->sequence);
    m->bytes[n + 4] = (uint8_t)kind;
    if (length)
        memcpy(m->bytes + n + 5, payload, (size_t)length);
    m->length = n + 5 + length;
    // Appending at the tail keeps the queue in sequence order. net_tick sends just the head, and
    // an acknowledgment is compared with just the head, so a message placed out of order would
    // break both.
    ReliableMessage** tail = &s.send_queue;
    while (*tail)
        tail = &(*tail)->next;
    *tail = m;
}

int net_send_chat(const char* line)
{
    // A result of 1 means queued, not delivered. The text goes without its terminator, since the
    // length is sent implicitly by the datagram's size.
    if (!online() || !line)
        return 0;
    net_queue_reliable(NET_KIND_CHAT, line, (int)strlen(line));
    return 1;
}

static void handle_reliable_payload(const uint8_t* datagram, int length)
{
    // Messages from the server carry no slot or challenge: the sequence is at 1, the kind at 5 and
    // the payload from 6. Chat and commands are read as C strings and depend on the terminator
    // after the datagram; gate reports are binary and use the length instead. An unknown kind is
    // dropped, though its sequence number is already used up.
    int kind = datagram[5];
    const uint8_t* payload = datagram + 6;
    int n = length - 6;
    if (kind == NET_KIND_CHAT) {
        char text[1024];
        clean_text(text, sizeof text, (const char*)payload);
        msg_postf("%s", text);
    } else if (kind == NET_KIND_GATES) {
        net_apply_gate_crossings(payload, n);
    } else if (kind == NET_KIND_COMMAND) {
        net_server_command((const char*)payload);
    }
}

// A received packet 17 (terminated after its end, length >= 6).
static void handle_reliable(const uint8_t* b, int length)
{
    // receive_sequence is the next number to be handled. A higher one is early and is stored, an
    // equal one is handled now, and a lower one is a repeat.
    uint32_t sequence = get32(b + 1);
    if (sequence > s.receive_sequence) {
        // Kept only within the window and the list's limit; otherwise unacknowledged, so
        // the server sends it again once the channel has caught up.
        if (sequence - s.receive_sequence > NET_EARLY_WINDOW || s.early_count >= NET_EARLY_LIMIT)
            return;
    }
    // A repeat is acknowledged again although it is not handled again, because the first
    // acknowledgment may have been lost on the way. Early messages are acknowledged too, so from
    // here on they must be kept.
    send_three(NET_RELIABLE_ACK, sequence);
    if (sequence < s.receive_sequence)
        return;
    if (sequence > s.receive_sequence) {
        ReliableMessage* m = (ReliableMessage*)mem_alloc(sizeof *m);
        m->resend_time = 0;
        m->sequence = sequence;
        m->length = length;
        // The extra byte is the terminator that net_handle_datagram put after the data. Without it
        // a stored chat text or command would have no end when it is handled later.
        memcpy(m->bytes, b, (size_t)length + 1);
        ReliableMessage** at = &s.early;
        // Keeps the early list in rising order. A second copy of the same number goes behind the
        // first and is dropped when the list is drained.
        while (*at && (*at)->sequence <= sequence)
            at = &(*at)->next;
        m->next = *at;
        *at = m;
        s.early_count++;
        return;
    }
    s.receive_sequence++;
    handle_reliable_payload(b, length);
    // Handles stored messages for as long as they continue the sequence. With 5 just handled and
    // 6, 6, 7 stored, the first 6 is handled, the second is now below the expected 7 and is freed
    // unhandled, then 7 is handled and 8 is expected. A gap stops the loop. online() is tested
    // because a reset would have emptied the list.
    while (online() && s.early && s.early->sequence <= s.receive_sequence) {
        // The node is unlinked before its payload is handled, so a reset from inside the handler
        // could not free it a second time.
        ReliableMessage* m = s.early;
        s.early = m->next;
        s.early_count--;
        if (m->sequence == s.receive_sequence) {
            s.receive_sequence++;
            handle_reliable_payload(m->bytes, m->length);
        }
        free(m);
    }
}

// ---------------------------------------------------------------------------
// Rider info and client info

void net_parse_rider_info(int slot, const char* text)
{
    // The text has up to three lines: five fields parted by '|', then the number, then the name.
    // Parts that are absent leave the stored values alone, except the number, which is cleared
    // first. A first line holding just a bike, as the short form of net_format_client_info writes
    // it, sets the bike and none of the other four fields.
    if (slot < 0 || slot >= NET_NO_SLOT || !text)
        return;
    NetRiderInfo* r = &net_session.riders[slot];
    char line[1024];
    const char* end = strchr(text, '\n');
    size_t n = end ? (size_t)(end - text) : strlen(text);
    if (n >= sizeof line)
        n = sizeof line - 1;
    memcpy(line, text, n);
    line[n] = 0;
    const char** fields[5] = {&r->bike, &r->riding_gear, &r->bike_graphics, &r->wheel_graphics, &r->helmet};
    char* field = line;
    for (int i = 0; i < 5 && field; i++) {
        char* bar = strchr(field, '|');
        if (bar)
            *bar = 0;
        char clean[1024];
        // Each field is cleaned and then interned, because the rider keeps the pointer while these
        // buffers end with the call.
        clean_text(clean, sizeof clean, field);
        *fields[i] = mem_intern(clean);
        field = bar ? bar + 1 : nullptr;
    }
    // At most three characters are copied over these zeros, so a shorter number such as "42" stays
    // terminated and no digit of a previous number remains.
    memset(r->number, 0, sizeof r->number);
    if (!end)
        return;
    const char* second = end + 1;
    for (int i = 0; i < 3 && second[i] && second[i] != '\n'; i++)
        r->number[i] = (unsigned char)second[i] < 32 ? '.' : second[i];
    // Searches from the start of the second line, so a number longer than three characters is
    // skipped over and the name is still found.
    const char* third = strchr(second, '\n');
    if (!third)
        return;
    third++;
    const char* stop = strchr(third, '\n');
    n = stop ? (size_t)(stop - third) : strlen(third);
    if (n >= sizeof line)
        n = sizeof line - 1;
    memcpy(line, third, n);
    line[n] = 0;
    char clean[1024];
    clean_text(clean, sizeof clean, line);
    r->name = mem_intern(clean);
}

static void setting_text(const char* label, char* out, int size, const char* fallback)
{
    // The fallback serves both for a setting that cannot be read and for one that is empty.
    if (!widget_setting_text(label, out, size) || !*out)
        snprintf(out, (size_t)size, "%s", fallback ? fallback : "");
}

int net_format_client_info(char* buffer, int size)
{
    // Returns the length without the terminator, as the packet needs it. The text is in the form
    // that net_parse_rider_info reads.
    if (size <= 0)
        return 0;
    const char* bike = setup_bike_name();
    char bike_text[128];
    if (!bike) {
        // Without a bike name from the setup, the menu's index chooses the model, and an index
        // outside the list falls back to model 0.
        int index = (int)widget_setting_value("Bike");
        const BikeModel* m = bike_model_get(index >= 0 && index < bike_model_count() ? index : 0);
        bike = m ? m->name : "";
    }
    snprintf(bike_text, sizeof bike_text, "%s", bike);
    char gear[128], graphics[128], wheels[128], helmet[128], number[8], name[128];
    setting_text("Riding Gear", gear, sizeof gear, "");
    setting_text("Bike Graphics", graphics, sizeof graphics, "");
    setting_text("Wheel Graphics", wheels, sizeof wheels, "");
    setting_text("Helmet", helmet, sizeof helmet, "");
    const char* player_number = setup_player_number();
    setting_text("Number", number, sizeof number, player_number ? player_number : "999");
    setting_text("Name", name, sizeof name, "Nameless Rider");
    int n = snprintf(buffer, (size_t)size, "%s|%s|%s|%s|%s\n%s\n%s", bike_text, gear, graphics, wheels, helmet, number,
                     name);
    // If the full text does not fit, the gear and graphics are left out as a whole. Cutting the
    // end instead would lose the number and name, which come last.
    if (n < 0 || n >= size)
        n = snprintf(buffer, (size_t)size, "%s\n%s\n%s", bike_text, number, name);
    if (n < 0)
        n = 0;
    // snprintf returns the length it would have needed, so a result of 25 for a size of 10 is
    // reported as the 9 characters really written.
    return n < size ? n : size - 1;
}

// Just a flag, so several changes before the next chance to send go out as one message with the
// latest settings. racing_step sends it and clears it.
void net_mark_client_info_changed() { s.client_info_changed = 1; }

void net_password_proof(const char* password, uint32_t challenge, uint8_t out[4])
{
    // The proof is taken from a RIPEMD-160 digest over the password's characters followed by the
    // challenge as four little-endian bytes. The password itself is not put into the packet, and
    // the same password gives another proof under another challenge.
    Ripemd160 r;
    ripemd160_init(&r);
    ripemd160_update(&r, password, strlen(password));
    uint8_t c[4];
    put32(c, challenge);
    ripemd160_update(&r, c, 4);
    ripemd160_final(&r);
    // The first four digest bytes go out in reverse: 1, 2, 3, 4 becomes 4, 3, 2, 1. The order is
    // part of the protocol.
    for (int i = 0; i < 4; i++)
        out[i] = r.digest[3 - i];
    memset(&r, 0, sizeof r);
}

static void send_client_info()
{
    // The proof takes bytes 9 to 12 and the text starts at 41. The bytes between stay zero from
    // the initializer, as does the proof itself when no password is set. The extra byte of the
    // array takes the text's terminator, which is not sent.
    uint8_t p[NET_MAX_DATAGRAM + 1] = {};
    begin_packet(p, NET_CLIENT_INFO);
    if (net_client.password && *net_client.password)
        net_password_proof(net_client.password, s.challenge, p + 9);
    int n = net_format_client_info((char*)p + 41, NET_CLIENT_INFO_TEXT + 1);
    send_packet(p, 41 + n);
}

// ---------------------------------------------------------------------------
// Server commands, gates, uploads

static int read_value(const char* text, const char* word, float* out)
{
    // Matches the word, a space and a number that runs to the end of the text. "off_course_bias
    // 12.5" gives 12.5, while "off_course_bias 5x", an infinity or a missing number gives 0 and
    // leaves the output unset. Values are clamped to 0 through a million, so -3 becomes 0.
    size_t n = strlen(word);
    if (strncmp(text, word, n) != 0 || text[n] != ' ')
        return 0;
    char* end;
    double v = strtod(text + n + 1, &end);
    if (end == text + n + 1 || *end || !std::isfinite(v))
        return 0;
    *out = (float)(v < 0 ? 0 : v > 1e6 ? 1e6 : v);
    return 1;
}

static void close_upload()
{
    // May be called with no upload running, and leaves the pointer null so that the stream cannot
    // be closed twice.
    if (s.upload)
        stream_close(s.upload);
    s.upload = nullptr;
}

void net_server_command(const char* text)
{
    float v;
    if (strcmp(text, "no_arcade") == 0) {
        // The flag lasts until net_reset. The message is posted just when the player has arcade
        // physics switched on, since otherwise nothing changes for them.
        net_client.no_arcade = 1;
        if (widget_setting_value("Arcade Physics") != 0)
            msg_postf("Arcade physics disabled");
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            if (game_riders.bike[i] && game_riders.control_kind[i] == CONTROL_LOCAL)
                bike_set_arcade_physics(game_riders.bike[i], 0);
    } else if (read_value(text, "off_course_bias", &v)) {
        // This value and race_out_factor below are globals of the race, so net_reset puts both
        // back to 10 and 1.5; otherwise one server's rules would carry over into the next session.
        race_out_wait = v;
    } else if (read_value(text, "off_course_scale", &v)) {
        race_out_factor = v;
    } else if (strcmp(text, "sendready") == 0) {
        // Lets upload_step start sending parts. Until this answer to "sendfile" arrives, the
        // opened file just waits.
        s.send_ready = 1;
    } else {
        const char* t = text;
        while (*t == ' ')
            t++;
        // This command may have leading spaces and further words: "senddenied" and "senddenied
        // full" match, "senddeniedx" does not.
        if (strncmp(t, "senddenied", 10) == 0 && (t[10] == 0 || t[10] == ' ')) {
            msg_postf("Send file denied");
            s.send_ready = 0;
            close_upload();
            s.closing_command[0] = 0;
        }
    }
}

void net_apply_gate_crossings(const uint8_t* payload, int length)
{
    // The reliable channel is not reset when the race restarts, so a report from the previous race
    // can still arrive here. The race number sorts it out.
    if (length < 8 || get32(payload) != s.race_number)
        return;
    // The announced count is not enough to bound the loop, so the bytes present limit it as well:
    // a count of 5 in a 32-byte payload yields (32 - 8) / 12 = 2 entries.
    uint32_t count = get32(payload + 4);
    const uint8_t* r = payload + 8;
    for (uint32_t i = 0; i < count && r + 12 <= payload + length; i++, r += 12) {
        // Own crossings are skipped because the local race records them itself. A bad entry is
        // passed over without giving up the rest of the message.
        uint32_t slot = get32(r), gate = get32(r + 4), tick = get32(r + 8);
        if (slot >= NET_NO_SLOT || (int)slot == net_client.own_slot || gate >= NET_MAX_GATE_INDEX ||
            tick >= NET_MAX_TICK)
            continue;
        Bike* bike = slot_bike((int)slot);
        if (!bike)
            continue;
        // After gate 3 is set, the list is cut to 4 entries, gates 0 to 3. The reported gate thus
        // becomes the rider's latest, which is how a step back in the remote count is followed.
        gates_set_tick(bike, (int)gate, (int)tick);
        gates_truncate(bike, (int)gate + 1);
    }
    results_update_standings();
}

void net_start_upload(const char* command_line)
{
    // Skips the command word and the blanks around it, so "sendfile run.txt" leaves "run.txt". A
    // null line or a missing name ends as an empty name and is refused.
    const char* p = command_line ? command_line : "";
    while (*p == ' ' || *p == '\t')
        p++;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    while (*p == ' ' || *p == '\t')
        p++;
    const char* name = p;
    // Path separators fail the character test below and ".." is refused here, so the name stays an
    // entry directly under @outgoing/. A trailing blank also fails.
    int ok = *name != 0 && strstr(name, "..") == nullptr;
    for (const char* c = name; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '.'))
            ok = 0;
    if (!ok) {
        msg_postf("Filename may only contain alphanumeric characters, '_' or '.'");
        return;
    }
    if (strlen("@outgoing/") + strlen(name) + 1 > 1024) {
        msg_postf("Filename too long");
        return;
    }
    // A running transfer is stopped only once the new name has passed its tests, so a mistyped
    // command does not interrupt it.
    if (s.upload) {
        msg_postf("Stopping previous transfer");
        close_upload();
    }
    char path[1100];
    snprintf(path, sizeof path, "@outgoing/%s", name);
    s.upload = stream_open(path, "rb");
    if (!s.upload) {
        s.closing_command[0] = 0;
        msg_postf("Can't open file");
        return;
    }
    // The transfer runs in the order "sendfile", the server's "sendready", the parts, then this
    // command with the name. It is stored now because the name is no longer at hand when the last
    // part has been read.
    snprintf(s.closing_command, sizeof s.closing_command, "namefile %s", name);
    if (!online())
        msg_postf("Not connected to server");
    else
        net_queue_reliable(NET_KIND_COMMAND, "sendfile", 8);
    msg_postf("Sending file");
}

static void upload_step(double now)
{
    // Sends at most one part every quarter of a second. Each part is a reliable message, so the
    // parts arrive in file order.
    if (!s.send_ready || !s.upload || now < s.next_part_time)
        return;
    s.next_part_time = now + 0.25;
    uint8_t part[10 + NET_UPLOAD_PART];
    // The ten characters of the prefix are copied without a terminator, and the raw file bytes
    // follow directly.
    memcpy(part, "sendpart -", 10);
    int n = stream_read(s.upload, part + 10, NET_UPLOAD_PART);
    if (n > 0)
        net_queue_reliable(NET_KIND_COMMAND, part, 10 + n);
    // A short read marks the end of the file. A file of exactly two full parts is finished by a
    // third read that returns 0: no part is queued for it, just the closing command.
    if (n < NET_UPLOAD_PART) {
        close_upload();
        net_queue_reliable(NET_KIND_COMMAND, s.closing_command, (int)strlen(s.closing_command));
    }
}

// ---------------------------------------------------------------------------
// Reset and connection

static void clear_riders()
{
    // The strings are interned and not owned here, so the pointers are dropped without freeing.
    // Zeroing last_update_tick matters most: ticks left from the previous race would make
    // handle_state refuse the new race's poses.
    for (NetRiderInfo& r : s.riders)
        r = {nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr, 0, 0, 0};
    memset(net_client.frame_tick, 0, sizeof net_client.frame_tick);
}

void net_reset()
{
    // Brings the session back to unconnected from any state, including one where nothing is open.
    // It sends nothing, so the server must be told beforehand if it should know.
    if (s.socket >= 0)
        sock_close(s.socket);
    s.socket = -1;
    net_client.socket_open = 0;
    // net_tick connects whenever a server is set and no socket is open. Clearing this is what
    // keeps a finished session from reconnecting on the next step.
    net_client.server = nullptr;
    net_client.server_tick = 0;
    net_client.ping_ticks = 0;
    net_client.own_slot = NET_NO_SLOT;
    net_client.grid_position = NET_NO_SLOT;
    net_client.no_arcade = 0;
    s.highest_server_tick = 0;
    s.state = NET_CONTACTING;
    s.challenge = 0;
    s.send_sequence = s.receive_sequence = 0;
    s.race_number = 0;
    s.race_length_ticks = s.laps = s.start_tick = 0;
    s.handshake_timer = 0;
    s.client_info_changed = 0;
    s.last_gate_count = 0;
    s.last_rider_info_slot = NET_NO_SLOT;
    s.track_name = nullptr;
    memset(s.track_digest, 0, sizeof s.track_digest);
    race_out_factor = 1.5f;
    race_out_wait = 10.0f;
    free_list(&s.send_queue);
    free_list(&s.early);
    s.early_count = 0;
    close_upload();
    s.send_ready = 0;
    s.next_part_time = 0;
    s.closing_command[0] = 0;
    s.lag_count = 0;
}

void net_attach(int socket, const SockAddress* server)
{
    // net_reset clears the server's name, so it is saved across the call and put back.
    const char* target = net_client.server;
    net_reset();
    net_client.server = target;
    s.socket = socket;
    s.server = *server;
    net_client.socket_open = 1;
    s.state = NET_CONTACTING;
    // net_tick sends the first hello right after attaching, so the timer starts now and the first
    // repeat comes a second later.
    s.handshake_timer = game_clock;
}

void net_disconnect()
{
    // Sends a single notice and drops the session without waiting for an answer. The state
    // NET_DISCONNECTING is the slower way, which repeats the notice until the server's own
    // disconnect arrives.
    if (online()) {
        uint8_t p[9];
        begin_packet(p, NET_DISCONNECT);
        send_packet(p, sizeof p);
        msg_postf("Disconnecting\n");
    }
    net_reset();
}

void net_request_restart()
{
    // Just a request, sent once and not through the reliable queue. The race goes on until the
    // server answers with NET_RESTART.
    if (!online() || s.state != NET_RACING)
        return;
    send_three(NET_RESTART_NOTICE, 1);
    msg_postf("Requesting restart\n");
}

// ---------------------------------------------------------------------------
// Received packets

static int same_address(const SockAddress* a, const SockAddress* b)
{
    // Compares the fields one by one because sockaddr_in has padding bytes, which can differ
    // between equal addresses.
    return a->address.sin_family == b->address.sin_family && a->address.sin_port == b->address.sin_port &&
           a->address.sin_addr.s_addr == b->address.sin_addr.s_addr;
}

static void set_own_ping(uint32_t echo)
{
    // The echo is one of the own ticks sent back by the server: at tick 500 an echo of 488 gives a
    // ping of 12 ticks. Zero means there is no echo yet, and an echo ahead of the own clock would
    // give a negative ping. The comparison is done in 64 bits because one side is unsigned.
    if (echo == 0 || !slot_set() || (int64_t)echo > (int64_t)game_race.tick)
        return;
    s.riders[net_client.own_slot].ping = game_race.tick - (int)echo;
    net_client.ping_ticks = s.riders[net_client.own_slot].ping;
}

static void tick_update(uint32_t server_tick)
{
    // The first tick after the track handshake sets the local race clock, since handle_track has
    // cleared highest_server_tick. Later packets leave that clock alone and just raise the highest
    // tick, so packets arriving out of order cannot turn the server's time back.
    if (s.highest_server_tick == 0)
        game_race.tick = (int)server_tick;
    if (server_tick > s.highest_server_tick) {
        s.highest_server_tick = server_tick;
        net_client.server_tick = (int)server_tick;
    }
}

static void enter_racing()
{
    // Called for every accepted tick or state packet, but acts just on the first one, so the race
    // length is announced once.
    if (s.state != NET_READY)
        return;
    if (s.race_length_ticks > 0) {
        // Adding a half before floor rounds to the nearest minute. If a tick were 0.01 seconds,
        // 48000 ticks would be 480 seconds, shown as 8 minutes even if the product falls slightly
        // short.
        int minutes = (int)std::floor(s.race_length_ticks * tick_length / 60 + 0.5);
        if (s.laps > 0)
            msg_postf("%d minutes + %d laps", minutes, (int)s.laps);
        else
            msg_postf("%d minutes", minutes);
    } else {
        msg_postf("%d laps", (int)s.laps);
    }
    s.state = NET_RACING;
}

static int find_track(const char* name)
{
    // The folder name must match exactly, including case. The result is an index into
    // game_track_folders, or -1.
    for (int i = 0; i < game_track_count; i++)
        if (game_track_folders[i] && strcmp(game_track_folders[i], name) == 0)
            return i;
    return -1;
}

static void handle_track(const uint8_t* b, int length)
{
    // Offsets: race number 1, race length 5, laps 9, start tick 13, digest 17 to 36, name from 37.
    // At exactly 37 bytes the name is empty, ended by the added terminator.
    if (length < 37 || !slot_set() || (s.state != NET_SENDING_CLIENT_INFO && s.state != NET_ACK_RESTART))
        return;
    uint32_t race = get32(b + 1);
    // On a first join the stored number is still 0, and any race is accepted. After a restart it
    // must be the number that NET_RESTART announced.
    if (race != s.race_number && s.race_number != 0)
        return;
    uint32_t race_length = get32(b + 5), laps = get32(b + 9), start = get32(b + 13);
    // The limits keep these values within what later conversions to int and the tick arithmetic
    // can hold.
    if (race_length >= NET_MAX_TICK || laps >= NET_MAX_TICK || start >= NET_MAX_TICK)
        return;
    const char* name = (const char*)b + 37;
    int index = find_track(name);
    if (index < 0) {
        char clean[200];
        clean_text(clean, sizeof clean, name);
        msg_postf("Can't find track '%.150s'\n", clean);
        s.state = NET_DISCONNECTING;
        return;
    }
    s.race_number = race;
    s.race_length_ticks = race_length;
    s.laps = laps;
    s.start_tick = start;
    memcpy(s.track_digest, b + 17, 20);
    // Points at the installed list's own string, not at the name in the packet, whose buffer is
    // gone once the datagram has been handled.
    s.track_name = game_track_folders[index];
    s.state = NET_ACK_TRACK;
    s.handshake_timer = send_at_once;
    // From here everything that belonged to the previous race is dropped: riders, pings, the grid
    // position and the recorded poses.
    clear_riders();
    net_client.server_tick = 0;
    net_client.ping_ticks = 0;
    net_client.grid_position = NET_NO_SLOT;
    s.last_rider_info_slot = NET_NO_SLOT;
    s.highest_server_tick = 0;
    // Without this, a new race whose first report has the same gate count as the old race's last
    // one would not be reported.
    s.last_gate_count = 0;
    pose_history_clear_all();
}

static int track_handshake_accepts(const uint8_t* b, int length, int least)
{
    // Shared by rider infos and the grid packet. NET_ACK_TRACK is allowed for both, so a grid
    // packet may come without any rider info before it. The length is tested first because get32
    // reads up to byte 4.
    return length >= least && slot_set() && (s.state == NET_ACK_TRACK || s.state == NET_ACK_RIDERS) &&
           get32(b + 1) == s.race_number;
}

static void handle_rider_info(const uint8_t* b, int length)
{
    if (!track_handshake_accepts(b, length, 9))
        return;
    uint32_t slot = get32(b + 5);
    if (slot >= NET_NO_SLOT)
        return;
    // With slot 3 taken last, 2 and 3 are ignored as repeats and 5 is accepted. A repeat needs no
    // answer here, since net_tick sends the latest acknowledgment again every second.
    if (s.last_rider_info_slot != NET_NO_SLOT && (uint32_t)s.last_rider_info_slot >= slot)
        return;
    net_parse_rider_info((int)slot, (const char*)b + 9);
    s.last_rider_info_slot = (int)slot;
    s.riders[slot].lineup = LINEUP_REMOTE;
    s.state = NET_ACK_RIDERS;
    s.handshake_timer = send_at_once;
}

static void handle_grid(const uint8_t* b, int length)
{
    if (!track_handshake_accepts(b, length, 9))
        return;
    uint32_t grid = get32(b + 5);
    // Anything past the last slot means no grid position: warm-up.
    net_client.grid_position = grid >= NET_NO_SLOT ? NET_NO_SLOT : (int)grid;
    int own = net_client.own_slot;
    // The own slot is marked as the player before the lineup is copied, and the copy must be
    // complete before the race reset, which builds the riders from it.
    s.riders[own].lineup = LINEUP_PLAYER;
    net_parse_rider_info(own, (const char*)b + 9);
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        game_riders.lineup_code[i] = s.riders[i].lineup;
    net_hooks.race_reset();
    // The reset hook may have ended the session. Setting the state to ready after that would
    // overwrite what net_reset left.
    if (!online())
        return;
    s.state = NET_READY;
    s.handshake_timer = send_at_once;
    // Compared after the reset, once the race is on the server's track. On a mismatch the ready
    // state is replaced at once, and the timer set above lets the disconnect packet go out on the
    // next step.
    if (memcmp(track_digest, s.track_digest, 20) != 0) {
        msg_postf("Client track modified - does not match server's track (%.100s)\n",
                  s.track_name ? s.track_name : "");
        s.state = NET_DISCONNECTING;
    }
}

static int race_accepts(const uint8_t* b, int length, int least)
{
    // Tick and state packets share these fields: race number at 1, server tick at 5. NET_READY
    // counts as well because the first such packet is what starts the racing. The least length
    // passed in must cover byte 8.
    return length >= least && slot_set() && (s.state == NET_READY || s.state == NET_RACING) &&
           get32(b + 1) == s.race_number && get32(b + 5) < NET_MAX_TICK;
}

static void handle_state(const uint8_t* b, int length)
{
    if (!race_accepts(b, length, 17))
        return;
    // Each entry holds the slot (2 bytes), the ping (2), the tick of the pose (4) and the packed
    // pose from offset 8.
    uint32_t server_tick = get32(b + 5), echo = get32(b + 9), count = get32(b + 13);
    const uint8_t* e = b + 17;
    for (uint32_t i = 0; i < count; i++, e += NET_STATE_ENTRY_BYTES) {
        // The count comes from the packet, so each entry is checked against the real end. Entries
        // before a cut one have been applied by then, but the server tick of such a packet is not
        // used.
        if (e + NET_STATE_ENTRY_BYTES > b + length) {
            msg_postf("State packet too small");
            return;
        }
        uint32_t slot = get16(e), tick = get32(e + 4);
        Bike* bike = slot_bike((int)slot);
        // Applies to bikes driven by received frames and to poses newer than the last one, which
        // drops repeats and late arrivals for that rider while the other entries still count.
        if (slot < NET_NO_SLOT && bike && game_riders.control_kind[slot] == CONTROL_FRAMES && tick < NET_MAX_TICK &&
            tick > s.riders[slot].last_update_tick) {
            NetRiderInfo* r = &s.riders[slot];
            // The gap in ticks is passed along, 4 when 104 follows 100, so it must be computed
            // before last_update_tick is overwritten below. Without a grid position the bike is
            // left alone and the pose goes to the history alone.
            if (net_client.grid_position != NET_NO_SLOT)
                pose_unpack(bike, e + 8, POSE_FRAME_BYTES, 5, (int)(tick - r->last_update_tick));
            r->ping = (int)get16(e + 2);
            r->last_update_tick = tick;
            net_client.frame_tick[slot] = (int)tick;
            pose_history_add((int)slot, e + 8, (int)tick);
        }
        set_own_ping(echo);
    }
    tick_update(server_tick);
    enter_racing();
}

void net_handle_datagram(const uint8_t* bytes, int length, const SockAddress* from)
{
    // Datagrams from any other address or port than the server's are dropped before a byte is
    // read.
    if (!online() || length < 1 || length > NET_MAX_DATAGRAM || !from || !same_address(from, &s.server))
        return;
    // The copy has room for one more byte, set to zero, so handlers can read text that runs to the
    // end of a datagram as a C string.
    uint8_t b[NET_MAX_DATAGRAM + 1];
    memcpy(b, bytes, (size_t)length);
    b[length] = 0;
    switch (b[0]) {
    case NET_SERVER_FULL:
        msg_postf("Server is full\n");
        break;
    case NET_CHALLENGE:
        // Repeated hellos can bring several challenges. The first one moves the state on, so later
        // ones cannot change the slot in the middle of the handshake.
        if (length < 13 || s.state != NET_CONTACTING || get32(b + 1) >= NET_NO_SLOT)
            break;
        // Stored before the version is compared, because the disconnect packet after a mismatch
        // needs the slot and challenge in its header too.
        net_client.own_slot = (int)get32(b + 1);
        s.challenge = get32(b + 5);
        if (get32(b + 9) == NET_SERVER_VERSION) {
            s.state = NET_SENDING_CLIENT_INFO;
            s.handshake_timer = send_at_once;
        } else {
            msg_postf("Server version does not match client version\n");
            s.state = NET_DISCONNECTING;
        }
        break;
    case NET_TRACK:
        handle_track(b, length);
        break;
    case NET_RIDER_INFO:
        handle_rider_info(b, length);
        break;
    case NET_GRID:
        handle_grid(b, length);
        break;
    case NET_TICK:
        if (!race_accepts(b, length, 13))
            break;
        set_own_ping(get32(b + 9));
        tick_update(get32(b + 5));
        enter_racing();
        break;
    case NET_STATE:
        handle_state(b, length);
        break;
    case NET_RESTART_NOTICE:
        break;
    case NET_RESTART:
        // Only a higher race number starts a restart. Once it is stored, repeats of the same
        // packet no longer pass, and handle_track accepts just this race.
        if (length >= 5 && slot_set() && (s.state == NET_READY || s.state == NET_RACING) &&
            get32(b + 1) > s.race_number) {
            s.race_number = get32(b + 1);
            s.state = NET_ACK_RESTART;
        }
        break;
    case NET_DISCONNECT:
        // The server has ended the session, so no answer is sent. This is also what stops the
        // repeated notices of NET_DISCONNECTING.
        msg_postf("Disconnected\n");
        net_reset();
        break;
    // Shows the server's parting text, then says goodbye through NET_DISCONNECTING. The socket
    // stays open so that this packet can still be sent.
    case NET_FAREWELL: {
        char text[1024];
        clean_text(text, sizeof text, (const char*)b + 1);
        msg_postf("%s", text);
        s.state = NET_DISCONNECTING;
        s.handshake_timer = send_at_once;
        break;
    }
    case NET_RELIABLE:
        if (length >= 6)
            handle_reliable(b, length);
        break;
    case NET_RELIABLE_ACK:
        // Only the head has been sent, so only its number can be acknowledged, and an old or
        // repeated acknowledgment matches nothing. The next message then becomes the head and is
        // due at once.
        if (length >= 5 && s.send_queue && s.send_queue->sequence == get32(b + 1)) {
            ReliableMessage* head = s.send_queue;
            s.send_queue = head->next;
            free(head);
        }
        break;
    default:
        break;
    }
}

// The next datagram through the fake lag and loss queue: its length, or -1.
static int lagged_receive(uint8_t* buffer, SockAddress* from, double now)
{
    // Takes in everything waiting, until the socket is empty or the queue is full; what does not
    // fit stays in the socket for a later call.
    while (s.lag_count < NET_LAG_RECORDS) {
        NetLagRecord* r = &net_lag_queue[s.lag_count];
        int n = net_hooks.receive(r->bytes, NET_MAX_DATAGRAM, &r->from);
        if (n < 0)
            break;
        // The record is filled in place but belongs to the queue only once lag_count is raised, so
        // a dropped datagram is simply overwritten by the next. A fake_loss of 10 drops values
        // below 3270 out of 32768, about a tenth.
        r->arrival = now;
        r->length = n;
        // The drop test of a 15-bit generator, whatever this library's RAND_MAX.
        if ((rand() & 0x7fff) < net_client.fake_loss * 327)
            continue;
        s.lag_count++;
    }
    // Records stand in order of arrival, so if the oldest has not waited long enough, none of the
    // others has.
    if (s.lag_count == 0 || now - net_lag_queue[0].arrival < net_client.fake_lag)
        return -1;
    int n = net_lag_queue[0].length;
    memcpy(buffer, net_lag_queue[0].bytes, (size_t)n);
    *from = net_lag_queue[0].from;
    // Lowered before the move, so the size covers just what remains: with three records, two are
    // moved down.
    s.lag_count--;
    memmove(net_lag_queue, net_lag_queue + 1, sizeof net_lag_queue[0] * (size_t)s.lag_count);
    return n;
}

void net_receive()
{
    uint8_t buffer[NET_MAX_DATAGRAM + 1];
    SockAddress from;
    // Tested for every datagram, because the one just handled may have ended the session.
    while (online()) {
        int lagged = net_client.fake_lag > 0 || net_client.fake_loss > 0;
        int n = lagged ? lagged_receive(buffer, &from, game_clock) : net_hooks.receive(buffer, NET_MAX_DATAGRAM, &from);
        // A negative result means nothing is ready or an error occurred; only the second has a
        // text to post.
        if (n < 0) {
            if (sock_error_text())
                msg_postf("%s", sock_error_text());
            return;
        }
        net_handle_datagram(buffer, n, &from);
    }
}

// ---------------------------------------------------------------------------
// The step

static void racing_step()
{
    int own = net_client.own_slot;
    Bike* bike = slot_set() ? game_riders.bike[own] : nullptr;
    // Warm-up riders (no grid position) report too: the others show them from their poses.
    if (bike) {
        // A report goes out when the number of gates changes. A count of 4 sends gate 3 and its
        // tick; if the count falls to 3, gate 2 is sent, and receivers cut their list to match. At
        // 0 the count is just remembered.
        int count = gates_count(bike);
        if (count != s.last_gate_count) {
            s.last_gate_count = count;
            if (count > 0) {
                uint8_t p[12];
                put32(p, s.race_number);
                put32(p + 4, (uint32_t)(count - 1));
                put32(p + 8, (uint32_t)gates_tick_at(bike, count - 1));
                net_queue_reliable(NET_KIND_GATES, p, sizeof p);
            }
        }
        // Sent outside the reliable queue, since a lost pose is soon out of date. The highest
        // server tick goes back to the server, as the server sends the own tick back for the ping,
        // and the pose starts at 21.
        if (game_race.tick % 4 == 0) {
            uint8_t p[60];
            begin_packet(p, NET_STATE);
            put32(p + 9, s.race_number);
            put32(p + 13, s.highest_server_tick);
            put32(p + 17, (uint32_t)game_race.tick);
            pose_pack(bike, p + 21);
            send_packet(p, sizeof p);
        }
    }
    // While menu_screen is 7 or 2 the flag stays set, so the info goes out on the first racing
    // step after that, with the settings as they are then.
    if (s.client_info_changed && menu_screen != 7 && menu_screen != 2) {
        char text[NET_MAX_PAYLOAD];
        int n = net_format_client_info(text, NET_MAX_PAYLOAD - 1);
        net_queue_reliable(NET_KIND_CLIENT_INFO, text, n);
        s.client_info_changed = 0;
    }
}

void net_tick()
{
    double now = game_clock;
    if (!online()) {
        // With no server chosen there is nothing to do. connect_pressed sets the name, and the
        // connection is made here on the next step.
        if (!net_client.server)
            return;
        SockAddress server;
        if (!sock_resolve(&server, net_client.server, NET_DEFAULT_PORT)) {
            msg_postf("Can't resolve address\n");
            // Clearing the name stops the attempt. Otherwise the lookup would run and post its
            // message on every step.
            net_client.server = nullptr;
            return;
        }
        int socket = sock_open_udp();
        if (socket < 0) {
            msg_postf("Can't create socket\n");
            net_client.server = nullptr;
            return;
        }
        net_attach(socket, &server);
        send_hello();
        msg_postf("Contacting server\n");
    }
    // Carries the server's tick forward by one per step between packets; the next newer packet
    // sets it exactly. Zero means no tick has arrived yet, so it is not counted up.
    if (net_client.server_tick > 0)
        net_client.server_tick++;
    int own = net_client.own_slot;
    // Records the own pose in the same history as the received ones, at the local tick. Warm-up
    // riders have no grid position and are left out.
    if (net_client.grid_position < NET_NO_SLOT && slot_set() && game_riders.bike[own]) {
        uint8_t frame[POSE_FRAME_BYTES];
        pose_pack(game_riders.bike[own], frame);
        pose_history_add(own, frame, game_race.tick);
    }
    net_receive();
    // A datagram may have reset the session, and everything below would then send for a connection
    // that no longer exists.
    if (!online())
        return;
    upload_step(now);
    // Just the head is sent, and again every half second until it is acknowledged, so one message
    // is under way at a time.
    if (s.send_queue && s.send_queue->resend_time < now) {
        s.send_queue->resend_time = now + 0.5;
        // A message queued before the challenge carries the slot and challenge of now.
        begin_packet(s.send_queue->bytes, NET_RELIABLE);
        send_packet(s.send_queue->bytes, s.send_queue->length);
    }
    // Handshake packets go out at most once a second: with the timer at 20, the next is due at 21.
    // Racing is exempt and runs on every step. Handlers set the timer to send_at_once to pass this
    // test immediately.
    if (s.state != NET_RACING && now < s.handshake_timer + 1.0)
        return;
    s.handshake_timer = now;
    switch (s.state) {
    case NET_CONTACTING:
        send_hello();
        msg_postf("Contacting server\n");
        break;
    case NET_SENDING_CLIENT_INFO:
        send_client_info();
        msg_postf("Sending client info\n");
        break;
    case NET_ACK_TRACK:
        send_three(NET_TRACK_ACK, s.race_number);
        msg_postf("Sending track acknowledgment\n");
        break;
    // Acknowledges the latest slot taken. As slots arrive in rising order, the number also tells
    // how far the list has been received.
    case NET_ACK_RIDERS: {
        uint8_t p[17];
        begin_packet(p, NET_RIDER_ACK);
        put32(p + 9, s.race_number);
        put32(p + 13, (uint32_t)s.last_rider_info_slot);
        send_packet(p, sizeof p);
        msg_postf("Sending bike acknowledgment %d\n", s.last_rider_info_slot);
        break;
    }
    case NET_READY:
        send_three(NET_READY_PACKET, s.race_number);
        break;
    case NET_RACING:
        racing_step();
        break;
    case NET_ACK_RESTART:
        send_three(NET_RESTART, s.race_number);
        msg_postf("Sending restart\n");
        break;
    // Repeated every second until the server's own disconnect packet resets the session.
    case NET_DISCONNECTING: {
        uint8_t p[9];
        begin_packet(p, NET_DISCONNECT);
        send_packet(p, sizeof p);
        msg_postf("Disconnecting\n");
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// What the race reads

static const char* skin_path(const char* prefix, const char* name)
{
    // Gives null for a missing name as well as for a skin that is not installed. The two lists run
    // in parallel, so the index of the matching name selects its path.
    if (!name || !*name)
        return nullptr;
    static DynArray paths, names;
    skin_build_list(&paths, &names, prefix);
    for (int i = 0; i < names.count; i++)
        if (strcmp(*(const char**)dynarray_at(&names, i), name) == 0)
            return *(const char**)dynarray_at(&paths, i);
    return nullptr;
}

int net_rider_description(int slot, NetRiderDescription* out)
{
    if (slot < 0 || slot >= NET_NO_SLOT || !out)
        return 0;
    const NetRiderInfo* r = &s.riders[slot];
    // The bike name sent by the server goes through the legacy name table before the lookup. If no
    // installed model matches, the result is 0 and the output is left untouched. A missing skin,
    // by contrast, just leaves that path null.
    const char* bike = r->bike ? bike_model_legacy_name(r->bike) : nullptr;
    if (!bike || !bike_model_find(bike))
        return 0;
    char prefix[160];
    snprintf(prefix, sizeof prefix, "%s-", bike);
    *out = {bike,
            r->number,
            skin_path("rider_body-", r->riding_gear),
            skin_path("rider_head-", r->helmet),
            skin_path(prefix, r->bike_graphics),
            skin_path("wheels-", r->wheel_graphics)};
    return 1;
}

const char* net_track_folder() { return online() ? s.track_name : nullptr; }
int net_start_tick() { return online() ? (int)s.start_tick : 0; }

// ---------------------------------------------------------------------------
// The Multiplayer screen

static char server_text[NET_TARGET_CHARS + 1] = "localhost";
TextField net_server_field = {"Server", NET_TARGET_CHARS, server_text, 9, 1, {}};
// Newest first, with an empty string marking the end of the used entries. The cursor below is the
// entry shown in the field, or -1 when none has been recalled.
char net_server_history[NET_HISTORY][NET_TARGET_CHARS + 1];
int net_server_history_cursor = -1;
// Items 0 to 2 are the buttons and 3 is the text field.
int net_screen_item = 0;
// A key of -1 is unassigned, and key_is refuses it, so no code can match by accident.
NetScreenKeys net_screen_keys = {-1, -1, -1, -1};

Button net_screen_buttons[3];
Button net_screen_cells[5];
const int net_screen_rows = 12;

// Layout in units of a screen 20 high (y up, so rows go down by negative moves).
void net_screen_draw()
{
    float cursor[2], scale[2];
    widget_begin_screen(20, 0, 0, cursor, scale);
    Button title = {"Multiplayer", {}};
    widget_move(cursor, 1.5f, -1);
    widget_label(&title, cursor, scale, 24, 0.5f, widget_colors_label.text, widget_colors_label.background);
    const char* texts[3] = {"Back to Main Menu", online() ? "Disconnect" : "Connect", "Request Restart"};
    for (int i = 0; i < 3; i++) {
        widget_move(cursor, 0, -1.5f);
        // Only the text is replaced. The hit member of these buttons is kept outside the function
        // because net_screen_key reads it after drawing.
        net_screen_buttons[i].text = texts[i];
        widget_button(&net_screen_buttons[i], net_screen_item == i, cursor, scale, 24, 0.5f);
    }
    widget_move(cursor, 0, -1.5f);
    widget_text_field(&net_server_field, net_screen_item == 3, cursor, scale, 24, 0, 0.3f);
    if (online() && s.state == NET_RACING) {
        static const char* const heads[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
        static const float widths[5] = {3, 3, 3, 6, 9};
        widget_move(cursor, 0, -1.5f);
        // The pass with slot -1 draws the headings and raises the row to 0, so the limit of
        // net_screen_rows counts riders alone.
        int row = -1;
        for (int slot = -1; slot < NET_NO_SLOT && row < net_screen_rows; slot++) {
            // Static because net_screen_cells keeps pointers to these texts after the function has
            // returned.
            static char cells[5][80];
            const WidgetColors* colours = &widget_colors_label;
            if (slot < 0) {
                for (int c = 0; c < 5; c++)
                    snprintf(cells[c], sizeof cells[c], "%s", heads[c]);
            } else {
                const NetRiderInfo* r = &s.riders[slot];
                // Empty slots are passed over before the cursor moves, so they leave no gaps in
                // the table.
                if (r->lineup != LINEUP_PLAYER && r->lineup != LINEUP_REMOTE)
                    continue;
                snprintf(cells[0], sizeof cells[0], "%d", slot);
                // The ping is kept in ticks and shown in milliseconds: 12 ticks of 0.01 seconds
                // would read 120.
                snprintf(cells[1], sizeof cells[1], "%d", (int)(r->ping * tick_length * 1000));
                snprintf(cells[2], sizeof cells[2], "%s", r->number);
                snprintf(cells[3], sizeof cells[3], "%s", r->bike ? r->bike : "");
                snprintf(cells[4], sizeof cells[4], "%s", r->name ? r->name : "");
                colours = row % 2 ? &widget_colors_list_item_selected : &widget_colors_list_item;
                widget_move(cursor, 0, -1);
            }
            float x = 0;
            for (int c = 0; c < 5; c++) {
                net_screen_cells[c] = {cells[c], {}};
                widget_label(&net_screen_cells[c], cursor, scale, widths[c], 0, colours->text, colours->background);
                widget_move(cursor, widths[c], 0);
                x += widths[c];
            }
            // Returns to the left edge by the widths just passed, 3 + 3 + 3 + 6 + 9 = 24, the same
            // width as the buttons above.
            widget_move(cursor, -x, 0);
            row++;
        }
    }
    widget_end_view();
}

static int key_is(int code, int key) { return key >= 0 && code == key; }

static void connect_pressed()
{
    if (!online()) {
        const char* text = net_server_field.text;
        // Connecting again to the newest entry adds no second copy. Otherwise the entries move
        // down by one and the oldest falls out.
        if (*text && strcmp(text, net_server_history[0]) != 0) {
            memmove(net_server_history[1], net_server_history[0], sizeof net_server_history[0] * (NET_HISTORY - 1));
            snprintf(net_server_history[0], sizeof net_server_history[0], "%s", text);
            net_server_history_cursor = -1;
        }
        if (*text) {
            // The name is copied because net_client.server keeps pointing at it, and the field can
            // be edited while the session runs. An empty field just closes the menu.
            snprintf(s.target, sizeof s.target, "%s", text);
            net_client.server = s.target;
        }
        menu_screen = -1;
    } else if (s.state == NET_CONTACTING) {
        // No slot has been given yet, so the session is dropped without telling the server. In
        // later states the server holds a slot, and the NET_DISCONNECTING branch lets net_tick
        // give notice.
        msg_postf("Disconnected\n");
        net_reset();
    } else {
        s.state = NET_DISCONNECTING;
        s.handshake_timer = send_at_once;
    }
}

static void history_key(int code)
{
    TextField* f = &net_server_field;
    if (key_is(code, net_screen_keys.page_up)) {
        // Page up goes to older entries. If the newest one is already in the field, it is skipped,
        // so that the first press shows something different. Past the oldest entry the cursor
        // stays there.
        int c = net_server_history_cursor + 1;
        if (c == 0 && strcmp(net_server_history[0], f->text) == 0)
            c = 1;
        if (c > NET_HISTORY - 1) {
            c = NET_HISTORY - 1;
        }
        // No such entry: the history cursor stays and the key is handed to the text field instead.
        if (!net_server_history[c][0]) {
            widget_text_input(f, code);
        } else {
            net_server_history_cursor = c;
            widget_text_set(f, net_server_history[c]);
        }
    } else {
        // Page down goes to newer entries. From entry 0 the recall ends at -1, with the text left
        // as it is.
        int c = net_server_history_cursor;
        if (c > 0) {
            net_server_history_cursor = c - 1;
            widget_text_set(f, net_server_history[c - 1]);
        } else if (c == 0) {
            net_server_history_cursor = -1;
        }
    }
    // A recalled text can be shorter than the one it replaces, so the text cursor is pulled back
    // to its end.
    int length = (int)strlen(f->text);
    if (f->cursor > length)
        f->cursor = length;
}

void net_screen_key(int code)
{
    // Up and down are tested before the text field gets the key, since it could not be left by
    // keyboard otherwise. The selection stops at both ends and does not wrap.
    if (key_is(code, net_screen_keys.down)) {
        net_screen_item = net_screen_item < 3 ? net_screen_item + 1 : 3;
        return;
    }
    if (key_is(code, net_screen_keys.up)) {
        net_screen_item = net_screen_item > 0 ? net_screen_item - 1 : 0;
        return;
    }
    if (net_screen_item == 3) {
        if (key_is(code, net_screen_keys.page_up) || key_is(code, net_screen_keys.page_down))
            history_key(code);
        else
            widget_text_input(&net_server_field, code);
        return;
    }
    // The field has been dealt with above, so the item is 0 to 2 here and fits the button array.
    if (!widget_activated(net_screen_buttons[net_screen_item].hit, code))
        return;
    if (net_screen_item == 0) {
        menu_screen = 0;
        menu_selected_item = 0;
    } else if (net_screen_item == 1) {
        connect_pressed();
    } else {
        // Does nothing unless the race is running, but the menu closes either way.
        net_request_restart();
        menu_screen = -1;
    }
}
