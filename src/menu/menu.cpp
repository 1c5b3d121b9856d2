/*
 * Keeps the tree of menus and submenus, with running totals of what each list costs to show, and
 * holds the installed menus behind a lock. A submenu may sit in several places, so each list
 * records the lists it is placed in. `insert` walks up those links, checks the child against every
 * list affected, and only then changes anything; `account` carries the new weight upwards and the
 * observers are told last. `remove_at` undoes the same steps. The parent links are raw pointers,
 * so a list must unlink itself from its submenus before it dies, which `release_all` does.
 */
#include "menu/menu.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "menu/menu_handler_map.hpp"

namespace velmora::native {

std::string menu_error(std::string_view text) {
    return "menu error: " + std::string(text);
}

std::string not_a_child_error() {
    return menu_error("This menu item is not a child of this `Menu` or `Submenu`");
}

std::string position_past_end_error(std::size_t position, std::size_t count) {
    return menu_error("cannot insert at position " + std::to_string(position) + ", the menu has only " +
                      std::to_string(count) + " items");
}

std::string submenu_inside_itself_error() {
    return menu_error("a submenu cannot be placed inside itself");
}

// Carries no "menu error: " prefix, unlike the texts built by `menu_error`.
std::string predefined_without_item_error() {
    return "a predefined menu item needs an `item` option naming its kind";
}

predefined_menu_item::predefined_menu_item(PredefinedKind kind, std::string_view text, std::optional<about_panel> about)
    : menu_item(MenuKind::predefined, item_id_or_counter(std::nullopt), text, true, predefined_shortcut(kind)),
      m_predefined(kind), m_about(std::move(about)) {}

// The casts are unchecked, so `kind` must name the real type of the object. The result shares
// ownership with the child; plain, check and icon items are passed on as `menu_item`.
resource table_object(const menu_child& child) {
    switch (child.kind) {
    case MenuKind::predefined:
        return std::static_pointer_cast<predefined_menu_item>(child.item);
    case MenuKind::submenu:
        return std::static_pointer_cast<submenu>(child.item);
    default:
        return child.item;
    }
}

std::string too_many_entries_error() {
    return menu_error("a menu can show at most " + std::to_string(max_shown_entries) +
                      " entries, counting a submenu once for every place it is shown");
}

std::string popup_too_long_error() {
    return menu_error("a pop-up menu can show at most " + std::to_string(max_popup_entries) +
                      " entries in its own list");
}

std::string too_deep_error() {
    return menu_error("submenus can be nested at most " + std::to_string(max_menu_nesting) + " levels deep");
}

// One list in the walk up from a changed list: how many ways it shows the changed list, and how many levels above
// it sits at most.
struct list_above {
    menu_children* list;
    std::uint64_t paths = 0;
    std::size_t levels = 0;
};

namespace {

// Stops at the largest value instead of wrapping, because a wrapped product could look small and
// slip under a limit. The test for zero also protects the division.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The changed list and every list it is shown in, each once and below every list it is shown in. A page decides how
// shared the structure is, so each list is visited once and paths are counted, never followed one by one.
std::vector<list_above> lists_above(menu_children* start,
                                    const std::vector<menu_children*>& (*parents_of)(menu_children*)) {
    // First pass: collects each list once, numbering them in the order found. `found` grows while
    // it is walked, so the loop uses an index, not iterators.
    std::vector<menu_children*> found{start};
    std::map<menu_children*, std::size_t> index{{start, 0}};
    for (std::size_t at = 0; at < found.size(); ++at)
        for (menu_children* parent : parents_of(found[at]))
            if (index.try_emplace(parent, found.size()).second)
                found.push_back(parent);
    // Counts, for each list, the links that reach it from the lists below. A list placed twice in
    // the same parent counts twice there.
    std::vector<std::size_t> waiting(found.size(), 0);
    for (menu_children* list : found)
        for (menu_children* parent : parents_of(list))
            ++waiting[index.at(parent)];
    std::vector<list_above> order;
    order.reserve(found.size());
    std::vector<list_above> reached(found.size());
    // Second pass: a list is taken up once all its links from below have been counted, so its
    // numbers are final by then. If S sits twice in A and once in B, and A sits once in B, then A
    // gets 2 paths and 1 level, and B gets 2 + 1 = 3 paths and 2 levels. This needs a structure
    // without cycles, which `insert` guarantees; lists on a cycle would never become ready.
    reached[0] = {start, 1, 0};
    std::vector<std::size_t> ready{0};
    while (!ready.empty()) {
        const std::size_t at = ready.back();
        ready.pop_back();
        order.push_back(reached[at]);
        const list_above& here = order.back();
        for (menu_children* parent : parents_of(here.list)) {
            const std::size_t p = index.at(parent);
            reached[p].list = parent;
            reached[p].paths = saturating_sum(reached[p].paths, here.paths);
            reached[p].levels = std::max(reached[p].levels, here.levels + 1);
            if (--waiting[p] == 0)
                ready.push_back(p);
        }
    }
    return order;
}

menu_children* children_if_submenu(const menu_child& child) {
    return child.kind == MenuKind::submenu ? &static_cast<submenu&>(*child.item).children() : nullptr;
}

// Removes one link only. A submenu placed twice in the same list has two equal links, and the
// other place must keep its own.
void forget_parent(std::vector<menu_children*>& parents, menu_children* parent) {
    if (auto it = std::find(parents.begin(), parents.end(), parent); it != parents.end())
        parents.erase(it);
}

} // namespace

// The submenus may outlive this list, so their links to it have to go first or they would point at
// freed memory.
menu_children::~menu_children() {
    (void)release_all();
}

// The totals of the lists above are not adjusted, so this is for a list that is no longer placed
// anywhere. The caller receives the children and decides when they are freed.
std::vector<menu_child> menu_children::release_all() {
    for (const auto& child : m_children)
        if (menu_children* inner = children_if_submenu(child))
            forget_parent(inner->m_parents, this);
    m_entries = 0;
    m_height = 0;
    m_child_depths.clear();
    return std::exchange(m_children, {});
}

std::vector<list_above> menu_children::lists_above_this() {
    // The lambda is written inside a member because the free function `lists_above` has no access
    // to `m_parents`.
    return lists_above(
        this, [](menu_children* list) -> const std::vector<menu_children*>& { return list->m_parents; });
}

// `order` must come from `lists_above_this`, with the changed list first. `entries` is the weight
// of one copy of the child, and `depth` is used only when the child is a submenu (`nested`).
void menu_children::account(const std::vector<list_above>& order, bool nested, std::uint64_t entries, std::size_t depth,
                            int sign) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        menu_children& list = *order[i].list;
        // A list that shows the changed list in 3 places gains 3 × 10 = 30 entries from a submenu
        // with 9 entries of its own. The subtraction is exact because `insert` keeps the totals
        // under the limit, far from where the sums saturate.
        const std::uint64_t change = saturating_product(order[i].paths, entries);
        list.m_entries = sign > 0 ? saturating_sum(list.m_entries, change) : list.m_entries - change;
        if (i == 0 && nested) {
            if (sign > 0)
                ++list.m_child_depths[depth];
            else if (auto it = list.m_child_depths.find(depth); it != list.m_child_depths.end() && --it->second == 0)
                list.m_child_depths.erase(it);
        }
        // The map is sorted by depth, so its last key is the deepest submenu placed here. Taking
        // away one of two equally deep submenus leaves the key in place and the height unchanged.
        const std::size_t height = list.m_child_depths.empty() ? 0 : list.m_child_depths.rbegin()->first;
        if (height == list.m_height)
            continue;
        // Every list above comes later in the order, so each sees its children's final depths.
        for (menu_children* parent : list.m_parents) {
            // Moves one count per place from the old depth to the new. If A holds an empty submenu
            // S, A has one count at depth 1; once S receives an empty submenu, S has height 1 and
            // A's count moves to depth 2.
            if (auto it = parent->m_child_depths.find(list.m_height + 1);
                it != parent->m_child_depths.end() && --it->second == 0)
                parent->m_child_depths.erase(it);
            ++parent->m_child_depths[height + 1];
        }
        // Set only after the loop, which still needs the old height to find the counts to move.
        list.m_height = height;
    }
}

