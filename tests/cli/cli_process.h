#pragma once

// Runs a program as a child process, the way a Makefile or a shell runs it, and collects
// its exit status and output. Linux only.

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status; 128 + n when signal n ended it
    std::string out;
    std::string err;
};

struct ProcessSetup {
    std::vector<std::string> arguments;              // without the program
    std::map<std::string, std::string> environment;  // added to this process's
    std::string workingFolder;
    bool errorOnTerminal = false;  // standard error on a pseudo-terminal instead of a pipe
    // The pipe's reader closes it before the program starts, so that every write fails.
    bool outputUnread = false;
    bool errorUnread = false;
    // Run in the child just before the program, as a shell's redirections and ulimit are:
    // closing descriptors, ignoring signals, setting limits. Async-signal-safe calls only.
    std::function<void()> inChild;
    // Called with the child's id once it runs.
    std::function<void(int pid)> started;
    // Called with the child's id and its standard error so far, after every read; may signal it.
    std::function<void(int pid, const std::string& err)> watch;
};

ProcessResult RunProcess(const std::string& program, const ProcessSetup& setup);
