#pragma once

// The two records that the Win32 back end hands to the serial driver, apart from the
// calls, so that they can be checked without a port.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "port_platform.h"

namespace PortPlatform {

// fBinary alone: no flow control, DTR and RTS under program control only, no character
// replacement, line errors abort nothing.
inline constexpr std::uint32_t kConfigurationFlags = 1;

// The bit fields from fBinary to fDummy2 share the one 32-bit word between BaudRate and
// wReserved; it is replaced as a whole.
inline void ReplaceFlagsWord(DCB& configuration, std::uint32_t flags) {
    constexpr std::size_t kFlagsOffset = offsetof(DCB, BaudRate) + sizeof(configuration.BaudRate);
    static_assert(offsetof(DCB, wReserved) == kFlagsOffset + sizeof(std::uint32_t));
    std::memcpy(reinterpret_cast<unsigned char*>(&configuration) + kFlagsOffset, &flags,
                sizeof flags);
}

// Every read and write moves one byte, so the per-byte multiplier is the allowance.
inline COMMTIMEOUTS TimeoutRecord(std::uint32_t constantMs) {
    COMMTIMEOUTS record{};
    record.ReadIntervalTimeout = 1;
    record.ReadTotalTimeoutMultiplier = kReadAllowanceMs;
    record.ReadTotalTimeoutConstant = constantMs;
    record.WriteTotalTimeoutMultiplier = kWriteAllowanceMs;
    record.WriteTotalTimeoutConstant = constantMs;
    return record;
}

}  // namespace PortPlatform
