#pragma once

// Shared by the shell and its web process extension.

namespace velmora::platform::gtk {

inline constexpr const char* ipc_message_name = "velmora.ipc";
// The text as bytes, the posting document's URL, and whether its origin is opaque.
inline constexpr const char* ipc_message_format = "(aysb)";
inline constexpr const char* extension_file_name = "libvelmora-web-process.so";

} // namespace velmora::platform::gtk
