/*
 * Answers the menu commands a page sends. The command table leads each call to a method here, and
 * run settles the call with the method's value or error; popup is the exception and answers for
 * itself, later. A typical command reads its arguments, gets the handle table of the calling web
 * view, finds its objects by rid and kind, and only then changes anything. Commands that build or
 * move items hold one table lock from the lookup to the last change. Objects given back to the
 * page are first put in that same table, so it can name them in later calls.
 */
#include "menu/menu_commands.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <variant>

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/try.hpp"
#include "menu/item_descriptor.hpp"
#include "menu/menu_building.hpp"

namespace velmora::native {

namespace {

using namespace menu_building;

// Keeps no state between calls beyond m_services; menus and items live in the handle tables and in
// the services. Since set_as_window_menu runs on a worker and the other commands on the main
// thread, m_services is used from both.
class menu_commands final : public bridge::command_group {
public:
    explicit menu_commands(menu_services services) : m_services(std::move(services)) {}

    std::string_view name() const override { return "menu"; }

    // The worker pool is passed along for the rows marked worker.
    bool handle(bridge::invocation& call) override {
        return bridge::run_command(*this, table, call, &m_services.workers);
    }

private:
    // Returns shared ownership, so the table stays alive as long as the command, or a lock it has
    // taken, still needs it. A label with no table becomes an error text, and callers can use the
    // result without a null check.
    std::expected<std::shared_ptr<HandleTable>, std::string> table_of(const bridge::invocation& call) const {
        auto table = m_services.tables.webview(call.webview_label);
        if (!table)
            return std::unexpected(std::string(no_webview));
        return table;
    }

    // Makes one menu or item and answers [rid, id]. The object enters the table only after it has
    // been built in full, so an error on the way leaves no entry for it.
    answer new_object(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(kind, args.required_with("kind", &read_menu_kind));
        // The kind is read first because it decides which options count; the lambda takes its own
        // copy of the value.
        VELMORA_TRY(options, args.optional_with("options", [kind = *kind](const json& value) {
            return read_new_options(value, kind);
        }));
        VELMORA_TRY(handler, bridge::read_channel_argument(args, "handler"));
        VELMORA_TRY(table, table_of(call));
        const new_options given = options->value_or(new_options{});
        // Has to come before descriptor_for, which dereferences the item without looking.
        if (*kind == MenuKind::predefined && !given.item)
            return std::unexpected(predefined_without_item_error());

        // Held to the end of the command, so rids used by nested items are looked up, and the new
        // object inserted, under the same lock.
        auto locked = (*table)->lock();
        item_builder builder(m_services, locked, call.webview_label);
        resource object;
        ItemId id;
        // A menu and an item are separate types that both keep a handler. Wrapping the call lets
        // the registration at the end be written once, and the captured pointer still reaches the
        // object after it has been moved into the table.
        std::function<void(handler_lease)> keep;
        // A whole menu has no descriptor form, so it is made directly and its children are filled
        // in; every other kind goes through the builder.
        if (*kind == MenuKind::menu) {
            auto made = std::make_shared<menu>(menu_ids_for(given.id));
            if (given.items)
                VELMORA_TRY_VOID(builder.fill(made->children(), *given.items));
            id = made->id();
            // Copies the pointer, and so must stay ahead of the move into object on the next line.
            keep = [made](handler_lease lease) { made->keep_handler(std::move(lease)); };
            object = std::move(made);
        } else {
            VELMORA_TRY(child, builder.build(descriptor_for(*kind, given)));
            id = child->item->id();
            keep = [item = child->item](handler_lease lease) { item->keep_handler(std::move(lease)); };
            object = table_object(*child);
        }
        const auto rid = locked.insert(resource_kind_of(*kind), std::move(object));
        // Registered last and under the final id, so a failed build never leaves a handler for the
        // object itself.
        keep(m_services.handlers.set(id, m_services.make_channel(*handler, call.webview_label)));
        return json::array({rid, id});
    }

