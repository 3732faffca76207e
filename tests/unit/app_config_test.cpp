/*
 * Checks the generated application context against the values it must carry: names, version, build
 * paths, icons, the single main window's size and flags, the content security policy, the built-in
 * window icon and the command permission set with its fs scope. Origin extraction and three-part
 * version parsing are checked too. The context is built once and shared by all tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "app_config/app_context.hpp"

namespace {

// Built on first call from a default-constructed asset table and hash list, then reused by every
// test here.
const shell::AppContext& context() {
    static const shell::AssetTable assets;
    static const shell::ScriptHashes hashes;
    static const shell::AppContext c = app_config::create_app_context(assets, hashes);
    return c;
}

TEST(AppContext, NamesVersionAndSettings) {
    const auto& c = context();
    EXPECT_EQ(c.product_name, "KORVANE");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.identifier, "ai.korvane.desktop");
    EXPECT_TRUE(c.global_page_api);
    EXPECT_EQ(c.package_info.name, "KORVANE");
    EXPECT_EQ(c.package_info.version, (shell::Version{1, 0, 0, "", ""}));
    EXPECT_EQ(c.package_info.package_name, "korvane-desktop");
    EXPECT_TRUE(c.package_info.description.starts_with("KORVANE - "));
    EXPECT_EQ(c.build.frontend_dist, "../build");
    EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(c.service_settings.empty());
    EXPECT_FALSE(c.security.policy_additions_disabled);
    EXPECT_FALSE(c.security.asset_protocol.enabled);
    EXPECT_FALSE(c.security.dev_content_security_policy);
}

TEST(AppContext, TheOneWindow) {
    ASSERT_EQ(context().windows.size(), 1u);
    const auto& w = context().windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "KORVANE");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 960);
    EXPECT_EQ(w.min_height, 640);
    // max_width, max_height, x and y must each test false, so none of them is set.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable && w.visible &&
                w.decorations && w.focus && w.drag_drop_enabled && w.create);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.transparent ||
                 w.zoom_hotkeys_enabled || w.incognito || w.javascript_disabled);
}

// The directives come in a fixed order, with the given origin placed in connect-src beside
// loopback on any port; the built context must use the configured cloud origin, and no script-src
// appears.
TEST(AppContext, PolicyHasTheFiveDirectivesInOrder) {
    EXPECT_EQ(app_config::content_security_policy("https://api.example.com"),
              "default-src 'self'; connect-src 'self' https://api.example.com http://127.0.0.1:*; "
              "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src https://fonts.gstatic.com; "
              "img-src 'self' data:");
    EXPECT_EQ(context().security.content_security_policy,
              app_config::content_security_policy(app_config::configured_cloud_origin()));
    EXPECT_EQ(context().security.content_security_policy.find("script-src"), std::string::npos);
}

// Scheme, host and port are kept while path and query are dropped; an address without a scheme, or
// with an empty host, gives an empty origin.
TEST(AppContext, OriginOfAnAddress) {
    EXPECT_EQ(app_config::origin_of("https://api.example.com"), "https://api.example.com");
    EXPECT_EQ(app_config::origin_of("https://api.example.com/v1/x?y"), "https://api.example.com");
    EXPECT_EQ(app_config::origin_of("http://127.0.0.1:18780"), "http://127.0.0.1:18780");
    EXPECT_EQ(app_config::origin_of("api.example.com"), "");
    EXPECT_EQ(app_config::origin_of("https:///path"), "");
}

TEST(AppContext, DefaultWindowIcon) {
    ASSERT_TRUE(context().default_window_icon);
    const auto& icon = *context().default_window_icon;
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    // 16 by 16 pixels at 4 bytes each is 1024 bytes.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // Rows run top to bottom at 4 bytes per pixel, with alpha at index 3: pixel(8, 7) starts at (7
    // * 16 + 8) * 4 = 480.
    auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "corner fades out";
    EXPECT_EQ(pixel(8, 2)[3], 255);
    EXPECT_EQ((std::array{pixel(2, 8)[0], pixel(2, 8)[1], pixel(2, 8)[2]}), (std::array<std::uint8_t, 3>{0x0B, 0x11, 0x20}));
    EXPECT_EQ((std::array{pixel(8, 7)[0], pixel(8, 7)[1], pixel(8, 7)[2]}), (std::array<std::uint8_t, 3>{0xD4, 0xA8, 0x53}));
}

TEST(PermissionSet, GrantsExactlyTheListedCommands) {
    const auto& set = context().permission_set;
    // 144 is the sum of the per-service counts below, for example 26 window commands and 22 menu
    // commands.
    EXPECT_EQ(set.allowed_commands.size(), 144u);
    EXPECT_TRUE(set.denied_commands.empty());
    EXPECT_TRUE(set.command_scopes.empty());
    EXPECT_FALSE(set.own_commands_checked);
    std::map<std::string, int> per_service;
    for (const auto& [key, rules] : set.allowed_commands) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Keys read plugin:service|command, and 7 is the length of plugin:, so plugin:fs|mkdir
        // counts toward fs.
        per_service[key.substr(7, key.find('|') - 7)]++;
        // Each command has one rule, for local origins and the window labelled main only, with no
        // scope of its own.
        ASSERT_EQ(rules.size(), 1u) << key;
        const auto& rule = rules.front();
        EXPECT_EQ(rule.origin_kind, shell::CommandRule::OriginKind::local);
        ASSERT_EQ(rule.window_patterns.size(), 1u);
        EXPECT_EQ(rule.window_patterns.front().text(), "main");
        EXPECT_TRUE(rule.webview_patterns.empty());
        EXPECT_FALSE(rule.scope);
    }
    const std::map<std::string, int> expected{
        {"app", 7},   {"autostart", 3}, {"dialog", 3},       {"event", 4}, {"fs", 9},     {"image", 5},
        {"log", 1},   {"menu", 22},     {"notification", 16}, {"os", 7},    {"path", 8},   {"process", 2},
        {"resources", 1}, {"shell", 1}, {"store", 14},       {"tray", 11}, {"webview", 4}, {"window", 26}};
    EXPECT_EQ(per_service, expected);
    for (const char* key : {"plugin:fs|exists", "plugin:fs|read_text_file", "plugin:fs|mkdir", "plugin:fs|write_text_file",
                            "plugin:fs|remove", "plugin:shell|open"})
        EXPECT_TRUE(set.allowed_commands.contains(key)) << key;
    // Commands that must stay absent, among them file rename and copy, process spawning, and
    // window close and show.
    for (const char* key : {"plugin:fs|rename", "plugin:fs|copy_file", "plugin:shell|execute", "plugin:shell|spawn",
                            "plugin:http|fetch", "plugin:window|close", "plugin:window|show"})
        EXPECT_FALSE(set.allowed_commands.contains(key)) << key;

    // fs is the only service with a scope; it allows the .korvane folder and everything under it.
    ASSERT_EQ(set.service_scopes.size(), 1u);
    const auto& fs = set.service_scopes.at("fs");
    EXPECT_TRUE(fs.deny.empty());
    ASSERT_EQ(fs.allow.size(), 2u);
    EXPECT_EQ(fs.allow[0].dump(), R"({"path":"$HOME/.korvane"})");
    EXPECT_EQ(fs.allow[1].dump(), R"({"path":"$HOME/.korvane/**"})");
}

TEST(Version, ParsesThreePartVersions) {
    EXPECT_EQ(shell::Version::parse("1.0.0"), (shell::Version{1, 0, 0, "", ""}));
    EXPECT_EQ(shell::Version::parse("2.10.3-rc.1+abc"), (shell::Version{2, 10, 3, "rc.1", "abc"}));
    // Each of these must fail: too few or too many parts, a leading zero, a letter, an empty
    // pre-release, a sign, an empty part.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.a.0", "1.0.0-", "-1.0.0", "1..0"})
        EXPECT_FALSE(shell::Version::parse(bad)) << bad;
}

}  // namespace
