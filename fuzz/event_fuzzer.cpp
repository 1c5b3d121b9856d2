// The event group as pages reach it: a run of listen, unlisten, emit and emit_to requests through the group and its
// worker pool, mixed with the shell's own operations on raw names, against a bus with three pages that can refuse
// scripts. Checks, after every step: an argument failure is the reader's text for the first argument that fails,
// in the order the command lists them, and changes nothing; an id is handed out only by a listen that passed its
// arguments; the registry holds only valid names and follows listen and unlisten exactly; each emission hands one
// delivery script to each page whose listeners the target reaches, in page order, up to the first page that refuses
// it; every script names a valid event, its payload text is compact JSON that parses back to the payload, its ids
// are the listeners', and a registration script carries its name and target readably; no error text holds any of
// the invoke key unless the request did.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/command_group.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/request.hpp"
#include "events/emit_target.hpp"
#include "events/event_bus.hpp"
#include "events/event_group.hpp"
#include "events/event_name.hpp"
#include "events/event_scripts.hpp"
#include "fuzz_support.hpp"
#include "platform/tasks.hpp"
#include "recording_pages.hpp"
#include "url/utf8.hpp"

using namespace velmora;
using events::EmitTarget;
using events::listener_id;
using events::target_kind;
using nlohmann::json;

