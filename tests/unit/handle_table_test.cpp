/*
 * Checks the tables that hand out random 32-bit ids for shared objects, first one table alone and
 * then the set kept for the application, its windows and its web views. Many tests script the
 * random source, so ids are known in advance and collisions can be forced. Ownership is watched
 * from outside, through shared_ptr use counts and through destructors that run when a table lets
 * go of its last reference. The last test registers from several threads at once.
 */
#include "resources/handle_table.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.hpp"
#include "menu/menu.hpp"

using namespace velmora::native;

namespace {

// Hands out the scripted values in order, then fails the test: a table must never draw more than it needs.
struct scripted_random {
    // The queue is shared with the function that source() returns, so values pushed after a table
    // was built still reach it, and left() sees what the table has used.
    std::shared_ptr<std::deque<std::uint32_t>> values = std::make_shared<std::deque<std::uint32_t>>();

    random_source source() const {
        // Capturing the pointer itself, not this, keeps the queue alive for as long as the table
        // holds the function.
        return [values = values] {
            if (values->empty()) {
                // Returning after the failure is noted avoids calling front() on an empty deque,
                // which is undefined.
                ADD_FAILURE() << "the table drew more random values than scripted";
                return std::uint32_t{0};
            }
            auto next = values->front();
            values->pop_front();
            return next;
        };
    }
    void push(std::initializer_list<std::uint32_t> more) { values->insert(values->end(), more); }
    std::size_t left() const { return values->size(); }
};

// An image whose width tells the objects apart.
std::shared_ptr<const image> object(std::uint32_t value) {
    // The pixel list stays empty and the height is 1, as the tests compare only the width.
    return std::make_shared<const image>(image{{}, value, 1});
}

// An image kept alive by an owner of the test's own, whose destructor the test watches.
template <typename Owner> std::shared_ptr<const image> owned_object(std::shared_ptr<Owner> owner) {
    // The returned pointer shares ownership with owner but points at picture. Dropping the last
    // reference therefore destroys the owner, while the static image is never deleted.
    static const image picture;
    return std::shared_ptr<const image>(std::move(owner), &picture);
}

// Success has a text of its own, so a test can compare success and failure with a single string
// check.
template <typename T> std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

} // namespace

TEST(handle_table, names_the_id_in_the_invalid_id_text) {
    EXPECT_EQ(invalid_resource_id(0), "The resource id 0 is invalid.");
    EXPECT_EQ(invalid_resource_id(4294967295u), "The resource id 4294967295 is invalid.");
}

TEST(handle_table, words_the_random_failure_as_a_fatal_message) {
    // Only the start of the message is fixed here; the system's own error text may follow in any
    // form.
    EXPECT_TRUE(random_failure("Function not implemented (os error 38)").starts_with("failed to get random bytes"));
}

TEST(handle_table, redraws_an_id_that_the_table_already_holds) {
    scripted_random random;
    // The first insert takes 7, the second takes 7, 7, 0 and the third takes 7, 0, 4294967295,
    // since by then both 7 and 0 are held. That uses up all seven values, which the check on
    // left() confirms.
    random.push({7, 7, 7, 0, 7, 0, 4294967295u});
    HandleTable table(random.source());

    EXPECT_EQ(table.insert(resource_kind::image, object(1)), 7u);
    EXPECT_EQ(table.size(), 1u);
    // Two collisions with 7, then 0, which is an id like any other.
    EXPECT_EQ(table.insert(resource_kind::image, object(2)), 0u);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.insert(resource_kind::image, object(3)), 4294967295u);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(random.left(), 0u);

    // A closed id may be drawn again.
    EXPECT_TRUE(table.remove(7));
    EXPECT_EQ(table.size(), 2u);
    random.push({7});
    EXPECT_EQ(table.insert(resource_kind::image, object(4)), 7u);
    // Width 4 shows that the reused id leads to the new object and not to the one removed before.
    EXPECT_EQ((*table.find_as<const image>(7, resource_kind::image))->width, 4u);
}

TEST(handle_table, draws_ids_from_the_system_source_by_default) {
    HandleTable table;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 64; ++i)
        ids.push_back(table.insert(resource_kind::image, object(static_cast<std::uint32_t>(i))));
    // A size of 64 also shows that no insert replaced an earlier entry.
    EXPECT_EQ(table.size(), 64u);
    // Sixty-four random 32-bit values are not all below 64, as a counter would be.
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](std::uint32_t id) { return id >= 64; }));
}

