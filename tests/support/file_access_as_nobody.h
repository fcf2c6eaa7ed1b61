#pragma once

#ifdef __linux__

#include <sys/fsuid.h>
#include <unistd.h>

// Root reads a file whatever its permission bits say. Linux lets a thread give up the
// file-system rights alone: the checks then run as the user "nobody", even under root.
class FileAccessAsNobody {
  public:
    static constexpr uid_t kNobody = 65534;
    FileAccessAsNobody() {
        if (geteuid() != 0) return;
        setfsgid(kNobody);
        setfsuid(kNobody);
        changed_ = true;
    }
    ~FileAccessAsNobody() {
        if (!changed_) return;
        setfsuid(0);
        setfsgid(0);
    }
    // False when running as root and the change did not take.
    bool PermissionBitsCount() const {
        return geteuid() != 0 || static_cast<uid_t>(setfsuid(kNobody)) == kNobody;
    }

  private:
    bool changed_ = false;
};

#endif
