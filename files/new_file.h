#pragma once

// Files the program writes, made so that nobody who may write in their folder can steer
// them: a new file (a draft) under a name no other process can foresee, created exclusively
// (a link or anything else already at that name makes it fail, it is never opened), in the
// folder of the final name so that a rename puts it in place whole. Only a regular file, or
// nothing, is ever replaced: a device, a pipe or a folder at the name stays as it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace NewFile {

struct Created {
    std::filesystem::path path;
    int descriptor;
};

// Refusals of a name that holds something no store may replace, beside the system's errors.
inline constexpr int kNotAFile = -1;         // a device, a pipe, a socket
inline constexpr int kLinkNotFollowed = -2;  // a link that leads to no device or pipe
inline constexpr int kPipeWithoutReader = -3;

// A new empty file in the folder of path (".tworra-mellik.<process>.<random>.new", the same
// length whatever the final name's), open for writing, with the permissions given (before
// the umask); nullopt with error set to the system's error. Drafts in that folder whose
// process is gone (a store ended by kill -9) are removed first.
std::optional<Created> CreateBeside(const std::filesystem::path& path, int permissions, int& error);

// Writes bytes whole into the descriptor, flushed to the disk; 0, or the system's error.
int Write(int descriptor, std::string_view bytes);

// Closes the written draft and puts it at path in place of a regular file, a link or
// nothing; anything else found there at that moment stays, and the draft goes. 0, or the
// error (kNotAFile, EISDIR, the system's).
int PutInPlace(const Created& draft, const std::filesystem::path& path);

// Closes and removes a draft that is not to be put in place.
void Discard(const Created& draft);

// Puts bytes at path: a new file beside it, written, renamed over it. A link at path is
// replaced, never written through; a folder (EISDIR), a device or a pipe (kNotAFile) is
// left as it is. A failure leaves path as it was and no draft. 0, or the error.
int Replace(const std::filesystem::path& path, std::string_view bytes, int permissions);

// As Replace, for a name the user gave: a character device or a pipe, also one that a link
// leads to, is written into as it stands (a VCD into /dev/null or into a pipe); a link that
// leads elsewhere is neither replaced nor followed (kLinkNotFollowed).
int Save(const std::filesystem::path& path, std::string_view bytes, int permissions);

// A system error of a file's open, write or rename, or a refusal above, as the program tells
// it: short German words for the ones a user can mend ("kein Zugriff", "Datenträger voll"),
// else its number.
std::string ErrorText(int error);

// Removes the drafts this process has open at this moment. Safe in a signal handler.
void RemoveDraftsNow();

}  // namespace NewFile
