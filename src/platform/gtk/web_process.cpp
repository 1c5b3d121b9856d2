/*
 * Locates the folder that holds the web process extension and decodes the messages the extension
 * sends, by the name and format in message_names.hpp. Failure comes back as a value: an empty path
 * or nullopt.
 */
#include "platform/gtk/web_process.hpp"

#include <climits>
#include <filesystem>
#include <unistd.h>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/web_process/message_names.hpp"

namespace velmora::platform::gtk {

std::string web_process_extension_directory() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the path below is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    // Relative to the program only: a folder named by the environment or the working directory could load code
    // that is not the shell's into every page.
    std::filesystem::path program_directory = std::filesystem::path(std::string(buffer, length)).parent_path();
    for (const char* relative : {"web-process", VELMORA_WEB_PROCESS_INSTALL_RELATIVE}) {
        std::filesystem::path directory = program_directory / relative;
        std::error_code ignored;
        // The error_code overload makes a missing folder count as "not here", so the loop goes on
        // to the next candidate.
        if (std::filesystem::is_regular_file(directory / extension_file_name, ignored))
            return directory.lexically_normal().string();
    }
    return {};
}

std::optional<ipc_message> read_ipc_message(WebKitUserMessage* message) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // Name and type are checked before a child is read: the reads below rely on exactly three
    // children of these types.
    if (!name || std::string_view(name) != ipc_message_name || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc_message_format)))
        return std::nullopt;
    const variant_ptr text(g_variant_get_child_value(parameters, 0));
    gsize size = 0;
    // The bytes belong to `text` and may hold nulls, so they are copied by length; an empty array
    // can give a null pointer.
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(text.get(), &size, 1));
    ipc_message decoded;
    decoded.text.assign(data ? data : "", data ? size : 0);
    const char* url = nullptr;
    gboolean opaque = FALSE;
    // "&s" borrows the string from `parameters`, so nothing is freed and the URL is copied below.
    g_variant_get_child(parameters, 1, "&s", &url);
    g_variant_get_child(parameters, 2, "b", &opaque);
    decoded.document_url = url ? url : "";
    decoded.opaque_origin = opaque;
    return decoded;
}

} // namespace velmora::platform::gtk
