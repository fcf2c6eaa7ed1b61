#pragma once

// A named pipe that counts how often something opens it for reading: a writer waits in its
// open, and each reader's open lets it through once. Code that must look at a name before
// it opens it (a device, a pipe) shows here whether it opened it all the same. POSIX.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

class WatchedPipe {
  public:
    explicit WatchedPipe(std::filesystem::path path) : path_(std::move(path)) {
        made_ = mkfifo(path_.c_str(), 0644) == 0;
        if (!made_) return;
        writer_ = std::thread([this] {
            while (!stopping_) {
                const int descriptor = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                if (descriptor < 0) return;
                if (!stopping_) ++opened_;
                close(descriptor);
            }
        });
    }
    ~WatchedPipe() { Stop(); }
    WatchedPipe(const WatchedPipe&) = delete;
    WatchedPipe& operator=(const WatchedPipe&) = delete;

    bool Made() const { return made_; }
    const std::filesystem::path& Path() const { return path_; }

    // The opens for reading so far; the writer is let through a last time by an open of
    // the pipe's own that is not counted.
    int Opens() {
        Stop();
        return opened_;
    }

  private:
    void Stop() {
        if (!writer_.joinable()) return;
        stopping_ = true;
        const int release = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (release >= 0) close(release);
    }

    std::filesystem::path path_;
    bool made_ = false;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> opened_ = 0;
    std::thread writer_;
};
