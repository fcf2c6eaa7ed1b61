// A board that never answers, on a pseudo-terminal of its own: links the path given to the
// terminal and writes every byte the program sends to standard output as a line
// "<milliseconds since the epoch> <byte in hex>", until it is ended. Only the controlling side
// is held open, so the program finds no other process on the device it opens.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: silent_board LINK\n");
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    std::array<char, 128> terminal{};
    if (ptsname_r(master, terminal.data(), terminal.size()) != 0) return 1;
    if (symlink(terminal.data(), argv[1]) != 0) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (;;) {
        pollfd waiting{master, POLLIN, 0};
        poll(&waiting, 1, 100);
        std::array<unsigned char, 64> bytes{};
        const ssize_t count = read(master, bytes.data(), bytes.size());
        if (count <= 0) {
            // No process has the terminal open (yet or any more).
            if (count < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) return 1;
            usleep(5000);
            continue;
        }
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (ssize_t i = 0; i < count; ++i)
            std::printf("%lld %02X\n", static_cast<long long>(now),
                        bytes[static_cast<std::size_t>(i)]);
    }
}