// All checks come before the first change, so a refused child leaves the list and its totals as
// they were. A position equal to the size is allowed and appends.
std::expected<void, std::string> menu_children::insert(std::size_t at, menu_child child) {
    if (at > m_children.size())
        return std::unexpected(position_past_end_error(at, m_children.size()));
    // Predefined items skip this check because their shortcut is a fixed standard one.
    if (child.kind != MenuKind::predefined && child.item->shortcut()) {
        if (auto usable = check_key_equivalent(*child.item->shortcut()); !usable)
            return usable;
    }
    menu_children* inner = children_if_submenu(child);
    // The submenu's own line counts as one entry, plus whatever it shows: an empty submenu weighs
    // 1.
    const std::uint64_t entries = saturating_sum(1, inner ? inner->m_entries : 0);
    const std::size_t depth = inner ? inner->m_height + 1 : 0;
    const auto order = lists_above_this();
    const std::size_t height_here = std::max(m_height, depth);
    for (const list_above& list : order) {
        // `order` holds this list and all those above it, so meeting the child's own list here
        // means that the child is, or contains, the list it is being put into.
        if (list.list == inner)
            return std::unexpected(submenu_inside_itself_error());
        if (saturating_sum(list.list->m_entries, saturating_product(list.paths, entries)) > max_shown_entries)
            return std::unexpected(too_many_entries_error());
        // With this list 2 levels below an outer menu and a child that brings 3 levels, the outer
        // menu would reach 5.
        if (list.levels + height_here > max_menu_nesting)
            return std::unexpected(too_deep_error());
    }
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(at), std::move(child));
    // `inner` is still valid after the move, since it points into the submenu object and not into
    // `child`.
    if (inner)
        inner->m_parents.push_back(this);
    account(order, inner != nullptr, entries, depth, +1);
    // The loop runs over a copy, so a callback may add or remove observers without breaking the
    // iteration. An observer removed during the round is still called in it and has to live until
    // then.
    auto observers = m_observers;
    for (auto* observer : observers)
        observer->on_child_inserted(at);
    return {};
}