TEST(handle_table, finds_an_entry_only_as_its_own_kind) {
    scripted_random random;
    random.push({10, 20});
    HandleTable table(random.source());
    ASSERT_EQ(table.insert(resource_kind::image, object(1)), 10u);
    ASSERT_EQ(
        table.insert(resource_kind::check_menu_item, std::make_shared<menu_item>(MenuKind::check, "c", "C", true)),
        20u);

    struct lookup {
        std::uint32_t rid;
        resource_kind kind;
        bool found;
    };
    // The check item is a menu_item object, yet looking up 20 as resource_kind::menu_item fails,
    // because the kind given at insertion must match exactly. Id 30 was never handed out.
    const lookup cases[] = {
        {10, resource_kind::image, true},           {10, resource_kind::menu, false},
        {20, resource_kind::check_menu_item, true}, {20, resource_kind::menu_item, false},
        {20, resource_kind::image, false},          {30, resource_kind::image, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rid) + " as kind " + std::to_string(static_cast<int>(c.kind)));
        auto found = table.find(c.rid, c.kind);
        // A wrong kind and a missing id give the same text, so a caller can't tell them apart.
        EXPECT_EQ(error_of(found), c.found ? "<no error>" : invalid_resource_id(c.rid));
    }
    // A lookup hands out a new reference and leaves the entry in place.
    auto held = table.find_as<const image>(10, resource_kind::image);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->width, 1u);
    // One reference belongs to the table and one to held; the pointer passed to insert is already
    // gone.
    EXPECT_EQ(held->use_count(), 2);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.kind_of(20), resource_kind::check_menu_item);
}

TEST(handle_table, hands_an_entry_out_only_as_a_type_it_is) {
    scripted_random random;
    random.push({1, 2, 3});
    HandleTable table(random.source());
    // The test keeps these pointers so that it can check that lookups return the very same
    // objects.
    auto inner = std::make_shared<submenu>(menu_ids_for(std::nullopt), "Inner", true);
    auto copy = std::make_shared<predefined_menu_item>(PredefinedKind::copy, "Copy", std::nullopt);
    ASSERT_EQ(table.insert(resource_kind::submenu, inner), 1u);
    ASSERT_EQ(table.insert(resource_kind::predefined_menu_item, copy), 2u);
    ASSERT_EQ(table.insert(resource_kind::image, object(3)), 3u);

    // Every item kind is a menu item: the same object comes back through its base.
    EXPECT_EQ(table.find_as<menu_item>(1, resource_kind::submenu)->get(), inner.get());
    EXPECT_EQ(table.find_as<menu_item>(2, resource_kind::predefined_menu_item)->get(), copy.get());
    EXPECT_EQ(table.find_as<submenu>(1, resource_kind::submenu)->get(), inner.get());
    // Found under its own kind but asked for as a type it is not: the same text as a missing id.
    EXPECT_EQ(error_of(table.find_as<menu>(1, resource_kind::submenu)), invalid_resource_id(1));
    EXPECT_EQ(error_of(table.find_as<submenu>(2, resource_kind::predefined_menu_item)), invalid_resource_id(2));
    EXPECT_EQ(error_of(table.find_as<menu_item>(3, resource_kind::image)), invalid_resource_id(3));
    // The kind is checked before the type.
    EXPECT_EQ(error_of(table.find_as<const image>(1, resource_kind::image)), invalid_resource_id(1));
}

TEST(handle_table, pairs_each_kind_with_one_type) {
    // holds_kind goes by the C++ type of the object, not by its MenuKind. An item built as check
    // therefore also passes as a plain or icon item, as the three kinds share one class, and
    // telling them apart is left to the kind stored with the entry.
    const resource item = std::make_shared<menu_item>(MenuKind::check, "c", "C", true);
    for (auto kind : {resource_kind::menu_item, resource_kind::check_menu_item, resource_kind::icon_menu_item})
        EXPECT_TRUE(holds_kind(item, kind));
    for (auto kind :
         {resource_kind::menu, resource_kind::submenu, resource_kind::predefined_menu_item, resource_kind::image})
        EXPECT_FALSE(holds_kind(item, kind));
    EXPECT_TRUE(holds_kind(object(1), resource_kind::image));
    EXPECT_FALSE(holds_kind(object(1), resource_kind::menu));
}

