// The core under many threads at once: the application core with its real transport, command groups, worker pool,
// event bus, stream channels and handle tables, driven by a main loop without a desktop. Each test checks what a
// data race, a lost or doubled answer, or a task that outlives what it uses would break; run under the tsan preset
// they also let the sanitizer watch every path.

#include "app/app_core.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_info/app_commands.hpp"
#include "bridge/channel_group.hpp"
#include "events/event_group.hpp"
#include "events/event_scripts.hpp"
#include "events_test_support.hpp"
#include "image/image.hpp"
#include "paths/path_commands.hpp"
#include "platform/tasks.hpp"
#include "window/window_commands.hpp"

namespace {

using namespace velmora;
using nlohmann::json;

// Only a guard against a hang, never a measure of speed: every wait below is for a condition a working core reaches
// as soon as the threads have run.
constexpr auto hang_guard = std::chrono::seconds(120);

// A wait that failed leaves threads blocked that the test cannot join: end the run at once, loudly.
void require(bool reached, const char* what) {
    if (reached)
        return;
    std::fprintf(stderr, "concurrency_stress: %s\n", what);
    std::abort();
}

const std::string invoke_key = "abcdefghijABCDEFGHIJ";
constexpr std::string_view closed_loop_text = "runtime error: the event loop has been closed";

// Counts what has happened and lets another thread wait for a number.
class tally {
public:
    // Notified under the lock: a waiter that has seen the count may destroy the tally at once.
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    [[nodiscard]] bool reaches(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, hang_guard, [&] { return m_count >= count; });
    }
    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// The desktop side for the core without a display. Tasks posted from any thread run in order on the thread inside
// run(); quit() stops the loop after the task it is running, and what is still queued then, or posted later, is
// dropped unrun, as the GTK loop does. Window queries answer from the windows made; scripts are kept per web view.
// Every main-thread-only call counts as a fault when it comes from another thread.
class test_loop final : public platform::backend {
public:
    using clock = std::chrono::steady_clock;

    int run(platform::lifecycle& events) override {
        m_main.store(std::this_thread::get_id());
        events.on_ready();
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            const auto now = clock::now();
            while (!m_timers.empty() && m_timers.begin()->first <= now) {
                m_queue.push_back(std::move(m_timers.begin()->second));
                m_timers.erase(m_timers.begin());
            }
            if (m_queue.empty()) {
                if (m_timers.empty())
                    m_wake.wait(lock);
                else
                    m_wake.wait_until(lock, m_timers.begin()->first);
                continue;
            }
            std::deque<platform::task> batch;
            batch.swap(m_queue);
            lock.unlock();
            for (auto& work : batch) {
                try {
                    work();
                } catch (...) {
                }
            }
            // Released before the lock is taken again: a task's captures may post as they go.
            batch.clear();
            lock.lock();
        }
        m_closed = true;
        std::deque<platform::task> dropped;
        dropped.swap(m_queue);
        std::multimap<clock::time_point, platform::task> dropped_timers;
        dropped_timers.swap(m_timers);
        const int status = m_status;
        lock.unlock();
        dropped.clear();
        dropped_timers.clear();
        events.on_exit();
        return status;
    }

