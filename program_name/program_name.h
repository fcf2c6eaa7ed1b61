#pragma once

// The program's names, as the user types and finds them: the two executables, and the folder
// of its ports, settings and stored data under the desktop's folders.

namespace ProgramName {

inline constexpr char kWindow[] = "tworra-mellik";
inline constexpr char kCommandLine[] = "tworra-mellik-cli";
inline constexpr char kFolder[] = "tworra-mellik";

}  // namespace ProgramName