    // The options of "new" as the descriptor of the same kind, with its defaults.
    static ItemDescriptor descriptor_for(MenuKind kind, const new_options& given) {
        // The handler is left empty on purpose: new_object registers the one from its own
        // "handler" argument, and setting it here as well would register twice.
        item_fields fields{given.text.value_or(""), given.id, given.enabled, given.accelerator, std::nullopt};
        switch (kind) {
        case MenuKind::check:
            return {check_item_descriptor{std::move(fields), given.checked.value_or(false)}};
        case MenuKind::icon:
            // Without an icon the native one named "User" is used. The result is dereferenced
            // unchecked, so find_native_icon has to keep knowing that name.
            return {
                icon_item_descriptor{std::move(fields), given.icon.value_or(icon_value(*find_native_icon("User")))}};
        case MenuKind::submenu:
            return {submenu_descriptor{given.text.value_or(""), given.items.value_or(std::vector<ItemDescriptor>{}),
                                       given.id, given.enabled, given.icon}};
        case MenuKind::predefined:
            // The caller has refused a predefined item without "item" already.
            return {predefined_item_descriptor{*given.item, given.text}};
        // Stands for the plain item. A whole menu would land here as well, but new_object handles
        // that kind before calling.
        default:
            return {plain_item_descriptor{std::move(fields)}};
        }
    }

    // Takes no arguments. The pointer is handed to the table without a move because its id is
    // still needed for the answer.
    answer create_default(bridge::invocation& call) {
        VELMORA_TRY(table, table_of(call));
        auto made = build_default_menu(m_services.product_name, m_services.version);
        const auto rid = (*table)->insert(resource_kind::menu, made);
        return json::array({rid, made->id()});
    }

    enum class placement { append, prepend, insert };

    // Shared by append, prepend and insert, which differ only in the index worked out for each
    // item. Items are built and inserted one at a time under a single lock, so when the third of
    // three fails, the first two are already in the container and stay there.
    answer add_items(bridge::invocation& call, placement where) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(kind, args.required_with("kind", &read_menu_kind));
        VELMORA_TRY(items, args.required_with("items", &read_descriptors));
        std::size_t position = 0;
        // Only insert reads "position"; the other two ignore it even when it is present.
        if (where == placement::insert) {
            VELMORA_TRY(read, args.required_with("position", &read_position));
            position = *read;
        }
        VELMORA_TRY(table, table_of(call));
        auto locked = (*table)->lock();
        VELMORA_TRY(container, find_container(locked, *rid, *kind));
        item_builder builder(m_services, locked, call.webview_label);
        for (const auto& descriptor : *items) {
            VELMORA_TRY(child, builder.build(descriptor));
            // Worked out anew for each item. Adding a, b to [x, y]: append uses 2 then 3 and gives
            // [x, y, a, b]; prepend uses 0 twice and gives [b, a, x, y]; insert at 1 uses 1 then 2
            // and gives [x, a, b, y].
            const std::size_t at = where == placement::append    ? (*container)->size()
                                   : where == placement::prepend ? 0
                                                                 : position++;
            VELMORA_TRY_VOID((*container)->insert(at, std::move(*child)));
        }
        return json(nullptr);
    }

    answer append(bridge::invocation& call) { return add_items(call, placement::append); }
    answer prepend(bridge::invocation& call) { return add_items(call, placement::prepend); }
    answer insert(bridge::invocation& call) { return add_items(call, placement::insert); }

    // Owns a share of the table, because callers lock it through this struct and the table must
    // outlive that lock.
    struct container_call {
        std::shared_ptr<HandleTable> table;
        std::uint32_t rid;
        MenuKind kind;
    };

    // Does no lookup of the container, so the lock is still free on return. Callers read their
    // remaining arguments afterwards, which means a missing web view is reported ahead of a bad
    // "position" or "id".
    std::expected<container_call, std::string> read_container(const bridge::invocation& call,
                                                              const arguments& args) const {
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(kind, args.required_with("kind", &read_menu_kind));
        VELMORA_TRY(table, table_of(call));
        return container_call{std::move(*table), *rid, *kind};
    }

