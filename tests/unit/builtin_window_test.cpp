/*
 * Checks the window and webview services against FakeWindow objects held by the test app, calling
 * commands under the "plugin:window|" and "plugin:webview|" prefixes. The harness configures three
 * window labels but creates only two. It fills the main window's facts with distinctive numbers
 * and two side-by-side monitors, and gives the settings window a title and no decorations. Without
 * a label, commands act on the main window. The tests cover getters, label lookup, monitor hit
 * testing, maximize and devtools toggles, listing, and commands the ACL refuses, reading side
 * effects from each FakeWindow's log and flags.
 */
#include <gtest/gtest.h>

#include "platform_service_harness.hpp"
#include "services/builtin/webview.hpp"
#include "services/builtin/window.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using shell::Json;
using testing_app::FakeWindow;

// Every monitor spans y 0 to 1000, with its work area starting 30 lower and 970 tall; a null name
// leaves name unset, which the services report as JSON null.
shell::MonitorInfo monitor(const char* name, int x, int width, double scale) {
    shell::MonitorInfo m;
    if (name) m.name = name;
    m.position = {x, 0};
    m.size = {width, 1000};
    m.work_position = {x, 30};
    m.work_size = {width, 970};
    m.scale_factor = scale;
    return m;
}

struct WindowHarness : Harness {
    WindowHarness() {
        add<services::builtin::WindowService>();
        add<services::builtin::WebviewService>();
        // app_context.windows is the configured list, while app.windows holds the windows that
        // actually exist.
        for (const char* label : {"main", "hidden", "settings"}) {
            shell::WindowSpec spec;
            spec.label = label;
            app.app_context.windows.push_back(spec);
        }
        // "hidden" is configured but was never created.
        for (const char* label : {"main", "settings"}) app.windows.push_back(std::make_unique<FakeWindow>(label));
        // Inner, outer and webview values all differ, so a getter reading the wrong field fails.
        // The monitors lie side by side: the first covers x 0 to 1600 at scale 1, the second x
        // 1600 to 4800 at scale 2. The cursor at x 1700 is on the second, matching current_monitor
        // 1.
        auto& info = main().window_info;
        info.title = "KORVANE";
        info.inner_position = {110, 140};
        info.outer_position = {100, 100};
        info.inner_size = {2400, 1600};
        info.outer_size = {2420, 1650};
        info.webview_position = {0, 24};
        info.webview_size = {2400, 1576};
        info.scale_factor = 2;
        info.focused = true;
        info.visible = true;
        info.resizable = true;
        info.theme = "dark";
        info.monitors = {monitor("DP-1", 0, 1600, 1), monitor(nullptr, 1600, 3200, 2)};
        info.primary_monitor = 0;
        info.current_monitor = 1;
        info.cursor = shell::PhysicalPosition{1700, 20};
        settings().window_info.title = "Settings";
        settings().window_info.decorated = false;
    }
    // get_window returns the base type; the harness only ever stores FakeWindow objects, so the
    // downcast matches.
    FakeWindow& main() { return *static_cast<FakeWindow*>(app.get_window("main")); }
    FakeWindow& settings() { return *static_cast<FakeWindow*>(app.get_window("settings")); }
    // EXPECT rather than ASSERT lets the test go on, returning the failed answer's value for
    // comparison.
    Json value(const std::string& key, Json args = Json::object()) {
        Answer a = call(key, std::move(args));
        EXPECT_TRUE(a.ok) << key << ": " << a.error;
        return a.value;
    }
};

// JSON shape every monitor getter is expected to return; the scale is the double 2.0, and the
// unnamed monitor's name is null.
const Json kSecondMonitor = {{"name", nullptr},
                             {"position", {{"x", 1600}, {"y", 0}}},
                             {"size", {{"width", 3200}, {"height", 1000}}},
                             {"workArea", {{"position", {{"x", 1600}, {"y", 30}}}, {"size", {{"width", 3200}, {"height", 970}}}}},
                             {"scaleFactor", 2.0}};

TEST(WindowService, GettersDescribeTheCallersWindow) {
    WindowHarness h;
    // Flags the harness never sets, such as is_decorated and is_closable, are expected to read as
    // their WindowInfo defaults.
    const std::pair<const char*, Json> cases[] = {
        {"title", "KORVANE"},
        {"inner_position", {{"x", 110}, {"y", 140}}},
        {"outer_position", {{"x", 100}, {"y", 100}}},
        {"inner_size", {{"width", 2400}, {"height", 1600}}},
        {"outer_size", {{"width", 2420}, {"height", 1650}}},
        {"scale_factor", 2.0},
        {"is_focused", true},
        {"is_visible", true},
        {"is_decorated", true},
        {"is_maximized", false},
        {"is_minimized", false},
        {"is_fullscreen", false},
        {"is_always_on_top", false},
        {"is_resizable", true},
        {"is_closable", true},
        {"is_enabled", true},
        {"is_maximizable", true},
        {"is_minimizable", true},
        {"theme", "dark"},
        {"current_monitor", kSecondMonitor},
        {"primary_monitor", {{"name", "DP-1"},
                             {"position", {{"x", 0}, {"y", 0}}},
                             {"size", {{"width", 1600}, {"height", 1000}}},
                             {"workArea", {{"position", {{"x", 0}, {"y", 30}}}, {"size", {{"width", 1600}, {"height", 970}}}}},
                             {"scaleFactor", 1.0}}},
        {"cursor_position", {{"x", 1700}, {"y", 20}}},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(h.value(std::string("plugin:window|") + command), expected) << command;
    // The list keeps the order of info.monitors, so the unnamed monitor is at index 1.
    const Json monitors = h.value("plugin:window|available_monitors");
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1], kSecondMonitor);

    // Unknown facts are null, not made up.
    h.main().window_info.theme.reset();
    h.main().window_info.current_monitor.reset();
    h.main().window_info.cursor.reset();
    for (const char* command : {"theme", "current_monitor", "cursor_position"})
        EXPECT_TRUE(h.value(std::string("plugin:window|") + command).is_null()) << command;
}