// An index past the end throws `std::out_of_range` before anything changes. `removed` keeps the
// item alive, so `inner` can still be read below.
menu_child menu_children::remove_at(std::size_t at) {
    menu_child removed = std::move(m_children.at(at));
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(at));
    menu_children* inner = children_if_submenu(removed);
    if (inner)
        forget_parent(inner->m_parents, this);
    // The submenu's present totals are the right amount to take away, because `account` has kept
    // the lists above in step with each change inside it.
    account(lists_above_this(), inner != nullptr, saturating_sum(1, inner ? inner->m_entries : 0),
            inner ? inner->m_height + 1 : 0, -1);
    auto observers = m_observers;
    for (auto* observer : observers)
        observer->on_child_removed(at);
    return removed;
}

// Compares by identity and gives the first place only; the same item may appear again further on.
std::optional<std::size_t> menu_children::index_of(const menu_item* item) const {
    for (std::size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].item.get() == item)
            return i;
    return std::nullopt;
}

// The pointer is not owned: an observer must be removed before it is destroyed.
void menu_children::add_observer(children_observer* observer) {
    m_observers.push_back(observer);
}

void menu_children::remove_observer(children_observer* observer) {
    std::erase(m_observers, observer);
}

submenu::submenu(menu_ids ids, std::string_view text, bool enabled)
    : menu_item(MenuKind::submenu, std::move(ids.id), text, enabled), m_internal(ids.internal) {}

// A page nests submenus one request per level, as deep as it likes. Freed the plain way, each level would be freed
// from inside the destructor of the level above, and a deep enough chain would run off the stack. Instead every
// nested submenu that nobody else holds hands its children over first, so that each one goes with an empty list.
submenu::~submenu() {
    std::vector<menu_child> pending = m_children.release_all();
    while (!pending.empty()) {
        menu_child child = std::move(pending.back());
        // Each child dies at the end of its round with an empty list. For A > B > C, destroying A
        // queues B, B hands over C and is freed, and then C is freed, so the destructors do not
        // nest with depth. A submenu held elsewhere only loses this reference and keeps its
        // children.
        pending.pop_back();
        // Nothing else can take a new reference to an item that this list alone holds.
        if (child.kind == MenuKind::submenu && child.item.use_count() == 1) {
            auto inner = static_cast<submenu&>(*child.item).m_children.release_all();
            std::move(inner.begin(), inner.end(), std::back_inserter(pending));
        }
    }
}

std::shared_ptr<menu_children> children_of(const std::shared_ptr<menu>& owner) {
    // The aliasing constructor points at the children but shares the owner's reference count, so
    // holding the result keeps the whole menu alive.
    return std::shared_ptr<menu_children>(owner, &owner->children());
}

