/*
 * Sends real datagrams over loopback and checks the results, stored addresses and error texts of
 * the socket functions. The SockPair tests get two bound sockets before each test and have them
 * closed afterwards, while the plain Sock tests work with bad descriptors, host names and a single
 * socket. A receive result of -1 has two meanings, told apart by sock_error_text: null means
 * nothing was delivered, and a name means the call failed. Receiving does not wait, so tests that
 * expect data poll first.
 */
#include "frontend/sock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Two sockets on the loopback address, the second bound so the first can reach it.
class SockPair : public ::testing::Test {
protected:
    // Stays -1 until opened. TearDown runs even when SetUp stops at a failed ASSERT, so sock_close
    // must accept -1.
    int sender = -1, receiver = -1;
    SockAddress receiver_address = {};
    // Kept in host order, as port_of returns it.
    uint16_t sender_port = 0;

    void SetUp() override
    {
        sender = sock_open_udp();
        receiver = sock_open_udp();
        ASSERT_GE(sender, 0) << sock_error_text();
        ASSERT_GE(receiver, 0) << sock_error_text();
        // Both sockets are bound before their ports are read, since the kernel picks the port at
        // bind time.
        bind_loopback(receiver);
        bind_loopback(sender);
        ASSERT_EQ(sock_resolve(&receiver_address, "127.0.0.1", port_of(receiver)), 1);
        sender_port = port_of(sender);
    }
    void TearDown() override
    {
        sock_close(sender);
        sock_close(receiver);
        sock_cleanup();
    }
    // The port stays 0, which asks the kernel for a free one, so test runs side by side do not
    // collide.
    static void bind_loopback(int s)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
    }
    static uint16_t port_of(int s)
    {
        sockaddr_in a = {};
        socklen_t n = sizeof a;
        getsockname(s, (sockaddr*)&a, &n);
        return ntohs(a.sin_port);
    }
    // Waits at most timeout_ms for a datagram to arrive.
    static bool wait_readable(int s, int timeout_ms = 1000)
    {
        // A timeout gives 0 and an error gives -1, so both count as not readable.
        pollfd p = {s, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1;
    }
    void send_text(const std::string& text)
    {
        ASSERT_EQ(sock_send(sender, text.data(), (int)text.size(), &receiver_address), (int)text.size())
            << sock_error_text();
    }
};

