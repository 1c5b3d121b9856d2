/*
 * Decides whether a page may call a command. classify_origin() labels a request local or remote,
 * and the table then tests the command's entries against that origin and the window and webview
 * labels. create() fills the table once from resolved permissions, giving each command the same
 * pair of entries, and no later method changes the maps. check() and admits() share one lookup, in
 * which a denial beats a grant, and both hold the mutex for the whole test.
 */
#include "bridge/access.hpp"

#include <algorithm>

#include "bridge/try.hpp"
#include "config/app_config.hpp"
#include "url/glob.hpp"

namespace velmora::bridge {

namespace {

constexpr std::string_view main_label = "main";

// An empty pattern list matches nothing, so an entry without webview patterns can be admitted
// through its window label alone.
bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(
        patterns, [label](const std::string& pattern) { return url::glob_match(pattern, label); });
}

// The two contexts never overlap: a local origin fails a remote entry even if the pattern would
// match its URL. A remote entry also needs both an origin URL and a compiled pattern, and a
// missing one refuses the request.
bool context_admits(const access_entry& entry, const request_origin& origin) {
    if (entry.context == access_entry::context_kind::local)
        return origin.kind == request_origin::kind::local;
    return origin.kind == request_origin::kind::remote && origin.url && entry.url_pattern &&
           entry.url_pattern->test(*origin.url);
}

// One match is enough. The entries made by create() have no webview patterns, so a webview with
// any label is admitted as long as its window matches "main".
bool labels_admit(const access_entry& entry, std::string_view window_label, std::string_view webview_label) {
    return any_glob_matches(entry.webview_patterns, webview_label) ||
           any_glob_matches(entry.window_patterns, window_label);
}

bool entry_admits(const access_entry& entry, std::string_view window_label, std::string_view webview_label,
                  const request_origin& origin) {
    return context_admits(entry, origin) && labels_admit(entry, window_label, webview_label);
}

} // namespace

// The host must be present before the page base comparison, since two URLs without a host would
// otherwise count as equal there. The URL is handed on only for remote origins, because only
// remote entries test it.
request_origin classify_origin(const url::url& origin, const url::url& page_base_url) {
    if (origin.scheme == config::local_scheme && origin.host == "localhost")
        return {request_origin::kind::local, std::nullopt};
    // Default ports are already dropped by the parser, so "https://host:443" and "https://host" compare equal.
    if (origin.host && origin.scheme == page_base_url.scheme && origin.host == page_base_url.host &&
        origin.port == page_base_url.port)
        return {request_origin::kind::local, std::nullopt};
    return {request_origin::kind::remote, origin};
}

std::expected<url::url_pattern, std::string> compile_access_pattern(std::string_view text) {
    auto init = url::url_pattern::parse_constructor_string(text);
    if (!init)
        return std::unexpected("invalid URL pattern " + std::string(text) + ": " + init.error());
    // The missing case is tested first, so is_unset never gets an empty optional to dereference.
    auto wildcard_when = [](std::optional<std::string>& component, auto&& is_unset) {
        if (!component || is_unset(*component))
            component = "*";
    };
    wildcard_when(
        init->search, [](const std::string& s) { return s.empty(); });
    wildcard_when(
        init->hash, [](const std::string& s) { return s.empty(); });
    wildcard_when(init->pathname, [](const std::string& s) { return s.empty() || s == "/"; });
    auto pattern = url::url_pattern::create(*init);
    if (!pattern)
        return std::unexpected("invalid URL pattern " + std::string(text) + ": " + pattern.error());
    return std::move(*pattern);
}

std::expected<access_table, std::string> access_table::create(std::string_view maker_host) {
    return create(maker_host, config::permission_manifests(), config::granted_permissions());
}

// Both the permission data and the pattern must be good before any entry is made, so a failure
// yields an error and never a partly filled table.
std::expected<access_table, std::string> access_table::create(std::string_view maker_host,
                                                              std::span<const config::permission_manifest> manifests,
                                                              std::span<const std::string_view> granted) {
    VELMORA_TRY(resolved, config::resolve_permissions(manifests, granted));
    const std::string pattern_text = "https://" + std::string(maker_host) + "/*";
    VELMORA_TRY(pattern, compile_access_pattern(pattern_text));
    // Entries are copied for each command, and sharing the pattern makes such a copy cost a
    // reference count instead of another compiled pattern.
    const auto shared_pattern = std::make_shared<const url::url_pattern>(std::move(*pattern));

    const access_entry local{
        .context = access_entry::context_kind::local,
        .url_pattern_text = {},
        .url_pattern = nullptr,
        .window_patterns = {std::string(main_label)},
        .webview_patterns = {},
    };
    const access_entry remote{
        .context = access_entry::context_kind::remote,
        .url_pattern_text = pattern_text,
        .url_pattern = shared_pattern,
        .window_patterns = {std::string(main_label)},
        .webview_patterns = {},
    };

    access_table table;
    // Only the span is stored, so the manifests must outlive the table.
    table.m_manifests = manifests;
    for (const config::granted_command& granted : resolved->allowed)
        table.m_allowed.emplace(granted.key(), std::vector<access_entry>{local, remote});
    // For a denied command the key alone matters: entries_for() stops at the key and never reads
    // these entries.
    for (const config::granted_command& denied : resolved->denied)
        table.m_denied.emplace(denied.key(), std::vector<access_entry>{local, remote});
    return table;
}

// A mutex cannot be moved, so the new table starts with its own. The source is not locked here,
// which is why no other thread may be using it.
access_table::access_table(access_table&& other) noexcept
    : m_allowed(std::move(other.m_allowed)), m_denied(std::move(other.m_denied)), m_manifests(other.m_manifests) {}

// The returned pointers lead into the table's own maps, so they must not be used after the table
// is gone.
std::optional<std::vector<const access_entry*>> access_table::check(std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const request_origin& origin) const {
    const std::lock_guard lock(m_mutex);
    const auto* entries = entries_for(command);
    if (entries == nullptr)
        return std::nullopt;
    std::vector<const access_entry*> admitted;
    for (const access_entry& entry : *entries)
        if (entry_admits(entry, window_label, webview_label, origin))
            admitted.push_back(&entry);
    // Callers never receive an empty list: no matching entry looks the same as a denied or unknown
    // command.
    if (admitted.empty())
        return std::nullopt;
    return admitted;
}

// Gives the same answer as check(), but stops at the first admitting entry and builds no vector.
bool access_table::admits(std::string_view command, std::string_view window_label, std::string_view webview_label,
                          const request_origin& origin) const {
    const std::lock_guard lock(m_mutex);
    const auto* entries = entries_for(command);
    return entries != nullptr && std::ranges::any_of(*entries, [&](const access_entry& entry) {
               return entry_admits(entry, window_label, webview_label, origin);
           });
}

// The denied map is consulted first, so a command present in both maps is refused.
const std::vector<access_entry>* access_table::entries_for(std::string_view command) const {
    if (m_denied.contains(command))
        return nullptr;
    const auto found = m_allowed.find(command);
    return found == m_allowed.end() ? nullptr : &found->second;
}

} // namespace velmora::bridge
