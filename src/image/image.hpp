#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "resources/handle_table.hpp"

namespace velmora::native {

// Raw RGBA pixels as a page handed them over. Nothing is checked at creation: the byte count may not match the
// size at all, which only matters once the image is to become a native icon. Shared and immutable once made.
struct image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The JSON reader's reason when a value fits none of the forms a type accepts.
[[nodiscard]] std::string matches_no_form(std::string_view what);

// An array of numbers from 0 to 255, as bytes; the reason names the first element that is not one.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(const nlohmann::json& value);

// The four forms an image takes in a command's arguments, in the order they are tried.
struct image_file_path {};
struct image_encoded_bytes {};
struct image_resource {
    std::uint32_t rid;
};
using image_argument = std::variant<image_file_path, image_encoded_bytes, image_resource, image>;

// Decoding only: a string is a path and an array of bytes is encoded data, both of which fail when resolved.
[[nodiscard]] std::expected<image_argument, std::string> read_image_argument(const nlohmann::json& value);

[[nodiscard]] std::string image_from_file_path_error();
[[nodiscard]] std::string image_from_raw_bytes_error();

// The image the argument stands for, looked up in the caller's table when it is a resource id.
[[nodiscard]] std::expected<std::shared_ptr<const image>, std::string> resolve_image(const image_argument& argument,
                                                                                     const HandleTable::locked& table);

// The two checks an image passes before it becomes a native icon; the texts are the failing command's whole error.
[[nodiscard]] std::expected<void, std::string> check_icon_pixels(const image& picture);
[[nodiscard]] std::string rgba_length_error(std::uint64_t byte_count);
[[nodiscard]] std::string dimensions_error(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_count);

} // namespace velmora::native
