/*
 * Turns a compiled-in table of services and their commands into the shell's permission set.
 * build_permission_set gives every listed command a rule with the local origin kind and the window
 * pattern main, under a key of the form plugin:service|command. It also limits the fs service to
 * the .korvane directory under $HOME and what lies beneath it. A command that is not in the table
 * gets no entry in the set.
 */
#include "app_config/app_context.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace app_config {

namespace {

// One table row: a service name and the command names granted under it. Both are views of string
// literals, so building the table allocates nothing.
struct Grant {
    std::string_view service;
    std::initializer_list<std::string_view> commands;
};

// Commands the page may call, by service. Everything else is refused.
const std::initializer_list<Grant> kGrants = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
};

}  // namespace

shell::PermissionSet build_permission_set() {
    shell::PermissionSet set;
    for (const auto& grant : kGrants) {
        for (auto command : grant.commands) {
            shell::CommandRule rule;
            rule.origin_kind = shell::CommandRule::OriginKind::local;
            rule.window_patterns.emplace_back("main");
            std::string key = "plugin:";
            // Service fs with command read_file, for example, gives the key "plugin:fs|read_file".
            key.append(grant.service).append("|").append(command);
            // operator[] creates the rule list on a key's first use; a command listed twice under
            // one service would append a second, identical rule instead of replacing the first.
            set.allowed_commands[key].push_back(std::move(rule));
        }
    }
    shell::PathScope fs;
    // Two patterns are listed: this one names the directory itself, and the next one names
    // everything below it.
    fs.allow.push_back({{"path", "$HOME/.korvane"}});
    fs.allow.push_back({{"path", "$HOME/.korvane/**"}});
    set.service_scopes["fs"] = std::move(fs);
    set.own_commands_checked = false;
    return set;
}

}  // namespace app_config
