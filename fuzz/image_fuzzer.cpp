// The image argument on any JSON value. Checks: a decoded RGBA image has the bytes it was given, a byte array is
// exactly the numbers 0 to 255 it was given, and the icon check accepts only sizes the byte count fits.

#include <string>

#include "bridge/request.hpp"
#include "fuzz_support.hpp"
#include "image/image.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto value = bridge::parse_page_json(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (!value)
        return 0;

    if (const auto array = native::read_byte_array(*value)) {
        fuzz::require(value->is_array() && value->size() == array->size(), "a byte array has one byte per element");
        for (std::size_t i = 0; i < array->size(); ++i)
            fuzz::require((*value)[i] == (*array)[i], "a byte array keeps each number");
    }

    const auto argument = native::read_image_argument(*value);
    if (!argument)
        return 0;
    if (const auto* picture = std::get_if<native::image>(&*argument)) {
        if (native::check_icon_pixels(*picture))
            fuzz::require(std::uint64_t{picture->width} * picture->height * 4 == picture->rgba.size(),
                          "an icon's bytes are its pixels");
    }
    return 0;
}
