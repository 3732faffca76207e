/*
 * Tests the app and event services through the shared harness. The AppService cases check that
 * name, version and identifier come from the live application context, and that listener ids can
 * be removed only once and only under their own event name. EventHarness adds the EventService and
 * two fake windows, "main" and "other". Its listen helper registers page handlers, and its
 * dispatched helper parses each window's eval log back into (handler, event object) pairs and then
 * clears the log. With these, the event tests check emit, emit_to, unlisten, how payloads are
 * escaped in the script and how bad arguments are refused.
 */
#include <gtest/gtest.h>

#include "platform_service_harness.hpp"
#include "services/builtin/app.hpp"
#include "services/builtin/event.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using shell::Json;
using testing_app::FakeWindow;

TEST(AppService, AnswersFromTheApplicationContext) {
    Harness h;
    h.add<services::builtin::AppService>();
    // The context is filled in after the service is added, so the service must read it when called
    // rather than when registered.
    h.app.app_context.product_name = "KORVANE";
    h.app.app_context.version = "1.0.0";
    h.app.app_context.identifier = "ai.korvane.desktop";
    EXPECT_EQ(h.call("plugin:app|name").value, "KORVANE");
    EXPECT_EQ(h.call("plugin:app|version").value, "1.0.0");
    EXPECT_EQ(h.call("plugin:app|identifier").value, "ai.korvane.desktop");
    Answer bundle = h.call("plugin:app|bundle_type");
    EXPECT_TRUE(bundle.ok);
    // bundle_type succeeds but carries no value.
    EXPECT_TRUE(bundle.value.is_null());
    EXPECT_EQ(h.call("plugin:app|shell_version").value, services::builtin::kShellVersion);

    // Changing the version after the first answer shows that nothing was cached by the earlier
    // call.
    h.app.app_context.version = "2.3.4";
    EXPECT_EQ(h.call("plugin:app|version").value, "2.3.4");
}

TEST(AppService, ListenersCanBeRemovedOnce) {
    Harness h;
    h.add<services::builtin::AppService>();
    Answer first = h.call("plugin:app|register_listener", {{"event", "back-button"}});
    // Two registrations for the same event must still get distinct ids.
    Answer second = h.call("plugin:app|register_listener", {{"event", "back-button"}});
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.value, second.value);

    // Another event's name does not remove it.
    EXPECT_FALSE(h.call("plugin:app|remove_listener", {{"event", "other"}, {"id", first.value}}).ok);
    // Removal needs both the matching event name and the id.
    EXPECT_TRUE(h.call("plugin:app|remove_listener", {{"event", "back-button"}, {"id", first.value}}).ok);
    // A second removal of an id that is already gone fails, and the error names the missing
    // listener.
    Answer again = h.call("plugin:app|remove_listener", {{"event", "back-button"}, {"id", first.value}});
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.error.find("no listener"), std::string::npos) << again.error;
    EXPECT_TRUE(h.call("plugin:app|remove_listener", {{"event", "back-button"}, {"id", second.value}}).ok);

    // A non-string event name is refused.
    EXPECT_FALSE(h.call("plugin:app|register_listener", {{"event", 3}}).ok);
    // An id given as a string is refused.
    EXPECT_FALSE(h.call("plugin:app|remove_listener", {{"event", "back-button"}, {"id", "1"}}).ok);
}

struct EventHarness : Harness {
    // The reference to the service is bound from add. The windows are pushed in the order main,
    // other, so erasing begin() later removes "main".
    EventHarness() : service(add<services::builtin::EventService>()) {
        for (const char* label : {"main", "other"}) app.windows.push_back(std::make_unique<FakeWindow>(label));
    }
    // Assumes the label exists and names a FakeWindow; both windows made in the constructor are
    // FakeWindows.
    FakeWindow& window(const std::string& label) { return *static_cast<FakeWindow*>(app.get_window(label)); }
    // The application's permissions cover the window "main" only, so the
    // pages of other windows reach the service directly.
    Answer from_window(const std::string& command, Json args, const std::string& label) {
        if (label == "main") return call("plugin:event|" + command, std::move(args));
        // Passing the label makes the service treat the call as coming from that window.
        return call_direct(service, command, std::move(args), label);
    }
    // Returns the id that listen answers; a failed call is recorded, and its value is still read.
    std::int64_t listen(const std::string& event, int handler, const std::string& from) {
        Answer a = from_window("listen", {{"event", event}, {"handler", handler}}, from);
        EXPECT_TRUE(a.ok) << a.error;
        return a.value.get<std::int64_t>();
    }
    services::builtin::EventService& service;
    // The (handler, event object) of each dispatch a window's page got.
    std::vector<std::pair<int, Json>> dispatched(const std::string& label) {
        // Prefix of every dispatch script; log entries without it are skipped.
        const std::string head = "eval:window.__KORVANE_EVENTS__&&window.__KORVANE_EVENTS__.dispatch(";
        std::vector<std::pair<int, Json>> out;
        for (const auto& entry : window(label).log) {
            if (!entry.starts_with(head)) continue;
            std::string rest = entry.substr(head.size());
            // The handler number ends at the first comma, and the JSON event object runs up to the
            // trailing ");". For "7,{...});" the comma is at 1, so the handler is 7 and the
            // substring starts at 2 with length size-4, which drops the last two characters.
            const auto comma = rest.find(',');
            EXPECT_TRUE(rest.ends_with(");")) << entry;
            out.emplace_back(std::stoi(rest.substr(0, comma)), Json::parse(rest.substr(comma + 1, rest.size() - comma - 3)));
        }
        // Clearing makes each call return only the dispatches since the previous call for that
        // window, which the later size checks depend on.
        window(label).log.clear();
        return out;
    }
};

