#pragma once

// The shell's side of its web process extension: where the extension is, and what its messages say.

#include <optional>
#include <string>
#include <webkit2/webkit2.h>

#include "platform/ipc_types.hpp"

namespace velmora::platform::gtk {

// The folder holding the extension: beside the program in a build tree, or the installed library folder. Empty when
// neither has it.
[[nodiscard]] std::string web_process_extension_directory();

// A message of the script-message road as the extension sends it; nullopt for anything else. The web process is
// no more trusted than the page in it, so every part is checked.
[[nodiscard]] std::optional<ipc_message> read_ipc_message(WebKitUserMessage* message);

} // namespace velmora::platform::gtk
