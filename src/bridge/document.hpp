#pragma once

#include <cstdint>

namespace velmora::bridge {

// One document of a web view: how many documents the view had committed when it was shown (1 for the first, 0
// before any). A request carries the one that was shown when it arrived; what the shell does for a document (its
// replies, listeners and channels) stops reaching the view once another has committed.
using document_serial = std::uint64_t;

} // namespace velmora::bridge