    void quit(int exit_status) override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_status = exit_status;
        }
        m_wake.notify_all();
    }

    void post(platform::task work) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            m_queue.push_back(std::move(work));
        }
        m_wake.notify_all();
    }

    void post_after(std::chrono::milliseconds delay, platform::task work) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            m_timers.emplace(clock::now() + delay, std::move(work));
        }
        m_wake.notify_all();
    }

    bool on_main_thread() const override { return m_main.load() == std::this_thread::get_id(); }

    std::expected<void, std::string> create_window(const platform::window_options& window,
                                                   const platform::webview_options&, platform::host&) override {
        main_thread_only();
        m_windows.insert(window.label);
        return {};
    }

    void evaluate_script(const std::string& webview_label, std::string script) override {
        main_thread_only();
        {
            std::lock_guard lock(m_scripts_mutex);
            m_scripts[webview_label].push_back(script);
        }
        if (m_on_script)
            m_on_script(webview_label, script);
    }

    std::vector<platform::monitor_details> monitors() override {
        main_thread_only();
        return {platform::monitor_details{"test", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}};
    }
    std::optional<std::size_t> primary_monitor() override {
        main_thread_only();
        return 0;
    }
    std::optional<std::size_t> window_monitor(const std::string& label) override {
        main_thread_only();
        return m_windows.contains(label) ? std::optional<std::size_t>(0) : std::nullopt;
    }
    std::pair<double, double> pointer_position() override {
        main_thread_only();
        return {0, 0};
    }
    std::optional<platform::window_details> window(const std::string& label) override {
        main_thread_only();
        if (!m_windows.contains(label))
            return std::nullopt;
        platform::window_details details;
        details.title = "title of " + label;
        return details;
    }
    bool prefers_dark_theme() override {
        main_thread_only();
        return false;
    }
    void act(const std::string&, platform::window_action) override { main_thread_only(); }
    void start_resize_drag(const std::string&, platform::resize_edge) override { main_thread_only(); }
    void present(const std::string&, const std::string&) override { main_thread_only(); }
    void watch_input(int, std::function<void()>) override {}
    std::optional<std::pair<platform::rect, int>> webview_bounds(const std::string&) override {
        main_thread_only();
        return std::nullopt;
    }
    void set_application_menu(std::shared_ptr<native::menu>) override { main_thread_only(); }
    bool popup_menu(const std::string&, std::shared_ptr<native::menu_children>,
                    std::optional<std::pair<double, double>>, platform::task) override {
        main_thread_only();
        return false;
    }

    // Called on the main thread after each script is kept; set before the loop runs.
    void on_script(std::function<void(const std::string&, const std::string&)> hook) { m_on_script = std::move(hook); }

    [[nodiscard]] std::vector<std::string> scripts(const std::string& webview_label) const {
        std::lock_guard lock(m_scripts_mutex);
        auto it = m_scripts.find(webview_label);
        return it == m_scripts.end() ? std::vector<std::string>{} : it->second;
    }
    [[nodiscard]] int off_main_thread_calls() const { return m_off_main.load(); }

private:
    void main_thread_only() {
        if (!on_main_thread())
            ++m_off_main;
    }

    std::atomic<std::thread::id> m_main{};
    std::atomic<int> m_off_main{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<platform::task> m_queue;
    std::multimap<clock::time_point, platform::task> m_timers;
    bool m_stopping = false;
    bool m_closed = false;
    int m_status = 0;

    std::set<std::string> m_windows; // main thread only
    std::function<void(const std::string&, const std::string&)> m_on_script;
    mutable std::mutex m_scripts_mutex;
    std::map<std::string, std::vector<std::string>> m_scripts;
};

// The compiled-in context without its windows: the tests make their own, with their site data in a scratch folder
// instead of the user's.
app::ShellContext context_without_windows() {
    auto built = app::build_shell_context();
    built.value().config.windows.clear();
    return std::move(*built);
}

// The application core on the test loop, with the groups the shell installs, in the shell's order, and the loop
// running on a thread of its own that is the main thread.
class shell {
public:
    shell()
        : m_data(std::filesystem::path(::testing::TempDir()) / "velmora-stress-data"),
          m_core(context_without_windows(), invoke_key, m_loop) {
        const auto& context = m_core.context();
        std::vector<std::unique_ptr<bridge::command_group>> groups;
        groups.push_back(commands::make_path_commands(context.config.identifier));
        groups.push_back(events::make_event_group(m_core.events(), m_core.workers()));
        groups.push_back(commands::make_window_commands(m_core, m_loop));
        groups.push_back(commands::make_webview_commands(m_core, m_loop));
        groups.push_back(commands::make_app_commands(context.config, context.package));
        groups.push_back(bridge::make_channel_group(m_core.channel_queue()));
        for (auto& group : groups)
            EXPECT_TRUE(m_core.install_group(std::move(group)));
    }
    shell(const shell&) = delete;
    shell& operator=(const shell&) = delete;
    ~shell() { stop(); }

    // Starts the loop and makes the windows on it, each with a web view of the same label.
    void start(const std::vector<std::string>& windows) {
        m_main = std::thread([this] { m_loop.run(m_core); });
        for (const auto& label : windows) {
            auto definition = config::main_window_definition();
            definition.label = label;
            definition.dataDirectory = (m_data / label).string();
            auto made = platform::ask_main_thread(m_loop, [&] { return m_core.create_from_definition(definition); });
            ASSERT_TRUE(made && *made) << label;
        }
    }

    // Returns once every task posted before it has run.
    void settle() {
        ASSERT_TRUE(platform::ask_main_thread(
            m_loop, [] { return true; }));
    }

