/*
 * Puts up the tray icon and routes its clicks. Show, dashboard and settings first show and focus
 * the window labelled main, and the last two then run a script there that moves its client router
 * to /dashboard or /settings. Quit ends the app with status 0. The callbacks capture the app
 * handle by reference, so the handle must outlive the tray.
 */
#include "app_lib/app_lib.hpp"

namespace app_lib {

namespace {

constexpr const char* kTooltip = "KORVANE - Memory Engine";

// Show, then focus; a failure of either changes nothing else.
shell::Window* show_main(shell::AppHandle& app) {
    shell::Window* window = app.get_window("main");
    if (!window) return nullptr;
    (void)window->show();
    (void)window->set_focus();
    return window;
}

}  // namespace

// The route is quoted and escaped as a JSON string, so /settings becomes a call with "/settings"
// as its argument; if the hook is absent, the && stops before the call.
std::string navigation_script(const std::string& route) {
    // The page installs the hook once its client router runs; before that
    // there is no route to change.
    return "window.__korvaneNavigate && window.__korvaneNavigate(" + shell::Json(route).dump() + ");";
}

shell::Result<void> setup_tray(shell::App& app) {
    shell::TraySpec spec;
    spec.menu.entries = {
        {shell::MenuEntry::Kind::item, "show", "Show KORVANE"},
        {shell::MenuEntry::Kind::item, "dashboard", "Dashboard"},
        {shell::MenuEntry::Kind::item, "settings", "Settings"},
        {shell::MenuEntry::Kind::separator, "", ""},
        {shell::MenuEntry::Kind::item, "quit", "Quit"},
    };
    spec.tooltip = kTooltip;
    shell::AppHandle& handle = app;
    spec.on_menu = [&handle](const std::string& id) { handle_menu_event(handle, id); };
    spec.on_event = [&handle](const shell::TrayEvent& event) { handle_tray_event(handle, event); };
    return app.add_tray(std::move(spec));
}

void handle_menu_event(shell::AppHandle& app, const std::string& item_id) {
    if (item_id == "show") {
        show_main(app);
    } else if (item_id == "dashboard" || item_id == "settings") {
        // The script runs only when the main window exists; its route is the item id with a
        // leading slash.
        if (shell::Window* window = show_main(app)) (void)window->eval(navigation_script("/" + item_id));
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

void handle_tray_event(shell::AppHandle& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEventKind::double_click) show_main(app);
}

}  // namespace app_lib
