#pragma once

#ifdef __linux__

#include <sys/resource.h>

#include <csignal>

// While one lives, no regular file of the process may grow: opening and emptying a file work,
// the bytes written into it fail (EFBIG), as on a full disk.
class RefusedFileGrowth {
  public:
    RefusedFileGrowth() {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previousLimit_);
        rlimit noGrowth = previousLimit_;
        noGrowth.rlim_cur = 0;
        active_ = setrlimit(RLIMIT_FSIZE, &noGrowth) == 0;
    }
    ~RefusedFileGrowth() {
        setrlimit(RLIMIT_FSIZE, &previousLimit_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    RefusedFileGrowth(const RefusedFileGrowth&) = delete;
    RefusedFileGrowth& operator=(const RefusedFileGrowth&) = delete;

    bool active() const { return active_; }

  private:
    rlimit previousLimit_{};
    void (*previousSignal_)(int) = SIG_DFL;
    bool active_ = false;
};

#endif