    answer remove(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(target, read_container(call, args));
        VELMORA_TRY(item, args.required_with("item", &read_item_pair));
        // Declared outside the locked block so that the removed child is let go after the lock is
        // released; if this is the last reference, the item is destroyed without the lock held.
        std::optional<menu_child> removed;
        {
            auto locked = target->table->lock();
            VELMORA_TRY(container, find_container(locked, target->rid, target->kind));
            // Checked after the container, so when both are wrong the container's error is
            // returned.
            if (item->kind == MenuKind::menu)
                return std::unexpected(unexpected_menu_item_kind());
            VELMORA_TRY(found, locked.find(item->rid, resource_kind_of(item->kind)));
            auto child = child_from_table(item->kind, *found);
            // Matches the object itself and not its id text, so of two children with equal ids the
            // one the rid names is removed. Its table entry is left alone, and the page can go on
            // using that rid.
            auto index = (*container)->index_of(child.item.get());
            if (!index)
                return std::unexpected(not_a_child_error());
            removed = (*container)->remove_at(*index);
        }
        return json(nullptr);
    }

    // Takes a child out by index and hands it back to the page, where remove only drops it from
    // the container.
    answer remove_at(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(target, read_container(call, args));
        VELMORA_TRY(position, args.required_with("position", &read_position));
        auto locked = target->table->lock();
        VELMORA_TRY(container, find_container(locked, target->rid, target->kind));
        // A position past the end is answered with null and is no error: with three children, 0 to
        // 2 remove one and 3 gives null. The check also keeps remove_at within its range.
        if (*position >= (*container)->size())
            return json(nullptr);
        auto removed = (*container)->remove_at(*position);
        // The container has just let go of the child, so the table entry is what keeps it alive
        // and reachable for the page.
        const auto rid = locked.insert(resource_kind_of(removed.kind), table_object(removed));
        return child_triple(rid, removed);
    }

    answer items(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(target, read_container(call, args));
        auto locked = target->table->lock();
        VELMORA_TRY(container, find_container(locked, target->rid, target->kind));
        // Starts as an array so that an empty container answers [] and not null.
        json list = json::array();
        // Every child listed is passed to the table's insert on every call, whether or not the
        // page already holds an rid for it.
        for (const auto& child : (*container)->list())
            list.push_back(child_triple(locked.insert(resource_kind_of(child.kind), table_object(child)), child));
        return list;
    }

    answer get(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(target, read_container(call, args));
        VELMORA_TRY(id, args.required<std::string>("id"));
        auto locked = target->table->lock();
        VELMORA_TRY(container, find_container(locked, target->rid, target->kind));
        // Looks at direct children only, without going down into submenus, and stops at the first
        // match, so with duplicate ids the earlier child wins. Only that child is put in the
        // table; no match gives null.
        for (const auto& child : (*container)->list())
            if (child.item->id() == *id)
                return child_triple(locked.insert(resource_kind_of(child.kind), table_object(child)), child);
        return json(nullptr);
    }

    // Nothing to show on this desktop: the system Window and Help menus exist only in the menu model.
    answer set_as_system_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(table, table_of(call));
        // The result is not used, but the lookup still turns an rid that names no submenu into an
        // error.
        VELMORA_TRY_VOID((*table)->find(*rid, resource_kind::submenu));
        return json(nullptr);
    }

    // The item a command names by "rid" and "kind", as read before any further argument.
    struct item_reference {
        std::uint32_t rid;
        MenuKind kind;
    };

    // Kept apart from the lookup so that setters can read their new value in between; a missing
    // value is then reported before an unknown rid.
    static std::expected<item_reference, std::string> read_item_reference(const arguments& args) {
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(kind, args.required_with("kind", &read_menu_kind));
        return item_reference{*rid, *kind};
    }

    // Looked up once every argument has been read, and refused unless the kind is one the command takes.
    std::expected<menu_child, std::string> look_up_item(const bridge::invocation& call, item_reference named,
                                                        std::initializer_list<MenuKind> kinds) const {
        VELMORA_TRY(table, table_of(call));
        // Comes before the check of the kind, so an unknown rid gives the lookup's error even for
        // a kind the command would refuse. The table is not kept locked by the command afterwards;
        // the returned child holds its own share of the item.
        VELMORA_TRY(found, (*table)->find(named.rid, resource_kind_of(named.kind)));
        if (!accepts(named.kind, kinds))
            return std::unexpected(unexpected_menu_item_kind());
        return child_from_table(named.kind, *found);
    }

