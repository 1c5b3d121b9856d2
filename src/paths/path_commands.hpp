/*
 * Offers the factory for the path commands; the caller owns the group.
 */
#pragma once

#include <memory>
#include <string>

#include "bridge/command_group.hpp"

namespace velmora::commands {

[[nodiscard]] std::unique_ptr<bridge::command_group> make_path_commands(std::string identifier);

} // namespace velmora::commands
