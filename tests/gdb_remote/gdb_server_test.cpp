/*
 * Drives a GdbRemote::Server over real sockets, first with hand-written packets and then with
 * avr-gdb itself, while a simulated ATtiny13 holds the example program. Server, chip and test
 * client share one thread, so a packet gets no answer until the test calls Turn, which polls the
 * server and then gives the chip a slice of instructions. ReadUntil and RunGdb therefore keep
 * turning while they wait for bytes, both under a time limit. What the server has to tell its user
 * is collected in told_, which the tests check beside the bytes on the wire.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gdb_packet.h"
#include "simavr_target.h"

extern char** environ;

namespace {

using testing::HasSubstr;

// Stream buffer iterators take the bytes raw, so values that look like whitespace are kept. A file
// that cannot be opened gives an empty vector, and the chip then starts with flash full of 0xFF.
std::vector<std::uint8_t> ReadElfFlash() {
    std::ifstream file(TM_AVERAGE_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The server's loop as a program runs it: waits on its descriptors, polls, runs the chip.
class ServerFixture : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free port, so a port taken by another process does not
        // disturb the tests; Port() tells the clients which one it became.
        server_ = GdbRemote::Server::Listen(
            0, target_, [this](const std::string& text) { told_.push_back(text); }, error);
        ASSERT_TRUE(server_) << error;
    }

    // The server's turn comes before the chip's: a debugger accepted in the first round can halt
    // the chip before it has executed a single instruction.
    void Turn(int waitMillis = 1) {
        std::vector<pollfd> waiting;
        for (const int descriptor : server_->Descriptors())
            waiting.push_back({descriptor, POLLIN, 0});
        // The result is ignored because the server is polled either way; the wait just keeps idle
        // rounds from spinning. A running chip gets no wait, since its next 2000 instructions are
        // due at once.
        poll(waiting.data(), waiting.size(), target_.Running() ? 0 : waitMillis);
        server_->Poll();
        target_.Run(2000);
    }

    // A plain connection to the server at address ("127.0.0.1", "::1"); -1 when refused.
    int Connect(const char* address) {
        sockaddr_storage storage{};
        socklen_t size = 0;
        // A colon occurs in IPv6 text but not in dotted IPv4, so it is enough to choose the
        // family.
        if (std::string(address).find(':') != std::string::npos) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(server_->Port());
            inet_pton(AF_INET6, address, &v6->sin6_addr);
            size = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(server_->Port());
            inet_pton(AF_INET, address, &v4->sin_addr);
            size = sizeof *v4;
        }
        // The kernel completes a connection to a listening socket before the server accepts it, so
        // this blocking connect needs no Turn. On success the caller owns the descriptor and has
        // to close it.
        const int descriptor = socket(storage.ss_family, SOCK_STREAM, 0);
        if (connect(descriptor, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
            close(descriptor);
            return -1;
        }
        return descriptor;
    }

    // What arrives on descriptor until it holds expected or the connection ends, the server
    // turning meanwhile; at most 5 s.
    std::string ReadUntil(int descriptor, const std::string& expected) {
        std::string received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received.find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            // Server and client sit in the same thread: without this turn the reply waited for
            // would not be produced.
            Turn();
            pollfd waiting{descriptor, POLLIN, 0};
            // A timeout or an error goes back to the loop condition, so the 5 s deadline still
            // bounds the wait.
            if (poll(&waiting, 1, 1) <= 0) continue;
            char buffer[512];
            const ssize_t count = read(descriptor, buffer, sizeof buffer);
            // Zero means the other side closed. What came before it is still returned, and so is a
            // partial text after the deadline, leaving the verdict to the caller's expectation.
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }

    // A short write counts as a failure here. The ASSERT leaves just this helper, so the calling
    // test goes on after it.
    void Send(int descriptor, const std::string& bytes) {
        ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    SimavrTarget target_{ReadElfFlash()};
    std::vector<std::string> told_;
    // Declared last and so destroyed first: the server was given target_ and a callback that
    // writes to told_, and both must outlive it.
    std::unique_ptr<GdbRemote::Server> server_;
};

TEST_F(ServerFixture, ListensOnLoopbackAddressesOnly) {
    std::vector<std::string> bound;
    for (const int descriptor : server_->Descriptors()) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // Asks the socket itself what it is bound to, rather than relying on anything the server
        // reports. The matcher below wants exactly these two addresses, so a third listening
        // descriptor would fail too.
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                      sizeof text);
        } else {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text,
                      sizeof text);
        }
        bound.push_back(text);
    }
    EXPECT_THAT(bound, testing::UnorderedElementsAre("127.0.0.1", "::1"));

    // Every address of this machine beyond the loopback finds nobody listening.
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(getifaddrs(&addresses), 0);
    int others = 0;
    for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs gives a null address for interfaces that have none.
        if (entry->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            if (ntohl(v4->sin_addr.s_addr) >> 24 == 127) continue;
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
            // A link-local address can be reached only with a scope id, which Connect does not
            // set; its failure there would prove nothing about the server.
            if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr))
                continue;
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        ++others;
        EXPECT_EQ(Connect(text), -1) << text;
    }
    freeifaddrs(addresses);
    // Without another address the loop above checked nothing, so the output says so instead of
    // passing silently.
    if (others == 0) std::printf("no address beyond the loopback to try\n");
}

TEST_F(ServerFixture, ASecondDebuggerIsRefusedWithAMessageWhileTheFirstGoesOn) {
    const int first = Connect("127.0.0.1");
    ASSERT_GE(first, 0);
    // The two digits after # are the payload's byte sum modulo 256: a lone '?' is 0x3f. Waiting
    // for the reply makes sure this client is attached before the second one connects.
    Send(first, "$?#3f");
    EXPECT_THAT(ReadUntil(first, "#"), HasSubstr("$T05"));

    const int second = Connect("::1");
    ASSERT_GE(second, 0);
    Send(second, "+$qSupported#37");
    // Up to the end of the connection, which the server closes.
    const std::string refusal = ReadUntil(second, "\x01never");
    // Comparing the whole text shows that the second client gets the acknowledgement, one error
    // packet and nothing more before the connection closes.
    EXPECT_EQ(refusal, "+" + GdbRemote::Frame(std::string("E.") + GdbRemote::kRefusal));
    close(second);

    // The + acknowledges the stop reply. Register 0x22 is the PC, still zero because attaching
    // halted the chip before its first slice; the first session is thus shown to be untouched by
    // the refusal.
    Send(first, "+$p22#d4");
    EXPECT_THAT(ReadUntil(first, "#"), HasSubstr("$00000000#"));
    EXPECT_TRUE(server_->Attached());
    close(first);
    // The server learns of the closed connection only by polling, so it gets a few rounds to
    // notice.
    for (int turn = 0; turn < 10; ++turn) Turn();
    EXPECT_FALSE(server_->Attached());
    EXPECT_THAT(told_, testing::Contains(HasSubstr("abgewiesen")));
    // Looking at the last entry checks the order as well: the message about the parting comes
    // after the one about the refusal.
    EXPECT_THAT(told_.back(), HasSubstr("getrennt"));
}

TEST_F(ServerFixture, MalformedPacketsAreRefusedAndTheNextIsServed) {
    const int client = Connect("127.0.0.1");
    ASSERT_GE(client, 0);
    // A wrong checksum, garbage, a packet cut short by the next, one far too long.
    Send(client, "$g#00");
    EXPECT_EQ(ReadUntil(client, "-"), "-");
    // The three writes make one stream: two stray bytes, a packet whose payload exceeds the limit
    // and ends in #00, then a good one with sum 0xfb. The stray bytes draw no answer, the long
    // packet a single '-', the good one '+' and the first two flash bytes.
    Send(client, "\xff\xfe$m0,");
    Send(client, std::string(GdbRemote::kMostPayloadBytes + 10, 'm'));
    Send(client, "#00$m0,2#fb");
    const std::string reply = ReadUntil(client, "#");
    EXPECT_THAT(reply, testing::StartsWith("-+$09c0#"));
    Send(client, "$mzz#00");
    // With a correct sum the packet gets past the framing and fails on its address instead, hence
    // E01. The search is for a substring because the '-' for the packet before, and leftover
    // checksum digits, may come first.
    Send(client, GdbRemote::Frame("mzz,1"));
    EXPECT_THAT(ReadUntil(client, "E01#"), HasSubstr("$E01#"));
    close(client);
}

TEST_F(ServerFixture, InterruptStopsARunningChip) {
    const int client = Connect("127.0.0.1");
    ASSERT_GE(client, 0);
    Send(client, GdbRemote::Frame("c"));
    // Continuing is acknowledged at once, but the reply proper is held back until the chip stops.
    EXPECT_EQ(ReadUntil(client, "+"), "+");
    for (int turn = 0; turn < 20; ++turn) Turn();
    EXPECT_TRUE(target_.Running());
    // The interrupt is a single raw byte outside any packet, so it has no checksum and gets no
    // '+'. The stop reply comes first, with signal 2, SIGINT.
    Send(client, "\x03");
    EXPECT_THAT(ReadUntil(client, "#"), testing::StartsWith("$T02"));
    EXPECT_FALSE(target_.Running());
    close(client);
}

TEST(ServerListenTest, APortInUseIsReportedInGerman) {
    SimavrTarget target(ReadElfFlash());
    std::string error;
    const auto first = GdbRemote::Server::Listen(
        0, target, [](const std::string&) {}, error);
    ASSERT_TRUE(first);
    // The first server is still alive and holds its port, so asking for the same number must fail
    // with a null result and fill error.
    const auto second = GdbRemote::Server::Listen(
        first->Port(), target, [](const std::string&) {}, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "Port " + std::to_string(first->Port()) + ": schon belegt");
}

// avr-gdb in batch mode on the example with debugging information, until it exits.
class AvrGdbSession : public ServerFixture {
  protected:
    // Returns standard output and standard error together. The commands run in the given order
    // after the connection is made, and -batch ends avr-gdb after the last one.
    std::string RunGdb(const std::vector<std::string>& commands) {
        std::vector<std::string> arguments = {
            TM_AVR_GDB,     "-batch", "-nx",
            TM_AVERAGE_ELF, "-ex",    "target remote 127.0.0.1:" + std::to_string(server_->Port())};
        for (const std::string& command : commands) {
            arguments.push_back("-ex");
            arguments.push_back(command);
        }
        std::vector<char*> argv;
        // These pointers lead into the strings of arguments, so that vector must not change from
        // here until the process is spawned. posix_spawn needs the null pointer at the end.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int output[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made onto 1
        // and 2 do not carry the flag and stay open.
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, TM_AVR_GDB, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While this process held a write end, the read below would not see the end of the output,
        // and the loop would run into its 60 s limit.
        close(output[1]);
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // avr-gdb is served from this very loop, so a blocking read or an early waitpid would
            // leave both sides waiting for each other.
            Turn();
            pollfd waiting{output[0], POLLIN, 0};
            if (poll(&waiting, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t count = read(output[0], buffer, sizeof buffer);
                if (count <= 0) break;
                text.append(buffer, static_cast<std::size_t>(count));
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(child, SIGKILL);
                ADD_FAILURE() << "avr-gdb did not end";
                break;
            }
        }
        close(output[0]);
        int status = 0;
        // Collects the child after a normal end as well as after the kill, so that no zombie is
        // left behind.
        waitpid(child, &status, 0);
        return text;
    }
};

TEST_F(AvrGdbSession, BreaksInAFunctionStepsPrintsSetsAndContinues) {
    const std::string output = RunGdb({
        "break average",
        "continue",
        "print/d count",
        "next",
        "next",
        "next",
        "next",
        "print/d sum",
        "print/u readings",
        "finish",
        "delete",
        "tbreak 27",
        "continue",
        "print/d mean",
        "set var mean = 142",
        "print/u mean",
        "set $r24 = 0x5a",
        "print/d $r24",
        "print $sp",
        "stepi",
        "print/x $pc",
        "detach",
    });
    EXPECT_THAT(output, HasSubstr("Breakpoint 1 at 0x"));
    EXPECT_THAT(output, testing::ContainsRegex("Breakpoint 1, average \\(values=.*count=4"));
    EXPECT_THAT(output, HasSubstr("$1 = 4\n"));
    EXPECT_THAT(output, HasSubstr("$2 = 90\n"));  // sum after the first reading
    EXPECT_THAT(output, HasSubstr("$3 = {90, 120, 110, 130}\n"));
    // The bug: 450 wrapped to 194 in a byte, and 194 / 4 = 48.
    EXPECT_THAT(output, HasSubstr("Value returned is $4 = 48 '0'"));
    EXPECT_THAT(output, HasSubstr("Temporary breakpoint 2, main () at"));
    EXPECT_THAT(output, HasSubstr("$5 = 48\n"));
    // Shown with /u because 142 lies above 127: taken as a signed byte it would be 142 - 256 =
    // -114.
    EXPECT_THAT(output, HasSubstr("$6 = 142\n"));
    EXPECT_THAT(output, HasSubstr("$7 = 90\n"));
    // avr-gdb shows data addresses with 0x800000 added. The last digit is left open, so a stack
    // pointer from 0x90 to 0x9F matches.
    EXPECT_THAT(output, HasSubstr("$8 = (void *) 0x80009"));
    EXPECT_THAT(output, testing::ContainsRegex("\\$9 = 0x[0-9a-f]+\n"));
    EXPECT_THAT(output, HasSubstr("[Inferior 1 (Remote target) detached]"));
    EXPECT_THAT(output, testing::Not(HasSubstr("Remote failure")));
    EXPECT_THAT(told_, testing::Contains(HasSubstr("avr-gdb verbunden")));
}

TEST_F(AvrGdbSession, ASecondAvrGdbHearsWhyItIsRefused) {
    const int first = Connect("127.0.0.1");
    ASSERT_GE(first, 0);
    Send(first, "$?#3f");
    // The reply proves that the first connection holds the session before avr-gdb tries; otherwise
    // avr-gdb might be the one let in.
    ReadUntil(first, "#");
    const std::string output = RunGdb({"print 1"});
    EXPECT_THAT(output, HasSubstr(GdbRemote::kRefusal));
    close(first);
}

}  // namespace