TEST_F(SockPair, DatagramsArriveWholeWithTheirSender)
{
    // 1023 bytes come one short of filling the 1024-byte buffer. The empty text must arrive as a
    // datagram of length 0, distinct from the -1 of an empty queue.
    const std::vector<std::string> texts = {"hello", std::string(1023, 'x'), ""};
    for (const std::string& text : texts) {
        send_text(text);
        ASSERT_TRUE(wait_readable(receiver));
        char buffer[1024];
        SockAddress from;
        // The filler makes sure the checks below see values written by sock_receive, not leftovers
        // from the previous round.
        memset(&from, 0xee, sizeof from);
        int got = sock_receive(receiver, buffer, sizeof buffer, &from);
        ASSERT_EQ(got, (int)text.size()) << sock_error_text();
        EXPECT_EQ(std::string(buffer, got), text);
        EXPECT_EQ(sock_error_text(), nullptr);
        EXPECT_EQ(from.length, 16);
        EXPECT_EQ(from.address.sin_family, AF_INET);
        EXPECT_EQ(ntohl(from.address.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(from.address.sin_port), sender_port);
    }
    // And back the other way, to the address the datagram came from.
    SockAddress back = {};
    back.length = 16;
    back.address.sin_family = AF_INET;
    back.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    back.address.sin_port = htons(sender_port);
    ASSERT_EQ(sock_send(receiver, "pong", 4, &back), 4);
    ASSERT_TRUE(wait_readable(sender));
    char buffer[16];
    SockAddress from;
    EXPECT_EQ(sock_receive(sender, buffer, sizeof buffer, &from), 4);
}

// A datagram longer than the buffer is dropped whole; the one behind it still arrives.
TEST_F(SockPair, OversizedDatagramIsDropped)
{
    // The first case is a single byte too long, and the third has no room at all. 60000 bytes
    // still fit in one IPv4 UDP datagram.
    const struct {
        int size;
        int buffer;
    } cases[] = {{1024, 1023}, {2000, 1023}, {1, 0}, {60000, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        send_text(std::string(c.size, 'o'));
        send_text("ok");
        ASSERT_TRUE(wait_readable(receiver));
        // The extra byte is a guard checked after the receives, and it keeps the vector non-empty
        // when the buffer size is 0.
        std::vector<char> buffer(c.buffer + 1, '#');
        SockAddress from;
        int got = -1;
        // The small datagram may trail the large one by a moment.
        for (int attempt = 0; attempt < 10 && got < 0; attempt++) {
            // A -1 for the dropped datagram leads to another try while more is queued. With a
            // buffer of 0 neither datagram fits, so the wait runs out and got stays -1.
            got = sock_receive(receiver, buffer.data(), c.buffer, &from);
            EXPECT_EQ(sock_error_text(), nullptr);
            if (got < 0 && !wait_readable(receiver, 100))
                break;
        }
        if (c.buffer >= 2) {
            ASSERT_EQ(got, 2);
            EXPECT_EQ(std::string(buffer.data(), 2), "ok");
        } else {
            // "ok" is too long for this buffer as well.
            EXPECT_EQ(got, -1);
        }
        EXPECT_EQ(buffer[c.buffer], '#') << "nothing written past the buffer";
        EXPECT_EQ(sock_error_text(), nullptr);
        // Empties the queue so that nothing is left over for the next case.
        char drain[64];
        while (sock_receive(receiver, drain, sizeof drain, &from) >= 0) {
        }
    }
}

TEST_F(SockPair, ReceiveOnAnEmptySocketReturnsAtOnce)
{
    char buffer[64];
    SockAddress from;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(sock_receive(receiver, buffer, sizeof buffer, &from), -1);
        EXPECT_EQ(sock_error_text(), nullptr);
    }
    // 100 calls within 500 ms allow 5 ms each on average, so even a short wait inside sock_receive
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Sock, ErrorsNameTheErrno)
{
    // A descriptor that is not open, and one that is not a socket.
    char buffer[8];
    SockAddress to;
    // The port written in the name, 9, is used in place of the default 0.
    ASSERT_EQ(sock_resolve(&to, "127.0.0.1:9", 0), 1);
    int fds[2];
    // The read end of a pipe is an open descriptor that is not a socket, which gives the ENOTSOCK
    // case.
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    struct {
        int fd;
        const char* text;
    } cases[] = {{fds[0], "ENOTSOCK"}, {-1, "EBADF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(sock_send(c.fd, "x", 1, &to), -1);
        ASSERT_NE(sock_error_text(), nullptr);
        EXPECT_STREQ(sock_error_text(), c.text);
        // The same -1 as on an empty socket, but here the error text is set.
        EXPECT_EQ(sock_receive(c.fd, buffer, sizeof buffer, &to), -1);
        ASSERT_NE(sock_error_text(), nullptr);
        EXPECT_STREQ(sock_error_text(), c.text);
    }
    close(fds[0]);
    // The next call clears the text.
    SockAddress address;
    ASSERT_EQ(sock_resolve(&address, "127.0.0.1", 1), 1);
    EXPECT_EQ(sock_error_text(), nullptr);
    // Nothing to compare: the call only has to return.
    sock_close(-1);
}

TEST(Sock, ResolveNamesAndPorts)
{
    struct Case {
        const char* name;
        int default_port;
        int ok;
        uint32_t address;  // host order
        int port;
    };
    const Case table[] = {
        {"localhost", 19800, 1, INADDR_LOOPBACK, 19800},
        {"localhost:27000", 19800, 1, INADDR_LOOPBACK, 27000},
        {"127.0.0.1:0", 19800, 1, INADDR_LOOPBACK, 0},
        {"127.0.0.1:65535", 19800, 1, INADDR_LOOPBACK, 65535},
        {"10.1.2.3", 5, 1, 0x0a010203, 5},
        {"127.0.0.1:80:81", 19800, 0, 0, 0},  // the host "127.0.0.1:80" does not resolve
        {"localhost:", 19800, 0, 0, 0},       // resolved whole, ':' included
        {"localhost:http", 19800, 0, 0, 0},
        {"localhost:12ab", 19800, 0, 0, 0},
        {"localhost:-5", 19800, 0, 0, 0},
        {"localhost:65536", 19800, 0, 0, 0},  // no such port: never wrapped to another
        {"localhost:99999999999999999999", 19800, 0, 0, 0},
        {"no-such-host.invalid", 19800, 0, 0, 0},
        {"", 19800, 0, 0, 0},
    };
    for (const Case& c : table) {
        SockAddress out;
        // With this filler, the zero address and port expected after a failure prove that
        // sock_resolve cleared them.
        memset(&out, 0xcd, sizeof out);
        EXPECT_EQ(sock_resolve(&out, c.name, c.default_port), c.ok) << c.name;
        EXPECT_EQ(out.length, 16) << c.name;
        if (c.ok) {
            EXPECT_EQ(out.address.sin_family, AF_INET) << c.name;
            EXPECT_EQ(ntohl(out.address.sin_addr.s_addr), c.address) << c.name;
            EXPECT_EQ(ntohs(out.address.sin_port), c.port) << c.name;
        } else {
            EXPECT_EQ(out.address.sin_addr.s_addr, 0u) << c.name;
            EXPECT_EQ(out.address.sin_port, 0) << c.name;
        }
    }
    // A host name longer than any real one is refused without a look-up.
    std::string long_name(300, 'a');
    SockAddress out;
    EXPECT_EQ(sock_resolve(&out, long_name.c_str(), 1), 0);
    // Taking ":80" off still leaves a host of 300 characters, so a port must not get the name past
    // the length check.
    EXPECT_EQ(sock_resolve(&out, (long_name + ":80").c_str(), 1), 0);
    EXPECT_EQ(sock_resolve(&out, nullptr, 1), 0);
}

TEST(Sock, FailedResolutionNamesTheResolverError)
{
    SockAddress out;
    ASSERT_EQ(sock_resolve(&out, "no-such-host.invalid", 1), 0);
    // Must be fatal, because strncmp below cannot take null. Only the "EAI_" prefix is compared,
    // since the exact code depends on the machine's resolver.
    ASSERT_NE(sock_error_text(), nullptr);
    EXPECT_EQ(strncmp(sock_error_text(), "EAI_", 4), 0) << sock_error_text();
}

TEST(Sock, OpenedSocketIsNonBlocking)
{
    int s = sock_open_udp();
    ASSERT_GE(s, 0);
    EXPECT_EQ(sock_error_text(), nullptr);
    // Without this flag a receive on an empty socket would block instead of returning -1.
    EXPECT_NE(fcntl(s, F_GETFL, 0) & O_NONBLOCK, 0);
    sock_close(s);
}

}  // namespace
