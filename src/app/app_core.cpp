#include "app/app_core.hpp"

#include "app/folders.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/try.hpp"
#include "platform/fatal.hpp"
#include "window/page_policy.hpp"
#include "window/window_plan.hpp"

namespace velmora::app {

app_core::app_core(ShellContext context, std::string invoke_key, platform::backend& backend)
    : m_context(std::move(context)), m_invoke_key(std::move(invoke_key)), m_backend(backend),
      m_transport(*this, m_context.access, m_context.page_base_url, m_invoke_key) {}

// Asked twice for every bridge request: only the window's label is copied, not the whole record.
std::optional<std::string> app_core::window_of(const std::string& webview_label) const {
    std::lock_guard lock(m_webviews_mutex);
    auto it = m_webviews.find(webview_label);
    return it == m_webviews.end() ? std::nullopt : std::optional(it->second.window_label);
}

bridge::document_serial app_core::current_document(const std::string& webview_label) const {
    std::lock_guard lock(m_webviews_mutex);
    auto it = m_webviews.find(webview_label);
    return it == m_webviews.end() ? 0 : it->second.document;
}

bridge::stream_channel app_core::make_channel(std::uint32_t callback, const std::string& webview_label) {
    // A click on a menu item that one page made must never hand its data to the page that came after it.
    const bridge::document_serial document = current_document(webview_label);
    return bridge::stream_channel(
        callback,
        [this, webview_label, document](std::string script) -> std::expected<void, std::string> {
            auto view = find_webview(webview_label);
            if (!view)
                return std::unexpected(std::string("the web view is closing"));
            if (view->document != document)
                return std::unexpected(std::string("the page that made the channel is gone"));
            run_script(webview_label, document, std::move(script));
            return {};
        },
        m_channel_queue);
}

void app_core::on_menu_item_activated(const std::shared_ptr<native::menu_item>& item) {
    native::deliver_click(*item, m_menu_handlers);
}

void app_core::run_script(const std::string& webview_label, bridge::document_serial document, std::string script) {
    // Compared where the commit is counted, on the main thread: a script queued for a document that has gone since
    // never reaches the next one.
    auto evaluate = [this, webview_label, document](std::string script) {
        if (current_document(webview_label) == document)
            m_backend.evaluate_script(webview_label, std::move(script));
    };
    if (m_backend.on_main_thread()) {
        evaluate(std::move(script));
        return;
    }
    m_backend.post(
        [evaluate = std::move(evaluate), script = std::move(script)]() mutable { evaluate(std::move(script)); });
}

void app_core::run_script(const std::string& webview_label, std::string script) {
    if (m_backend.on_main_thread()) {
        m_backend.evaluate_script(webview_label, std::move(script));
        return;
    }
    m_backend.post([this, webview_label, script = std::move(script)]() mutable {
        m_backend.evaluate_script(webview_label, std::move(script));
    });
}

std::vector<std::string> app_core::page_labels() const {
    std::lock_guard lock(m_webviews_mutex);
    std::vector<std::string> labels;
    labels.reserve(m_webviews.size());
    for (const auto& [label, record] : m_webviews)
        labels.push_back(label);
    return labels;
}

std::expected<void, std::string> app_core::evaluate_in_page(const std::string& webview_label,
                                                            bridge::document_serial document, std::string script) {
    // A web view closed after this check drops the script on the main thread, as the engine drops any script for a
    // view that is gone; so does one that has moved on to another document.
    if (!find_webview(webview_label))
        return std::unexpected("webview `" + webview_label + "` not found");
    run_script(webview_label, document, std::move(script));
    return {};
}

std::expected<void, std::string> app_core::install_group(std::unique_ptr<bridge::command_group> group) {
    auto initialized = group->initialize();
    if (!initialized)
        return initialized;
    std::lock_guard lock(m_groups_mutex);
    m_groups.push_back(std::move(group));
    return {};
}

std::vector<bridge::command_group*> app_core::installed_groups() const {
    // Groups are never removed, so the pointers stay valid after the lock is released; hooks run without it, free to
    // reach the core again.
    std::lock_guard lock(m_groups_mutex);
    std::vector<bridge::command_group*> groups;
    for (const auto& group : m_groups)
        groups.push_back(group.get());
    return groups;
}

bridge::command_group* app_core::find_group(std::string_view name) const {
    std::lock_guard lock(m_groups_mutex);
    for (const auto& group : m_groups)
        if (group->name() == name)
            return group.get();
    return nullptr;
}

std::expected<void, std::string> app_core::create_from_definition(const config::WindowSpec& definition) {
    // The web view first, as the window's content.
    if (!window::is_valid_label(definition.label))
        return std::unexpected(window::invalid_label_error());
    if (find_webview(definition.label))
        return std::unexpected(window::duplicate_webview_error(definition.label));
    VELMORA_TRY(page_url, window::resolve_page_url(definition.url, m_context.config));

    std::vector<std::string> group_scripts;
    for (auto* group : installed_groups())
        group_scripts.push_back(group->page_script());
    std::vector<std::string_view> group_views;
    for (const auto& script : group_scripts)
        if (!script.empty())
            group_views.push_back(script);

    platform::webview_options webview;
    webview.label = definition.label;
    webview.url = *page_url;
    webview.scripts = bridge::build_page_scripts(
        {m_invoke_key, std::string(bridge::transport_os_name), definition.label, definition.label}, group_views);
    webview.local_scheme = std::string(config::local_scheme);
    webview.ipc_scheme = std::string(bridge::ipc_scheme);
    if (const char* automation = std::getenv("VELMORA_AUTOMATION");
        automation && std::string_view(automation) == "true")
        webview.automation = platform::webview_options::automation_identity{
            m_context.config.product_name, m_context.config.version.major, m_context.config.version.minor,
            m_context.config.version.patch};
    webview.drag_drop = definition.dragDropEnabled;
    webview.user_agent = definition.userAgent;
    auto folders = website_folders_for(definition, m_context.config);
    webview.data_directory = folders.data;
    webview.cache_directory = folders.cache;
    for (const auto& directory : {webview.data_directory, webview.cache_directory}) {
        if (!directory)
            continue;
        if (auto created = create_directories(*directory, folders.mode); !created)
            return created;
    }

    if (!window::is_valid_label(definition.label))
        return std::unexpected(window::invalid_label_error());
    if (find_window(definition.label))
        return std::unexpected(window::duplicate_window_error(definition.label));
    auto options = window::window_options_from(definition);

    if (auto created = m_backend.create_window(options, webview, *this); !created)
        return created;
    // The tables exist before the page can send its first request.
    m_handles.add_window(definition.label);
    m_handles.add_webview(definition.label);
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.emplace(definition.label, window_record{definition.label, {definition.label}});
    }
    {
        std::lock_guard lock(m_webviews_mutex);
        m_webviews.emplace(definition.label, webview_record{definition.label, definition.label, *page_url});
    }
    // Before the page has loaded: no page hears these for its own window.
    m_builtin.window_created(definition.label);
    m_builtin.webview_created(definition.label);
    return {};
}

