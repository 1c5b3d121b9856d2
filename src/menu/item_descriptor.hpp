#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "menu/menu_item.hpp"
#include "menu/predefined_item.hpp"

namespace velmora::native {

struct ItemDescriptor;

// [rid, kind]: an object already in the caller's table, used as it is.
struct existing_item_descriptor {
    std::uint32_t rid;
    MenuKind kind;
};

struct predefined_item_descriptor {
    predefined_item_spec item;
    std::optional<std::string> text;
};

// What plain, check and icon items share. The accelerator stays text: a text the grammar refuses only means
// "no shortcut", which creation decides.
struct item_fields {
    std::string text;
    std::optional<std::string> id;
    std::optional<bool> enabled;
    std::optional<std::string> accelerator;
    std::optional<std::uint32_t> handler; // the page callback of a "__CHANNEL__:" reference
};

struct check_item_descriptor {
    item_fields fields;
    bool checked;
};

struct icon_item_descriptor {
    item_fields fields;
    icon_value icon;
};

struct submenu_descriptor {
    std::string text;
    std::vector<ItemDescriptor> items;
    std::optional<std::string> id;
    std::optional<bool> enabled;
    std::optional<icon_value> icon;
};

struct plain_item_descriptor {
    item_fields fields;
};

struct ItemDescriptor {
    std::variant<existing_item_descriptor, predefined_item_descriptor, check_item_descriptor, icon_item_descriptor,
                 submenu_descriptor, plain_item_descriptor>
        form;
};

// A descriptor with submenus nested deeper than this is refused whole, with the none-of-the-forms text. The request
// decoders already cap JSON depth; this keeps the reader's own recursion bounded whatever hands it a value.
inline constexpr std::size_t max_submenu_depth = 256;

// Tries the six forms in their order and takes the first that fits: an existing item, a predefined item, a check
// item, an icon item, a submenu, a plain item. Keys no form lists are ignored and a null optional key is absent.
// When nothing fits, the reason is the reader's none-of-the-forms text; why each form failed is not told.
[[nodiscard]] std::expected<ItemDescriptor, std::string> read_item_descriptor(const nlohmann::json& value);

} // namespace velmora::native
