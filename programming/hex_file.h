#pragma once

// Reading a HEX file without ever blocking: only a regular file is opened, so a pipe, a
// device or a folder chosen by mistake can neither hold the window nor feed the chip.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <streambuf>

#include "hex_image.h"

namespace HexImage {

// The bytes of an opened regular file. A read that fails throws, so that the stream reading
// through the buffer sets its badbit.
class HexFileBuffer : public std::streambuf {
  public:
    struct Opening {
        std::unique_ptr<HexFileBuffer> file;  // null when the file was not opened
        LoadOutcome failure = LoadOutcome::Loaded;
        int errorNumber = 0;  // the system's, when failure is ReadError
    };
    static Opening Open(const std::filesystem::path& path);

    ~HexFileBuffer() override;
    HexFileBuffer(const HexFileBuffer&) = delete;
    HexFileBuffer& operator=(const HexFileBuffer&) = delete;

    // False when the system reports a failure on closing.
    bool Close();

  protected:
    int_type underflow() override;

  private:
    explicit HexFileBuffer(std::intptr_t handle) : handle_(handle) {}

    std::intptr_t handle_;  // descriptor or HANDLE
    bool open_ = true;
    std::array<char, 4096> buffer_{};
};

}  // namespace HexImage
