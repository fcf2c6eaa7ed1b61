#pragma once

// What the tests of lock files plant and read: a lock in its usual ASCII form, a file's bytes,
// the number of a process that has ended. POSIX.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// "      1234\n", as the lock conventions write a holder's number.
inline std::string AsciiLock(int pid) {
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", pid);
    return content;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A process that has ended and been collected: no live process has its number.
inline int EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}
