/*
 * Drives the tray's menu and icon handlers against a fake application and checks, call by call,
 * what each asks of the window and whether it exits. Each case builds a fresh FakeApp with at most
 * one window, whose show, focus and eval calls are logged and can be made to fail. Table-driven
 * tests compare that log and the recorded exit codes with the expected ones. The remaining tests
 * check the tray that setup_tray hands to the host and the quoting in the navigation script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_lib/app_lib.hpp"
#include "fake_app.hpp"

namespace {

using testing_app::FakeApp;
using testing_app::FakeWindow;
using Calls = std::vector<std::string>;

// The expected log records a script evaluation as eval: followed by the script, so these are the
// entries a dashboard or settings item should leave.
const std::string kToDashboard = "eval:" + app_lib::navigation_script("/dashboard");
const std::string kToSettings = "eval:" + app_lib::navigation_script("/settings");

// The defaults describe one window labelled main on which every call succeeds; each case overrides
// only the fields it needs.
struct WindowSetup {
    bool window = true;
    bool minimised = false;
    bool fail_show = false;
    bool fail_focus = false;
    bool fail_eval = false;
    const char* label = "main";
};

// Returns null when the case wants no window; otherwise app keeps ownership, so the pointer stays
// valid for as long as app lives.
FakeWindow* add_window(FakeApp& app, const WindowSetup& setup) {
    if (!setup.window) return nullptr;
    auto window = std::make_unique<FakeWindow>(setup.label);
    window->minimised = setup.minimised;
    window->fail_show = setup.fail_show;
    window->fail_focus = setup.fail_focus;
    window->fail_eval = setup.fail_eval;
    app.windows.push_back(std::move(window));
    return app.windows.back().get();
}

TEST(TrayMenu, EachItemMakesExactlyTheseCalls) {
    struct Case {
        const char* what;
        WindowSetup setup;
        const char* item;
        Calls calls;
        std::vector<int> exits;
    };
    // The cases show that a failing show or focus does not stop the later calls, that only the
    // window labelled main is acted on, that quit exits with 0 without touching any window, and
    // that ids match exactly: a different case or a trailing space does nothing.
    const Case cases[] = {
        {"show", {}, "show", {"show", "focus"}, {}},
        {"show, minimised", {.minimised = true}, "show", {"show", "focus"}, {}},
        {"show, show fails", {.fail_show = true}, "show", {"show", "focus"}, {}},
        {"show, focus fails", {.fail_focus = true}, "show", {"show", "focus"}, {}},
        {"show, no window", {.window = false}, "show", {}, {}},
        {"show, only another window", {.label = "other"}, "show", {}, {}},
        {"dashboard", {}, "dashboard", {"show", "focus", kToDashboard}, {}},
        {"dashboard, minimised", {.minimised = true}, "dashboard", {"show", "focus", kToDashboard}, {}},
        {"dashboard, show and focus fail", {.fail_show = true, .fail_focus = true}, "dashboard",
         {"show", "focus", kToDashboard}, {}},
        {"dashboard, eval fails", {.fail_eval = true}, "dashboard", {"show", "focus", kToDashboard}, {}},
        {"dashboard, no window", {.window = false}, "dashboard", {}, {}},
        {"settings", {}, "settings", {"show", "focus", kToSettings}, {}},
        {"settings, show fails", {.fail_show = true}, "settings", {"show", "focus", kToSettings}, {}},
        {"settings, focus fails", {.fail_focus = true}, "settings", {"show", "focus", kToSettings}, {}},
        {"settings, no window", {.window = false}, "settings", {}, {}},
        {"quit", {}, "quit", {}, {0}},
        {"quit, no window", {.window = false}, "quit", {}, {0}},
        {"unknown id", {}, "Quit", {}, {}},
        {"unknown id", {}, "Dashboard", {}, {}},
        {"unknown id", {}, "", {}, {}},
        {"unknown id", {}, "settings ", {}, {}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        FakeWindow* window = add_window(app, c.setup);
        app_lib::handle_menu_event(app, c.item);
        // With no window there is no log, so the expected calls must then be empty.
        EXPECT_EQ(window ? window->log : Calls{}, c.calls) << c.what << " [" << c.item << "]";
        EXPECT_EQ(app.exit_codes, c.exits) << c.what << " [" << c.item << "]";
    }
}

TEST(TrayIcon, OnlyADoubleClickShowsTheWindow) {
    using Kind = shell::TrayEventKind;
    struct Case {
        shell::TrayEvent event;
        WindowSetup setup;
        Calls calls;
    };
    // The button number does not matter; only the double_click kind reaches the window, and then
    // with the same show and focus as the show item.
    const Case cases[] = {
        {{Kind::double_click, 1}, {}, {"show", "focus"}},
        {{Kind::double_click, 3}, {}, {"show", "focus"}},
        {{Kind::double_click, 2}, {.minimised = true}, {"show", "focus"}},
        {{Kind::double_click, 1}, {.fail_show = true}, {"show", "focus"}},
        {{Kind::double_click, 1}, {.fail_focus = true}, {"show", "focus"}},
        {{Kind::double_click, 1}, {.window = false}, {}},
        {{Kind::click, 1}, {}, {}},
        {{Kind::click, 3}, {}, {}},
        {{Kind::enter, 1}, {}, {}},
        {{Kind::move, 1}, {}, {}},
        {{Kind::leave, 1}, {}, {}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        FakeWindow* window = add_window(app, c.setup);
        app_lib::handle_tray_event(app, c.event);
        EXPECT_EQ(window ? window->log : Calls{}, c.calls)
            << "kind " << static_cast<int>(c.event.kind) << " button " << c.event.button;
        // No icon event ever exits the application.
        EXPECT_TRUE(app.exit_codes.empty());
    }
}

TEST(TraySetup, HandsTheHostTheMenuTooltipAndHandlers) {
    FakeApp app;
    FakeWindow* window = add_window(app, {});
    ASSERT_TRUE(app_lib::setup_tray(app).ok());
    ASSERT_EQ(app.trays.size(), 1u);
    const shell::TraySpec& tray = app.trays[0];
    EXPECT_EQ(tray.tooltip, "KORVANE - Memory Engine");

    using Kind = shell::MenuEntry::Kind;
    struct Expected {
        Kind kind;
        const char* id;
        const char* text;
    };
    const Expected expected[] = {
        {Kind::item, "show", "Show KORVANE"},
        {Kind::item, "dashboard", "Dashboard"},
        {Kind::item, "settings", "Settings"},
        {Kind::separator, "", ""},
        {Kind::item, "quit", "Quit"},
    };
    // Order matters: the separator sits fourth, with an empty id and text, before quit.
    ASSERT_EQ(tray.menu.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& entry = tray.menu.entries[i];
        EXPECT_EQ(entry.kind, expected[i].kind) << i;
        EXPECT_EQ(entry.id, expected[i].id) << i;
        EXPECT_EQ(entry.text, expected[i].text) << i;
        EXPECT_TRUE(entry.enabled) << i;
    }

    // The handlers the host calls are the tray's own, bound to this application.
    ASSERT_TRUE(tray.on_menu && tray.on_event);
    tray.on_menu("settings");
    EXPECT_EQ(window->log, (Calls{"show", "focus", kToSettings}));
    window->log.clear();
    // A single click is ignored, so the log is still empty here after the clear above.
    tray.on_event({shell::TrayEventKind::click, 1});
    EXPECT_TRUE(window->log.empty());
    tray.on_event({shell::TrayEventKind::double_click, 1});
    EXPECT_EQ(window->log, (Calls{"show", "focus"}));
    tray.on_menu("quit");
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST(TraySetup, AFailingHostFailsTheHook) {
    FakeApp app;
    app.fail_tray = "no notification area";
    const auto done = app_lib::setup_tray(app);
    ASSERT_FALSE(done.ok());
    // The host's error text comes back unchanged, and no tray is recorded.
    EXPECT_EQ(done.error(), "no notification area");
    EXPECT_TRUE(app.trays.empty());
}

TEST(NavigationScript, CallsThePageHookWithTheRouteAsAStringLiteral) {
    // The hook is called only when the page has defined it, guarded by the && on
    // window.__korvaneNavigate.
    EXPECT_EQ(app_lib::navigation_script("/dashboard"),
              R"(window.__korvaneNavigate && window.__korvaneNavigate("/dashboard");)");
    // A route can never break out of its string literal.
    EXPECT_EQ(app_lib::navigation_script(R"(/x");alert(1);(")"),
              R"(window.__korvaneNavigate && window.__korvaneNavigate("/x\");alert(1);(\"");)");
}

}  // namespace
