/*
 * Plain data describing the application: window specs, security settings, build, bundle and
 * package details, per-key service settings and the permission set, gathered into one AppContext
 * that is built before the event loop starts. AppContext borrows the asset table, script hashes
 * and icon pixels rather than owning them, so those buffers must outlive it. serve_asset reads the
 * context's security settings and tables to answer scheme requests, and create_view takes one
 * WindowSpec per window.
 */
#pragma once
// Everything the shell runs with, built once before the event loop starts.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace shell {

// The optional members tell a value that was not given apart from any given value. The plain
// members carry defaults instead, such as 800 by 600 for the size.
struct WindowSpec {
    std::string label;
    bool create = true;
    std::string url;  // a page of the embedded files
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true;
    bool visible = true, decorations = true, shadow = true, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, incognito = false;
    bool use_https_scheme = false, javascript_disabled = false;
    std::optional<std::string> theme, background_color, user_agent, proxy_url;
    std::optional<bool> devtools;
};

struct HashSourceOption {
    bool enabled = true;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
};

struct SecuritySettings {
    std::string content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool policy_additions_disabled = false;
    AssetProtocol asset_protocol;
    std::optional<std::string> isolation;
    std::vector<std::string> capabilities;
    std::optional<std::map<std::string, std::string>> extra_headers;
};

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    // Gives nothing when the text does not parse; to_string writes a version back out as text.
    static std::optional<Version> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    // The defaulted equality compares every member, pre and build included. Two versions that
    // differ only in build text are therefore unequal.
    bool operator==(const Version&) const = default;
};

struct BuildSettings {
    std::string dev_url;  // parsed once: scheme://host:port/path
    std::string frontend_dist;
};

struct BundleSettings {
    std::vector<std::string> icons;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct IconImage {
    // The span owns no bytes, so the pixel buffer must stay alive as long as this icon is used.
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    SecuritySettings security;
    bool global_page_api = false;
    BuildSettings build;
    BundleSettings bundle;
    // Raw JSON under each key, which the shell does not check here.
    std::map<std::string, nlohmann::json> service_settings;
    PackageInfo package_info;
    PermissionSet permission_set;
    // Both pointers are borrowed and null by default. Whoever sets them must keep the tables alive
    // for the whole life of the context.
    const AssetTable* assets = nullptr;
    const ScriptHashes* script_hashes = nullptr;
    std::optional<IconImage> default_window_icon;
    std::optional<std::vector<std::string>> service_page_scripts;
};

}  // namespace shell