    // For commands with no arguments beyond rid and kind, where reading and lookup can follow each
    // other directly.
    std::expected<menu_child, std::string> find_item(const bridge::invocation& call, const arguments& args,
                                                     std::initializer_list<MenuKind> kinds) const {
        VELMORA_TRY(named, read_item_reference(args));
        return look_up_item(call, *named, kinds);
    }

    // An object of one resource kind in the caller's table, looked up once every argument has been read.
    template <typename T>
    std::expected<std::shared_ptr<T>, std::string> look_up_as(const bridge::invocation& call, std::uint32_t rid,
                                                              resource_kind kind) const {
        VELMORA_TRY(table, table_of(call));
        return (*table)->find_as<T>(rid, kind);
    }

    // Check items have no type of their own. They are menu_item objects, and only the resource
    // kind tells them apart, so an rid of another kind is refused here.
    std::expected<std::shared_ptr<menu_item>, std::string> look_up_check(const bridge::invocation& call,
                                                                         std::uint32_t rid) const {
        return look_up_as<menu_item>(call, rid, resource_kind::check_menu_item);
    }

    std::expected<std::shared_ptr<menu_item>, std::string> find_check(const bridge::invocation& call,
                                                                      const arguments& args) const {
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        return look_up_check(call, *rid);
    }

    // Every kind that can be a child; only the whole menu is left out, as it is no menu_item.
    static constexpr std::initializer_list<MenuKind> texted = {MenuKind::menu_item, MenuKind::predefined,
                                                               MenuKind::submenu, MenuKind::check, MenuKind::icon};
    // Leaves out predefined items, so asking whether a separator is enabled gives an error about
    // the kind instead of an answer.
    static constexpr std::initializer_list<MenuKind> switchable = {MenuKind::menu_item, MenuKind::submenu,
                                                                   MenuKind::check, MenuKind::icon};

    answer text(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(item, find_item(call, args, texted));
        return json(item->item->text());
    }

    // The text is read before the lookup, so a call without one fails before the table is touched.
    answer set_text(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(named, read_item_reference(args));
        VELMORA_TRY(text, args.required<std::string>("text"));
        VELMORA_TRY(item, look_up_item(call, *named, texted));
        item->item->set_text(*text);
        return json(nullptr);
    }

    answer is_enabled(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(item, find_item(call, args, switchable));
        return json(item->item->enabled());
    }

    answer set_enabled(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(named, read_item_reference(args));
        VELMORA_TRY(enabled, args.required<bool>("enabled"));
        VELMORA_TRY(item, look_up_item(call, *named, switchable));
        item->item->set_enabled(*enabled);
        return json(nullptr);
    }

    // Clears the shortcut when "accelerator" is absent. Only kinds that read an accelerator in
    // "new" are taken, so submenus and predefined items are refused.
    answer set_accelerator(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(named, read_item_reference(args));
        VELMORA_TRY(accelerator, args.optional<std::string>("accelerator"));
        VELMORA_TRY(item, look_up_item(call, *named, {MenuKind::menu_item, MenuKind::check, MenuKind::icon}));
        std::optional<KeyShortcut> shortcut;
        // The outer result has been checked already; this tests whether a value was given. A text
        // that cannot be parsed leaves shortcut empty, so it clears the old one just as an absent
        // value does.
        if (*accelerator)
            if (auto parsed = parse_shortcut(**accelerator))
                shortcut = *parsed;
        // The item can refuse a shortcut, and that refusal becomes the command's error.
        VELMORA_TRY_VOID(item->item->set_shortcut(shortcut));
        return json(nullptr);
    }

    // Needs no "kind" argument, since only check items can answer; the rid is looked up under that
    // one resource kind.
    answer is_checked(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(item, find_check(call, args));
        return json((*item)->checked());
    }

    answer set_checked(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(checked, args.required<bool>("checked"));
        VELMORA_TRY(item, look_up_check(call, *rid));
        (*item)->set_checked(*checked);
        return json(nullptr);
    }

