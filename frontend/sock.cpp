/*
 * Gives a polling caller IPv4 datagram sockets that do not block, plus the host lookup that
 * produces their addresses. A caller resolves a name into a SockAddress, opens a socket, and
 * passes both to send, while receive fills in a SockAddress for the sender. Failures return 0 or
 * -1, and the reason sits in one static pointer shared by all the functions. Resolve, open, send
 * and receive clear it on entry, so it must be read before the next of these calls. After a -1
 * from send or receive, a null reason means try again later.
 */
#include "frontend/sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

static const char* sock_error;

// More oversized datagrams than this in one receive are left for the next call, so a
// flood cannot hold the caller in the loop.
static const int sock_max_dropped = 256;

static void sock_set_errno(int code)
{
    if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) {
        sock_error = nullptr;
        return;
    }
    // The lookup gives null for a number it does not know, hence the fallback text.
    const char* name = strerrorname_np(code);
    sock_error = name ? name : "Programmer too lazy error";
}

static void sock_set_resolver_error(int code)
{
    switch (code) {
    case EAI_NONAME: sock_error = "EAI_NONAME"; break;
    case EAI_AGAIN: sock_error = "EAI_AGAIN"; break;
    case EAI_FAIL: sock_error = "EAI_FAIL"; break;
    case EAI_FAMILY: sock_error = "EAI_FAMILY"; break;
    case EAI_MEMORY: sock_error = "EAI_MEMORY"; break;
#ifdef EAI_NODATA
    case EAI_NODATA: sock_error = "EAI_NODATA"; break;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: sock_error = "EAI_ADDRFAMILY"; break;
#endif
    // This code means the real cause is in errno, so it must be read before any other library call
    // can change it.
    case EAI_SYSTEM: sock_set_errno(errno); break;
    default: sock_error = "Programmer too lazy error"; break;
    }
}

const char* sock_error_text() { return sock_error; }

// The port after the name's last ':' when that text is all digits and a valid port;
// -1 when there is no such text, -2 when the number is out of range.
static long sock_port_suffix(const char* colon)
{
    if (!colon || !colon[1])
        return -1;
    long port = 0;
    for (const char* c = colon + 1; *c; c++) {
        if (*c < '0' || *c > '9')
            return -1;
        port = port * 10 + (*c - '0');
        // Testing after each digit keeps port small, so a long run of digits cannot overflow it.
        // It also means "host:99999x" returns -2, because the 'x' is never reached.
        if (port > 65535)
            return -2;
    }
    return port;
}

int sock_resolve(SockAddress* out, const char* name, int default_port)
{
    sock_error = nullptr;
    memset(out, 0, sizeof *out);
    out->length = (int32_t)sizeof out->address;
    if (!name)
        return 0;
    char host[256];
    size_t host_length = strlen(name);
    long port = sock_port_suffix(strrchr(name, ':'));
    // An out-of-range port fails the whole call with no error text, instead of falling back to the
    // default port.
    if (port == -2)
        return 0;
    // For "host:5000" the last ':' is at offset 4, so four characters are copied as the host and
    // the port is 5000.
    if (port >= 0)
        host_length = (size_t)(strrchr(name, ':') - name);
    else
        port = default_port;
    // default_port passes through the same range check, and the host must leave room for its NUL.
    if (host_length >= sizeof host || port < 0 || port > 65535)
        return 0;
    memcpy(host, name, host_length);
    host[host_length] = 0;

    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host, nullptr, &hints, &found);
    if (code != 0) {
        sock_set_resolver_error(code);
        return 0;
    }
    int ok = 0;
    for (addrinfo* a = found; a && !ok; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(&out->address, a->ai_addr, sizeof out->address);
            ok = 1;
        }
    freeaddrinfo(found);
    if (!ok)
        return 0;
    out->address.sin_family = AF_INET;
    // The lookup was given no service, so the port is filled in here, in network byte order.
    out->address.sin_port = htons((uint16_t)port);
    return 1;
}

int sock_open_udp()
{
    sock_error = nullptr;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        sock_set_errno(errno);
        return -1;
    }
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        // errno is saved before close, which could overwrite it.
        sock_set_errno(errno);
        close(s);
        return -1;
    }
    return s;
}

int sock_send(int socket, const void* bytes, int length, const SockAddress* to)
{
    sock_error = nullptr;
    // A length of zero or less sends an empty datagram.
    ssize_t sent = sendto(socket, bytes, length > 0 ? (size_t)length : 0, MSG_NOSIGNAL,
                          (const sockaddr*)&to->address, sizeof to->address);
    if (sent < 0) {
        sock_set_errno(errno);
        return -1;
    }
    return (int)sent;
}

int sock_receive(int socket, void* buffer, int size, SockAddress* from)
{
    sock_error = nullptr;
    size_t room = size > 0 ? (size_t)size : 0;
    // Runs at most 257 times. If every datagram was oversized, the result is -1 without error
    // text, the same as when nothing is waiting.
    for (int dropped = 0; dropped <= sock_max_dropped; dropped++) {
        sockaddr_in sender;
        socklen_t sender_length = sizeof sender;
        memset(&sender, 0, sizeof sender);
        // MSG_TRUNC makes the result the datagram's real length, so one that did not fit
        // is seen and discarded instead of being handed on cut short.
        ssize_t got = recvfrom(socket, buffer, room, MSG_TRUNC | MSG_DONTWAIT, (sockaddr*)&sender, &sender_length);
        if (got < 0) {
            sock_set_errno(errno);
            return -1;
        }
        // Skipped before from is touched, so the caller's address changes only for a datagram that
        // is handed over. An empty datagram returns 0, which is not a failure.
        if ((size_t)got > room)
            continue;
        memset(from, 0, sizeof *from);
        from->length = (int32_t)sizeof from->address;
        memcpy(&from->address, &sender, sizeof sender);
        return (int)got;
    }
    return -1;
}

void sock_close(int socket)
{
    if (socket >= 0)
        close(socket);
}