std::shared_ptr<menu_children> children_of(const std::shared_ptr<submenu>& owner) {
    return std::shared_ptr<menu_children>(owner, &owner->children());
}

std::shared_ptr<menu> application_menus::replace_application_menu(std::shared_ptr<menu> next) {
    std::lock_guard lock(m_mutex);
    // The previous menu is returned, so if this was its last reference it is freed by the caller,
    // after the lock is released.
    return std::exchange(m_application, std::move(next));
}

std::shared_ptr<menu> application_menus::application_menu() const {
    std::lock_guard lock(m_mutex);
    return m_application;
}

std::shared_ptr<menu> application_menus::replace_window_menu(const std::string& window_label,
                                                             std::shared_ptr<menu> next) {
    std::lock_guard lock(m_mutex);
    // Creates an empty slot for a window not seen before, in which case the returned pointer is
    // null.
    auto& slot = m_windows[window_label];
    return std::exchange(slot, std::move(next));
}

void application_menus::forget_window(std::string_view window_label) {
    // Declared before the lock so that it is destroyed after it: the menu's destructors then run
    // with the mutex free.
    std::shared_ptr<menu> dropped;
    std::lock_guard lock(m_mutex);
    if (auto it = m_windows.find(window_label); it != m_windows.end()) {
        dropped = std::move(it->second);
        m_windows.erase(it);
    }
}

void deliver_click(menu_item& item, const MenuHandlerMap& handlers) {
    if (item.kind() == MenuKind::check)
        item.set_checked(!item.checked());
    // With no channel registered for the id nothing is sent, but a check item has already flipped.
    if (auto channel = handlers.find(item.id()))
        (void)channel->send(bridge::body(nlohmann::json(item.id())));
}

namespace {

menu_child standard(PredefinedKind kind, std::string_view product_name, std::optional<about_panel> about = {}) {
    auto item =
        std::make_shared<predefined_menu_item>(kind, predefined_default_text(kind, product_name), std::move(about));
    return {MenuKind::predefined, std::move(item)};
}

std::shared_ptr<submenu> submenu_of(std::optional<std::string> id, std::string_view title,
                                    std::vector<menu_child> items) {
    auto made = std::make_shared<submenu>(menu_ids_for(std::move(id)), title, true);
    // Standard items only: nothing here can be refused.
    for (auto& item : items)
        (void)made->children().append(std::move(item));
    return made;
}

} // namespace

std::shared_ptr<menu> build_default_menu(std::string_view product_name, std::string_view version) {
    using enum PredefinedKind;
    const auto name = product_name;
    // Window and Help are built first although they are shown last. Braced lists are evaluated
    // left to right and a submenu's items are made before the submenu itself, so moving any of
    // these statements would shift the counter ids.
    auto window = submenu_of(
        std::string(window_menu_id), "Window",
        {standard(minimize, name), standard(maximize, name), standard(separator, name), standard(close_window, name)});
    auto help = submenu_of(std::string(help_menu_id), "Help", {});
    about_panel panel{std::string(product_name), std::string(version), {}, {}, {}, nullptr};
    auto about_item = standard(PredefinedKind::about, name, std::move(panel));
    auto application = submenu_of(std::nullopt, product_name,
                                  {std::move(about_item), standard(separator, name), standard(services, name),
                                   standard(separator, name), standard(hide, name), standard(hide_others, name),
                                   standard(separator, name), standard(quit, name)});
    auto file = submenu_of(std::nullopt, "File", {standard(close_window, name)});
    auto edit = submenu_of(std::nullopt, "Edit",
                           {standard(undo, name), standard(redo, name), standard(separator, name), standard(cut, name),
                            standard(copy, name), standard(paste, name), standard(select_all, name)});
    auto view = submenu_of(std::nullopt, "View", {standard(fullscreen, name)});
    auto made = std::make_shared<menu>(menu_ids_for(std::nullopt));
    // The result of `append` can be ignored: the six submenus and their 21 items make 27 shown
    // entries at one level of nesting, far below both limits, and none of the submenus has a
    // shortcut.
    for (const auto& part : {application, file, edit, view, window, help})
        (void)made->children().append({MenuKind::submenu, part});
    return made;
}

} // namespace velmora::native
