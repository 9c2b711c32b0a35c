// The race server client: connection, track check, pose frames, reliable messages, and the
// Multiplayer screen.
//
// - One UDP socket (frontend/sock.h) talks to one server; the client is online while it is
//   open (net_client.socket_open, race/race_front.h, is what the race reads).
// - Every datagram is outside input: only the server's address is read, each packet type
//   has its least length, slots outside 0..159 and ticks at or above NET_MAX_TICK make the
//   packet (or the entry) ignored, texts end at the datagram's end, and a packet not
//   accepted in the current state changes nothing.
// - The reliable channel keeps one message in flight (resent every 0.5 s until acknowledged)
//   and hands received messages on once each in sequence order; early arrivals are kept
//   only up to NET_EARLY_LIMIT messages and NET_EARLY_WINDOW sequences ahead, and one not
//   kept is not acknowledged, so the server sends it again.
// - The password only ever leaves the program as its proof; it is never logged or shown.
// Main thread only.
#pragma once
#include <cstdint>

#include "engine/widget.h"
#include "frontend/sock.h"

struct NetRiderDescription;
struct Stream;

enum NetState {
    NET_CONTACTING = 0,
    NET_SENDING_CLIENT_INFO = 3,
    NET_ACK_TRACK = 5,
    NET_ACK_RIDERS = 7,
    NET_READY = 9,
    NET_RACING = 11,
    NET_ACK_RESTART = 14,
    NET_DISCONNECTING = 15
};

enum NetPacketType {
    NET_HELLO = 0,
    NET_SERVER_FULL = 1,
    NET_CHALLENGE = 2,
    NET_CLIENT_INFO = 3,
    NET_TRACK = 4,
    NET_TRACK_ACK = 5,
    NET_RIDER_INFO = 6,
    NET_RIDER_ACK = 7,
    NET_GRID = 8,
    NET_READY_PACKET = 9,
    NET_TICK = 10,
    NET_STATE = 11,         // server: the riders' poses; client: its own
    NET_RESTART_NOTICE = 13, // server: a notice; client: a restart request
    NET_RESTART = 14,       // server: a new race; client: its acknowledgment
    NET_DISCONNECT = 15,
    NET_FAREWELL = 16,
    NET_RELIABLE = 17,
    NET_RELIABLE_ACK = 18
};

enum NetReliableKind { NET_KIND_CLIENT_INFO = 3, NET_KIND_CHAT = 19, NET_KIND_GATES = 21, NET_KIND_COMMAND = 24 };

enum {
    NET_DEFAULT_PORT = 19800,
    NET_CLIENT_VERSION = 15,
    NET_SERVER_VERSION = 6,
    NET_MAX_DATAGRAM = 1023,
    NET_MAX_PAYLOAD = 466,      // of a reliable message this client sends
    NET_CLIENT_INFO_TEXT = 981, // of packet 3
    NET_NO_SLOT = 160,
    NET_STATE_ENTRY_BYTES = 47,
    NET_LAG_RECORDS = 1024,
    NET_EARLY_LIMIT = 256,
    NET_EARLY_WINDOW = 1024,
    NET_MAX_GATE_INDEX = 1 << 16,
    NET_UPLOAD_PART = 256,
    NET_HISTORY = 16,
    NET_TARGET_CHARS = 127
};
// Ticks, race lengths and laps from the server at or above this make the packet ignored:
// they would not fit the race's int counters.
const uint32_t NET_MAX_TICK = 1u << 30;

// What the race reset and the Multiplayer screen read of one rider slot. Texts are
// interned; none when unset.
struct NetRiderInfo {
    const char* bike;
    const char* riding_gear;
    const char* bike_graphics;
    const char* wheel_graphics;
    const char* helmet;
    char number[4];
    const char* name;
    int lineup;                // 1 this client, 5 a remote player, 0 empty
    uint32_t last_update_tick;
    int ping;                  // ticks
};

// One queued reliable message: the whole wire datagram (a packet 17).
struct ReliableMessage {
    double resend_time; // game clock
    ReliableMessage* next;
    uint32_t sequence;
    int32_t length;
    uint8_t bytes[NET_MAX_DATAGRAM + 1];
};

struct NetLagRecord {
    double arrival;
    uint8_t bytes[NET_MAX_DATAGRAM + 1];
    int32_t length;
    SockAddress from;
};