TEST(handle_table, removing_an_entry_drops_only_the_tables_reference) {
    HandleTable table;
    auto shared = std::make_shared<menu>(menu_ids_for(std::nullopt));
    auto rid = table.insert(resource_kind::menu, shared);
    // The two references are shared and the table's own.
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_TRUE(table.remove(rid));
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(table.size(), 0u);
    // Removing an id twice is no error; the second call just answers false.
    EXPECT_FALSE(table.remove(rid));
    EXPECT_EQ(error_of(table.find(rid, resource_kind::menu)), invalid_resource_id(rid));
}

TEST(handle_table, a_locked_view_sees_one_table_from_first_lookup_to_last_registration) {
    scripted_random random;
    random.push({1, 2});
    HandleTable table(random.source());
    {
        // The view holds the lock until the end of this block. The block must close before the
        // checks below, because the table's own calls need the lock too.
        auto locked = table.lock();
        auto first =
            locked.insert(resource_kind::menu_item, std::make_shared<menu_item>(MenuKind::menu_item, "a", "A", true));
        // An entry made through the view can be found through it at once, before the lock is
        // released.
        ASSERT_TRUE(locked.find(first, resource_kind::menu_item));
        EXPECT_EQ(
            locked.insert(resource_kind::submenu, std::make_shared<submenu>(menu_ids_for(std::nullopt), "B", true)),
            2u);
        ASSERT_TRUE(locked.remove(first));
    }
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.kind_of(2), resource_kind::submenu);
}

TEST(handle_table, an_object_released_by_clear_may_use_the_table_again) {
    // A destructor that touches its table must not find it still locked.
    HandleTable table;
    struct touches {
        explicit touches(HandleTable* t) : table(t) {}
        HandleTable* table;
        // A size of 0 here means that clear takes the entries out of the table before it destroys
        // the objects. The owner was moved into the table's pointer, so clear drops the last
        // reference and this destructor runs inside that call.
        ~touches() { EXPECT_EQ(table->size(), 0u); }
    };
    (void)table.insert(resource_kind::image, owned_object(std::make_shared<touches>(&table)));
    table.clear();
    EXPECT_EQ(table.size(), 0u);
}

namespace {

struct three_scopes {
    scripted_random random;
    // Must stay below random, since members are initialised in the order they are declared and
    // this one calls random.source(). The tables draw from the one script in the order in which
    // the tests insert.
    handle_tables tables{random.source()};

    three_scopes() {
        tables.add_window("main");
        tables.add_webview("main");
        tables.add_window("second");
        tables.add_webview("second");
    }
};

} // namespace

TEST(handle_tables, close_searches_the_web_view_then_the_window_then_the_application) {
    three_scopes s;
    // The same id in all three tables: each close removes it from the first table that still holds it.
    s.random.push({9, 9, 9});
    // The test keeps its own reference to each object, so a use count falls from 2 to 1 when the
    // table holding that object lets it go.
    auto app_object = object(1), window_object = object(2), view_object = object(3);
    ASSERT_EQ(s.tables.application().insert(resource_kind::image, app_object), 9u);
    ASSERT_EQ(s.tables.window("main")->insert(resource_kind::image, window_object), 9u);
    ASSERT_EQ(s.tables.webview("main")->insert(resource_kind::image, view_object), 9u);

    struct step {
        long view_uses, window_uses, app_uses;
        bool closes;
    };
    // Each row gives the use counts after one close: the web view's object goes first, then the
    // window's, then the application's. The fourth close finds the id nowhere and fails without
    // changing a count.
    const step steps[] = {{1, 2, 2, true}, {1, 1, 2, true}, {1, 1, 1, true}, {1, 1, 1, false}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("close number " + std::to_string(i + 1));
        auto closed = s.tables.close("main", "main", 9);
        EXPECT_EQ(error_of(closed), steps[i].closes ? "<no error>" : "The resource id 9 is invalid.");
        EXPECT_EQ(view_object.use_count(), steps[i].view_uses);
        EXPECT_EQ(window_object.use_count(), steps[i].window_uses);
        EXPECT_EQ(app_object.use_count(), steps[i].app_uses);
    }
}

