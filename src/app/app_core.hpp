#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_context.hpp"
#include "bridge/channel.hpp"
#include "bridge/command_group.hpp"
#include "bridge/shell_state.hpp"
#include "bridge/transport.hpp"
#include "events/builtin_events.hpp"
#include "events/event_bus.hpp"
#include "events/page_host.hpp"
#include "menu/menu.hpp"
#include "menu/menu_handler_map.hpp"
#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "resources/handle_table.hpp"

namespace velmora::app {

struct window_record {
    std::string label;
    std::vector<std::string> webviews;
};

struct webview_record {
    std::string label;
    std::string window_label;
    std::string page_url;
    // The document the view shows: counted up at each commit, on the main thread.
    bridge::document_serial document = 0;
};

// The registries every part of the shell reaches through one shared handle. Windows and web views change only on
// the main thread; the registries are locked because workers look them up by label.
class app_core final : public platform::host,
                       public platform::lifecycle,
                       public bridge::transport_host,
                       public commands::shell_state,
                       public events::page_host {
public:
    app_core(ShellContext context, std::string invoke_key, platform::backend& backend);

    [[nodiscard]] const ShellContext& context() const { return m_context; }
    [[nodiscard]] platform::backend& backend() { return m_backend; }
    [[nodiscard]] const std::string& invoke_key() const { return m_invoke_key; }
    [[nodiscard]] bridge::channel_data_queue& channel_queue() { return m_channel_queue; }
    // The application's table and one per registered window and web view.
    [[nodiscard]] native::handle_tables& handles() { return m_handles; }
    [[nodiscard]] native::MenuHandlerMap& menu_handlers() { return m_menu_handlers; }
    [[nodiscard]] native::application_menus& menus() { return m_menus; }
    // A stream channel to a page callback of the document this web view shows now; its messages are dropped once
    // the web view is gone or shows another document. Made on the main thread, where requests are dispatched only
    // for the document shown.
    [[nodiscard]] bridge::stream_channel make_channel(std::uint32_t callback, const std::string& webview_label);

    // Installs a group after initialising it with its settings; the first failure stops the start-up.
    [[nodiscard]] std::expected<void, std::string> install_group(std::unique_ptr<bridge::command_group> group);
    [[nodiscard]] bridge::command_group* find_group(std::string_view name) const override;

    // Builds a window and its web view from a definition, registers both. Main thread only.
    [[nodiscard]] std::expected<void, std::string> create_from_definition(const config::WindowSpec& definition);

    [[nodiscard]] std::optional<window_record> find_window(std::string_view label) const;
    [[nodiscard]] std::optional<webview_record> find_webview(std::string_view label) const;
    [[nodiscard]] std::vector<webview_record> webviews() const;
    [[nodiscard]] platform::worker_pool& workers() { return m_workers; }
    // The event bus: the "event" group's registry, and where the shell's own events are emitted.
    [[nodiscard]] events::EventBus& events() { return m_events; }

    // commands::shell_state
    [[nodiscard]] std::vector<std::string> window_labels() const override;
    [[nodiscard]] bool has_window(std::string_view label) const override { return find_window(label).has_value(); }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> webview_labels() const override;
    [[nodiscard]] bool has_webview(std::string_view label) const override { return find_webview(label).has_value(); }

    // bridge::transport_host
    [[nodiscard]] std::optional<std::string> window_of(const std::string& webview_label) const override;
    [[nodiscard]] bridge::document_serial current_document(const std::string& webview_label) const override;
    void run_script(const std::string& webview_label, bridge::document_serial document, std::string script) override;
    // For whatever document is shown when the script is evaluated.
    void run_script(const std::string& webview_label, std::string script);
    void run_on_worker(task work) override { m_workers.spawn(std::move(work)); }
    void run_on_main(task work) override { m_backend.post(std::move(work)); }
    void run_on_main_after(std::chrono::milliseconds delay, task work) override {
        m_backend.post_after(delay, std::move(work));
    }

    // events::page_host
    [[nodiscard]] std::vector<std::string> page_labels() const override;
    [[nodiscard]] std::expected<void, std::string>
    evaluate_in_page(const std::string& webview_label, bridge::document_serial document, std::string script) override;

    // platform::lifecycle
    void on_ready() override;
    void on_exit() override;

    // platform::host
    void on_ipc_request(const std::string& webview_label, platform::scheme_request request,
                        std::shared_ptr<platform::scheme_responder> responder) override;
    void on_ipc_message(const std::string& webview_label, platform::ipc_message message) override;
    [[nodiscard]] bridge::scheme_response on_local_request(const std::string& webview_label,
                                                           std::string_view path) override;
    void on_page_load(const std::string& webview_label, platform::load_stage stage, const std::string& uri) override;
    [[nodiscard]] bool allow_navigation(const std::string& webview_label, const std::string& uri) override;
    [[nodiscard]] bool allow_media_capture(const std::string& webview_label, const std::string& uri) override;
    [[nodiscard]] bool allow_new_window(const std::string& webview_label, const std::string& uri) override;
    [[nodiscard]] bool allow_download(const std::string& webview_label, const std::string& uri) override;
    [[nodiscard]] bool allow_undisplayable_response(const std::string& webview_label, const std::string& uri) override;
    void on_history_button(const std::string& webview_label, const platform::history_button_event& event) override;
    [[nodiscard]] bool on_close_requested(const std::string& window_label) override;
    void on_window_destroyed(const std::string& window_label) override;
    void on_menu_item_activated(const std::shared_ptr<native::menu_item>& item) override;
    void on_window_resized(const std::string& window_label, int width, int height, int scale) override;
    void on_window_moved(const std::string& window_label, int x, int y, int scale) override;
    void on_window_focus(const std::string& window_label, bool focused) override;
    void on_window_scale(const std::string& window_label, int scale, int width, int height) override;
    void on_window_theme(const std::string& window_label, bool dark) override;
    void on_file_drag(const std::string& webview_label, const platform::file_drag& drag) override;

private:
    [[nodiscard]] std::vector<bridge::command_group*> installed_groups() const;

    ShellContext m_context;
    std::string m_invoke_key;
    platform::backend& m_backend;
    bridge::channel_data_queue m_channel_queue;
    native::handle_tables m_handles;
    // Before the workers, so that they are stopped before the bus their tasks use goes away.
    events::EventBus m_events{*this};
    native::MenuHandlerMap m_menu_handlers;
    native::application_menus m_menus;
    // The shell's own window events; main thread only.
    events::builtin_events m_builtin{m_events};
    platform::worker_pool m_workers;
    bridge::transport m_transport;

    mutable std::mutex m_windows_mutex;
    std::map<std::string, window_record, std::less<>> m_windows;
    mutable std::mutex m_webviews_mutex;
    std::map<std::string, webview_record, std::less<>> m_webviews;
    mutable std::mutex m_groups_mutex;
    std::vector<std::unique_ptr<bridge::command_group>> m_groups;
};

} // namespace velmora::app
