// Single steps through the GDB server: a real avr-gdb steps the averaging example on the
// virtual board in real time with "stepi" in a loop, as a user holding the key does. The
// server runs in this process's own loop as the command line's run does. Its figure: steps
// per second, from the time of 20,000 steps less that of none (avr-gdb's start and attach).
// Only the board's own device "COMV" is opened; COM1 to COM9 lead nowhere.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_places.h"
#include "chip_target.h"
#include "gdb_server.h"
#include "native_platform.h"
#include "port_platform.h"
#include "serial_line.h"
#include "virtual_board.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteps = 20'000;
constexpr double kGoalStepsPerSecond = 1'000;

std::vector<std::uint8_t> Image(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    if (image.empty()) BenchPlaces::Fail("no image of the example");
    return image;
}

// Seconds from avr-gdb's start to its end, stepping steps times; the server turns meanwhile.
double SessionSeconds(GdbRemote::Server& server, int steps) {
    const std::string loop = "set $i = 0\nwhile $i < " + std::to_string(steps) +
                             "\n stepi\n set $i = $i + 1\nend\ndetach\n";
    const std::string script = "steps.gdb";
    std::ofstream(script) << loop;
    std::vector<std::string> arguments = {
        TM_AVR_GDB,     "-batch", "-nx",
        TM_AVERAGE_ELF, "-ex",    "target remote 127.0.0.1:" + std::to_string(server.Port()),
        "-x",           script};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, TM_AVR_GDB, &actions, nullptr, argv.data(), environ) != 0)
        BenchPlaces::Fail("cannot start avr-gdb");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        std::vector<pollfd> waiting;
        for (const int descriptor : server.Descriptors())
            waiting.push_back({descriptor, POLLIN, 0});
        poll(waiting.data(), waiting.size(), 5);
        VirtualBoard::CatchUp();
        server.Poll();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchPlaces::Make("bench_gdb", "COMV");
    PortPlatform::Install(VirtualBoard::InFrontOf(PortPlatform::Native()));
    SerialLine::ClockStart();
    VirtualBoard::ResetForTest(Image(TM_AVERAGE_BIN));
    if (SerialLine::PortOpen("COMV:9600,N,8,1") != 1) BenchPlaces::Fail("cannot open COMV");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);

    ChipTarget target;
    std::string error;
    const auto server = GdbRemote::Server::Listen(
        0, target, [](const std::string&) {}, error);
    if (!server) BenchPlaces::Fail(error.c_str());
    const double idle = SessionSeconds(*server, 0);
    const double stepping = SessionSeconds(*server, kSteps);
    const double perSecond = kSteps / (stepping - idle);
    const bool met = perSecond >= kGoalStepsPerSecond;
    std::printf(
        "avr-gdb stepi through the GDB server: %d steps in %.2f s (start and attach "
        "%.2f s left out): %.0f steps/s, goal >= %.0f: %s\n",
        kSteps, stepping - idle, idle, perSecond, kGoalStepsPerSecond, met ? "met" : "NOT MET");
    SerialLine::PortClose();
    return met ? 0 : 1;
}
