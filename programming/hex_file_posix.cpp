#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "existing_file.h"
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
    // Looked at before it is opened, so that a device is never opened (a serial port would
    // raise its lines), and opened as the object looked at, whatever the name leads to now.
    const ExistingFile::Opened opened = ExistingFile::OpenRegular(path);
    if (opened.error != 0) return Failed(FailureOfError(opened.error), opened.error);
    if (opened.descriptor < 0) return Failed(FailureOfKind(opened.status.st_mode));
    return {std::unique_ptr<HexFileBuffer>(new HexFileBuffer(opened.descriptor)),
            LoadOutcome::Loaded, 0};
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
