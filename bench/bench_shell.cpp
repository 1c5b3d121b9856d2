// The shell with the benchmark-only group plugin:bench, granted to pages as the shipped groups are. The shipped
// program and the tests see neither the group nor its grant.
#include <array>
#include <vector>

#include "app/app_core.hpp"
#include "app/run.hpp"
#include "bench_commands.hpp"
#include "config/access_data.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

using velmora::config::permission_manifest;

constexpr std::array<std::string_view, 4> bench_commands{"blob", "echo", "queued", "stream"};
constexpr std::array<std::string_view, 4> bench_defaults{"allow-blob", "allow-echo", "allow-queued", "allow-stream"};

// The shipped data with the bench group's after it; the access table keeps views of both for the whole run.
const std::vector<permission_manifest>& manifests() {
    static const std::vector<permission_manifest> all = [] {
        const auto shipped = velmora::config::permission_manifests();
        std::vector<permission_manifest> list(shipped.begin(), shipped.end());
        list.push_back({"bench", bench_commands, bench_defaults});
        return list;
    }();
    return all;
}

const std::vector<std::string_view>& granted() {
    static const std::vector<std::string_view> all = [] {
        const auto shipped = velmora::config::granted_permissions();
        std::vector<std::string_view> list(shipped.begin(), shipped.end());
        list.push_back("bench:default");
        return list;
    }();
    return all;
}

std::expected<velmora::app::ShellContext, std::string> bench_context() {
    return velmora::app::build_shell_context(manifests(), granted());
}

std::vector<std::unique_ptr<velmora::bridge::command_group>> bench_groups(velmora::app::app_core& core) {
    std::vector<std::unique_ptr<velmora::bridge::command_group>> groups;
    groups.push_back(velmora::commands::make_bench_commands(velmora::commands::bench_services{
        core.workers(),
        [&core](std::uint32_t callback, const std::string& webview) { return core.make_channel(callback, webview); },
        core.channel_queue()}));
    return groups;
}

} // namespace

int main() {
    velmora::app::run(
        [](const std::string& application_id) { return velmora::platform::gtk::make_backend(application_id); },
        &bench_context, &bench_groups);
}
