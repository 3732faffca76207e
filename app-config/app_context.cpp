/*
 * Builds the shell::AppContext the application runs with: one fixed main window, a content
 * security policy whose connect-src names the origin taken from the build-time cloud base URL, the
 * permission set, the default icon and two page scripts. create_app_context is the entry point; it
 * calls the other functions here together with the permission and icon builders. It keeps the
 * caller's asset table and script hashes by address, not by copy.
 */
#include "app_config/app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "../shell/page/page_scripts.hpp"

#ifndef KORVANE_CLOUD_BASE_URL
#error "KORVANE_CLOUD_BASE_URL must come from the build settings"
#endif

namespace app_config {

namespace {
constexpr const char* kFontStyles = "https://fonts.googleapis.com";
constexpr const char* kFontFiles = "https://fonts.gstatic.com";
constexpr const char* kDevUrl = "http://localhost:1420/";
}  // namespace

std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    // No scheme separator, or one at the very start as in "://x", gives an empty origin.
    if (scheme_end == std::string::npos || scheme_end == 0) return {};
    const auto host_start = scheme_end + 3;
    const auto host_end = url.find_first_of("/?#", host_start);
    if (host_end == host_start) return {};
    return url.substr(0, host_end);
}

// If the build setting has no origin, connect-src is left with only 'self' and the loopback entry.
std::string configured_cloud_origin() { return origin_of(KORVANE_CLOUD_BASE_URL); }

std::string content_security_policy(const std::string& cloud_origin) {
    return std::string("default-src 'self'; connect-src 'self' ") + cloud_origin +
           " http://127.0.0.1:*; style-src 'self' 'unsafe-inline' " + kFontStyles + "; font-src " + kFontFiles +
           "; img-src 'self' data:";
}

shell::WindowSpec main_window_spec() {
    shell::WindowSpec w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 1200;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    w.center = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.fullscreen = w.maximized = false;
    w.focus = w.focusable = true;
    w.visible = w.decorations = w.shadow = true;
    w.transparent = false;
    w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
    w.skip_taskbar = false;
    w.content_protected = false;
    w.drag_drop_enabled = true;
    w.zoom_hotkeys_enabled = w.browser_extensions_enabled = w.incognito = w.use_https_scheme = false;
    w.javascript_disabled = false;
    return w;
}

shell::AppContext create_app_context(const shell::AssetTable& assets, const shell::ScriptHashes& hashes) {
    shell::AppContext c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.windows = {main_window_spec()};

    c.security.content_security_policy = content_security_policy(configured_cloud_origin());
    c.security.freeze_prototype = false;
    c.security.policy_additions_disabled = false;
    c.security.asset_protocol = {false, {}};

    c.global_page_api = true;
    c.build.dev_url = kDevUrl;
    c.build.frontend_dist = "../build";
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

    // kVersion is a compile-time constant, so a parse failure is a build mistake; the program
    // stops here instead of starting with no package version.
    auto version = shell::Version::parse(kVersion);
    if (!version) {
        std::fprintf(stderr, "the built-in version %s does not parse\n", kVersion);
        std::abort();
    }
    c.package_info = {kProductName, *version, "KORVANE developers",
                      "KORVANE - the control panel of your local AI memory engine", "korvane-desktop"};

    c.permission_set = build_permission_set();
    // Only addresses are stored, so assets and hashes must outlive the returned context.
    c.assets = &assets;
    c.script_hashes = &hashes;
    c.default_window_icon = default_window_icon();
    c.service_page_scripts = std::vector<std::string>{shell::core_page_script(), shell::open_links_page_script()};
    return c;
}

}  // namespace app_config
