#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <map>
#include <webkit2/webkit2.h>

#include "bridge/try.hpp"
#include "platform/gtk/appearance.hpp"
#include "platform/gtk/file_drop.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/menu.hpp"
#include "platform/gtk/popup.hpp"
#include "platform/gtk/screens.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/web_process.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/window.hpp"
#include "platform/gtk/window_events.hpp"

namespace velmora::platform::gtk {

namespace {

// The shell has no log: GLib, GTK and WebKit diagnostics are dropped. The shell's own lines use stdio directly.
GLogWriterOutput discard_log(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

// Owns the windows and web views by label and forwards the backend's operations to them.
class gtk_backend final : public backend {
public:
    explicit gtk_backend(std::string extension_directory)
        : m_contexts(m_loop, std::move(extension_directory), [this](WebKitWebView* view) { return find_view(view); }),
          m_appearance([this](bool dark) { on_theme_changed(dark); }) {}

    ~gtk_backend() override {
        // Web views before their windows: their handlers end before the widgets they live in go.
        m_retired.clear();
        for (auto& [label, record] : m_windows)
            record.menu.reset();
        m_webviews.clear();
        m_windows.clear();
    }

    int run(lifecycle& events) override { return m_loop.run(events); }
    void quit(int exit_status) override { m_loop.quit(exit_status); }
    void post(task work) override { m_loop.post(std::move(work)); }
    void post_after(std::chrono::milliseconds delay, task work) override { m_loop.post_after(delay, std::move(work)); }
    bool on_main_thread() const override { return m_loop.on_main_thread(); }

    std::expected<void, std::string> create_window(const window_options& options, const webview_options& webview,
                                                   host& events) override;

    void evaluate_script(const std::string& webview_label, std::string script) override {
        assert_main_thread();
        if (web_view* view = find_view(webview_label))
            view->evaluate(script);
    }

    std::vector<monitor_details> monitors() override { return gtk::monitors(); }
    std::optional<std::size_t> primary_monitor() override { return gtk::primary_monitor(); }
    std::optional<std::size_t> window_monitor(const std::string& window_label) override {
        gtk::window* found = find_window(window_label);
        return found ? index_of_monitor(found->monitor()) : std::nullopt;
    }
    std::pair<double, double> pointer_position() override { return gtk::pointer_position(); }
    std::optional<window_details> window(const std::string& window_label) override {
        gtk::window* found = find_window(window_label);
        return found ? std::optional(found->details()) : std::nullopt;
    }
    bool prefers_dark_theme() override { return m_appearance.dark(); }

    void act(const std::string& window_label, window_action action) override {
        if (gtk::window* found = find_window(window_label))
            found->act(action, last_press_in(window_label));
    }
    void present(const std::string& window_label, const std::string& startup_id) override {
        if (gtk::window* found = find_window(window_label))
            found->present(startup_id);
    }
    void watch_input(int fd, std::function<void()> on_input) override { m_loop.watch_input(fd, std::move(on_input)); }
    void start_resize_drag(const std::string& window_label, resize_edge edge) override {
        if (gtk::window* found = find_window(window_label))
            found->start_resize_drag(edge, last_press_in(window_label));
    }
    std::optional<std::pair<rect, int>> webview_bounds(const std::string& webview_label) override {
        web_view* view = find_view(webview_label);
        if (!view)
            return std::nullopt;
        gtk::window* holder = find_window(view->window_label());
        return view->bounds_in(holder ? holder->content() : nullptr);
    }

    void set_application_menu(std::shared_ptr<native::menu> menu) override {
        assert_main_thread();
        m_application_menu = std::move(menu);
        for (auto& [label, record] : m_windows)
            show_application_menu(record);
    }

    bool popup_menu(const std::string& window_label, std::shared_ptr<native::menu_children> menu,
                    std::optional<std::pair<double, double>> at, task closed) override {
        assert_main_thread();
        auto it = m_windows.find(window_label);
        if (it == m_windows.end() || it->second.webviews.empty())
            return false;
        web_view* view = find_view(it->second.webviews.front());
        if (!view)
            return false;
        auto shown = std::make_unique<menu_widget>(std::move(menu), place_of(it->second, *view));
        // A copy: the view may record another press while the menu is open.
        open_popup(std::move(shown), view->widget(), gdk_event_ptr::copy(view->last_button()), at,
                   [this, closed = std::move(closed)](std::unique_ptr<menu_widget> done) mutable {
                       // The process ends next: taking a large menu apart entry by entry would only hold the exit
                       // back.
                       if (m_loop.quitting())
                           (void)done.release();
                       done.reset();
                       closed();
                   });
        return true;
    }

private:
    // A window and the web views in it, taken out of service together. The menu goes first.
    struct retired {
        std::unique_ptr<gtk::window> window;
        std::vector<std::unique_ptr<web_view>> views;
        std::unique_ptr<application_menu_view> menu;
    };

    void on_window_destroyed(const std::string& label);
    // Every window hears a switch once.
    void on_theme_changed(bool dark) {
        for (auto& [label, record] : m_windows)
            record.events->on_window_theme(label, dark);
    }

    gtk::window* find_window(const std::string& label) {
        assert_main_thread();
        auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second.window.get();
    }
    web_view* find_view(const std::string& label) {
        assert_main_thread();
        auto it = m_webviews.find(label);
        return it == m_webviews.end() ? nullptr : it->second.get();
    }
    web_view* find_view(WebKitWebView* engine_view) {
        for (auto& [label, view] : m_webviews)
            if (view->view() == engine_view)
                return view.get();
        return nullptr;
    }
    // The window's first web view is the one a drag started from.
    const GdkEvent* last_press_in(const std::string& window_label) {
        auto it = m_windows.find(window_label);
        if (it == m_windows.end() || it->second.webviews.empty())
            return nullptr;
        web_view* view = find_view(it->second.webviews.front());
        return view ? view->last_press() : nullptr;
    }

    struct window_record {
        std::unique_ptr<gtk::window> window;
        host* events = nullptr;
        std::vector<std::string> webviews;
        std::unique_ptr<application_menu_view> menu;
        // What pages hear about the window and the files dropped on its web view; ended before the window goes.
        std::unique_ptr<window_events> watcher;
        std::unique_ptr<file_drop> drops;
    };

    menu_place place_of(const window_record& record, const web_view& view) {
        return menu_place{record.window->widget(), view.view(), record.events, [this] { m_loop.quit(0); }, nullptr};
    }

    void show_application_menu(window_record& record) {
        record.menu.reset();
        if (!m_application_menu || record.webviews.empty())
            return;
        web_view* view = find_view(record.webviews.front());
        if (!view)
            return;
        record.menu = std::make_unique<application_menu_view>(m_application_menu, place_of(record, *view),
                                                              record.window->button_bar(), record.window->content());
    }

    // Declared first, destroyed last: everything below posts to it or is called back through it.
    main_loop m_loop;
    web_context m_contexts;
    std::map<std::string, window_record> m_windows;
    appearance m_appearance;
    std::map<std::string, std::unique_ptr<web_view>> m_webviews;
    std::shared_ptr<native::menu> m_application_menu;
    // Windows destroyed by GTK, kept until the next turn of the loop: their handlers may still be on the stack.
    std::vector<retired> m_retired;
};

std::expected<void, std::string> gtk_backend::create_window(const window_options& options,
                                                            const webview_options& webview, host& events) {
    assert_main_thread();
    if (m_contexts.extension_directory().empty())
        return std::unexpected("runtime error: the shell's web process extension was not found");
    if (m_windows.contains(options.label) || m_webviews.contains(webview.label))
        return std::unexpected("runtime error: failed to create window");

    auto view = std::make_unique<web_view>(webview, options.label, m_contexts.context_for(webview, events), events);
    if (webview.automation)
        m_contexts.offer_to_automation(view->view());
    VELMORA_TRY(made, gtk::window::create(options, view->widget(), events,
                                          [this](const std::string& label) { on_window_destroyed(label); }));
    web_view* shown = view.get();
    auto watcher = std::make_unique<window_events>((*made)->native(), (*made)->content(), options.label, events);
    // The shell takes drags of files only where the window definition asks for it; elsewhere the page gets them.
    auto drops = webview.drag_drop ? std::make_unique<file_drop>(shown->widget(), webview.label, events) : nullptr;
    m_webviews.emplace(webview.label, std::move(view));
    auto [record, added] = m_windows.emplace(
        options.label,
        window_record{std::move(*made), &events, {webview.label}, {}, std::move(watcher), std::move(drops)});
    show_application_menu(record->second);
    shown->load(webview.url);
    return {};
}

// Runs inside the window's "destroy" emission. The window and its web views leave the tables at once, so nothing
// finds them any more, but they are freed only on the next turn of the loop, once that emission has returned.
void gtk_backend::on_window_destroyed(const std::string& label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    window_record record = std::move(it->second);
    m_windows.erase(it);
    record.watcher.reset();
    record.drops.reset();
    // Told while its web views still take scripts: the window's own page may hear that it closed.
    record.events->on_window_destroyed(label);
    retired gone{std::move(record.window), {}, std::move(record.menu)};
    for (const auto& name : record.webviews) {
        auto found = m_webviews.find(name);
        if (found == m_webviews.end())
            continue;
        // No handler of the view reaches the host from here on, and replies still on their way are dropped.
        found->second->close();
        gone.views.push_back(std::move(found->second));
        m_webviews.erase(found);
    }
    m_retired.push_back(std::move(gone));
    m_loop.post([this] { m_retired.clear(); });
}

} // namespace

std::unique_ptr<backend> make_backend(const std::string& application_id) {
    // Window positions, moves and the pointer are only real on X11; XWayland serves Wayland sessions.
    gdk_set_allowed_backends("x11,*");
    // The windows' WM_CLASS (both parts) is the application identifier, the StartupWMClass of the installed desktop
    // entry, so docks and task switchers group the window under that entry and show its icon. GTK's initialisation
    // resets the class to the capitalised program name, so the class is set after it.
    g_set_prgname(application_id.c_str());
    g_log_set_writer_func(&discard_log, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    gdk_set_program_class(application_id.c_str());
    return std::make_unique<gtk_backend>(web_process_extension_directory());
}

} // namespace velmora::platform::gtk