    void stop() {
        m_loop.quit(0);
        if (m_main.joinable())
            m_main.join();
    }

    test_loop& loop() { return m_loop; }
    app::app_core& core() { return m_core; }

    [[nodiscard]] std::string page_url() const { return m_core.context().page_base_url.href() + "index.html"; }
    [[nodiscard]] std::string origin() const { return m_core.context().page_base_url.origin(); }

    // A request on the scheme road as the engine hands it over.
    [[nodiscard]] platform::scheme_request request(std::string_view command, const json& payload,
                                                   const std::string& key = invoke_key,
                                                   platform::header_list extra = {}) const {
        std::string path = "/";
        for (char c : command)
            path += c == ':' ? "%3A" : c == '|' ? "%7C" : std::string(1, c);
        const std::string body = payload.dump();
        platform::header_list headers{{"Content-Type", "application/json"},
                                      {"Origin", origin()},
                                      {"Velmora-Callback", "1"},
                                      {"Velmora-Error", "2"},
                                      {"Velmora-Invoke-Key", key}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return {"POST", path, std::move(headers), platform::bytes(body.begin(), body.end()), page_url(), {}};
    }

    // A message on the script-message road.
    [[nodiscard]] platform::ipc_message message(std::string_view command, const json& payload, std::uint32_t callback,
                                                std::uint32_t error, const std::string& key = invoke_key) const {
        json text{{"cmd", command},
                  {"callback", callback},
                  {"error", error},
                  {"payload", payload},
                  {std::string(bridge::invoke_key_member), key}};
        return {text.dump(), page_url(), false};
    }

    // Hands the request to the core on the main thread, as the engine does.
    void send(std::string webview, platform::scheme_request request,
              std::shared_ptr<platform::scheme_responder> reply) {
        m_loop.post([this, webview = std::move(webview), request = std::move(request), reply = std::move(reply)] {
            m_core.on_ipc_request(webview, request, reply);
        });
    }
    void send(std::string webview, platform::ipc_message message) {
        m_loop.post([this, webview = std::move(webview), message = std::move(message)] {
            m_core.on_ipc_message(webview, message);
        });
    }

private:
    std::filesystem::path m_data;
    test_loop m_loop;
    app::app_core m_core;
    std::thread m_main;
};

// One scheme request's end: what it was answered, and how often.
class answer_box final : public platform::scheme_responder {
public:
    explicit answer_box(tally& ends) : m_ends(ends) {}
    void respond(platform::scheme_response response) override {
        {
            std::lock_guard lock(m_mutex);
            m_outcomes.push_back(std::to_string(response.status) + " " +
                                 std::string(response.body.begin(), response.body.end()));
            m_bodies.push_back(std::move(response.body));
        }
        m_ends.add();
    }
    void abandon() override {
        {
            std::lock_guard lock(m_mutex);
            m_outcomes.push_back("abandoned");
        }
        m_ends.add();
    }
    [[nodiscard]] std::vector<std::string> outcomes() const {
        std::lock_guard lock(m_mutex);
        return m_outcomes;
    }
    [[nodiscard]] std::vector<platform::bytes> bodies() const {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }

private:
    tally& m_ends;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_outcomes;
    std::vector<platform::bytes> m_bodies;
};

// The text between two markers of a script, searching from the end for the second.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
    const auto start = text.find(open);
    const auto end = text.rfind(close);
    if (start == std::string::npos || end == std::string::npos || end < start + open.size())
        return {};
    return text.substr(start + open.size(), end - start - open.size());
}

// The callback id of a script that answers a command on the message road.
std::optional<std::uint32_t> callback_of(const std::string& script) {
    const std::string prefix =
        "window." + std::string(bridge::bridge_global) + "." + std::string(bridge::run_callback_entry) + "([";
    if (!script.starts_with(prefix))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(script.substr(prefix.size())));
}