    // With no icon given, the item receives a default-made item_icon in place of its old one.
    answer set_icon(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(named, read_item_reference(args));
        VELMORA_TRY(icon, args.optional_with("icon", &read_icon_value));
        VELMORA_TRY(item, look_up_item(call, *named, {MenuKind::submenu, MenuKind::icon}));
        item_icon shown;
        if (*icon) {
            // The table is fetched again only when there is an icon to resolve, because an icon
            // may refer to an image held in it.
            VELMORA_TRY(table, table_of(call));
            // The lock is a temporary that lasts for this one call and is gone before the item is
            // changed.
            VELMORA_TRY(resolved, resolve_icon(**icon, (*table)->lock()));
            shown = std::move(*resolved);
        }
        item->item->set_icon(std::move(shown));
        return json(nullptr);
    }

    using row = bridge::command<menu_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static constexpr auto worker = bridge::runs_on::worker;
    // Defined below the class, with the count written in both places. A new command needs its row
    // and a higher count here and there; one row too many does not compile.
    static const std::array<row, 22> table;

    // Gives a method that returns an answer the shape the table wants. The method is a template
    // argument, so each command has its own instance and its row needs no extra data. The call is
    // settled once, after the method has finished.
    template <answer (menu_commands::*compute)(bridge::invocation&)> void run(bridge::invocation& call) {
        call.respond->settle((this->*compute)(call));
    }

    // "window" absent or null: the window of the calling web view.
    std::expected<std::string, std::string> target_window(const bridge::invocation& call, const arguments& args) const {
        VELMORA_TRY(label, args.optional<std::string>("window"));
        return label->value_or(call.window_label);
    }

    std::expected<std::shared_ptr<menu>, std::string> look_up_menu(const bridge::invocation& call,
                                                                   std::uint32_t rid) const {
        return look_up_as<menu>(call, rid, resource_kind::menu);
    }

    std::expected<std::shared_ptr<menu>, std::string> find_menu(const bridge::invocation& call,
                                                                const arguments& args) const {
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        return look_up_menu(call, *rid);
    }

    // The menu handed back to the page under a new resource id.
    answer registered(const bridge::invocation& call, const std::shared_ptr<menu>& previous) const {
        if (!previous)
            return json(nullptr);
        VELMORA_TRY(table, table_of(call));
        return json::array({(*table)->insert(resource_kind::menu, previous), previous->id()});
    }

    // Answers once the menu has closed, from the main thread, after the chosen entry's click has reached the page;
    // at once when the window is not there to show it.
    void popup(bridge::invocation& call) {
        // Returns nothing, so errors cannot be passed up as in the other commands: each early exit
        // has to reject the call itself, or the page would wait without an answer.
        arguments args(call.command, call.payload);
        auto target = read_container(call, args);
        if (!target)
            return call.respond->reject(target.error());
        auto window = target_window(call, args);
        if (!window)
            return call.respond->reject(window.error());
        auto at = args.optional_with("at", &read_popup_point);
        if (!at)
            return call.respond->reject(at.error());
        // Carries the children out of the locked block. The shared pointer keeps them alive until
        // the menu has closed, and the lock is not held while the pop-up is open.
        std::shared_ptr<menu_children> shown;
        {
            auto locked = target->table->lock();
            auto container = find_container(locked, target->rid, target->kind);
            if (!container)
                return call.respond->reject(container.error());
            // A menu with exactly max_popup_entries entries is still shown; one more is refused.
            // Only the top level is counted here.
            if ((*container)->size() > max_popup_entries)
                return call.respond->reject(popup_too_long_error());
            shown = std::move(*container);
        }
        auto& loop = m_services.loop;
        // Exactly one of the two callbacks is meant to answer: the first once the loop runs it,
        // the second when the loop no longer takes work. The first may run after this method has
        // returned, so it owns all it uses except the loop, which is held by reference and has to
        // outlive it.
        platform::post_or(
            loop,
            [&loop, window = std::move(*window), at = *at, shown = std::move(shown), respond = call.respond] {
                // Holds its own share of the responder, so the answer can still be given long
                // after the command itself has ended.
                const auto closed = [respond] { respond->resolve(json(nullptr)); };
                // Looked up only now, as the window may have closed since the task was posted.
                auto details = loop.window(window);
                if (!details)
                    return closed();
                // Stays empty when the page named no position, which leaves the place to
                // popup_menu.
                std::optional<std::pair<double, double>> point;
                if (at) {
                    // With a scale of 1.5, the physical point (300, 150) becomes (200, 100). A
                    // logical point is divided by 1, and so is a physical one when the scale is
                    // zero or negative, which avoids a division by zero.
                    const double scale = at->physical && details->scale > 0 ? details->scale : 1;
                    point = std::pair{at->x / scale, at->y / scale};
                }
                // A false result is taken to mean that the callback will not be called, so the
                // answer is given here instead.
                if (!loop.popup_menu(window, shown, point, closed))
                    closed();
            },
            [respond = call.respond] { respond->reject(platform::closed_loop_text); });
    }

