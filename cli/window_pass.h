#pragma once

// A pass of the virtual board handed to the window of the same user that holds the board: the
// window writes as its Upload or Reload button does and tells its progress and outcome back.

#include <optional>
#include <string>

#include "flash_writer.h"
#include "handoff_protocol.h"

namespace WindowPass {

struct Outcome {
    // The window answered the request; false: no window of this user took it (none listens,
    // or it does not hold the board), and the board stays refused as in use.
    bool answered = false;
    bool busy = false;  // the window is making a pass of its own
    std::optional<Handoff::LoadFailed> loadFailed;
    bool resultShown = false;  // the view got the pass's result
    std::string brokenOff;     // German: why the window's answer ended before its outcome
};

// Progress and result go to view; a stop signal noted meanwhile asks the window to stop.
Outcome HandOver(Handoff::Command command, const std::string& absoluteFile, FlashWriteView& view);

}  // namespace WindowPass
