// The real shell on a configuration that cannot launch: a second definition reuses the label "main".
#include "app/run.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {
std::expected<velmora::app::ShellContext, std::string> duplicate_main() {
    auto context = velmora::app::build_shell_context();
    if (context)
        context->config.windows.push_back(context->config.windows.front());
    return context;
}
} // namespace

int main() {
    velmora::app::run(
        [](const std::string& application_id) { return velmora::platform::gtk::make_backend(application_id); },
        &duplicate_main);
}