TEST(concurrency_stress, every_request_from_many_threads_is_answered_once_with_its_own_value) {
    const std::vector<std::string> windows{"main", "w1", "w2", "w3"};
    shell s;
    s.start(windows);
    const std::string version = json(s.core().context().package.version.to_string()).dump();

    // Main-thread rows, worker rows that read the registries, worker rows that ask the main thread, a body large
    // enough to be decoded on a worker, and a wrong key; each on both roads.
    struct request_kind {
        std::string name;
        std::string command;
        std::function<json(int)> payload;
        std::function<std::string(int)> answer; // empty: never answered
        bool wrong_key = false;
    };
    const auto label = [&](int n) { return windows[static_cast<std::size_t>(n) % windows.size()]; };
    const std::vector<request_kind> kinds{
        {"main-thread row", "plugin:path|basename",
         [](int n) {
             return json{{"path", "/stress/n" + std::to_string(n) + ".txt"}};
         },
         [](int n) { return "\"n" + std::to_string(n) + ".txt\""; }},
        {"worker row asking the main thread", "plugin:window|title",
         [&](int n) {
             return json{{"label", label(n)}};
         },
         [&](int n) { return "\"title of " + label(n) + "\""; }},
        {"worker row reading the registry", "plugin:window|get_all_windows", [](int) { return json::object(); },
         [](int) { return std::string(R"(["main","w1","w2","w3"])"); }},
        {"worker row emitting an event", "plugin:event|emit",
         [](int n) {
             return json{{"event", "stress"}, {"payload", n}};
         },
         [](int) { return std::string("null"); }},
        {"main-thread row with a fixed answer", "plugin:app|version", [](int) { return json::object(); },
         [&](int) { return version; }},
        {"wrong key",
         "plugin:path|basename",
         [](int) {
             return json{{"path", "/x"}};
         },
         {},
         true},
    };
    // Once per sender, as it costs: a body large enough to be decoded on a worker before it is dispatched.
    const request_kind large{
        "body decoded on a worker", "plugin:event|emit",
        [](int) {
            return json{{"event", "stress"}, {"payload", std::string(bridge::off_main_thread_size, 'b')}};
        },
        [](int) { return std::string("null"); }};

    constexpr int clients = 6;
    constexpr int per_client = 48;
    constexpr std::uint32_t first_callback = 100000;
    tally ends;
    struct sent {
        const request_kind* kind;
        int n;
        bool message_road;
        std::shared_ptr<answer_box> box;
    };
    std::vector<std::vector<sent>> all(clients);
    std::size_t expected_ends = 0;
    for (int t = 0; t < clients; ++t)
        for (int i = 0; i < per_client; ++i) {
            const int n = t * per_client + i;
            const auto& kind = i == 1 ? large : kinds[static_cast<std::size_t>(n) % kinds.size()];
            const bool message_road = i == 1 ? t % 2 == 1 : (n / static_cast<int>(kinds.size())) % 2 == 1;
            if (!message_road || kind.answer)
                ++expected_ends;
            all[t].push_back({&kind, n, message_road, message_road ? nullptr : std::make_shared<answer_box>(ends)});
        }
    // A fallback reply is a script in the page; each one counts as an end.
    s.loop().on_script([&](const std::string&, const std::string& script) {
        if (const auto id = callback_of(script); id && *id >= first_callback)
            ends.add();
    });

    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < clients; ++t)
            senders.emplace_back([&, t] {
                for (const auto& request : all[t]) {
                    const auto& kind = *request.kind;
                    const std::string key = kind.wrong_key ? "ABCDEFGHIJabcdefghij" : invoke_key;
                    if (request.message_road) {
                        const auto callback = first_callback + static_cast<std::uint32_t>(request.n);
                        s.send("main",
                               s.message(kind.command, kind.payload(request.n), callback, callback + 50000, key));
                    } else {
                        s.send("main", s.request(kind.command, kind.payload(request.n), key), request.box);
                    }
                }
            });
    }
    ASSERT_TRUE(ends.reaches(expected_ends)) << ends.count() << " of " << expected_ends << " ended";
    s.settle();
    s.stop();

    // Fallback replies by callback id, in the page of the web view that sent them.
    std::map<std::uint32_t, std::vector<std::string>> replies;
    for (const auto& script : s.loop().scripts("main"))
        if (const auto id = callback_of(script); id && *id >= first_callback)
            replies[*id].push_back(between(script, ", ", "])"));
    for (const auto& requests : all)
        for (const auto& request : requests) {
            const auto& kind = *request.kind;
            SCOPED_TRACE(kind.name + " #" + std::to_string(request.n) + (request.message_road ? " (message)" : ""));
            if (request.message_road) {
                const auto callback = first_callback + static_cast<std::uint32_t>(request.n);
                const auto answered = replies[callback];
                if (kind.answer)
                    EXPECT_EQ(answered, std::vector<std::string>{kind.answer(request.n)});
                else
                    EXPECT_TRUE(answered.empty());
                EXPECT_TRUE(replies[callback + 50000].empty()) << "answered as an error";
            } else {
                EXPECT_EQ(request.box->outcomes(),
                          std::vector<std::string>{kind.answer ? "200 " + kind.answer(request.n) : "abandoned"});
            }
        }
    EXPECT_EQ(s.loop().off_main_thread_calls(), 0);
}