namespace {

// The pages the shell knows, in the order it lists them; "closed" registered listeners and has gone since.
const std::vector<std::string> listed_pages{"main", "other", "third"};
const std::array<std::string, 4> page_names{"main", "other", "third", "closed"};

// The shell operations pick from these by choice % 8, so a choice of 13 takes index 5, the
// webview_window target. The last entry pairs a labelled kind with an empty label, which must stay
// distinct from having no label.
const std::array<EmitTarget, 8> targets{EmitTarget::any(),
                                        EmitTarget::app(),
                                        EmitTarget::any_label("main"),
                                        EmitTarget::window("main"),
                                        EmitTarget::webview("other"),
                                        EmitTarget::webview_window("third"),
                                        EmitTarget::window("closed"),
                                        EmitTarget::any_label("")};

using pages = test_support::recording_pages;

// A page that refuses takes scripts again, and one that takes them refuses.
void toggle(pages& host, const std::string& page) {
    if (host.refuses(page))
        host.accept(page);
    else
        host.refuse(page);
}

struct answer {
    bool ok = false;
    std::string text; // the JSON text of a result, or the error text
};

// One request through the group, as the transport hands it over; the answer comes from a worker of the pool.
answer call(bridge::command_group& group, const std::string& command, bridge::body payload, const std::string& page) {
    // Shared with the callback, because the worker may still be inside set_value when get() below
    // returns; the callback's reference keeps the promise alive until that call is over.
    auto promise = std::make_shared<std::promise<bridge::command_reply>>();
    auto future = promise->get_future();
    auto respond = std::make_shared<bridge::responder>(
        [promise](bridge::command_reply reply) { promise->set_value(std::move(reply)); });
    bridge::invocation invocation{command, std::move(payload), {}, page, page, respond};
    // Gives up the local reference, so from here the responder is held by the invocation and by
    // whatever the group takes from it.
    respond.reset();
    fuzz::require(group.handle(invocation), "the group has the command", command);
    // Blocks until the worker has answered, which keeps the steps of a run strictly one after
    // another. The callers compare the bus right afterwards, so they count on the group making its
    // changes before it answers.
    const auto reply = future.get();
    if (const auto* ok = std::get_if<bridge::reply_json>(&reply))
        return {true, ok->text};
    // A reply of raw bytes matches neither alternative and fails here. The error text is itself
    // JSON, so it is decoded once to compare with the plain texts the readers give.
    const auto* error = std::get_if<bridge::reply_error>(&reply);
    fuzz::require(error != nullptr, "an event command answers JSON or an error");
    const auto value = bridge::parse_page_json(error->json_text);
    fuzz::require(value && value->is_string(), "an error is a JSON string", error->json_text);
    return {false, value->get<std::string>()};
}

// The emit_to table as written for pages, independent of the shell's own.
bool table_reaches(const EmitTarget& sent, const EmitTarget& listener) {
    // "Any" on either side settles the match before labels are looked at, so the switch below sees
    // neither side as any.
    if (sent.kind == target_kind::any || listener.kind == target_kind::any)
        return true;
    switch (sent.kind) {
    case target_kind::app:
        return listener.kind == target_kind::app;
    case target_kind::any_label:
        // Sent to any_label "main", an event reaches window, webview, webview_window and any_label
        // listeners labelled "main", but not an app listener, which has no label to match.
        return listener.kind != target_kind::app && listener.label == sent.label;
    default:
        // The labelled kinds do not reach one another: an event for window "main" reaches window
        // "main" and any_label "main", but not webview "main".
        return (listener.kind == sent.kind || listener.kind == target_kind::any_label) && listener.label == sent.label;
    }
}

using registry = events::EventBus::registry;
using hears_fn = std::function<bool(const EmitTarget&)>;
using delivery_list = std::vector<std::pair<std::string, std::vector<listener_id>>>;

// Works from the registry as it was before the emission. It walks listed_pages and not the
// registry, which fixes the page order and leaves out listeners registered under "closed". Pages
// where nothing hears the event get no entry, since they must get no script.
delivery_list expected_deliveries(const registry& before, const std::string& name, const hears_fn& hears) {
    delivery_list out;
    for (const auto& page : listed_pages) {
        const auto names = before.find(page);
        if (names == before.end())
            continue;
        const auto entries = names->second.find(name);
        if (entries == names->second.end())
            continue;
        std::vector<listener_id> ids;
        // One id can stand under several targets, yet the page must be told of it once. Comparing
        // with the last id alone is enough when equal ids are neighbours: entries with ids 5, 5, 9
        // that all match give 5, 9.
        for (const auto& entry : entries->second)
            if ((entry.target.kind == target_kind::any || hears(entry.target)) &&
                (ids.empty() || ids.back() != entry.id))
                ids.push_back(entry.id);
        if (!ids.empty())
            out.emplace_back(page, std::move(ids));
    }
    return out;
}

// Takes a delivery script apart and checks each piece against what was sent.
void check_delivery(const std::string& script, const std::string& name, const json& payload,
                    const std::vector<listener_id>& ids) {
    constexpr std::string_view prefix = "window.__velmoraBridge.__velmoraDeliverEvent(";
    constexpr std::string_view suffix = ")";
    fuzz::require(script.starts_with(prefix) && script.ends_with(suffix), "a delivery script has its frame", script);
    std::string_view argument = std::string_view(script).substr(prefix.size());
    argument.remove_suffix(suffix.size());
    const auto read = bridge::parse_page_json(std::string(argument));
    fuzz::require(read.has_value(), "the delivery's argument is JSON", script);
    // A payload that names "__proto__" comes as the array's text, which the page parses; any other as the array.
    std::string array_text(argument);
    // In a JavaScript object literal the key "__proto__" sets the prototype, while JSON.parse
    // makes it an ordinary property; sending text keeps such a payload intact. One layer of
    // quoting is taken off here so that both forms are checked alike below.
    if (read->is_string())
        array_text = read->get<std::string>();
    const auto data = read->is_string() ? bridge::parse_page_json(array_text) : read;
    fuzz::require(data && data->is_array() && data->size() == 3, "the delivery is [name, ids, payload]", script);
    // The search covers the whole array text, so an event called __proto__ or a payload that is
    // that very string counts too. Inside a longer string the quotes are escaped, so \"__proto__\"
    // does not match.
    fuzz::require(read->is_string() == (array_text.find("\"__proto__\"") != std::string::npos),
                  "only a payload naming __proto__ goes as text", script);
    const json& sent_name = (*data)[0];
    fuzz::require(sent_name.is_string() && events::is_valid_event_name(sent_name.get<std::string>()),
                  "only a valid name reaches a delivery script", script);
    fuzz::require(sent_name == name, "the delivery names the event", script);
    fuzz::require((*data)[1] == json(ids), "the delivery names the listeners' ids", script);
    fuzz::require((*data)[2] == payload, "the payload text parses back to the payload", script);
    // The value checks above would accept extra spaces or other spellings of the same JSON.
    // Writing the parsed parts again and comparing the text byte for byte rules those out.
    const std::string compact = "[" + bridge::json_text((*data)[0]) + "," + bridge::json_text((*data)[1]) + "," +
                                bridge::json_text((*data)[2]) + "]";
    fuzz::require(array_text == compact, "the delivery is compact JSON", array_text);
}

// The script is searched as text, not run. The expected fragments are built with the same literal
// writer the script should use, so that writer is first checked by itself: what it makes of the
// name must read back to the name.
void check_registration(const std::string& script, const std::string& name, listener_id id, const EmitTarget& target,
                        std::uint32_t handler) {
    // The template is filled in one pass, so a name or label that holds the placeholder prefix is only quoted, never
    // filled.
    if (name.find("__VELMORA_") == std::string::npos && target.label.find("__VELMORA_") == std::string::npos)
        fuzz::require(script.find("__VELMORA_") == std::string::npos, "every placeholder is filled", script);
    const std::string name_literal = bridge::js_string_literal(name);
    const auto name_back = bridge::parse_page_json(name_literal);
    fuzz::require(name_back && *name_back == name, "the name literal reads back to the name", name_literal);
    fuzz::require(script.find("registry[" + name_literal + "] === undefined") != std::string::npos,
                  "the registration names the event", script);
    // The id is a property key and is therefore written as a string: for event "ready" and id 7
    // the script must hold registry["ready"], "7", {.
    fuzz::require(script.find("Object.defineProperty(registry[" + name_literal + "], " +
                              bridge::js_string_literal(std::to_string(id)) + ", {") != std::string::npos,
                  "the registration names the listener id", script);
    constexpr std::string_view opening = "value: { target: JSON.parse('";
    const auto from = script.find(opening);
    fuzz::require(from != std::string::npos, "the registration carries the target", script);
    // The literal ends at the first quote that no backslash escapes; the label may hold the closing text escaped.
    std::string inner;
    std::size_t i = from + opening.size();
    for (; i < script.size() && script[i] != '\''; ++i) {
        if (script[i] == '\\')
            ++i;
        // A script that ends in a backslash has no character left to keep.
        if (i < script.size())
            inner.push_back(script[i]);
    }
    // The text after the number is part of the match, so handler 12 is not mistaken for the start
    // of 123.
    const std::string closing = "'), handlerId: " + std::to_string(handler) + " },";
    // After a trailing backslash i is one past the end, where substr would throw. Clamped to the
    // size, it gives an empty view, which fails the check with its message.
    fuzz::require(std::string_view(script).substr(std::min(i, script.size())).starts_with(closing),
                  "the registration carries target and handler", script);
    const auto value = bridge::parse_page_json(inner);
    fuzz::require(value.has_value(), "the target literal is JSON", inner);
    const auto back = events::read_emit_target(*value);
    fuzz::require(back && *back == target, "the target literal reads back to the target", inner);
}

// The JSON form of a target: kind first, a label exactly for the labelled kinds, and it reads back to itself.
void check_target_form(const json& value) {
    // Run on the target value of a request before the group sees it, whichever command the request
    // is for, so targets are also tested in requests that do not use them.
    const auto target = events::read_emit_target(value);
    if (!target) {
        const auto& why = target.error();
        fuzz::require(why.starts_with("type must be ") || why == "missing field `kind`" ||
                          why == "missing field `label`" || why.starts_with("unknown variant `"),
                      "a target fails with the reader's own text", why);
        return;
    }
    fuzz::require(target->label.empty() || events::has_label(target->kind), "only a labelled kind keeps a label");
    const std::string text = events::target_json(*target);
    // The order of keys is checked on the text, because the parsed object sorts its keys and no
    // longer shows how they were written.
    fuzz::require(text.starts_with("{\"kind\":\"" + std::string(events::kind_name(target->kind)) + "\""),
                  "a target is written kind first", text);
    const auto again = bridge::parse_page_json(text);
    // This looks for the key and not for a non-empty label: any_label with "" must still be
    // written with its label, or it would not read back. The next read uses *again, so it depends
    // on this check stopping a failed parse.
    fuzz::require(again && again->contains("label") == events::has_label(target->kind),
                  "a target is written with a label exactly when its kind has one", text);
    const auto back = events::read_emit_target(*again);
    fuzz::require(back && *back == *target, "a written target reads back to itself", text);
    // Both the table here and the shell's own must let a target reach itself; the first half
    // guards the oracle that later emissions are judged by.
    fuzz::require(table_reaches(*target, *target) && events::reaches(*target, *target), "a target reaches itself");
}

// Runs after every step, whatever the operation was. Once the id counter has started again from 0,
// wrapped must be true, since older ids such as 4294967294 are then larger than the next one
// without being wrong.
void check_invariants(const events::EventBus& bus, bool wrapped) {
    const auto now = bus.snapshot();
    const listener_id next = bus.next_listener_id();
    for (const auto& [page, names] : now) {
        // Emptied names and pages must be removed, not left behind: the step checks compare whole
        // registries, and without_id() drops them as well.
        fuzz::require(!names.empty(), "no page entry without names", page);
        for (const auto& [name, entries] : names) {
            fuzz::require(!entries.empty(), "no name entry without listeners", name);
            fuzz::require(events::is_valid_event_name(name), "only valid names are registered", name);
            for (const auto& entry : entries) {
                fuzz::require(entry.target.label.empty() || events::has_label(entry.target.kind),
                              "only labelled kinds hold labels");
                fuzz::require(wrapped || entry.id < next, "every registered id was handed out");
            }
        }
    }
}

// The reason a shell operation gives for a name: the name in double quotes, quotes and backslashes escaped.
void check_name_error(const std::string& error, const std::string& name) {
    const std::string head = "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"";
    // The head ends in a quote itself, so the head alone would also pass ends_with. Asking for a
    // longer text makes sure that the closing quote is a second one.
    fuzz::require(error.starts_with(head) && error.ends_with("\"") && error.size() > head.size(),
                  "a refused name gets the shell's name text", error);
    std::string back;
    // The bound leaves out the closing quote. A name a"b arrives as a\"b and is read back by
    // dropping the backslash. A backslash right before the closing quote would pull that quote
    // into the result; the index still stays inside the text, as i + 1 was below the size.
    for (std::size_t i = head.size(); i + 1 < error.size(); ++i) {
        if (error[i] == '"')
            fuzz::fail("a quote inside the quoted name is escaped", error);
        if (error[i] == '\\')
            ++i;
        back.push_back(error[i]);
    }
    fuzz::require(back == name, "the quoted name reads back to the name", error);
}

// What a request's arguments decode to, read in the command's order; the first failure is the answer.
struct decoded {
    std::optional<std::string> failure;
    std::string name;
    EmitTarget target;
    std::uint32_t number = 0;
    json payload;
};

// Predicts the outcome of a request without touching the bus, using the argument readers directly.
// When failure is set, the fields after the failing one keep their defaults and must not be used.
decoded decode(const std::string& command, const bridge::body& payload) {
    const bridge::arguments args(command, payload);
    decoded out;
    // The readers return whether they succeeded so that the && chains below stop at the first
    // failure; a later argument can then not overwrite its text.
    const auto read_name = [&]() -> bool {
        auto name = args.required_with("event", &events::read_event_name);
        if (!name)
            out.failure = name.error();
        else
            out.name = *name;
        return name.has_value();
    };
    const auto read_target = [&]() -> bool {
        auto target = args.required_with("target", &events::read_emit_target);
        if (!target)
            out.failure = target.error();
        else
            out.target = *target;
        return target.has_value();
    };
    const auto read_number = [&](const char* key) -> bool {
        auto number = args.required<std::uint32_t>(key);
        if (!number)
            out.failure = number.error();
        else
            out.number = *number;
        return number.has_value();
    };
    const auto read_payload = [&]() -> bool {
        auto value = args.optional<json>("payload");
        if (!value)
            out.failure = value.error();
        else
            out.payload = value->value_or(nullptr);
        return value.has_value();
    };
    // The order inside a chain decides which error is expected. For emit_to the target comes
    // first, so a request with a bad target and a bad event name must be answered with the
    // target's error, while listen reports the name. The results are dropped because failure
    // already holds the outcome.
    if (command == "listen")
        (void)(read_name() && read_target() && read_number("handler"));
    else if (command == "unlisten")
        (void)(read_name() && read_number("eventId"));
    else if (command == "emit")
        (void)(read_name() && read_payload());
    else
        (void)(read_target() && read_name() && read_payload());
    return out;
}

// Edits its own copy, which callers compare with the bus. The id goes from each page that has it
// under this name, not just from the requesting page, and stays if it is registered under another
// name. An id that is not there leaves the registry unchanged.
registry without_id(registry reg, const std::string& name, listener_id id) {
    for (auto page = reg.begin(); page != reg.end();) {
        if (auto entry = page->second.find(name); entry != page->second.end()) {
            std::erase_if(entry->second, [id](const events::listener_entry& e) { return e.id == id; });
            if (entry->second.empty())
                page->second.erase(entry);
        }
        // Erasing a page invalidates its iterator, so the loop goes on from the one erase()
        // returns.
        page = page->second.empty() ? reg.erase(page) : std::next(page);
    }
    return reg;
}

// Hands over the expected deliveries in page order and stops at the first page that refuses: what the pages must
// have received, and the error the emission must end with.
std::pair<delivery_list, std::optional<std::string>> served(const pages& host, delivery_list expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (host.refuses(expected[i].first)) {
            // The text has to be built before the resize, which destroys entry i. With deliveries
            // due for main, other and third, and other refusing, main alone remains and the error
            // names other.
            std::string error = "runtime error: webview `" + expected[i].first + "` not found";
            expected.resize(i);
            return {std::move(expected), std::move(error)};
        }
    }
    return {std::move(expected), std::nullopt};
}