TEST(handle_tables, an_id_of_one_web_view_is_unknown_to_another) {
    three_scopes s;
    s.random.push({42});
    ASSERT_EQ(s.tables.webview("main")->insert(resource_kind::image, object(1)), 42u);
    EXPECT_EQ(error_of(s.tables.webview("second")->find(42, resource_kind::image)), invalid_resource_id(42));
    // This close can reach only the tables of "second" and the application, neither of which holds
    // 42, so the entry of "main" must survive it.
    EXPECT_EQ(error_of(s.tables.close("second", "second", 42)), invalid_resource_id(42));
    EXPECT_EQ(s.tables.webview("main")->size(), 1u);
    EXPECT_TRUE(s.tables.close("main", "main", 42));
    EXPECT_EQ(s.tables.webview("main")->size(), 0u);
}

TEST(handle_tables, a_table_lives_exactly_as_long_as_its_owner) {
    three_scopes s;
    s.random.push({1, 1});
    auto held = object(1);
    (void)s.tables.webview("second")->insert(resource_kind::image, held);
    (void)s.tables.window("second")->insert(resource_kind::image, held);
    // One object sits in two tables under the same id, which makes three references with held.
    EXPECT_EQ(held.use_count(), 3);
    s.tables.drop_webview("second");
    s.tables.drop_window("second");
    // A dropped owner yields a null table rather than an empty one, so callers must check the
    // pointer before using it.
    EXPECT_EQ(s.tables.webview("second"), nullptr);
    EXPECT_EQ(s.tables.window("second"), nullptr);
    EXPECT_EQ(held.use_count(), 1);
    // The other owner's tables are untouched, and closing through a gone owner only reaches the application.
    EXPECT_NE(s.tables.webview("main"), nullptr);
    EXPECT_EQ(error_of(s.tables.close("second", "second", 1)), invalid_resource_id(1));
}

TEST(handle_tables, clean_up_at_exit_empties_the_application_then_windows_then_web_views) {
    three_scopes s;
    s.random.push({1, 2, 3, 4, 5});
    // This vector is destroyed before s, while the records objects in the tables point to it. They
    // must therefore be released by clear_all, before the test ends.
    std::vector<std::string> released;
    struct records {
        records(std::vector<std::string>* r, std::string n) : released(r), name(std::move(n)) {}
        std::vector<std::string>* released;
        std::string name;
        ~records() { released->push_back(name); }
    };
    auto add = [&](HandleTable& table, std::string name) {
        (void)table.insert(resource_kind::image, owned_object(std::make_shared<records>(&released, std::move(name))));
    };
    // The insertion order differs from the expected one on purpose: the application comes third
    // here but is released first, and "window second" is inserted before "window main" but
    // released after it.
    add(*s.tables.webview("main"), "view main");
    add(*s.tables.window("second"), "window second");
    add(s.tables.application(), "application");
    add(*s.tables.window("main"), "window main");
    add(*s.tables.webview("second"), "view second");

    s.tables.clear_all();
    EXPECT_EQ(released,
              (std::vector<std::string>{"application", "window main", "window second", "view main", "view second"}));
    // clear_all empties the tables but keeps them, so both labels still give a table that can be
    // dereferenced.
    for (const char* label : {"main", "second"}) {
        EXPECT_EQ(s.tables.window(label)->size(), 0u);
        EXPECT_EQ(s.tables.webview(label)->size(), 0u);
    }
    EXPECT_EQ(s.tables.application().size(), 0u);
}

TEST(handle_table, concurrent_registrations_get_distinct_ids) {
    // A source that cycles through few values makes most draws collide; it is only ever called under the lock.
    auto next = std::make_shared<std::uint32_t>(0);
    HandleTable table([next] { return (*next)++ % 1000; });
    // Four threads with 200 inserts each need 800 ids, fewer than the 1000 values the source can
    // give. Raising the total above 1000 would leave inserts redrawing without end.
    constexpr int threads = 4, per_thread = 200;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own list, so the lists need no lock.
    std::vector<std::vector<std::uint32_t>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                ids[t].push_back(table.insert(resource_kind::image, object(static_cast<std::uint32_t>(i))));
        });
    // The lists may be read only once every thread has ended.
    for (auto& worker : workers)
        worker.join();
    std::set<std::uint32_t> distinct;
    for (const auto& list : ids)
        distinct.insert(list.begin(), list.end());
    // The set drops duplicates, so a size of 800 proves that no id was handed out twice.
    EXPECT_EQ(distinct.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(table.size(), std::size_t{threads * per_thread});
    EXPECT_LT(*distinct.rbegin(), 1000u);
}
