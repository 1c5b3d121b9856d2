#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::commands {

// What command groups read of the application core's registries; safe from any thread.
class shell_state {
public:
    virtual ~shell_state() = default;
    [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
    [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
    // (window label, web view label) of every web view.
    [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> webview_labels() const = 0;
    [[nodiscard]] virtual bool has_webview(std::string_view label) const = 0;
};

} // namespace velmora::commands