    answer set_as_app_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        VELMORA_TRY(made, find_menu(call, args));
        // Records the new menu and yields the one it replaces, which has to be caught here to be
        // returned to the page. The loop is told about the new menu afterwards.
        auto previous = m_services.menus.replace_application_menu(*made);
        m_services.loop.set_application_menu(*made);
        return registered(call, previous);
    }

    answer set_as_window_menu(bridge::invocation& call) {
        arguments args(call.command, call.payload);
        // All arguments are read before the menu is looked up, so a bad "window" is reported ahead
        // of an unknown rid.
        VELMORA_TRY(rid, args.required<std::uint32_t>("rid"));
        VELMORA_TRY(window, target_window(call, args));
        VELMORA_TRY(made, look_up_menu(call, *rid));
        // An unknown window answers null and records nothing, so no menu is kept for a label
        // without a window. The page cannot tell this from a window that had no menu before.
        if (!m_services.has_window(*window))
            return json(nullptr);
        return registered(call, m_services.menus.replace_window_menu(*window, *made));
    }

    menu_services m_services;
};

// Native changes run on the main thread, where the transport calls the group; a pop-up answers from there once it has
// closed. A window's menu is only recorded, on a worker.
const std::array<menu_commands::row, 22> menu_commands::table{{
    {"new", &menu_commands::run<&menu_commands::new_object>, main_thread},
    {"create_default", &menu_commands::run<&menu_commands::create_default>, main_thread},
    {"append", &menu_commands::run<&menu_commands::append>, main_thread},
    {"prepend", &menu_commands::run<&menu_commands::prepend>, main_thread},
    {"insert", &menu_commands::run<&menu_commands::insert>, main_thread},
    {"remove", &menu_commands::run<&menu_commands::remove>, main_thread},
    {"remove_at", &menu_commands::run<&menu_commands::remove_at>, main_thread},
    {"items", &menu_commands::run<&menu_commands::items>, main_thread},
    {"get", &menu_commands::run<&menu_commands::get>, main_thread},
    {"popup", &menu_commands::popup, main_thread},
    {"set_as_app_menu", &menu_commands::run<&menu_commands::set_as_app_menu>, main_thread},
    {"set_as_window_menu", &menu_commands::run<&menu_commands::set_as_window_menu>, worker},
    {"set_as_windows_menu_for_nsapp", &menu_commands::run<&menu_commands::set_as_system_menu>, main_thread},
    {"set_as_help_menu_for_nsapp", &menu_commands::run<&menu_commands::set_as_system_menu>, main_thread},
    {"text", &menu_commands::run<&menu_commands::text>, main_thread},
    {"set_text", &menu_commands::run<&menu_commands::set_text>, main_thread},
    {"is_enabled", &menu_commands::run<&menu_commands::is_enabled>, main_thread},
    {"set_enabled", &menu_commands::run<&menu_commands::set_enabled>, main_thread},
    {"set_accelerator", &menu_commands::run<&menu_commands::set_accelerator>, main_thread},
    {"is_checked", &menu_commands::run<&menu_commands::is_checked>, main_thread},
    {"set_checked", &menu_commands::run<&menu_commands::set_checked>, main_thread},
    {"set_icon", &menu_commands::run<&menu_commands::set_icon>, main_thread},
}};

} // namespace

// The class is local to this file, so this is the way to get one from elsewhere. The caller owns
// the group and sees it only through its base class.
std::unique_ptr<bridge::command_group> make_menu_commands(menu_services services) {
    return std::make_unique<menu_commands>(std::move(services));
}

} // namespace velmora::native
