#pragma once

// The virtual board's flash between runs of the program: one file of exactly the flash's
// size in $XDG_DATA_HOME/tworra-mellik/ (when unset ~/.local/share/tworra-mellik/, on Windows
// %LOCALAPPDATA%\tworra-mellik\),
// replaced as a whole so that a run that ends half-way never leaves half a flash.

#include <filesystem>
#include <optional>
#include <string>

#include "isp_chip.h"

namespace FlashStore {

std::filesystem::path FilePath();
// The stored flash; nullopt with the reason when there is none that can be used. missing
// tells a first start (no file at all) from a file that is there but unusable.
std::optional<IspChip::Flash> Load(std::string& problem, bool& missing);
// Writes a new file and renames it over the old one, which a failure leaves as it was; false
// with the reason, in German, naming the file ("…/virtual-board-flash.bin: kein Zugriff").
bool Store(const IspChip::Flash& flash, std::string& problem);

}  // namespace FlashStore