TEST(WindowService, LabelPicksAnotherWindow) {
    WindowHarness h;
    EXPECT_EQ(h.value("plugin:window|title", {{"label", "settings"}}), "Settings");
    EXPECT_EQ(h.value("plugin:window|is_decorated", {{"label", "settings"}}), false);

    // "hidden" is configured but has no window, so it gets the same error as a label that is not
    // configured at all.
    for (const char* label : {"hidden", "nope"}) {
        Answer a = h.call("plugin:window|title", {{"label", label}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, std::string("window not found: ") + label);
    }
    // A non-string label is refused rather than ignored.
    EXPECT_FALSE(h.call("plugin:window|title", {{"label", 1}}).ok);
    // When a window's info() fails, that error text is passed through unchanged.
    h.main().gone = true;
    EXPECT_EQ(h.call("plugin:window|title").error, "window is gone");
}

TEST(WindowService, MonitorFromPoint) {
    WindowHarness h;
    // x 1600 is the second monitor's first column and y 999 its last row. 1599.5 still lies in the
    // first monitor, so fractional points are accepted. y 1000 is past the bottom and x -1 is left
    // of both, so both give null.
    EXPECT_EQ(h.value("plugin:window|monitor_from_point", {{"x", 1600}, {"y", 999}}), kSecondMonitor);
    EXPECT_EQ(h.value("plugin:window|monitor_from_point", {{"x", 1599.5}, {"y", 0}})["name"], "DP-1");
    EXPECT_TRUE(h.value("plugin:window|monitor_from_point", {{"x", 100}, {"y", 1000}}).is_null());
    EXPECT_TRUE(h.value("plugin:window|monitor_from_point", {{"x", -1}, {"y", 5}}).is_null());
    // A string coordinate or a missing y is refused.
    EXPECT_FALSE(h.call("plugin:window|monitor_from_point", {{"x", "1"}, {"y", 5}}).ok);
    EXPECT_FALSE(h.call("plugin:window|monitor_from_point", {{"x", 1}}).ok);
}

TEST(WindowService, ToggleMaximizeOnlyWhenTheWindowCanGrow) {
    WindowHarness h;
    // The toggle answers null and flips the maximized flag on each call.
    EXPECT_TRUE(h.value("plugin:window|internal_toggle_maximize").is_null());
    EXPECT_EQ(h.value("plugin:window|is_maximized"), true);
    h.value("plugin:window|internal_toggle_maximize");
    EXPECT_EQ(h.value("plugin:window|is_maximized"), false);

    // Clearing either resizable or maximizable must turn the toggle into a successful no-op, and
    // the empty log shows toggle_maximize never reached the window. A fresh harness per flag keeps
    // the other flag true.
    for (auto flag : {&shell::WindowInfo::resizable, &shell::WindowInfo::maximizable}) {
        WindowHarness fixed;
        fixed.main().window_info.*flag = false;
        fixed.main().log.clear();
        EXPECT_TRUE(fixed.call("plugin:window|internal_toggle_maximize").ok);
        EXPECT_EQ(fixed.value("plugin:window|is_maximized"), false);
        EXPECT_TRUE(fixed.main().log.empty());
    }
}

TEST(WindowService, ListsOpenWindowsAndWebviews) {
    WindowHarness h;
    // Only created windows are listed, in creation order, and each window's webview carries the
    // window's own label.
    EXPECT_EQ(h.value("plugin:window|get_all_windows"), (Json{"main", "settings"}));
    EXPECT_EQ(h.value("plugin:webview|get_all_webviews"),
              (Json{{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "settings"}, {"windowLabel", "settings"}}}));
    // Removing the last entry destroys the settings window, so the list shrinks to one.
    h.app.windows.pop_back();
    EXPECT_EQ(h.value("plugin:window|get_all_windows"), (Json{"main"}));
}

TEST(WebviewService, GeometryAndDevtools) {
    WindowHarness h;
    EXPECT_EQ(h.value("plugin:webview|webview_position"), (Json{{"x", 0}, {"y", 24}}));
    EXPECT_EQ(h.value("plugin:webview|webview_size"), (Json{{"width", 2400}, {"height", 1576}}));
    // The settings window's webview size was never set, so it reads as the zeroed default.
    EXPECT_EQ(h.value("plugin:webview|webview_size", {{"label", "settings"}}), (Json{{"width", 0}, {"height", 0}}));

    // Toggling devtools fails until the window's devtools flag is set; after that, calls
    // alternately open and close them.
    Answer off = h.call("plugin:webview|internal_toggle_devtools");
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.error, "the developer tools are not enabled for this web view");
    h.main().devtools = true;
    EXPECT_TRUE(h.call("plugin:webview|internal_toggle_devtools").ok);
    EXPECT_TRUE(h.main().devtools_open);
    EXPECT_TRUE(h.call("plugin:webview|internal_toggle_devtools").ok);
    EXPECT_FALSE(h.main().devtools_open);
}

TEST(WindowService, SettersAreNotGranted) {
    WindowHarness h;
    // Each of these is refused before reaching a window: the message names the command as not
    // allowed by the ACL, and the empty log below shows the window saw no call.
    for (const char* key : {"plugin:window|close", "plugin:window|set_title", "plugin:window|show", "plugin:window|create"}) {
        Answer a = h.call(key, {{"value", "x"}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, std::string("Command ") + key + " not allowed by ACL");
    }
    EXPECT_TRUE(h.main().log.empty());
}

}  // namespace
