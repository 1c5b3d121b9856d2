/*
 * Answers the page's image commands: creating an image from raw pixels, reading back its pixels or
 * its size, and two decoding commands that always fail. Created images live in the handle table of
 * the calling web view, and the page holds only a numeric id. That id is what the reading commands
 * look up, so an image has to be created before it can be read.
 */
#include "image/image_commands.hpp"

#include <array>

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/reply.hpp"
#include "bridge/try.hpp"
#include "image/image.hpp"

namespace velmora::native {

std::string image_from_bytes_not_supported() {
    return "reading an image from encoded bytes is only supported when ICO or PNG decoding is built in";
}

std::string image_from_path_not_supported() {
    return "reading an image from a file path is only supported when ICO or PNG decoding is built in";
}

namespace {

using bridge::arguments;
using answer = std::expected<bridge::command_reply, std::string>;

// The web view is registered before its page can send anything; it is missing only while it is going away.
std::expected<std::shared_ptr<HandleTable>, std::string> table_of(const handle_tables& tables,
                                                                  const bridge::invocation& call) {
    // Looked up by the label of the calling web view, so an id is resolved in that view's own
    // table and not in another's.
    auto table = tables.webview(call.webview_label);
    if (!table)
        return std::unexpected(std::string("failed to acquire webview reference"));
    return table;
}

// Shared by the commands that read an image. The argument is decoded before the table is fetched,
// so a bad rid is reported even when the web view is gone. The lookup also names the image kind
// along with the id.
std::expected<std::shared_ptr<const image>, std::string> image_by_rid(const handle_tables& tables,
                                                                      const bridge::invocation& call) {
    VELMORA_TRY(rid, arguments(call.command, call.payload).required<std::uint32_t>("rid"));
    VELMORA_TRY(table, table_of(tables, call));
    return (*table)->find_as<const image>(*rid, resource_kind::image);
}

// Arguments are read in the order rgba, width, height, and the first failure is the answer. The
// byte count is not compared with the size: three bytes with a 10x10 size are stored as they are.
answer new_image(handle_tables& tables, bridge::invocation& call) {
    arguments args(call.command, call.payload);
    VELMORA_TRY(rgba, args.required_with("rgba", &read_byte_array));
    VELMORA_TRY(width, args.required<std::uint32_t>("width"));
    VELMORA_TRY(height, args.required<std::uint32_t>("height"));
    VELMORA_TRY(table, table_of(tables, call));
    auto picture = std::make_shared<image>(image{std::move(*rgba), *width, *height});
    // The reply is just the new id, which the page sends back later as rid.
    return bridge::json_reply(nlohmann::json((*table)->insert(resource_kind::image, std::move(picture))));
}

// The arguments are not even read, so the answer is the same whatever the page sends.
answer from_bytes(handle_tables&, bridge::invocation&) {
    return std::unexpected(image_from_bytes_not_supported());
}

answer from_path(handle_tables&, bridge::invocation&) {
    return std::unexpected(image_from_path_not_supported());
}

answer rgba(handle_tables& tables, bridge::invocation& call) {
    VELMORA_TRY(picture, image_by_rid(tables, call));
    // Written straight as JSON text: a megapixel image is four million numbers, too many for a JSON tree.
    return bridge::reply_json{bridge::bytes_as_json_array((*picture)->rgba)};
}

answer size(handle_tables& tables, bridge::invocation& call) {
    VELMORA_TRY(picture, image_by_rid(tables, call));
    // An ordered object keeps width ahead of height in the reply; a plain json object would sort
    // the keys and put height first.
    nlohmann::ordered_json value;
    value["width"] = (*picture)->width;
    value["height"] = (*picture)->height;
    return bridge::json_reply(value);
}

class image_commands final : public bridge::command_group {
public:
    explicit image_commands(handle_tables& tables) : m_tables(tables) {}

    std::string_view name() const override { return "image"; }

    // No worker pool is passed, as each row of the table is marked main_thread; the event group,
    // whose rows run on workers, hands over its pool here.
    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<image_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static const std::array<row, 5> table;

    // Adapts a free function to the member function a table row holds. The function is a template
    // argument, so each command gets its own instance, and its value or error settles the call
    // before run returns.
    template <answer (*compute)(handle_tables&, bridge::invocation&)> void run(bridge::invocation& call) {
        call.respond->settle(compute(m_tables, call));
    }

    handle_tables& m_tables;
};

const std::array<image_commands::row, 5> image_commands::table{{
    {"new", &image_commands::run<&new_image>, main_thread},
    {"from_bytes", &image_commands::run<&from_bytes>, main_thread},
    {"from_path", &image_commands::run<&from_path>, main_thread},
    {"rgba", &image_commands::run<&rgba>, main_thread},
    {"size", &image_commands::run<&size>, main_thread},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_image_commands(handle_tables& tables) {
    return std::make_unique<image_commands>(tables);
}

} // namespace velmora::native