// Used for emissions by pages and by the shell. Scripts handed over before a refusal still count
// as delivered, so they are checked even when the emission failed. The caller must not change
// which pages refuse between the emission and this call.
void check_emission(pages& host, const delivery_list& expected, const std::string& name, const json& payload,
                    bool succeeded, const std::string& text) {
    const auto [handed, failure] = served(host, expected);
    fuzz::require(succeeded == !failure, "an emission fails exactly when a page with listeners refuses", text);
    if (failure)
        fuzz::require(text == *failure, "a refused delivery ends the emission with the page's reason", text);
    const auto scripts = host.take();
    fuzz::require(scripts.size() == handed.size(), "one delivery script per page with listeners the event reaches");
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        fuzz::require(scripts[i].first == handed[i].first, "deliveries go to the pages in their order");
        check_delivery(scripts[i].second, name, payload, handed[i].second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // Static, so one pool serves all inputs of the process, while the pages, bus and group are
    // made anew for each input and start without listeners.
    static platform::worker_pool workers(1);
    FuzzedDataProvider data(bytes, size);
    // The high start is three below 2^32, so a 32-bit counter hands out 4294967293, 4294967294 and
    // 4294967295 and then goes on with 0, all within the few steps of a run.
    const listener_id first_id = data.ConsumeBool() ? 4294967293u : 0u;
    pages host(listed_pages);
    events::EventBus bus(host, first_id);
    // Declared after the bus and the pages, so it is destroyed before them.
    auto group = events::make_event_group(bus, workers);
    constexpr std::array<const char*, 4> commands{"listen", "unlisten", "emit", "emit_to"};

    // Twelve steps bound the time an input can take; a shorter input ends the run as soon as its
    // bytes are used up.
    for (int step = 0; step < 12 && data.remaining_bytes() > 0; ++step) {
        // Operations 0 to 3 are the page commands in the order of the array above, 4 is the
        // shell's emit_to, 5 its listen, 6 its window listener query, and 7 switches whether a
        // page refuses scripts.
        const int op = data.ConsumeIntegralInRange(0, 7);
        const std::string& page = page_names[data.ConsumeIntegralInRange<std::size_t>(0, page_names.size() - 1)];
        const std::uint8_t choice = data.ConsumeIntegral<std::uint8_t>();
        const std::string text = data.ConsumeRandomLengthString(1024);
        // Error texts may quote the request. A piece of the key in an answer therefore counts as a
        // leak only if the text did not already contain one.
        const bool request_holds_key = fuzz::holds_part_of_key(text);
        // The state to compare with: the checks below derive the expected registry, deliveries and
        // next id from these two values.
        const auto before = bus.snapshot();
        const listener_id next_before = bus.next_listener_id();

        if (op < 4) {
            const std::string command = commands[op];
            bridge::body payload;
            if (auto parsed = bridge::parse_page_json(text)) {
                // Must come before the parsed value is moved into the payload.
                if (parsed->is_object() && parsed->contains("target"))
                    check_target_form(parsed->at("target"));
                payload = std::move(*parsed);
            } else {
                // Text that is not JSON is still sent, as a bytes payload, so the commands are
                // also tested on a body that has no named arguments.
                payload = bridge::bytes(text.begin(), text.end());
            }
            const decoded args = decode(command, payload);
            // The payload is passed by value and so copied; the group works on a body of its own,
            // separate from the one decode() read.
            const answer reply = call(*group, command, payload, page);
            if (!reply.ok && !request_holds_key)
                fuzz::require(!fuzz::holds_part_of_key(reply.text), "no error text holds the invoke key", reply.text);

            if (args.failure) {
                fuzz::require(!reply.ok && reply.text == *args.failure,
                              "an argument failure is the reader's text for the first argument that fails", reply.text);
                fuzz::require(reply.text.starts_with("invalid args `"), "an argument failure is framed", reply.text);
                fuzz::require(bus.snapshot() == before && bus.next_listener_id() == next_before,
                              "a request that fails its arguments changes nothing");
                fuzz::require(host.take().empty(), "a request that fails its arguments evaluates nothing");
            } else if (command == "listen") {
                // Checked before looking at the answer, because a listen that the page refuses
                // uses up its id too, although it records nothing. The cast makes the sum wrap as
                // the counter does: at 32 bits, 4294967295 is followed by 0.
                fuzz::require(bus.next_listener_id() == static_cast<listener_id>(next_before + 1),
                              "a listen with good arguments takes one id");
                const auto scripts = host.take();
                if (reply.ok) {
                    fuzz::require(reply.text == std::to_string(next_before), "listen answers the id it took",
                                  reply.text);
                    auto expected = before;
                    // The index operators create the page and name entries if this is the first
                    // listener there, as the bus has to.
                    expected[page][args.name].insert({next_before, args.target});
                    fuzz::require(bus.snapshot() == expected, "listen records exactly its entry");
                    fuzz::require(scripts.size() == 1 && scripts[0].first == page,
                                  "listen hands one script to the requesting page");
                    check_registration(scripts[0].second, args.name, next_before, args.target, args.number);
                } else {
                    fuzz::require(host.refuses(page) && reply.text == "runtime error: webview `" + page + "` not found",
                                  "listen fails only when the page refuses its script", reply.text);
                    fuzz::require(bus.snapshot() == before && scripts.empty(), "a refused listen records nothing");
                }
            } else if (command == "unlisten") {
                fuzz::require(reply.ok && reply.text == "null", "unlisten with good arguments answers null",
                              reply.text);
                // An id nobody holds is not an error: without_id() then gives back the old
                // registry, and the answer is still null.
                fuzz::require(bus.snapshot() == without_id(before, args.name, args.number),
                              "unlisten removes that id under that name in every page");
                fuzz::require(host.take().empty(), "unlisten evaluates nothing");
                fuzz::require(bus.next_listener_id() == next_before, "unlisten takes no id");
            } else {
                if (reply.ok)
                    fuzz::require(reply.text == "null", "an emission answers null", reply.text);
                // A plain emit goes to all listeners of the name whatever their target, so an app
                // listener and a window listener both hear it. An emit_to filters them by the
                // table.
                const hears_fn hears =
                    command == "emit"
                        ? hears_fn([](const EmitTarget&) { return true; })
                        : hears_fn([&](const EmitTarget& listener) { return table_reaches(args.target, listener); });
                check_emission(host, expected_deliveries(before, args.name, hears), args.name, args.payload, reply.ok,
                               reply.text);
                // This holds for failed emissions as well: a page that refuses a script keeps its
                // listeners.
                fuzz::require(bus.snapshot() == before && bus.next_listener_id() == next_before,
                              "an emission changes no registration");
            }
        } else if (op == 7) {
            toggle(host, page);
        } else {
            // The shell's own operations, on any bytes as a name.
            const std::string& name = text;
            const bool valid = events::is_valid_event_name(name);
            if (valid)
                fuzz::require(url::is_valid_utf8(name), "a valid name is UTF-8");
            // The choice byte does several jobs: it picks the target and is also the payload of
            // the emission, the handler of the listen, and the label of the query.
            const EmitTarget& target = targets[choice % targets.size()];
            std::optional<std::string> error;
            // The three operations check their results only for a valid name and otherwise just
            // leave their error, which the shared block after them examines.
            if (op == 4) {
                const auto sent = bus.emit_to(target, name, json(choice));
                if (!sent)
                    error = sent.error();
                if (valid) {
                    check_emission(
                        host,
                        expected_deliveries(
                            before, name, [&](const EmitTarget& listener) { return table_reaches(target, listener); }),
                        name, json(choice), sent.has_value(), error.value_or(""));
                }
            } else if (op == 5) {
                const auto id = bus.listen(page, name, target, choice);
                if (!id)
                    error = id.error();
                const auto scripts = host.take();
                if (valid && id) {
                    fuzz::require(*id == next_before && scripts.size() == 1, "a shell listen takes the next id");
                    check_registration(scripts[0].second, name, *id, target, choice);
                } else if (valid) {
                    // A valid name without an id means that listen failed, so error is set and can
                    // be read.
                    fuzz::require(host.refuses(page) && bus.snapshot() == before,
                                  "a shell listen fails only when the page refuses its script", *error);
                }
            } else {
                const std::string& label = page_names[choice % page_names.size()];
                const auto held = bus.has_window_listener(name, label);
                if (!held)
                    error = held.error();
                if (valid) {
                    // The expected answer looks at the label in each listener's target, not at the
                    // page that registered it: a listener of page main with target window "closed"
                    // counts for "closed". Listeners for any or any_label do not count, even if an
                    // event for that window would reach them.
                    bool expected = false;
                    for (const auto& [p, names] : before)
                        if (const auto entry = names.find(name); entry != names.end())
                            for (const auto& listener : entry->second)
                                expected |= (listener.target.kind == target_kind::window ||
                                             listener.target.kind == target_kind::webview_window) &&
                                            listener.target.label == label;
                    fuzz::require(held && *held == expected, "a window listener is a window target with the label");
                }
            }
            // Shared by the three operations, the query included: a bad name must give an error
            // there too, not the answer false.
            if (!valid) {
                fuzz::require(error.has_value(), "a shell operation refuses a name the rule refuses", name);
                check_name_error(*error, name);
                fuzz::require(host.take().empty(), "a refused name reaches no page");
                fuzz::require(bus.snapshot() == before && bus.next_listener_id() == next_before,
                              "a refused name changes nothing");
            }
            if (error && !request_holds_key)
                fuzz::require(!fuzz::holds_part_of_key(*error), "no error text holds the invoke key", *error);
        }
        // A next id below the first one means that the counter has wrapped. With a start of 0 this
        // cannot be true, so the stricter id check applies throughout such a run.
        check_invariants(bus, bus.next_listener_id() < first_id);
    }
    return 0;
}