std::optional<window_record> app_core::find_window(std::string_view label) const {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? std::nullopt : std::optional(it->second);
}

std::optional<webview_record> app_core::find_webview(std::string_view label) const {
    std::lock_guard lock(m_webviews_mutex);
    auto it = m_webviews.find(label);
    return it == m_webviews.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> app_core::window_labels() const {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : m_windows)
        labels.push_back(label);
    return labels;
}

std::vector<std::pair<std::string, std::string>> app_core::webview_labels() const {
    std::lock_guard lock(m_webviews_mutex);
    std::vector<std::pair<std::string, std::string>> labels;
    for (const auto& [label, record] : m_webviews)
        labels.emplace_back(record.window_label, label);
    return labels;
}

std::vector<webview_record> app_core::webviews() const {
    std::lock_guard lock(m_webviews_mutex);
    std::vector<webview_record> all;
    for (const auto& [label, record] : m_webviews)
        all.push_back(record);
    return all;
}

void app_core::on_ready() {
    for (const auto& definition : m_context.config.windows) {
        if (!definition.create)
            continue;
        if (auto created = create_from_definition(definition); !created)
            fatal("Failed to setup app: " + created.error());
    }
}

void app_core::on_exit() {
    m_handles.clear_all();
}

void app_core::on_ipc_request(const std::string& webview_label, platform::scheme_request request,
                              std::shared_ptr<platform::scheme_responder> responder) {
    m_transport.handle_scheme_request(webview_label, current_document(webview_label), std::move(request),
                                      std::move(responder));
}

void app_core::on_ipc_message(const std::string& webview_label, platform::ipc_message message) {
    m_transport.handle_message(webview_label, current_document(webview_label), std::move(message));
}

bridge::scheme_response app_core::on_local_request(const std::string& webview_label, std::string_view path) {
    // Assets are looked up by path, then that path's index.html, then the root's.
    const auto& assets = m_context.assets;
    const config::asset* found = assets.find(path);
    if (!found) {
        std::string dir(path);
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        found = assets.find(dir + "index.html");
    }
    if (!found)
        found = assets.find("/index.html");
    if (found) {
        bridge::scheme_response response;
        response.headers.push_back({"Content-Type", found->mime_type});
        response.body = found->bytes;
        return response;
    }
    auto view = find_webview(webview_label);
    bridge::scheme_response response;
    response.status = 500;
    response.headers.push_back({"Content-Type", "text/plain"});
    response.headers.push_back({"Access-Control-Allow-Origin", view ? window::window_origin(view->page_url) : "null"});
    std::string text = "asset not found: " + std::string(path);
    response.body.assign(text.begin(), text.end());
    return response;
}