// The key of a stream message: which sender sent which of its messages.
std::string message_key(int sender, int i) {
    return "s" + std::to_string(sender) + "m" + std::to_string(i);
}

TEST(concurrency_stress, a_stream_sent_from_many_threads_reaches_the_page_once_per_index_then_ends) {
    shell s;
    constexpr std::uint32_t callback = 77;
    constexpr int senders = 4;
    constexpr int per_sender = 64;
    constexpr std::size_t total = senders * per_sender;
    const std::string padding(bridge::inline_json_limit, 'p');

    // The page: every script of the channel is kept; a fetch script is followed by the page's fetch on the scheme
    // road, as the page library does.
    tally scripts, fetched;
    std::mutex fetches_mutex;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<answer_box>>> fetches;
    const std::string own = "window." + std::string(bridge::bridge_global) + ".runCallback(" + std::to_string(callback);
    s.loop().on_script([&](const std::string&, const std::string& script) {
        if (script.starts_with(own)) {
            scripts.add();
            return;
        }
        if (script.find(bridge::channel_fetch_command) == std::string::npos)
            return;
        scripts.add();
        const std::string data_id = between(script, std::string(bridge::channel_id_header) + "\": \"", "\"}}");
        const auto index = std::stoull(between(script, "index: ", "})"));
        auto box = std::make_shared<answer_box>(fetched);
        {
            std::lock_guard lock(fetches_mutex);
            fetches.emplace_back(index, box);
        }
        s.send("main",
               s.request(bridge::channel_fetch_command, json::object(), invoke_key, {{"Velmora-Channel-Id", data_id}}),
               box);
    });
    s.start({"main"});

    {
        std::optional<bridge::stream_channel> channel = s.core().make_channel(callback, "main");
        std::vector<std::jthread> threads;
        for (int t = 0; t < senders; ++t)
            threads.emplace_back([copy = *channel, t, &padding] {
                for (int i = 0; i < per_sender; ++i) {
                    const std::string key = message_key(t, i);
                    bridge::body message;
                    switch (i % 4) {
                    case 0: // inline JSON
                        message = json{{"key", key}};
                        break;
                    case 1: // JSON the page fetches
                        message = json(key + padding);
                        break;
                    case 2: // inline bytes
                        message = platform::bytes(key.begin(), key.end());
                        break;
                    default: // bytes the page fetches
                        message = platform::bytes(key.begin(), key.end());
                        std::get<platform::bytes>(message).resize(bridge::inline_bytes_limit + 10, '.');
                    }
                    // Copies come and go while others send.
                    const bridge::stream_channel passing = copy;
                    EXPECT_TRUE(passing.send(std::move(message)));
                }
            });
        // The last copy is released by whichever sender finishes last.
        channel.reset();
    }
    ASSERT_TRUE(scripts.reaches(total + 1)) << scripts.count();
    ASSERT_TRUE(fetched.reaches(total / 2)) << fetched.count();
    s.settle();
    s.stop();

    std::multiset<std::string> keys;
    std::multiset<std::uint64_t> indices;
    std::vector<std::uint64_t> ends;
    const auto page = s.loop().scripts("main");
    for (std::size_t at = 0; at < page.size(); ++at) {
        const auto& script = page[at];
        if (!script.starts_with(own))
            continue;
        const std::string value = between(script, ", ", ")");
        if (value.starts_with("{ end: true, index: ")) {
            ends.push_back(std::stoull(between(value, "index: ", " }")));
            continue;
        }
        indices.insert(std::stoull(value.substr(value.rfind("index: ") + 7)));
        const std::string message = between(value, "{ message: ", ", index: ");
        if (message.starts_with("new Uint8Array(")) {
            const auto data = json::parse(between(message, "Uint8Array(", ").buffer")).get<std::vector<int>>();
            keys.insert(std::string(data.begin(), data.end()));
        } else {
            keys.insert(json::parse(message).at("key").get<std::string>());
        }
    }
    for (const auto& [index, box] : fetches) {
        indices.insert(index);
        const auto bodies = box->bodies();
        ASSERT_EQ(bodies.size(), 1u);
        const std::string body(bodies[0].begin(), bodies[0].end());
        if (body.starts_with("\"")) {
            const auto text = json::parse(body).get<std::string>();
            keys.insert(text.substr(0, text.find('p')));
        } else
            keys.insert(body.substr(0, body.find('.')));
    }
    std::multiset<std::string> sent;
    for (int t = 0; t < senders; ++t)
        for (int i = 0; i < per_sender; ++i)
            sent.insert(message_key(t, i));
    EXPECT_EQ(keys, sent);
    std::multiset<std::uint64_t> every_index;
    for (std::uint64_t i = 0; i < total; ++i)
        every_index.insert(i);
    EXPECT_EQ(indices, every_index);
    EXPECT_EQ(ends, std::vector<std::uint64_t>{total});
    // The end comes after every message of the stream.
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back(), bridge::callback_script(callback, bridge::channel_end_expression(total)));
    EXPECT_EQ(s.core().channel_queue().size(), 0u);
    EXPECT_EQ(s.loop().off_main_thread_calls(), 0);
}

