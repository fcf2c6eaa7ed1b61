/*
 * Forks, wires the child's standard output to a pipe and its standard error to a pipe or a
 * pseudo-terminal, and execs the program; the parent polls both reading ends until each has ended,
 * then reaps the child. Reading comes before waiting, because a child blocked on a full pipe would
 * never exit. The setup's hooks run at fixed points: inChild once the descriptors are in place,
 * started right after the fork, watch after each read of standard error.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// Reads what is there; false at the end of the stream.
bool Drain(int descriptor, std::string& into) {
    std::array<char, 4096> buffer{};
    const ssize_t count = read(descriptor, buffer.data(), buffer.size());
    if (count > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(count));
        return true;
    }
    // An interrupted read, or one with nothing waiting, keeps the stream open; a count of 0 or
    // another error, such as EIO, ends it.
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const ProcessSetup& setup) {
    ProcessResult result;
    int outPipe[2];
    if (pipe(outPipe) != 0) return result;
    int errRead = -1;
    int errWrite = -1;
    if (setup.errorOnTerminal) {
        errRead = posix_openpt(O_RDWR | O_NOCTTY);
        if (errRead < 0 || grantpt(errRead) != 0 || unlockpt(errRead) != 0) return result;
        errWrite = open(ptsname(errRead), O_RDWR | O_NOCTTY);
    } else {
        int errPipe[2];
        if (pipe(errPipe) != 0) return result;
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }

    // Gone before the program starts, so that its first write already fails.
    if (setup.outputUnread) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    if (setup.errorUnread) {
        close(errRead);
        errRead = -1;
    }

    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errWrite, STDERR_FILENO);
        if (outPipe[0] >= 0) close(outPipe[0]);
        close(outPipe[1]);
        if (errRead >= 0) close(errRead);
        close(errWrite);
        for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
        if (!setup.workingFolder.empty() && chdir(setup.workingFolder.c_str()) != 0) _exit(126);
        if (setup.inChild) setup.inChild();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : setup.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The writing ends must go from the parent, or the pipes would stay open after the child's
    // exit and the loop below would not end.
    close(outPipe[1]);
    close(errWrite);
    if (setup.started) setup.started(child);

    bool outOpen = outPipe[0] >= 0;
    bool errOpen = errRead >= 0;
    while (outOpen || errOpen) {
        // poll skips a negative descriptor, so a stream that has ended or is unread is left out.
        std::array<pollfd, 2> watched{
            {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errRead : -1, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        if (outOpen && watched[0].revents != 0) outOpen = Drain(outPipe[0], result.out);
        if (errOpen && watched[1].revents != 0) {
            // A pseudo-terminal answers EIO once its other side has closed.
            errOpen = Drain(errRead, result.err);
            if (setup.watch) setup.watch(child, result.err);
        }
    }
    if (outPipe[0] >= 0) close(outPipe[0]);
    if (errRead >= 0) close(errRead);
    int status = 0;
    waitpid(child, &status, 0);
    // SIGTERM is 15, so a child killed by it gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
