/*
 * Turns JSON from a page into image values and decides whether an image's pixels can serve as an
 * icon. Decoding only sorts a value into one of four forms; resolving then yields a shared image
 * for a resource id or inline pixels and an error for a path or encoded bytes. The pixel check is
 * a separate step that neither of them runs, so a caller that needs consistent dimensions has to
 * call it itself.
 */
#include "image/image.hpp"

#include "bridge/arguments.hpp"

namespace velmora::native {

std::string matches_no_form(std::string_view what) {
    return "the value matches none of the accepted forms of " + std::string(what);
}

namespace {

// The library stores integers as signed or unsigned, and both are accepted here. The unsigned case
// comes first because is_number_integer() is true for it as well. Floating-point numbers fail even
// when whole, so 7 is a byte and 7.0 is not.
bool is_byte(const nlohmann::json& value) {
    return value.is_number_unsigned()
               ? value.get<std::uint64_t>() <= 255
               : value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
}

// An empty array counts as a byte array, since no element fails.
bool is_byte_array(const nlohmann::json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!is_byte(element))
            return false;
    return true;
}

// Expects an array whose elements have all passed is_byte(); the narrowing cast here checks
// nothing itself.
std::vector<std::uint8_t> bytes_of(const nlohmann::json& array) {
    std::vector<std::uint8_t> out;
    out.reserve(array.size());
    for (const auto& element : array)
        out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    return out;
}

// Takes either an object with rgba, width and height, where other members are ignored, or an array
// of exactly those three in that order, such as [[255,0,0,255],1,1]. The error text stays empty
// because the caller replaces it with its own.
std::expected<image, std::string> read_inline_image(const nlohmann::json& value) {
    const nlohmann::json *rgba, *width, *height;
    if (value.is_object()) {
        auto r = value.find("rgba"), w = value.find("width"), h = value.find("height");
        if (r == value.end() || w == value.end() || h == value.end())
            return std::unexpected(std::string());
        rgba = &*r, width = &*w, height = &*h;
    } else if (value.is_array() && value.size() == 3) {
        rgba = &value[0], width = &value[1], height = &value[2];
    } else {
        return std::unexpected(std::string());
    }
    auto pixels = read_byte_array(*rgba);
    auto w = bridge::read_value<std::uint32_t>(*width);
    auto h = bridge::read_value<std::uint32_t>(*height);
    if (!pixels || !w || !h)
        return std::unexpected(std::string());
    return image{std::move(*pixels), *w, *h};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(const nlohmann::json& value) {
    if (!value.is_array())
        return std::unexpected("type must be array, but is " + std::string(value.type_name()));
    // Stops at the first bad element, testing type before range: "a" is reported by its type, 256
    // as out of range.
    for (const auto& element : value) {
        if (!element.is_number())
            return std::unexpected("type must be number, but is " + std::string(element.type_name()));
        if (!is_byte(element))
            return std::unexpected("number " + element.dump() + " is out of range for a byte (0 to 255)");
    }
    return bytes_of(value);
}

std::expected<image_argument, std::string> read_image_argument(const nlohmann::json& value) {
    if (value.is_string())
        return image_file_path{};
    // Must come before the inline form, because a three-element array could be either: [1,2,3] is
    // encoded bytes, while [[1,2,3,4],1,1] fails here, as its first element is an array, and goes
    // on to be read as inline pixels.
    if (is_byte_array(value))
        return image_encoded_bytes{};
    // A number that does not fit a 32-bit id, such as -1, is not reported here; it falls through
    // to the general error at the end.
    if (value.is_number()) {
        if (auto rid = bridge::read_value<std::uint32_t>(value))
            return image_resource{*rid};
    }
    if (auto inline_image = read_inline_image(value))
        return std::move(*inline_image);
    return std::unexpected(matches_no_form("an image"));
}

std::string image_from_file_path_error() {
    return "expected RGBA image data, found a file path";
}

std::string image_from_raw_bytes_error() {
    return "expected RGBA image data, found raw bytes";
}

std::expected<std::shared_ptr<const image>, std::string> resolve_image(const image_argument& argument,
                                                                       const HandleTable::locked& table) {
    if (std::holds_alternative<image_file_path>(argument))
        return std::unexpected(image_from_file_path_error());
    if (std::holds_alternative<image_encoded_bytes>(argument))
        return std::unexpected(image_from_raw_bytes_error());
    if (const auto* resource = std::get_if<image_resource>(&argument))
        return table.find_as<const image>(resource->rid, resource_kind::image);
    // Inline pixels are copied, because the argument is const; a resource id above shares the
    // stored image instead.
    return std::make_shared<const image>(std::get<image>(argument));
}

std::string rgba_length_error(std::uint64_t byte_count) {
    return "The length of the `rgba` argument (" + std::to_string(byte_count) +
           ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA pixels.";
}

std::string dimensions_error(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_count) {
    // Both factors fit 32 bits, so their product fits 64 without wrapping.
    std::uint64_t expected = std::uint64_t{width} * std::uint64_t{height};
    return "The specified dimensions (" + std::to_string(width) + "x" + std::to_string(height) +
           ") don't match the number of pixels supplied by the `rgba` argument (" + std::to_string(pixel_count) +
           "). For those dimensions, the expected pixel count is " + std::to_string(expected) + ".";
}

// Divisibility is tested first, since the division below would otherwise drop the remainder: 17
// bytes would pass as 4 pixels for a 2x2 image, while 16 bytes really are 4. The product is taken
// in 64 bits so that large sides cannot wrap to a matching count.
std::expected<void, std::string> check_icon_pixels(const image& picture) {
    std::uint64_t byte_count = picture.rgba.size();
    if (byte_count % 4 != 0)
        return std::unexpected(rgba_length_error(byte_count));
    std::uint64_t pixel_count = byte_count / 4;
    if (pixel_count != std::uint64_t{picture.width} * std::uint64_t{picture.height})
        return std::unexpected(dimensions_error(picture.width, picture.height, pixel_count));
    return {};
}

} // namespace velmora::native