// A native object a page refers to by id. Its release reaches into another table: were it released while a table's
// lock is held, the two tables would be locked in both orders, which the sanitizer reports even when no run
// deadlocks.
struct tracked {
    tracked(std::uint32_t value, std::atomic<int>& live, std::function<void()> on_release)
        : value(value), live(live), on_release(std::move(on_release)) {
        ++live;
    }
    tracked(const tracked&) = delete;
    tracked& operator=(const tracked&) = delete;
    ~tracked() {
        on_release();
        --live;
    }
    std::uint32_t value;
    std::atomic<int>& live;
    std::function<void()> on_release;
    // What the table holds: an image that keeps its tracked owner alive, its width the owner's value.
    native::image picture{{}, value, 1};
};

std::shared_ptr<const native::image> held_by_table(std::shared_ptr<tracked> owner) {
    const native::image* picture = &owner->picture;
    return std::shared_ptr<const native::image>(std::move(owner), picture);
}

TEST(concurrency_stress, handle_tables_shared_by_pages_and_closing_windows_keep_every_object_once) {
    native::handle_tables tables;
    std::atomic<int> live{0};
    const std::vector<std::string> labels{"w0", "w1", "w2", "w3"};
    for (const auto& label : labels) {
        tables.add_window(label);
        tables.add_webview(label);
    }
    const auto release_window_object = [&] { (void)tables.application().size(); };
    const auto release_application_object = [&] {
        if (auto table = tables.window("w0"))
            (void)table->size();
    };

    constexpr int pages = 4;
    constexpr int per_page = 300;
    std::atomic<int> closed{0};
    std::atomic<bool> pages_done{false};
    {
        std::vector<std::jthread> page_threads;
        for (int p = 0; p < pages; ++p)
            page_threads.emplace_back([&, p] {
                std::minstd_rand pick(static_cast<unsigned>(p));
                for (int i = 0; i < per_page; ++i) {
                    const auto value = static_cast<std::uint32_t>(p * per_page + i);
                    const auto& label = labels[pick() % labels.size()];
                    if (i % 5 == 0) {
                        auto& app = tables.application();
                        const auto rid = app.insert(
                            native::resource_kind::image,
                            held_by_table(std::make_shared<tracked>(value, live, release_application_object)));
                        auto found = app.find_as<const native::image>(rid, native::resource_kind::image);
                        EXPECT_TRUE(found && (*found)->width == value);
                        if (i % 10 == 0 && tables.close(label, label, rid))
                            ++closed;
                        continue;
                    }
                    // The table stays usable while held, even after its window has gone.
                    auto table = i % 2 ? tables.webview(label) : tables.window(label);
                    if (!table)
                        continue;
                    const auto rid =
                        table->insert(native::resource_kind::image,
                                      held_by_table(std::make_shared<tracked>(value, live, release_window_object)));
                    auto found = table->find_as<const native::image>(rid, native::resource_kind::image);
                    EXPECT_TRUE(found && (*found)->width == value);
                    EXPECT_FALSE(table->find(rid, native::resource_kind::menu)) << "found as another kind";
                    if (i % 3 == 0 && tables.close(label, label, rid))
                        ++closed;
                }
            });
        // Windows close and open again meanwhile; their tables go with them.
        std::jthread owner([&] {
            for (int round = 0; !pages_done.load(); ++round) {
                const auto& label = labels[static_cast<std::size_t>(round) % labels.size()];
                tables.drop_webview(label);
                tables.drop_window(label);
                tables.add_window(label);
                tables.add_webview(label);
                if (round % 16 == 0)
                    std::this_thread::yield();
            }
        });
        page_threads.clear();
        pages_done = true;
    }
    EXPECT_GT(closed.load(), 0);
    tables.clear_all();
    EXPECT_EQ(tables.application().size(), 0u);
    for (const auto& label : labels) {
        EXPECT_EQ(tables.window(label)->size(), 0u);
        tables.drop_webview(label);
        tables.drop_window(label);
    }
    EXPECT_EQ(live.load(), 0) << "objects never released";
}

