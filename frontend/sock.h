// The UDP socket layer under the race client: one non-blocking IPv4 datagram socket,
// host names with an optional ":port", sending and receiving whole datagrams, and a
// short error name for the last failure.
//
// - Every call clears the error text first; a failure other than would-block or an
//   interrupted call sets it to the errno's name ("ECONNRESET"), or to the resolver's
//   ("EAI_NONAME") for names. The caller formats it into its own message; nothing is
//   logged here.
// - A datagram longer than the receive buffer is dropped whole, never handed on cut
//   short; the receive then goes on to the next waiting datagram.
// Main thread only.
#pragma once
#include <netinet/in.h>

#include <cstdint>

// A resolved address: the length of the socket address (16) and the address itself.
struct SockAddress {
    int32_t length;
    sockaddr_in address;
};

// Resolves "host" or "host:port" (the text after the last ':' all decimal digits, at most
// 65535) to the host's first IPv4 address, with default_port when no port is given; a
// name whose last ':' is not followed by digits is resolved whole. 1 on success; 0 when
// the host does not resolve or the name is too long, with the record zeroed but for its
// length (16).
int sock_resolve(SockAddress* out, const char* name, int default_port);
// A new non-blocking IPv4 UDP socket, or -1 with the error text set.
int sock_open_udp();
// Sends one datagram to the address: the bytes sent, or -1 (error text none for would-block).
int sock_send(int socket, const void* bytes, int length, const SockAddress* to);
// Takes one waiting datagram into buffer without blocking and fills its sender's address:
// the datagram's length, or -1 when nothing is waiting (error text none) or on an error.
int sock_receive(int socket, void* buffer, int size, SockAddress* from);
// Closes the socket; -1 is ignored.
void sock_close(int socket);
// Called at shutdown. POSIX sockets need no library start, so there is nothing to end.
inline void sock_cleanup() {}
// The name of the last call's failure, or none; a static text.
const char* sock_error_text();
