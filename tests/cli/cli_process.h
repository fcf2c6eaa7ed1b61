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
    // Called with the child's id and its standard error so far, after every read; may signal it.
    std::function<void(int pid, const std::string& err)> watch;
};

ProcessResult RunProcess(const std::string& program, const ProcessSetup& setup);
