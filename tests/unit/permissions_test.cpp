/*
 * Tests check_page_call, which decides whether a page may call a command key from its window,
 * webview and origin, and GlobPattern, which matches window labels. Each case builds the
 * permission set by hand. sample_set grants three keys to the local "main" window and one key only
 * to remote pages under a matching URL. The cases then probe key, window and origin separately, as
 * well as deny rules and the rule for keys that are not service keys.
 */
#include <gtest/gtest.h>

#include "shell/permissions.hpp"

namespace {

shell::PermissionSet sample_set() {
    shell::PermissionSet set;
    for (const char* key : {"plugin:fs|exists", "plugin:shell|open", "plugin:log|log"}) {
        shell::CommandRule rule;
        rule.window_patterns.emplace_back("main");
        set.allowed_commands[key].push_back(std::move(rule));
    }
    shell::CommandRule remote;
    remote.origin_kind = shell::CommandRule::OriginKind::remote;
    remote.remote_pattern.emplace("https://docs.example/*");
    remote.window_patterns.emplace_back("*");
    set.allowed_commands["plugin:os|arch"].push_back(std::move(remote));
    return set;
}

// A caller from the window and webview "main", on the embedded local page.
shell::Caller local_main() { return {"main", "main", {shell::Origin::Kind::local, "korvane://localhost/index.html"}}; }

TEST(CheckPageCall, DecidesByKeyWindowAndOrigin) {
    const auto set = sample_set();
    struct Case {
        const char* key;
        shell::Caller caller;
        bool allowed;
    };
    // Window labels match whole ("mainx" is refused). A local rule refuses a remote page, and the
    // remote rule refuses the local main page. A key that does not start with lowercase "plugin:"
    // counts as an own command and passes unchecked, from any window or origin.
    const Case cases[] = {
        {"plugin:fs|exists", local_main(), true},
        {"plugin:shell|open", local_main(), true},
        {"plugin:log|log", local_main(), true},
        {"plugin:fs|rename", local_main(), false},
        {"plugin:http|fetch", local_main(), false},
        {"plugin:fs|exists", {"settings", "settings", local_main().origin}, false},
        {"plugin:fs|exists", {"mainx", "mainx", local_main().origin}, false},
        {"plugin:fs|exists", {"main", "main", {shell::Origin::Kind::remote, "https://evil.example/"}}, false},
        {"plugin:os|arch", {"any", "any", {shell::Origin::Kind::remote, "https://docs.example/page"}}, true},
        {"plugin:os|arch", {"any", "any", {shell::Origin::Kind::remote, "https://evil.example/page"}}, false},
        {"plugin:os|arch", local_main(), false},
        {"PLUGIN:fs|exists", local_main(), true},  // not a service key: an own command, unchecked
        {"get_sidecar_port", {"other", "other", {shell::Origin::Kind::remote, "https://evil.example/"}}, true},
    };
    for (const auto& c : cases) {
        auto result = shell::check_page_call(set, c.key, c.caller);
        EXPECT_EQ(result.ok(), c.allowed) << c.key << " from " << c.caller.window_label << " " << c.caller.origin.url;
        if (!c.allowed) {
            EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(CheckPageCall, DeniedWinsAndOwnCommandsCanBeChecked) {
    auto set = sample_set();
    // A default-built deny rule for the key is enough to refuse the main window, even though an
    // allow rule also matches.
    set.denied_commands["plugin:fs|exists"].push_back({});
    EXPECT_FALSE(shell::check_page_call(set, "plugin:fs|exists", local_main()));

    // With this flag on, own commands go through the set too, and with no grant they are refused
    // with the usual message.
    set.own_commands_checked = true;
    EXPECT_EQ(shell::check_page_call(set, "get_sidecar_port", local_main()).error(),
              "Command get_sidecar_port not allowed by ACL");
}

TEST(GlobPattern, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A pattern must cover the whole text: "*" matches any run of characters, including none, and
    // "?" matches exactly one character ("m?in" does not match "min").
    const Case cases[] = {
        {"main", "main", true},   {"main", "main2", false}, {"main", "", false},     {"*", "", true},
        {"*", "anything", true},  {"ma*", "main", true},    {"*in", "main", true},   {"m?in", "main", true},
        {"m?in", "min", false},   {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"**", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