TEST(EventService, EmitReachesEveryListenerOfTheEvent) {
    EventHarness h;
    const auto a = h.listen("sync:done", 7, "main");
    const auto b = h.listen("sync:done", 3, "other");
    // This listener is on another event, so no emit of "sync:done" may reach handler 9.
    h.listen("unrelated", 9, "other");
    EXPECT_NE(a, b);

    const Json payload = {{"count", 2}, {"names", {"x", "y"}}};
    Answer sent = h.call("plugin:event|emit", {{"event", "sync:done"}, {"payload", payload}});
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_TRUE(sent.value.is_null());
    // Each window gets only its own listener's dispatch. The event object carries the event name,
    // that listener's id and the payload unchanged.
    EXPECT_EQ(h.dispatched("main"), (std::vector<std::pair<int, Json>>{
                                        {7, {{"event", "sync:done"}, {"id", a}, {"payload", payload}}}}));
    EXPECT_EQ(h.dispatched("other"), (std::vector<std::pair<int, Json>>{
                                         {3, {{"event", "sync:done"}, {"id", b}, {"payload", payload}}}}));

    // emit_to: only the target window's listeners.
    ASSERT_TRUE(h.call("plugin:event|emit_to", {{"target", "other"}, {"event", "sync:done"}}).ok);
    // A plain string target is taken as a window label.
    EXPECT_TRUE(h.dispatched("main").empty());
    EXPECT_EQ(h.dispatched("other").size(), 1u);
    // An object target with kind Window and a label picks that window.
    ASSERT_TRUE(h.call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "sync:done"}}).ok);
    EXPECT_EQ(h.dispatched("main").size(), 1u);
    EXPECT_TRUE(h.dispatched("other").empty());
    // Kind Any reaches the listeners of both windows.
    ASSERT_TRUE(h.call("plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "sync:done"}}).ok);
    EXPECT_EQ(h.dispatched("main").size() + h.dispatched("other").size(), 2u);

    // After unlisten (twice is fine) the page hears nothing more.
    EXPECT_TRUE(h.call("plugin:event|unlisten", {{"event", "sync:done"}, {"eventId", a}}).ok);
    // Unlistening an id that is already removed still succeeds.
    EXPECT_TRUE(h.call("plugin:event|unlisten", {{"event", "sync:done"}, {"eventId", a}}).ok);
    ASSERT_TRUE(h.call("plugin:event|emit", {{"event", "sync:done"}}).ok);
    EXPECT_TRUE(h.dispatched("main").empty());
    // "other" still has listener b, while main's listener a is gone.
    EXPECT_EQ(h.dispatched("other").size(), 1u);

    // A window that has gone is skipped, the others still get it.
    h.app.windows.erase(h.app.windows.begin());
    // "other" now holds b and this new listener, so two dispatches are expected, and none for the
    // erased main window.
    h.listen("sync:done", 5, "other");
    EXPECT_TRUE(h.call("plugin:event|emit", {{"event", "sync:done"}}).ok);
    EXPECT_EQ(h.dispatched("other").size(), 2u);
}

TEST(EventService, PayloadCannotBreakOutOfTheScript) {
    EventHarness h;
    h.listen("note", 1, "main");
    // Mixes a quote, closing parenthesis, script end tag, line separator, non-ASCII letter and
    // trailing backslash.
    const Json payload = "\");alert(1);(\"</script>\u2028\u00e9\\";
    ASSERT_TRUE(h.call("plugin:event|emit", {{"event", "note"}, {"payload", payload}}).ok);
    const std::string& script = h.window("main").log.back();
    // Every byte of the emitted script must be ASCII, so any character above 0x7f has to arrive
    // escaped.
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
    auto got = h.dispatched("main");
    ASSERT_EQ(got.size(), 1u);
    // Parsing the script back gives the original payload, so the escaping loses nothing.
    EXPECT_EQ(got[0].second["payload"], payload);
}

TEST(EventService, BadArgumentsAreRefused) {
    EventHarness h;
    // Covers names with a space or quote characters, an empty name, a negative or string handler,
    // a missing handler, a null eventId, emit without an event, and emit_to without a usable
    // target.
    const std::pair<const char*, Json> cases[] = {
        {"listen", {{"event", "has space"}, {"handler", 1}}},
        {"listen", {{"event", ""}, {"handler", 1}}},
        {"listen", {{"event", "x');alert(1);//"}, {"handler", 1}}},
        {"listen", {{"event", "ok"}, {"handler", -1}}},
        {"listen", {{"event", "ok"}, {"handler", "1"}}},
        {"listen", {{"event", "ok"}}},
        {"unlisten", {{"event", "ok"}, {"eventId", nullptr}}},
        {"emit", {{"payload", 1}}},
        {"emit_to", {{"event", "ok"}}},
        {"emit_to", {{"event", "ok"}, {"target", 5}}},
    };
    for (const auto& [command, args] : cases) {
        Answer a = h.call(std::string("plugin:event|") + command, args);
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok) << command << " " << args;
        // rfind at position 0 is a prefix check: every refusal starts with "invalid args `".
        EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
    }
    // No refused call may have sent any script to the page.
    EXPECT_TRUE(h.window("main").log.empty());
}

}  // namespace
