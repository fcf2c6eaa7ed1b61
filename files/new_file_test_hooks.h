#pragma once

// What only tests change in the making of new files, so that they can plant something at
// the name a draft will take. No environment variable or file reaches it.

#include <cstdint>
#include <functional>

namespace NewFile::TestHooks {

// The random numbers of the drafts' names from now on; an empty function restores the
// system's random numbers.
void SetDraftNumbers(std::function<std::uint64_t()> numbers);

}  // namespace NewFile::TestHooks
