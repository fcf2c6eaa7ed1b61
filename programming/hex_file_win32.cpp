/*
 * Opens a path with Win32 calls, turns away what is not a disk file and hands the bytes to a
 * stream one buffer at a time. Open sorts each failure into a LoadOutcome; underflow then refills
 * the buffer whenever the stream has used it up, until Close or the destructor gives the handle
 * back.
 */
#include <windows.h>

#include <stdexcept>

#include "hex_file.h"

namespace HexImage {

namespace {

HANDLE Native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

LoadOutcome FailureOfError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return LoadOutcome::Missing;
        case ERROR_ACCESS_DENIED:
            return LoadOutcome::NoPermission;
        default:
            return LoadOutcome::ReadError;
    }
}

HexFileBuffer::Opening Failed(LoadOutcome failure, DWORD error = 0) {
    return {nullptr, failure, static_cast<int>(error)};
}

}  // namespace

HexFileBuffer::Opening HexFileBuffer::Open(const std::filesystem::path& path) {
    // A folder cannot be opened as a file; the system would call it a refused access.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a folder. CreateFileW reports that error instead.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failed(LoadOutcome::Folder);
    }
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Failed(FailureOfError(error), error);
    }
    // The buffer owns the handle from here, so the refusals below close it on return.
    std::unique_ptr<HexFileBuffer> file(new HexFileBuffer(reinterpret_cast<std::intptr_t>(handle)));
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return {std::move(file), LoadOutcome::Loaded, 0};
        case FILE_TYPE_PIPE:
            return Failed(LoadOutcome::Pipe);
        case FILE_TYPE_CHAR:
            return Failed(LoadOutcome::Device);
        default:
            return Failed(LoadOutcome::SpecialFile);
    }
}

HexFileBuffer::~HexFileBuffer() {
    Close();
}

bool HexFileBuffer::Close() {
    if (!open_) return true;
    // Cleared before the call, so the destructor never closes the handle twice, even when closing
    // fails.
    open_ = false;
    return CloseHandle(Native(handle_)) != 0;
}

HexFileBuffer::int_type HexFileBuffer::underflow() {
    DWORD count = 0;
    if (!ReadFile(Native(handle_), buffer_.data(), static_cast<DWORD>(buffer_.size()), &count,
                  nullptr)) {
        throw std::runtime_error("read failed");
    }
    if (count == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    // to_int_type keeps a byte 0xFF apart from eof.
    return traits_type::to_int_type(buffer_[0]);
}

}  // namespace HexImage