// The client's state beyond what the race reads in net_client.
struct NetSession {
    int socket;  // -1 offline
    char target[NET_TARGET_CHARS + 1];  // the connect target the screen set
    SockAddress server;
    int state;
    double handshake_timer;
    uint32_t challenge;
    uint32_t race_number;
    uint32_t race_length_ticks, laps, start_tick;
    const char* track_name;
    uint8_t track_digest[20];
    uint32_t highest_server_tick;
    int last_rider_info_slot;
    uint32_t send_sequence, receive_sequence;
    ReliableMessage* send_queue;
    ReliableMessage* early;
    int early_count;
    int last_gate_count;
    int client_info_changed;
    Stream* upload;
    int send_ready;
    double next_part_time;
    char closing_command[1025];
    int lag_count;
    NetRiderInfo riders[NET_NO_SLOT];
};
extern NetSession net_session;
extern NetLagRecord net_lag_queue[NET_LAG_RECORDS];

// Where the client's packets go and what the grid packet starts; the defaults use the
// socket and the race reset. Tests and the fuzz target replace them.
struct NetHooks {
    // Sends one datagram to the server: bytes sent or -1 (sock_error_text tells why).
    int (*send)(const uint8_t* bytes, int length);
    // Takes one waiting datagram: its length, or -1 when none (or an error).
    int (*receive)(uint8_t* buffer, int size, SockAddress* from);
    // Restarts the race with the online line-up (game_riders.lineup_code already set).
    void (*race_reset)();
};
extern NetHooks net_hooks;
// Puts the hooks back to the socket and the race reset.
void net_hooks_default();

// One step's network work: connects when a target is set, sends and reads packets,
// advances the connection.
void net_tick();
// Receives and handles every waiting datagram (through the fake lag queue when set).
void net_receive();
// Handles one datagram as received from `from`; anything not from the server, too short,
// of an unknown type or not accepted in the current state changes nothing.
void net_handle_datagram(const uint8_t* bytes, int length, const SockAddress* from);
// Leaves the server: packet 15 once when online, then the reset.
void net_disconnect();
// Closes the socket and forgets the connection's state (the connect target too).
void net_reset();
// Marks the client online on an open socket (or -1 with replaced hooks) towards server,
// in state 0 with every counter reset; net_tick does this itself for a connect target.
void net_attach(int socket, const SockAddress* server);

// Appends a reliable message (payload cut to NET_MAX_PAYLOAD bytes) to the send queue.
void net_queue_reliable(int kind, const void* payload, int length);
// Queues a chat line for the server; 0 when offline.
int net_send_chat(const char* line);
// Sends a restart request when online and racing.
void net_request_restart();
// The console's "sendfile": starts uploading "@outgoing/<name>" (the name after the
// command word; letters, digits, '_' and '.' only).
void net_start_upload(const char* command_line);
// A server command text (reliable kind 24).
void net_server_command(const char* text);
// A server's gate crossings payload (reliable kind 21).
void net_apply_gate_crossings(const uint8_t* payload, int length);
// Parses a rider info text into the slot's entry; a slot outside 0..159 is ignored.
void net_parse_rider_info(int slot, const char* text);
// The client info text into buffer (size bytes, terminated): the long form when it fits,
// else "bike\nnumber\nname". Returns its length.
int net_format_client_info(char* buffer, int size);
// The rider's bike, graphics, number or name changed: the info goes to the server again.
void net_mark_client_info_changed();
// The proof of the password for a challenge (four wire bytes, as sent in packet 3).
void net_password_proof(const char* password, uint32_t challenge, uint8_t out[4]);

// The slot's rider description for the race reset; 0 when it has none. Skins named by the
// server are looked up in this program's skin lists (an unknown one is the default skin).
int net_rider_description(int slot, NetRiderDescription* out);
// The server's track folder; none when not online.
const char* net_track_folder();
// The server's start tick; 0 when not online.
int net_start_tick();

// The Multiplayer screen (menu screen 13). The "Server" field (127 characters, default
// "localhost") and its history of 16 entries, which the settings file keeps.
extern TextField net_server_field;
extern char net_server_history[NET_HISTORY][NET_TARGET_CHARS + 1];
extern int net_server_history_cursor;
extern int net_screen_item;  // the selected item, 0..3
// The key codes the screen reacts to beyond the widget keys; the menu framework sets them
// (-1 matches nothing).
struct NetScreenKeys {
    int up, down, page_up, page_down;
};
extern NetScreenKeys net_screen_keys;
// Draws the screen inside a frame: the title, three buttons, the "Server" field and, when
// racing, a table of at most net_screen_rows riders under its heading.
void net_screen_draw();
extern const int net_screen_rows;
// The three buttons and the last table row's cells as last drawn (their rectangles are
// what the keys and the mouse are tested against).
extern Button net_screen_buttons[3];
extern Button net_screen_cells[5];
// Handles a pressed key for the screen.
void net_screen_key(int code);
