#pragma once

// Files the program writes, made so that nobody who may write in their folder can steer
// them: a new file under a name no other process can foresee, created exclusively (a link
// or anything else already at that name makes it fail, it is never opened), in the folder
// of the final name so that a rename puts it in place whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace NewFile {

struct Created {
    std::filesystem::path path;
    int descriptor;
};

// A new empty file beside path ("Kobrel.ini.3f9a01c2.new"), open for writing, with the
// permissions given (before the umask); nullopt with error set to the system's error.
std::optional<Created> CreateBeside(const std::filesystem::path& path, int permissions, int& error);

// Writes bytes whole into the descriptor and closes it, flushed to the disk; 0, or the
// system's error (the descriptor is closed in either case).
int WriteAndClose(int descriptor, std::string_view bytes);

// Puts bytes at path: a new file beside it, written, closed, renamed over it. A link at path
// is replaced, never written through; a failure leaves path as it was and no new file.
// permissions: those of the new file; 0, or the system's error.
int Replace(const std::filesystem::path& path, std::string_view bytes, int permissions);

// A system error of a file's open, write or rename as the program tells it: short German
// words for the ones a user can mend ("kein Zugriff", "Datenträger voll"), else its number.
std::string ErrorText(int error);

}  // namespace NewFile
