/*
 * Starts the shell with a factory for the GTK backend; control never comes back.
 */
#include "app/run.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace velmora::app {
[[noreturn]] void main() {
    run([](const std::string& application_id) { return platform::gtk::make_backend(application_id); });
}
} // namespace velmora::app

int main() {
    velmora::app::main();
}