// One delivery of an event as a page gets it.
struct delivery {
    std::string payload;
    std::vector<events::listener_id> ids;
};

std::optional<delivery> delivery_of(const std::string& script, std::string_view event) {
    const auto data = events::testing::delivery_data(script);
    if (!data || (*data)[0] != event)
        return std::nullopt;
    return delivery{(*data)[2].dump(), (*data)[1].get<std::vector<events::listener_id>>()};
}

TEST(concurrency_stress, events_emitted_from_workers_reach_each_listener_once_while_others_come_and_go) {
    const std::vector<std::string> pages{"main", "side"};
    shell s;
    s.start(pages);
    auto& bus = s.core().events();

    // Registered before any emission and kept: each of them hears every emission exactly once.
    std::map<std::string, events::listener_id> steady;
    std::map<std::pair<std::string, events::listener_id>, std::string> registrations;
    for (const auto& page : pages) {
        auto id = bus.listen(page, "tick", events::EmitTarget::any(), 1);
        ASSERT_TRUE(id);
        steady[page] = *id;
        registrations[{page, *id}] = events::registration_script("tick", *id, events::EmitTarget::any(), 1);
    }

    // Emitters go on until the listeners have stopped coming and going.
    constexpr int emitters = 3, least_per_emitter = 40;
    constexpr int churners = 2, per_churner = 60;
    std::mutex registered_mutex;
    std::atomic<int> churners_done{0};
    std::atomic<std::size_t> emitted{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < emitters; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < least_per_emitter || churners_done.load() < churners; ++i) {
                    ++emitted;
                    const json payload{{"from", t}, {"n", i}};
                    const auto sent =
                        i % 2 ? bus.emit("tick", payload)
                              : bus.emit_to(events::EmitTarget::any_label(pages[i % 4 / 2]), "tick", payload);
                    EXPECT_TRUE(sent) << (sent ? "" : sent.error());
                }
            });
        for (int t = 0; t < churners; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < per_churner; ++i) {
                    const auto& page = pages[static_cast<std::size_t>(i) % pages.size()];
                    const auto target = i % 2 ? events::EmitTarget::window(page) : events::EmitTarget::any();
                    const auto handler = static_cast<std::uint32_t>(1000 * (t + 1) + i);
                    auto id = bus.listen(page, "tick", target, handler);
                    EXPECT_TRUE(id);
                    if (!id)
                        continue;
                    {
                        std::lock_guard lock(registered_mutex);
                        registrations[{page, *id}] = events::registration_script("tick", *id, target, handler);
                    }
                    if (i % 3 != 2)
                        bus.unlisten("tick", *id);
                }
                ++churners_done;
            });
    }
    // Every script the emissions handed over is queued on the main thread by now.
    s.settle();
    s.stop();

    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        std::set<events::listener_id> seen_registered;
        std::map<std::string, int> steady_heard;
        for (const auto& script : s.loop().scripts(page)) {
            for (const auto& [key, registration] : registrations)
                if (key.first == page && script == registration)
                    seen_registered.insert(key.second);
            const auto heard = delivery_of(script, "tick");
            if (!heard)
                continue;
            const std::set<events::listener_id> distinct(heard->ids.begin(), heard->ids.end());
            EXPECT_EQ(distinct.size(), heard->ids.size()) << "a listener named twice in one delivery";
            for (const auto id : heard->ids)
                EXPECT_TRUE(seen_registered.contains(id)) << "listener " << id << " heard before it was registered";
            if (distinct.contains(steady[page]))
                ++steady_heard[heard->payload];
        }
        // Both pages have a steady listener of any target: every emission reaches both, once.
        EXPECT_EQ(steady_heard.size(), emitted.load());
        for (const auto& [payload, times] : steady_heard)
            EXPECT_EQ(times, 1) << payload;
    }
    EXPECT_EQ(s.loop().off_main_thread_calls(), 0);
}

