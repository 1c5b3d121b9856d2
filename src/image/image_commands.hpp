#pragma once

#include <memory>
#include <string>

#include "bridge/command_group.hpp"
#include "resources/handle_table.hpp"

namespace velmora::native {

// The fixed answers of "from_bytes" and "from_path": the shell decodes no image file formats for pages.
[[nodiscard]] std::string image_from_bytes_not_supported();
[[nodiscard]] std::string image_from_path_not_supported();

// The "image" group. Every command is answered at once, on the main thread, against the calling web view's table.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_image_commands(handle_tables& tables);

} // namespace velmora::native
