/*
 * Answers a page's menu commands: it reads the JSON arguments, finds or makes menus and items
 * through the calling web view's handle table, and replies with JSON or an error text. Nineteen
 * command names map to methods that run at once, while three more go to a worker because they may
 * have to wait. New items come from item_builder, which turns parsed descriptors into objects
 * while the table is locked. A page names an object by resource id and kind, and the kind must
 * match the table's entry before the untyped pointer is cast back. The command methods just return
 * an answer; sending it is left to handle() and the worker task.
 */
#include "native/menu_commands.hpp"

#include <array>
#include <initializer_list>
#include <variant>

#include "bridge/arguments.hpp"
#include "native/item_descriptor.hpp"

namespace velmora::native {

namespace {

using bridge::arguments;
using nlohmann::json;
using answer = std::expected<json, std::string>;

// Rejection text for a command whose web view label has no handle table.
constexpr std::string_view no_webview = "failed to acquire webview reference";

// The item as a menu child, cast from the table's entry by the kind it was found as.
menu_child child_from_table(MenuKind kind, const std::shared_ptr<void>& object) {
    // The cast from void is unchecked, so the kind has to be the one the object was looked up by.
    // Plain, check and icon items share the class menu_item and take the default branch.
    // MenuKind::menu would land there too, so callers must refuse it before they get here.
    switch (kind) {
    case MenuKind::predefined:
        return {kind, std::static_pointer_cast<predefined_menu_item>(object)};
    case MenuKind::submenu:
        return {kind, std::static_pointer_cast<submenu>(object)};
    default:
        return {kind, std::static_pointer_cast<menu_item>(object)};
    }
}

// The form in which a child is handed to the page, as [rid, id, kind tag]. With the rid and the
// tag the page can name the same child in a later command.
json child_triple(std::uint32_t rid, const menu_child& child) {
    return json::array({rid, child.item->id(), menu_kind_tag(child.kind)});
}

// Reads the number as signed first, so that a negative position gets a message of its own instead
// of wrapping to a huge index: -1 gives "invalid value: integer `-1`, expected usize". Whether the
// position lies inside a container is not known here; that is up to the caller.
std::expected<std::size_t, std::string> read_position(const json& value) {
    auto number = bridge::read_value<std::int64_t>(value);
    if (!number)
        return std::unexpected(number.error());
    if (*number < 0)
        return std::unexpected("invalid value: integer `" + std::to_string(*number) + "`, expected usize");
    return static_cast<std::size_t>(*number);
}

// One bad entry fails the whole list with that entry's error. The commands call this before they
// build anything, so a malformed list leaves the menus untouched.
std::expected<std::vector<ItemDescriptor>, std::string> read_descriptors(const json& value) {
    if (!value.is_array())
        return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected a sequence");
    std::vector<ItemDescriptor> items;
    items.reserve(value.size());
    for (const auto& entry : value) {
        auto item = read_item_descriptor(entry);
        if (!item)
            return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// Expects exactly [rid, kind]. MenuKind::menu passes here, since it is a readable kind; remove()
// refuses it later.
std::expected<existing_item_descriptor, std::string> read_item_pair(const json& value) {
    const auto none = [] { return std::unexpected(matches_no_form("a menu item reference")); };
    if (!value.is_array() || value.size() != 2)
        return none();
    auto rid = bridge::read_value<std::uint32_t>(value[0]);
    if (!rid)
        return std::unexpected(rid.error());
    auto kind = read_menu_kind(value[1]);
    if (!kind)
        return std::unexpected(kind.error());
    return existing_item_descriptor{*rid, *kind};
}

// "Physical" points are divided by the window's scale factor once it is known; "Logical" ones are used as given.
struct popup_point {
    bool physical = false;
    double x = 0, y = 0;
};

// Takes an object with exactly one key, "Physical" or "Logical", whose value is either a pair or
// an object with x and y. For example {"Physical": [200, 100]} gives physical = true, x = 200, y =
// 100, and {"Logical": {"x": 1.5, "y": 2}} keeps its fraction.
std::expected<popup_point, std::string> read_popup_point(const json& value) {
    const auto none = [] { return std::unexpected(matches_no_form("a position")); };
    if (!value.is_object() || value.size() != 1)
        return none();
    // The size check above guarantees one member, so begin() can be read.
    const auto only = value.begin();
    const bool physical = only.key() == "Physical";
    if (!physical && only.key() != "Logical")
        return none();
    const json& inner = only.value();
    // These point into the caller's JSON, not into copies, and are used only while that value is
    // alive.
    const json *x = nullptr, *y = nullptr;
    if (inner.is_array() && inner.size() == 2) {
        x = &inner[0];
        y = &inner[1];
    } else if (inner.is_object() && inner.contains("x") && inner.contains("y")) {
        x = &inner["x"];
        y = &inner["y"];
    } else {
        return none();
    }
    popup_point point{physical, 0, 0};
    // Pairs each source value with the field it fills, so x and y go through the same checks; x is
    // read first, and its error wins if both are bad.
    for (auto [from, to] : {std::pair{x, &point.x}, std::pair{y, &point.y}}) {
        if (physical) {
            auto n = bridge::read_value<std::int64_t>(*from);
            if (!n)
                return std::unexpected(n.error());
            // Physical coordinates are whole numbers of 32 bits. Reading them as 64 bits first
            // lets 2147483648 be refused with its own value in the message rather than be cut
            // down.
            if (*n < INT32_MIN || *n > INT32_MAX)
                return std::unexpected("invalid value: integer `" + std::to_string(*n) + "`, expected i32");
            *to = static_cast<double>(*n);
        } else {
            auto n = bridge::read_value<double>(*from);
            if (!n)
                return std::unexpected(n.error());
            *to = *n;
        }
    }
    return point;
}

// The options of "new", each read when present; a null key is absent.
struct new_options {
    // An empty optional means the page gave nothing, which differs from an empty text or a false
    // flag. The defaults are put in later, by descriptor_for(), since they depend on the kind.
    std::optional<std::string> id, text, accelerator;
    std::optional<bool> enabled, checked;
    std::optional<predefined_item_spec> item;
    std::optional<icon_value> icon;
    std::optional<std::vector<ItemDescriptor>> items;
};

// Null gives options with every field empty, the same as an object without any of the known keys.
// Keys not looked up below are ignored, and so is a known key that the requested kind has no use
// for, though its value must still be readable.
std::expected<new_options, std::string> read_new_options(const json& value) {
    new_options options;
    if (value.is_null())
        return options;
    if (!value.is_object())
        return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected struct NewOptions");
    // Reads one key into its field. The reader runs only when the key is there and not null;
    // otherwise the field stays empty and the read counts as a success.
    auto field = [&]<typename T, typename Reader>(const char* key, std::optional<T>& out,
                                                  Reader read) -> std::expected<void, std::string> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return {};
        auto read_value = read(*it);
        if (!read_value)
            return std::unexpected(read_value.error());
        out = std::move(*read_value);
        return {};
    };
    const auto text = &bridge::read_value<std::string>;
    const auto flag = &bridge::read_value<bool>;
    // The braces evaluate in the order written, and all eight reads are done before the loop looks
    // at the first result. With both "id" and "items" malformed, the error returned is the one for
    // "id".
    for (auto read : {field("id", options.id, text), field("text", options.text, text),
                      field("accelerator", options.accelerator, text), field("enabled", options.enabled, flag),
                      field("checked", options.checked, flag), field("item", options.item, &read_predefined_item),
                      field("icon", options.icon, &read_icon_value), field("items", options.items, &read_descriptors)})
        if (!read)
            return std::unexpected(read.error());
    return options;
}

// Makes items from descriptors against one locked table, registering their handlers as it goes.
class item_builder {
public:
    // Keeps references, not copies, so the services, the lock and the label must outlive the
    // builder. The callers make it as a local after taking the lock, which ensures that the lock
    // is still held during each lookup.
    item_builder(const menu_services& services, const HandleTable::locked& table, const std::string& webview)
        : m_services(services), m_table(table), m_webview(webview) {}

    // The form held by the descriptor picks the make() overload. A submenu's overload calls
    // fill(), which comes back here for its children, so nested descriptors are built depth first.
    std::expected<menu_child, std::string> build(const ItemDescriptor& descriptor) {
        return std::visit([this](const auto& form) { return make(form); }, descriptor.form);
    }

    // The page's About data, or the application's own name and version when it gave none.
    std::expected<std::optional<about_panel>, std::string> about_of(const predefined_item_spec& spec) {
        // There are three good outcomes: no panel for a kind other than about, a panel from the
        // application's data when the page gave none, and otherwise the page's own data. An empty
        // optional is therefore not an error.
        if (spec.kind != PredefinedKind::about)
            return std::nullopt;
        if (!spec.about)
            return about_panel{m_services.product_name, m_services.version, {}, {}, {}, nullptr};
        const AboutInfo& info = *spec.about;
        about_panel panel{info.name, info.version, info.short_version, info.copyright, info.credits, nullptr};
        if (info.icon) {
            // The picture is resolved against the table that is already locked, and its pixels are
            // checked before it goes into the panel, so a refused icon fails the item as a whole.
            auto picture = resolve_image(*info.icon, m_table);
            if (!picture)
                return std::unexpected(picture.error());
            if (auto checked = check_icon_pixels(**picture); !checked)
                return std::unexpected(checked.error());
            panel.icon = std::move(*picture);
        }
        return panel;
    }

    // Makes nothing new: the child shares the object that the table already holds, so a later
    // change through its rid also shows in this container. A menu is refused before the lookup,
    // because it cannot be a child and child_from_table() would cast it to the wrong class.
    std::expected<menu_child, std::string> make(const existing_item_descriptor& form) {
        if (form.kind == MenuKind::menu)
            return std::unexpected(unexpected_menu_item_kind());
        auto found = m_table.find(form.rid, resource_kind_of(form.kind));
        if (!found)
            return std::unexpected(found.error());
        return child_from_table(form.kind, *found);
    }

    // The about data is settled first, as it is the one part that can fail. An absent text falls
    // back to the default for the kind, and a text given for a separator is dropped in favour of
    // that default.
    std::expected<menu_child, std::string> make(const predefined_item_descriptor& form) {
        auto about = about_of(form.item);
        if (!about)
            return std::unexpected(about.error());
        const auto kind = form.item.kind;
        // A separator takes no text.
        std::string text = form.text && kind != PredefinedKind::separator
                               ? *form.text
                               : predefined_default_text(kind, m_services.product_name);
        return menu_child{MenuKind::predefined, std::make_shared<predefined_menu_item>(kind, text, std::move(*about))};
    }

    // The three item kinds differ just in what they pass to make_item(): a plain item has neither
    // check mark nor icon.
    std::expected<menu_child, std::string> make(const plain_item_descriptor& form) {
        return make_item(MenuKind::menu_item, form.fields, false, nullptr);
    }
    std::expected<menu_child, std::string> make(const check_item_descriptor& form) {
        return make_item(MenuKind::check, form.fields, form.checked, nullptr);
    }
    // Passes the icon by address. The descriptor outlives the call, so the pointer stays valid,
    // and a null pointer tells make_item() that the kind has no icon.
    std::expected<menu_child, std::string> make(const icon_item_descriptor& form) {
        return make_item(MenuKind::icon, form.fields, false, &form.icon);
    }

    // Enabled unless the page says otherwise. The icon is resolved before the children are built,
    // so a bad icon stops the work before any child registers a handler.
    std::expected<menu_child, std::string> make(const submenu_descriptor& form) {
        auto made = std::make_shared<submenu>(menu_ids_for(form.id), form.text, form.enabled.value_or(true));
        if (form.icon) {
            auto icon = resolve_icon(*form.icon, m_table);
            if (!icon)
                return std::unexpected(icon.error());
            made->set_icon(std::move(*icon));
        }
        // The children go into the new submenu before it is placed anywhere. If one of them fails,
        // the submenu is dropped and no container ever sees it half filled.
        if (auto filled = fill(made->children(), form.items); !filled)
            return std::unexpected(filled.error());
        return menu_child{MenuKind::submenu, std::move(made)};
    }

    // Appends in the order given and stops at the first failure, leaving the earlier children in
    // the container. That suits its two callers, which fill a menu or submenu they have just made
    // and give it up on error.
    std::expected<void, std::string> fill(menu_children& children, const std::vector<ItemDescriptor>& items) {
        for (const auto& descriptor : items) {
            auto child = build(descriptor);
            if (!child)
                return std::unexpected(child.error());
            if (auto added = children.append(std::move(*child)); !added)
                return added;
        }
        return {};
    }

private:
    // Shared by plain, check and icon items. The steps that can fail come first and the handler is
    // registered last, so an item that is refused never sets a handler.
    std::expected<menu_child, std::string> make_item(MenuKind kind, const item_fields& fields, bool checked,
                                                     const icon_value* icon_given) {
        std::optional<KeyShortcut> shortcut;
        // A text the grammar refuses is no shortcut at all, and no error.
        if (fields.accelerator)
            if (auto parsed = parse_shortcut(*fields.accelerator))
                shortcut = *parsed;
        std::optional<item_icon> icon;
        if (icon_given) {
            auto resolved = resolve_icon(*icon_given, m_table);
            if (!resolved)
                return std::unexpected(resolved.error());
            icon = std::move(*resolved);
        }
        // A missing id is replaced here, so from this point on the id has to be read from the made
        // item and not from the fields.
        auto made = std::make_shared<menu_item>(kind, item_id_or_counter(fields.id), fields.text,
                                                fields.enabled.value_or(true), shortcut);
        if (checked)
            made->set_checked(true);
        if (icon)
            made->set_icon(std::move(*icon));
        // Handlers are filed under the item's id, not under a resource id: a child built from a
        // descriptor has no rid until a command such as items() or get() hands one out.
        if (fields.handler)
            m_services.handlers.set(made->id(), m_services.make_channel(*fields.handler, m_webview));
        return menu_child{kind, std::move(made)};
    }

    // All three are borrowed for the length of one command. The builder itself puts nothing into
    // the table; new_object() inserts the finished object.
    const menu_services& m_services;
    const HandleTable::locked& m_table;
    const std::string& m_webview;
};

// The menu or submenu a container command names, kept alive by its owner.
std::expected<std::shared_ptr<menu_children>, std::string> find_container(const HandleTable::locked& table,
                                                                         std::uint32_t rid, MenuKind kind) {
    // Only menus and submenus have children; another kind is refused at the end without a lookup.
    // The lookup needs the kind as well as the rid, so a submenu's rid sent with the kind of a
    // menu is not taken for a menu.
    if (kind == MenuKind::menu) {
        auto found = table.find_as<menu>(rid, resource_kind::menu);
        if (!found)
            return std::unexpected(found.error());
        return children_of(*found);
    }
    if (kind == MenuKind::submenu) {
        auto found = table.find_as<submenu>(rid, resource_kind::submenu);
        if (!found)
            return std::unexpected(found.error());
        return children_of(*found);
    }
    return std::unexpected(unexpected_menu_item_kind());
}

bool accepts(MenuKind kind, std::initializer_list<MenuKind> kinds) {
    for (auto k : kinds)
        if (k == kind)
            return true;
    return false;
}

// Holds no menus itself. The objects live in the handle tables and in the containers that share
// them, and the services are its single member, which the worker tasks use as well.
class menu_commands final : public bridge::command_group {
public:
    explicit menu_commands(menu_services services) : m_services(std::move(services)) {}

    std::string_view name() const override { return "menu"; }

    // The result says whether the command belongs to this group, not whether it succeeded. A
    // failed command still returns true, and its error goes out through reject(). For an unknown
    // name nothing is sent, which leaves the reply to the caller.
    bool handle(bridge::invocation& call) override {
        using handler = answer (menu_commands::*)(bridge::invocation&);
        // The size must follow the entries. One entry too many does not compile, while one too few
        // would leave a last pair with an empty name and a null method pointer, which an empty
        // command name would match.
        static constexpr std::array<std::pair<std::string_view, handler>, 19> at_once{{
            {"new", &menu_commands::new_object},
            {"create_default", &menu_commands::create_default},
            {"append", &menu_commands::append},
            {"prepend", &menu_commands::prepend},
            {"insert", &menu_commands::insert},
            {"remove", &menu_commands::remove},
            {"remove_at", &menu_commands::remove_at},
            {"items", &menu_commands::items},
            {"get", &menu_commands::get},
            {"set_as_windows_menu_for_nsapp", &menu_commands::set_as_system_menu},
            {"set_as_help_menu_for_nsapp", &menu_commands::set_as_system_menu},
            {"text", &menu_commands::text},
            {"set_text", &menu_commands::set_text},
            {"is_enabled", &menu_commands::is_enabled},
            {"set_enabled", &menu_commands::set_enabled},
            {"set_accelerator", &menu_commands::set_accelerator},
            {"is_checked", &menu_commands::is_checked},
            {"set_checked", &menu_commands::set_checked},
            {"set_icon", &menu_commands::set_icon},
        }};
        // These three must not hold up the calling thread, so they are taken out before the table
        // is searched. A name added here also needs its own branch in run_on_worker(), where
        // anything unmatched runs set_as_window_menu().
        if (call.command == "popup" || call.command == "set_as_app_menu" || call.command == "set_as_window_menu") {
            run_on_worker(call);
            return true;
        }
        for (const auto& [command, run] : at_once) {
            if (command != call.command)
                continue;
            auto reply = (this->*run)(call);
            if (reply)
                call.respond->resolve(*reply);
            else
                call.respond->reject(reply.error());
            return true;
        }
        return false;
    }

private:
    // Each web view label has its own table, so a rid is looked up in the table of the page that
    // sent it. The shared pointer keeps the table alive while the command uses it.
    std::expected<std::shared_ptr<HandleTable>, std::string> table_of(const bridge::invocation& call) const {
        auto table = m_services.tables.webview(call.webview_label);
        if (!table)
            return std::unexpected(std::string(no_webview));
        return table;
    }

    // Makes one object of the given kind and replies with [rid, id]. The arguments are read in
    // full before the table is locked, so malformed input never holds the lock.
    answer new_object(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto kind = args.required_with("kind", &read_menu_kind);
        if (!kind)
            return std::unexpected(kind.error());
        // The result nests two layers: the outer one carries a read error, the inner one is empty
        // when the page sent no options. In the latter case the defaults apply.
        auto options = args.optional_with("options", &read_new_options);
        if (!options)
            return std::unexpected(options.error());
        auto handler = bridge::read_channel_argument(args, "handler");
        if (!handler)
            return std::unexpected(handler.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        const new_options given = options->value_or(new_options{});
        // Has to come before descriptor_for(), which dereferences the item without a further test.
        if (*kind == MenuKind::predefined && !given.item)
            return std::unexpected(predefined_without_item_error());

        // One lock covers both the building and the insert, so handles that the descriptors refer
        // to cannot change in between. Everything below therefore goes through this lock and not
        // through the table itself.
        auto locked = (*table)->lock();
        item_builder builder(m_services, locked, call.webview_label);
        std::shared_ptr<void> object;
        ItemId id;
        // A menu is no child of anything and has no descriptor form, so it is made directly and
        // its items are added with fill(). The other kinds take the same path as nested items.
        if (*kind == MenuKind::menu) {
            auto made = std::make_shared<menu>(menu_ids_for(given.id));
            if (given.items)
                if (auto filled = builder.fill(made->children(), *given.items); !filled)
                    return std::unexpected(filled.error());
            id = made->id();
            object = std::move(made);
        } else {
            auto child = builder.build(descriptor_for(*kind, given));
            if (!child)
                return std::unexpected(child.error());
            id = child->item->id();
            object = table_object(*child);
        }
        // Inserted only once the object is complete. If building fails, the returns above leave
        // the table without a new entry.
        const auto rid = locked.insert(resource_kind_of(*kind), std::move(object));
        // The object's own handler comes from the "handler" argument, so descriptor_for() leaves
        // the handler field empty. Handlers of nested items were already set by the builder. The
        // id was copied earlier because the object has been moved into the table.
        m_services.handlers.set(id, m_services.make_channel(*handler, call.webview_label));
        return json::array({rid, id});
    }

    // The options of "new" as the descriptor of the same kind, with its defaults.
    static ItemDescriptor descriptor_for(MenuKind kind, const new_options& given) {
        // Filled by position, so the order must match the members of item_fields. The last one,
        // the handler, stays empty, as new_object() registers it itself.
        item_fields fields{given.text.value_or(""), given.id, given.enabled, given.accelerator, std::nullopt};
        switch (kind) {
        case MenuKind::check:
            return {check_item_descriptor{std::move(fields), given.checked.value_or(false)}};
        case MenuKind::icon:
            // Without an icon the native one called "User" is used. The lookup's result is
            // dereferenced directly, so that name must remain one that find_native_icon() knows.
            return {icon_item_descriptor{std::move(fields), given.icon.value_or(icon_value(*find_native_icon("User")))}};
        case MenuKind::submenu:
            return {submenu_descriptor{given.text.value_or(""), given.items.value_or(std::vector<ItemDescriptor>{}),
                                       given.id, given.enabled, given.icon}};
        case MenuKind::predefined:
            // The caller has refused a predefined item without "item" already.
            return {predefined_item_descriptor{*given.item, given.text}};
        // Plain items. A menu would fall in here as well, but new_object() deals with that kind
        // before it calls this method.
        default:
            return {plain_item_descriptor{std::move(fields)}};
        }
    }

    // Takes no arguments and sets no handler. The menu is finished before it is inserted, so a
    // single insert is enough and no lock has to be held over several steps.
    answer create_default(bridge::invocation& call) {
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        auto made = build_default_menu(m_services.product_name, m_services.version);
        const auto rid = (*table)->insert(resource_kind::menu, made);
        return json::array({rid, made->id()});
    }

    enum class placement { append, prepend, insert };

    // Does the work of append, prepend and insert, which differ only in where each item goes. The
    // position is read for insert alone, so the other two ignore one that is sent.
    answer add_items(bridge::invocation& call, placement where) {
        arguments args(call.command, call.payload);
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto kind = args.required_with("kind", &read_menu_kind);
        if (!kind)
            return std::unexpected(kind.error());
        auto items = args.required_with("items", &read_descriptors);
        if (!items)
            return std::unexpected(items.error());
        std::size_t position = 0;
        if (where == placement::insert) {
            auto read = args.required_with("position", &read_position);
            if (!read)
                return std::unexpected(read.error());
            position = *read;
        }
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        // Held for the whole batch, so other users of the table cannot get in between two items.
        auto locked = (*table)->lock();
        auto container = find_container(locked, *rid, *kind);
        if (!container)
            return std::unexpected(container.error());
        item_builder builder(m_services, locked, call.webview_label);
        // Items are built and placed one at a time. When one fails, those before it stay in the
        // container and the page gets the error of the failing one.
        for (const auto& descriptor : *items) {
            auto child = builder.build(descriptor);
            if (!child)
                return std::unexpected(child.error());
            // Append asks for the size anew each time, since it grows with the batch. Insert
            // counts up and keeps the order: A, B at position 1 of X, Y gives X, A, B, Y. Prepend
            // uses 0 for each item, so A, B put before X ends as B, A, X.
            const std::size_t at = where == placement::append ? (*container)->size()
                                   : where == placement::prepend ? 0
                                                                 : position++;
            if (auto added = (*container)->insert(at, std::move(*child)); !added)
                return std::unexpected(added.error());
        }
        return json(nullptr);
    }

    answer append(bridge::invocation& call) { return add_items(call, placement::append); }
    answer prepend(bridge::invocation& call) { return add_items(call, placement::prepend); }
    answer insert(bridge::invocation& call) { return add_items(call, placement::insert); }

    // What the container commands have in common once their arguments are read. It holds the table
    // and not a lock, so each command decides when to lock and for how long.
    struct container_call {
        std::shared_ptr<HandleTable> table;
        std::uint32_t rid;
        MenuKind kind;
    };

    // Any readable kind is accepted here. Whether it names a container is decided by
    // find_container(), under the lock.
    std::expected<container_call, std::string> read_container(const bridge::invocation& call,
                                                              const arguments& args) const {
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto kind = args.required_with("kind", &read_menu_kind);
        if (!kind)
            return std::unexpected(kind.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        return container_call{std::move(*table), *rid, *kind};
    }

    answer remove(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return std::unexpected(target.error());
        auto item = args.required_with("item", &read_item_pair);
        if (!item)
            return std::unexpected(item.error());
        // Declared outside the locked block on purpose of lifetime: if the container held the last
        // reference, the child is destroyed after the lock has been released.
        std::optional<menu_child> removed;
        {
            auto locked = target->table->lock();
            auto container = find_container(locked, target->rid, target->kind);
            if (!container)
                return std::unexpected(container.error());
            // Refused before the cast in child_from_table(), which has no branch for a menu.
            if (item->kind == MenuKind::menu)
                return std::unexpected(unexpected_menu_item_kind());
            auto found = locked.find(item->rid, resource_kind_of(item->kind));
            if (!found)
                return std::unexpected(found.error());
            auto child = child_from_table(item->kind, *found);
            // Searches by the object's address, so what counts is the very item the rid stands
            // for, not another one with an equal id. An item that exists but sits in a different
            // container is reported as not a child.
            auto index = (*container)->index_of(child.item.get());
            if (!index)
                return std::unexpected(not_a_child_error());
            // Takes the child out of the container only. Its entry in the table stays, so the page
            // can go on using the rid, for instance to add the item elsewhere.
            removed = (*container)->remove_at(*index);
        }
        return json(nullptr);
    }

    answer remove_at(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return std::unexpected(target.error());
        auto position = args.required_with("position", &read_position);
        if (!position)
            return std::unexpected(position.error());
        auto locked = target->table->lock();
        auto container = find_container(locked, target->rid, target->kind);
        if (!container)
            return std::unexpected(container.error());
        // A position past the end is answered with null, not with an error. With three children, 0
        // to 2 remove one, and 3 or more change nothing.
        if (*position >= (*container)->size())
            return json(nullptr);
        auto removed = (*container)->remove_at(*position);
        // The page named the child by position and may have no handle for it, so the removed child
        // is put in the table under a new rid. That entry also keeps it alive after it has left
        // the container.
        const auto rid = locked.insert(resource_kind_of(removed.kind), table_object(removed));
        return child_triple(rid, removed);
    }

    answer items(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return std::unexpected(target.error());
        auto locked = target->table->lock();
        auto container = find_container(locked, target->rid, target->kind);
        if (!container)
            return std::unexpected(container.error());
        json list = json::array();
        // Each call registers the children again: asking twice for a container of three adds six
        // entries, and the same child then answers to more than one rid.
        for (const auto& child : (*container)->list())
            list.push_back(child_triple(locked.insert(resource_kind_of(child.kind), table_object(child)), child));
        return list;
    }

    answer get(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return std::unexpected(target.error());
        auto id = args.required<std::string>("id");
        if (!id)
            return std::unexpected(id.error());
        auto locked = target->table->lock();
        auto container = find_container(locked, target->rid, target->kind);
        if (!container)
            return std::unexpected(container.error());
        // Looks at direct children only, not inside submenus, and stops at the first match if an
        // id occurs twice. Just the match gets a rid; without one the reply is null and the table
        // is unchanged.
        for (const auto& child : (*container)->list())
            if (child.item->id() == *id)
                return child_triple(locked.insert(resource_kind_of(child.kind), table_object(child)), child);
        return json(nullptr);
    }

    // Nothing to show on this desktop: the system Window and Help menus exist only in the menu model.
    answer set_as_system_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        // The lookup is the whole effect: an rid that is not a submenu's is still rejected, while
        // a good one is answered with null.
        if (auto found = (*table)->find(*rid, resource_kind::submenu); !found)
            return std::unexpected(found.error());
        return json(nullptr);
    }

    // The item a command names by "rid" and "kind", refused unless the kind is one the command takes.
    std::expected<menu_child, std::string> find_item(const bridge::invocation& call, const arguments& args,
                                                     std::initializer_list<MenuKind> kinds) const {
        // The table is asked before the kind is compared with the accepted ones, so an unknown rid
        // is reported as such even when the kind would be refused as well. The kind test must stay
        // ahead of the cast, as it is what keeps a menu out of child_from_table().
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto kind = args.required_with("kind", &read_menu_kind);
        if (!kind)
            return std::unexpected(kind.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        auto found = (*table)->find(*rid, resource_kind_of(*kind));
        if (!found)
            return std::unexpected(found.error());
        if (!accepts(*kind, kinds))
            return std::unexpected(unexpected_menu_item_kind());
        return child_from_table(*kind, *found);
    }

    // The check commands send no kind. It is fixed here, so the rid of a plain or icon item fails
    // the lookup although the class is the same.
    std::expected<std::shared_ptr<menu_item>, std::string> find_check(const bridge::invocation& call,
                                                                      const arguments& args) const {
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        return (*table)->find_as<menu_item>(*rid, resource_kind::check_menu_item);
    }

    // Every kind that can be a child has a text; a menu has none and is refused.
    static constexpr std::initializer_list<MenuKind> texted = {MenuKind::menu_item, MenuKind::predefined,
                                                               MenuKind::submenu, MenuKind::check, MenuKind::icon};
    // Predefined items are left out, so asking for or changing their enabled state gives the
    // unexpected kind error.
    static constexpr std::initializer_list<MenuKind> switchable = {MenuKind::menu_item, MenuKind::submenu,
                                                                   MenuKind::check, MenuKind::icon};

    answer text(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto item = find_item(call, args, texted);
        if (!item)
            return std::unexpected(item.error());
        return json(item->item->text());
    }

    // The new text is read before the item is looked up, so if both are wrong the error is about
    // the text.
    answer set_text(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto text = args.required<std::string>("text");
        if (!text)
            return std::unexpected(text.error());
        auto item = find_item(call, args, texted);
        if (!item)
            return std::unexpected(item.error());
        item->item->set_text(*text);
        return json(nullptr);
    }

    answer is_enabled(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto item = find_item(call, args, switchable);
        if (!item)
            return std::unexpected(item.error());
        return json(item->item->enabled());
    }

    answer set_enabled(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto enabled = args.required<bool>("enabled");
        if (!enabled)
            return std::unexpected(enabled.error());
        auto item = find_item(call, args, switchable);
        if (!item)
            return std::unexpected(item.error());
        item->item->set_enabled(*enabled);
        return json(nullptr);
    }

    // Sets or clears the shortcut. A null or missing accelerator clears it, and so does a text
    // that parse_shortcut() refuses, because both leave the optional empty.
    answer set_accelerator(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto accelerator = args.optional<std::string>("accelerator");
        if (!accelerator)
            return std::unexpected(accelerator.error());
        auto item = find_item(call, args, {MenuKind::menu_item, MenuKind::check, MenuKind::icon});
        if (!item)
            return std::unexpected(item.error());
        std::optional<KeyShortcut> shortcut;
        if (*accelerator)
            if (auto parsed = parse_shortcut(**accelerator))
                shortcut = *parsed;
        // Parsing is not the last hurdle: a shortcut that follows the grammar can still be refused
        // here, and that error does reach the page.
        if (auto set = item->item->set_shortcut(shortcut); !set)
            return std::unexpected(set.error());
        return json(nullptr);
    }

    answer is_checked(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto item = find_check(call, args);
        if (!item)
            return std::unexpected(item.error());
        return json((*item)->checked());
    }

    // Unlike set_enabled(), this looks for the item first, so a wrong rid is reported ahead of a
    // missing or malformed "checked".
    answer set_checked(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto item = find_check(call, args);
        if (!item)
            return std::unexpected(item.error());
        auto checked = args.required<bool>("checked");
        if (!checked)
            return std::unexpected(checked.error());
        (*item)->set_checked(*checked);
        return json(nullptr);
    }

    answer set_icon(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto icon = args.optional_with("icon", &read_icon_value);
        if (!icon)
            return std::unexpected(icon.error());
        auto item = find_item(call, args, {MenuKind::submenu, MenuKind::icon});
        if (!item)
            return std::unexpected(item.error());
        // Stays as default-constructed when the page sends null or no icon, and that value is then
        // what the item is given.
        item_icon shown;
        if (*icon) {
            auto table = table_of(call);
            if (!table)
                return std::unexpected(table.error());
            // The lock is a temporary that lasts until the end of this statement, long enough to
            // resolve the icon. It is gone again before the item is changed.
            auto resolved = resolve_icon(**icon, (*table)->lock());
            if (!resolved)
                return std::unexpected(resolved.error());
            shown = std::move(*resolved);
        }
        item->item->set_icon(std::move(shown));
        return json(nullptr);
    }

    // The three commands that wait for the main thread, or for a menu to close, do so on a worker.
    void run_on_worker(bridge::invocation& call) {
        // The task gets its own copy of the call, since the caller's reference need not last until
        // the worker runs. It uses this object through a bare pointer, so the command group has to
        // outlive the tasks it has started.
        auto respond = call.respond;
        bridge::spawn_command(m_services.workers, respond, [this, call, respond]() mutable {
            answer reply = call.command == "popup"           ? popup(call)
                           : call.command == "set_as_app_menu" ? set_as_app_menu(call)
                                                               : set_as_window_menu(call);
            if (reply)
                respond->resolve(*reply);
            else
                respond->reject(reply.error());
        });
    }

    // "window" absent or null: the window of the calling web view.
    std::expected<std::string, std::string> target_window(const bridge::invocation& call,
                                                          const arguments& args) const {
        auto label = args.optional<std::string>("window");
        if (!label)
            return std::unexpected(label.error());
        return label->value_or(call.window_label);
    }

    // Takes no kind, because only a menu can become an application or window menu. The rid of a
    // submenu fails the lookup.
    std::expected<std::shared_ptr<menu>, std::string> find_menu(const bridge::invocation& call,
                                                                const arguments& args) const {
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return std::unexpected(rid.error());
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        return (*table)->find_as<menu>(*rid, resource_kind::menu);
    }

    // The menu handed back to the page under a new resource id.
    answer registered(const bridge::invocation& call, const std::shared_ptr<menu>& previous) const {
        // Null when no menu was replaced. Otherwise the earlier menu comes back as [rid, id]; its
        // id is unchanged, but the rid is new and belongs to the table of the calling page,
        // whichever page set that menu before.
        if (!previous)
            return json(nullptr);
        auto table = table_of(call);
        if (!table)
            return std::unexpected(table.error());
        return json::array({(*table)->insert(resource_kind::menu, previous), previous->id()});
    }

    answer popup(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return std::unexpected(target.error());
        auto window = target_window(call, args);
        if (!window)
            return std::unexpected(window.error());
        auto at = args.optional_with("at", &read_popup_point);
        if (!at)
            return std::unexpected(at.error());
        // Carries the children out of the locked block. The lock must be gone before the wait
        // below, or other commands on this table would be stuck for as long as the menu is open.
        std::shared_ptr<menu_children> shown;
        {
            auto locked = target->table->lock();
            auto container = find_container(locked, target->rid, target->kind);
            if (!container)
                return std::unexpected(container.error());
            shown = std::move(*container);
        }
        auto& loop = m_services.loop;
        // The window label and the point are captured by reference, which works because this
        // worker waits for the task's answer before those locals go away. The children are
        // captured as a shared pointer and so stay alive by themselves.
        auto done = platform::ask_main_thread(loop, [&loop, &window, &at, shown]() {
            auto details = loop.window(*window);
            // The window is looked up on the main thread, as it may have closed since the command
            // was sent.
            if (!details)
                return false;
            std::optional<std::pair<double, double>> point;
            if (*at) {
                // A physical point of 200, 100 in a window with scale 2 becomes 100, 50. A logical
                // point, or a scale that is zero or negative, is divided by 1. Without "at" the
                // point stays empty.
                const double scale = (*at)->physical && details->scale > 0 ? details->scale : 1;
                point = std::pair{(*at)->x / scale, (*at)->y / scale};
            }
            return loop.popup_menu(*window, shown, point);
        });
        // Only a failure to get an answer from the main thread is an error. The task's own true or
        // false is not passed on, so the page gets null in either case.
        if (!done)
            return std::unexpected(done.error());
        return json(nullptr);
    }

    answer set_as_app_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto made = find_menu(call, args);
        if (!made)
            return std::unexpected(made.error());
        auto& loop = m_services.loop;
        // Replacing the stored menu and showing the new one happen in the same main thread task,
        // so no other task there can see one without the other. The earlier menu is returned for
        // the reply.
        auto previous = platform::ask_main_thread(loop, [this, &loop, next = *made]() {
            auto before = m_services.menus.replace_application_menu(next);
            loop.set_application_menu(next);
            return before;
        });
        if (!previous)
            return std::unexpected(previous.error());
        return registered(call, *previous);
    }

    answer set_as_window_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        auto made = find_menu(call, args);
        if (!made)
            return std::unexpected(made.error());
        auto window = target_window(call, args);
        if (!window)
            return std::unexpected(window.error());
        // A label without a window is answered with null and leaves the stored menus as they were,
        // so no menu is kept for a window that is not there.
        if (!m_services.has_window(*window))
            return json(nullptr);
        // The replacement is done first and yields the menu this window had before, which
        // registered() then turns into the reply.
        return registered(call, m_services.menus.replace_window_menu(*window, *made));
    }

    // Held by value, since item_builder and the main thread tasks refer to it or to parts of it
    // while a command runs.
    menu_services m_services;
};

} // namespace

// The class stays private to this source; callers get it as a command_group and own it.
std::unique_ptr<bridge::command_group> make_menu_commands(menu_services services) {
    return std::make_unique<menu_commands>(std::move(services));
}

} // namespace velmora::native
