#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_data.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

// The `AccessTable`: which commands a page may call, from which origins and which windows.
namespace velmora::bridge {

// Where a request comes from, as the access check sees it.
struct request_origin {
    enum class kind { local, remote } kind;
    std::optional<url::url> url; // the request's origin URL; what a remote entry's pattern is tested against
};

// Local when the origin is the shell's own content ("velmora://localhost") or has the page base URL's scheme,
// host and port; remote otherwise.
[[nodiscard]] request_origin classify_origin(const url::url& origin, const url::url& page_base_url);

// The `AccessEntry`: one way a command may be called.
struct access_entry {
    enum class context_kind { local, remote };

    context_kind context = context_kind::local;
    std::string url_pattern_text; // remote: the pattern as written
    // Remote: compiled once and shared by every command's entry.
    std::shared_ptr<const url::url_pattern> url_pattern;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

using access_map = std::map<std::string, std::vector<access_entry>, std::less<>>;

// A URL pattern with the table's defaults: "*" for a missing or empty search or hash, and for a path that is
// missing, empty or "/".
[[nodiscard]] std::expected<url::url_pattern, std::string> compile_access_pattern(std::string_view text);

class access_table {
public:
    // Derives the allowed commands from the compiled-in manifests; every command gets a local entry and a remote
    // entry for "https://" + `maker_host` + "/*", both for the window "main". Fails only when that pattern or the
    // manifest data is broken.
    [[nodiscard]] static std::expected<access_table, std::string> create(std::string_view maker_host);
    // The same from any manifests and grants.
    [[nodiscard]] static std::expected<access_table, std::string>
    create(std::string_view maker_host, std::span<const config::permission_manifest> manifests,
           std::span<const std::string_view> granted);

    // Moving is for handing the table over at start-up, before any check runs.
    access_table(access_table&& other) noexcept;
    access_table& operator=(access_table&&) = delete;
    access_table(const access_table&) = delete;
    access_table& operator=(const access_table&) = delete;

    // The entries that admit the request, in table order; nullopt when the request is refused.
    [[nodiscard]] std::optional<std::vector<const access_entry*>> check(std::string_view command,
                                                                        std::string_view window_label,
                                                                        std::string_view webview_label,
                                                                        const request_origin& origin) const;
    // Whether check() would admit the request, without listing the entries: what every bridge call asks.
    [[nodiscard]] bool admits(std::string_view command, std::string_view window_label, std::string_view webview_label,
                              const request_origin& origin) const;

    [[nodiscard]] const access_map& allowed() const { return m_allowed; }
    [[nodiscard]] const access_map& denied() const { return m_denied; }
    [[nodiscard]] std::span<const config::permission_manifest> manifests() const { return m_manifests; }

private:
    access_table() = default;

    // The command's entries; nullptr when it is denied or not granted. The caller holds m_mutex.
    [[nodiscard]] const std::vector<access_entry>* entries_for(std::string_view command) const;

    access_map m_allowed;
    access_map m_denied;
    std::span<const config::permission_manifest> m_manifests;
    // Checks arrive from the main thread and from workers; one lock per check keeps them from depending on
    // whether the pattern matcher is safe to share.
    mutable std::mutex m_mutex;
};

} // namespace velmora::bridge