// One question to the main thread, and what came of it. Kept by the test, so a question run after its asker has
// returned finds the record still there and counts the fault instead of touching a dead stack.
struct question_record {
    std::atomic<bool> returned{false};
    std::atomic<int> ran_after_return{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::string> outcomes;

    void end(std::string outcome) {
        std::lock_guard lock(mutex);
        outcomes.push_back(std::move(outcome));
        ended.notify_all();
    }
    std::string first_outcome() {
        std::unique_lock lock(mutex);
        require(ended.wait_for(lock, hang_guard, [&] { return !outcomes.empty(); }),
                "a command waiting for the main thread was never answered");
        return outcomes.front();
    }
};

TEST(concurrency_stress, questions_for_the_main_thread_end_once_while_the_loop_shuts_down) {
    const std::vector<std::string> windows{"main", "w1"};
    shell s;
    s.start(windows);
    auto* window_group = s.core().find_group("window");
    ASSERT_NE(window_group, nullptr);
    const std::string closed_reply = json(closed_loop_text).dump();

    constexpr int askers = 4;
    // Each asker goes on until it has been told this often that the loop is closed.
    constexpr int closed_answers_wanted = 8;
    tally answered, askers_done;
    std::mutex records_mutex;
    std::deque<question_record> records; // addresses stay put as it grows
    const auto new_record = [&]() -> question_record& {
        std::lock_guard lock(records_mutex);
        return records.emplace_back();
    };
    std::vector<std::jthread> threads;
    for (int t = 0; t < askers; ++t)
        threads.emplace_back([&, t] {
            int closed = 0;
            for (int i = 0; closed < closed_answers_wanted; ++i) {
                const std::string label = windows[static_cast<std::size_t>(i + t) % windows.size()];
                auto& record = new_record();
                std::string outcome;
                if (i % 2 == 0) {
                    // Straight through the hop, as a command body on a worker asks.
                    auto title = platform::ask_main_thread(s.loop(), [&, label] {
                        if (record.returned.load())
                            ++record.ran_after_return;
                        auto details = s.loop().window(label);
                        return details ? details->title : std::string("no window");
                    });
                    record.returned = true;
                    record.end(title ? *title : title.error());
                    outcome = title ? *title : title.error();
                } else {
                    // Through the window group, which posts the question and answers from the main thread.
                    auto respond = std::make_shared<bridge::responder>([&record](bridge::command_reply reply) {
                        if (const auto* ok = std::get_if<bridge::reply_json>(&reply))
                            record.end(ok->text);
                        else if (const auto* error = std::get_if<bridge::reply_error>(&reply))
                            record.end(error->json_text);
                        else
                            record.end("bytes");
                    });
                    bridge::invocation call{"title", json{{"label", label}}, {}, "main", "main", std::move(respond)};
                    EXPECT_TRUE(window_group->handle(call));
                    outcome = record.first_outcome();
                }
                if (outcome == closed_loop_text || outcome == closed_reply)
                    ++closed;
                answered.add();
            }
            askers_done.add();
        });
    // The loop answers for a while, then stops with questions still coming in.
    ASSERT_TRUE(answered.reaches(40));
    s.loop().quit(0);
    require(askers_done.reaches(askers), "an asker still waits for a loop that has stopped");
    threads.clear();
    s.stop();

    std::size_t titles = 0, closed = 0;
    for (auto& record : records) {
        EXPECT_EQ(record.ran_after_return.load(), 0) << "a question ran after its asker had returned";
        std::lock_guard lock(record.mutex);
        ASSERT_EQ(record.outcomes.size(), 1u);
        const auto& outcome = record.outcomes.front();
        if (outcome.find("title of ") != std::string::npos)
            ++titles;
        else if (outcome == closed_loop_text || outcome == closed_reply)
            ++closed;
        else
            ADD_FAILURE() << "unexpected outcome " << outcome;
    }
    EXPECT_GE(titles, 40u);
    EXPECT_GE(closed, std::size_t{askers * closed_answers_wanted});
    EXPECT_EQ(s.loop().off_main_thread_calls(), 0);
}

} // namespace
