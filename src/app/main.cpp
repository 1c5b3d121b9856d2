#include "app/run.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace velmora::app {
[[noreturn]] void main() {
    run([] { return platform::gtk::make_backend(); });
}
} // namespace velmora::app

int main() {
    velmora::app::main();
}