void app_core::on_page_load(const std::string& webview_label, platform::load_stage stage, const std::string& uri) {
    if (stage == platform::load_stage::committed) {
        // Whatever the new document's origin, nothing of the old one's may reach it: its listeners leave the bus,
        // and its queued scripts, replies and channel messages are dropped.
        bridge::document_serial document;
        {
            std::lock_guard lock(m_webviews_mutex);
            auto it = m_webviews.find(webview_label);
            if (it == m_webviews.end())
                return;
            document = ++it->second.document;
        }
        m_events.document_committed(webview_label, document);
        return;
    }
    for (auto* group : installed_groups())
        group->on_page_load(webview_label, stage == platform::load_stage::finished, uri);
}

bool app_core::allow_navigation(const std::string& webview_label, const std::string& uri) {
    if (!url::parse(uri))
        return true;
    for (auto* group : installed_groups())
        if (!group->allow_navigation(webview_label, uri))
            return false;
    return true;
}

// Linux has no system prompt behind the engine's: only the maker's own pages get the camera and microphone.
bool app_core::allow_media_capture(const std::string&, const std::string& uri) {
    auto page = url::parse(uri);
    return page && bridge::classify_origin(*page, m_context.page_base_url).kind == bridge::request_origin::kind::local;
}

bool app_core::allow_new_window(const std::string&, const std::string& uri) {
    return window::allow_new_window(uri);
}

bool app_core::allow_download(const std::string&, const std::string& uri) {
    return window::allow_download(uri);
}

bool app_core::allow_undisplayable_response(const std::string&, const std::string& uri) {
    return window::allow_undisplayable_response(uri);
}

// The page gets the back and forward buttons as the platform's buttons 3 and 4, with the buttons held in the mask
// the page's pointer events use (Command is the Super key here).
void app_core::on_history_button(const std::string& webview_label, const platform::history_button_event& event) {
    const bool back = event.button == platform::history_button_event::kind::back;
    bridge::mouse_button_event synthetic;
    synthetic.action = event.pressed ? bridge::mouse_button_action::press : bridge::mouse_button_action::release;
    synthetic.button = back ? 3 : 4;
    unsigned mask = 0;
    if (event.primary_held)
        mask |= 1;
    if (event.secondary_held)
        mask |= 2;
    if (event.middle_held)
        mask |= 4;
    if (event.pressed)
        mask |= back ? 8 : 16;
    synthetic.buttons = mask;
    synthetic.x = event.x;
    synthetic.y = event.y;
    synthetic.detail = 1;
    synthetic.ctrl = event.ctrl;
    synthetic.meta = event.super;
    synthetic.shift = event.shift;
    synthetic.alt = event.alt;
    run_script(webview_label, bridge::mouse_button_script(synthetic));
}

bool app_core::on_close_requested(const std::string& window_label) {
    return m_builtin.close_requested(window_label);
}

void app_core::on_window_destroyed(const std::string& window_label) {
    // While its pages are still known: the window's own page may still hear that it is gone.
    m_builtin.destroyed(window_label);
    bool last;
    std::vector<std::string> views;
    {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_windows.find(window_label);
        if (it == m_windows.end())
            return;
        views = it->second.webviews;
        m_windows.erase(it);
        last = m_windows.empty();
    }
    {
        std::lock_guard lock(m_webviews_mutex);
        for (const auto& view : views)
            m_webviews.erase(view);
    }
    // A table lives exactly as long as its owner.
    for (const auto& view : views)
        m_handles.drop_webview(view);
    m_handles.drop_window(window_label);
    m_menus.forget_window(window_label);
    // Nothing prevents the exit: closing the last window ends the process with status 0.
    if (last)
        m_backend.quit(0);
}

void app_core::on_window_resized(const std::string& window_label, int width, int height, int scale) {
    m_builtin.resized(window_label, width, height, scale);
}

void app_core::on_window_moved(const std::string& window_label, int x, int y, int scale) {
    m_builtin.moved(window_label, x, y, scale);
}

void app_core::on_window_focus(const std::string& window_label, bool focused) {
    m_builtin.focus_changed(window_label, focused);
}

void app_core::on_window_scale(const std::string& window_label, int scale, int width, int height) {
    m_builtin.scale_changed(window_label, scale, width, height);
}

void app_core::on_window_theme(const std::string& window_label, bool dark) {
    m_builtin.theme_changed(window_label, dark);
}

// The window that carries the page is the drag's target: here every web view fills its own window.
void app_core::on_file_drag(const std::string& webview_label, const platform::file_drag& drag) {
    auto window = window_of(webview_label);
    if (!window)
        return;
    using stage = events::builtin_events::drag_step::stage;
    events::builtin_events::drag_step step;
    switch (drag.step) {
    case platform::file_drag::stage::enter:
        step.step = stage::enter;
        break;
    case platform::file_drag::stage::over:
        step.step = stage::over;
        break;
    case platform::file_drag::stage::drop:
        step.step = stage::drop;
        break;
    case platform::file_drag::stage::leave:
        step.step = stage::leave;
        break;
    }
    step.paths = drag.paths;
    step.x = drag.x;
    step.y = drag.y;
    m_builtin.file_drag(*window, step);
}

} // namespace velmora::app
