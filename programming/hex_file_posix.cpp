#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "hex_file.h"

namespace HexImage {

namespace {

LoadOutcome FailureOfKind(mode_t mode) {
    if (S_ISDIR(mode)) return LoadOutcome::Folder;
    if (S_ISFIFO(mode)) return LoadOutcome::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return LoadOutcome::Device;
    return LoadOutcome::SpecialFile;
}

LoadOutcome FailureOfError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return LoadOutcome::Missing;
        case EACCES:
        case EPERM:
            return LoadOutcome::NoPermission;
        default:
            return LoadOutcome::ReadError;
    }
}

HexFileBuffer::Opening Failed(LoadOutcome failure, int error = 0) {
    return {nullptr, failure, error};
}

}  // namespace

HexFileBuffer::Opening HexFileBuffer::Open(const std::filesystem::path& path) {
    // Looked at before the open, so that a device is never opened (a serial port would raise
    // its lines), and again after it, in case the name was given to something else meanwhile.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return Failed(FailureOfError(errno), errno);
    if (!S_ISREG(status.st_mode)) return Failed(FailureOfKind(status.st_mode));
    // Without O_NONBLOCK a pipe put in the file's place would block the open until a writer came.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return Failed(FailureOfError(errno), errno);
    std::unique_ptr<HexFileBuffer> file(new HexFileBuffer(descriptor));
    if (fstat(descriptor, &status) != 0) return Failed(LoadOutcome::ReadError, errno);
    if (!S_ISREG(status.st_mode)) return Failed(FailureOfKind(status.st_mode));
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Failed(LoadOutcome::ReadError, errno);
    }
    return {std::move(file), LoadOutcome::Loaded, 0};
}

HexFileBuffer::~HexFileBuffer() {
    Close();
}

bool HexFileBuffer::Close() {
    if (!open_) return true;
    open_ = false;
    return close(static_cast<int>(handle_)) == 0;
}

HexFileBuffer::int_type HexFileBuffer::underflow() {
    ssize_t count = 0;
    do {
        count = read(static_cast<int>(handle_), buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) throw std::runtime_error("read failed");
    if (count == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    return traits_type::to_int_type(buffer_[0]);
}

}  // namespace HexImage
