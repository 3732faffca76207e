/*
 * Tests the asset server's three steps. resolve_asset_path maps a request path to a key in the
 * asset table. page_policy builds the page's Content-Security-Policy by adding a script-src for
 * nonces, per-file hashes and per-page hashes. serve_asset combines the two into a response with
 * the MIME type and security headers. The tests share one static asset table, shaped like a
 * single-page app with a fallback /index.html, and a small set of script hashes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/serve.hpp"
#include "test_assets.hpp"

namespace {

// A function-level static, so the table is built once and shared by every test in the file.
const testing_assets::Table& page_table() {
    static const testing_assets::Table table({
        {"/index.html", "<!doctype html><script>boot()</script>"},
        {"/favicon.svg", "<svg/>"},
        {"/robots.txt", "User-agent: *\n"},
        {"/_app/version.json", "{\"version\":\"1\"}"},
        {"/_app/immutable/entry/start.abc.js", "export const start = 1;"},
        {"/docs.html", "<p>docs</p>"},
        {"/guide/index.html", "<p>guide</p>"},
        {"/a b.txt", "spaced"},
    });
    return table;
}

struct ResolveCase {
    const char* request;
    const char* key;
};

TEST(ResolveAssetPath, FollowsTheCandidateOrder) {
    // Candidates are tried in order: the decoded path itself, then path plus ".html", then path
    // plus "/index.html", and finally "/index.html". So "/docs" gives "/docs.html", and unknown
    // routes or a stale chunk get the page. "/robots.txt%" has a broken escape, is kept as typed,
    // matches nothing and falls back.
    const ResolveCase cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/dashboard", "/index.html"},
        {"/settings/", "/index.html"},
        {"/memories/abc", "/index.html"},
        {"/_app/immutable/entry/start.abc.js", "/_app/immutable/entry/start.abc.js"},
        {"/_app/immutable/chunks/Stale123.js", "/index.html"},  // a stale chunk gets the page
        {"/docs", "/docs.html"},                                 // path + ".html"
        {"/guide", "/guide/index.html"},                         // path + "/index.html"
        {"/guide/", "/guide/index.html"},
        {"/a%20b.txt", "/a b.txt"},                              // percent escapes decoded
        {"/%72obots.txt", "/robots.txt"},
        {"/robots.txt%", "/index.html"},                         // a broken escape stays as typed
        {"//", "/index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::resolve_asset_path(page_table().get(), c.request), std::optional<std::string>(c.key))
            << "request " << c.request;
    }
}

TEST(ResolveAssetPath, LogsEachMissWithTheNextCandidate) {
    std::vector<std::pair<std::string, std::string>> misses;
    auto key = shell::resolve_asset_path(page_table().get(), "/dashboard",
                                         [&](std::string_view missed, std::string_view next) {
                                             misses.emplace_back(missed, next);
                                         });
    EXPECT_EQ(key, "/index.html");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"dashboard", "dashboard.html"}, {"dashboard.html", "dashboard/index.html"}, {"dashboard/index.html", "index.html"}};
    EXPECT_EQ(misses, expected);
}

TEST(ResolveAssetPath, FailsWithoutAFallbackPage) {
    testing_assets::Table table(std::vector<std::pair<std::string, std::string>>{{"/robots.txt", "x"}});
    // Without an /index.html there is no last candidate, so an unmatched path gives nullopt, while
    // an exact match still resolves.
    EXPECT_EQ(shell::resolve_asset_path(table.get(), "/dashboard"), std::nullopt);
    EXPECT_EQ(shell::resolve_asset_path(table.get(), "/robots.txt"), "/robots.txt");
}

shell::ScriptHashes hashes() {
    shell::ScriptHashes h;
    // Two hashes that apply to every page, and one hash that only /index.html gets.
    h.script_hashes = {{shell::HashKind::script, "'sha256-AAA='"}, {shell::HashKind::script, "'sha256-BBB='"}};
    h.page_script_hashes["/index.html"] = {{shell::HashKind::script, "'sha256-BOOT='"}};
    return h;
}

shell::SecuritySettings security(std::string policy) {
    shell::SecuritySettings s;
    s.content_security_policy = std::move(policy);
    return s;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The next search starts one character after each match, so overlapping matches are counted
    // too.
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

TEST(PagePolicy, AddsScriptSrcAfterTheOtherDirectives) {
    // With no script-src in the configured policy, one is appended at the end with 'self', then
    // the file hashes, then the page hash.
    const std::string policy = shell::page_policy(
        security("default-src 'self'; connect-src 'self' https://api.example http://127.0.0.1:*; img-src 'self' data:"),
        hashes(), "/index.html");
    EXPECT_EQ(policy,
              "default-src 'self'; connect-src 'self' https://api.example http://127.0.0.1:*; img-src 'self' data:; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-BOOT='");
}

TEST(PagePolicy, OrdersSelfThenNoncesThenFileHashesThenPageHashes) {
    const std::string policy =
        shell::page_policy(security("script-src 'sha256-BBB='; default-src 'self'"), hashes(), "/index.html", {"n1"});
    // An existing script-src is extended in place: its own sources first, then 'self', the nonce,
    // the file hashes and the page hash. BBB, already present, is not added again, and the later
    // directives keep their order.
    EXPECT_EQ(policy, "script-src 'sha256-BBB=' 'self' 'nonce-n1' 'sha256-AAA=' 'sha256-BOOT='; default-src 'self'");
    EXPECT_EQ(count(policy, "'sha256-BBB='"), 1u);
}

TEST(PagePolicy, OtherPagesGetOnlyTheFileHashes) {
    // A page with no entry of its own in page_script_hashes gets only the file hashes.
    const std::string policy = shell::page_policy(security("default-src 'self'"), hashes(), "/other.html");
    EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(PagePolicy, LeavesThePolicyAloneWhenAdditionsAreOff) {
    auto s = security("default-src 'self'");
    s.policy_additions_disabled = true;
    EXPECT_EQ(shell::page_policy(s, hashes(), "/index.html"), "default-src 'self'");
}

TEST(ServeAsset, SendsThePolicyOnlyWithPageDocuments) {
    shell::AppContext context;
    context.security = security("default-src 'self'");
    const auto h = hashes();
    // The context holds pointers, so the table and h must outlive every serve_asset call below.
    context.assets = &page_table().get();
    context.script_hashes = &h;

    struct Case {
        const char* path;
        const char* mime;
        bool policy;
        const char* body;
    };
    // The MIME type follows the file that was served, not the path that was asked for, so
    // "/dashboard" is served as text/html with the policy. Non-page files get no policy header.
    const Case cases[] = {
        {"/", "text/html", true, "<!doctype html><script>boot()</script>"},
        {"/dashboard", "text/html", true, "<!doctype html><script>boot()</script>"},
        {"/favicon.svg", "image/svg+xml", false, "<svg/>"},
        {"/robots.txt", "text/plain", false, "User-agent: *\n"},
        {"/_app/version.json", "application/json", false, "{\"version\":\"1\"}"},
        {"/_app/immutable/entry/start.abc.js", "text/javascript", false, "export const start = 1;"},
    };
    for (const auto& c : cases) {
        auto response = shell::serve_asset(context, c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->mime, c.mime) << c.path;
        EXPECT_EQ(response->headers.at("Content-Type"), c.mime) << c.path;
        EXPECT_EQ(response->headers.contains("Content-Security-Policy"), c.policy) << c.path;
        // Framing is refused for every file, with the policy or without it.
        EXPECT_EQ(response->headers.at("X-Frame-Options"), "DENY") << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
    }
    EXPECT_EQ(shell::serve_asset(context, "/")->headers.at("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-BOOT='");
}

TEST(ServeAsset, ADamagedStreamFailsLikeAMissingFile) {
    const std::uint8_t garbage[] = {0xff, 0x00, 0x12, 0x34};
    // Bytes that cannot be read as a stored asset, kept under the fallback key so that "/"
    // resolves to them.
    const shell::AssetEntry entries[] = {{"/index.html", garbage}};
    shell::AssetTable table(entries);
    shell::AppContext context;
    context.assets = &table;
    // Serving fails with an empty result, the same as when no file is found.
    EXPECT_FALSE(shell::serve_asset(context, "/"));
}

}  // namespace
