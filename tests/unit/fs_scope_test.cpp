/*
 * Tests the path-confinement layer of the fs service in three stages. First come lexical
 * normalising and joining of paths, then parsing of scope patterns that start with a variable.
 * Last is resolve_in_scope, which combines both with the real file system under a temporary home.
 * home_variable supplies HOME as the only variable, so any other $NAME in a pattern fails to
 * parse, and every refusal is expected to quote the caller's own path.
 */
#include <gtest/gtest.h>

#include "app_config/app_context.hpp"
#include "fs_test_home.hpp"
#include "services/fs_scope.hpp"

namespace {

namespace fs = services::fs;
using fs_testing::TempHome;

// Returns a lookup that knows only HOME, matched case-sensitively, so other names and other
// spellings resolve to nothing.
fs::VariableLookup home_variable(const std::string& home) {
    return [home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home;
        return std::nullopt;
    };
}

TEST(FsScopePaths, NormaliseAndJoin) {
    struct Case {
        const char* input;
        const char* expected;  // nullptr: refused
    };
    // Duplicate slashes, dots and trailing slashes fold away, and .. pops one segment; a .. above
    // the root, a relative input or an empty string is refused rather than clamped.
    const Case absolute[] = {
        {"/", "/"},           {"/a/b", "/a/b"},   {"/a//b/", "/a/b"}, {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"}, {"/a/..", "/"},    {"/..", nullptr},   {"/a/../..", nullptr},
        {"a/b", nullptr},     {"", nullptr},
    };
    for (const auto& c : absolute) {
        auto out = fs::normalise_absolute(c.input);
        EXPECT_EQ(out.has_value(), c.expected != nullptr) << c.input;
        if (out && c.expected) {
            EXPECT_EQ(*out, c.expected) << c.input;
        }
    }
    // An embedded NUL is refused, since C calls would read the path only up to that byte.
    EXPECT_FALSE(fs::normalise_absolute(std::string("/a\0b", 4)));

    // Joins under /home/u may leave the scoped folder but never the base, not even for a step that
    // later comes back, as a/../../u shows. Absolute inputs are refused even when they name
    // something inside the base. Three dots is an ordinary name.
    const Case relative[] = {
        {"", "/home/u"},
        {".", "/home/u"},
        {".korvane", "/home/u/.korvane"},
        {".korvane/./x//y/", "/home/u/.korvane/x/y"},
        {".korvane/../.bashrc", "/home/u/.bashrc"},  // stays in the base; the scope decides
        {"a/../../u/.korvane", nullptr},              // climbs out of the base on the way
        {"..", nullptr},
        {"../u/.korvane", nullptr},
        {"/etc/passwd", nullptr},
        {"/home/u/.korvane/x", nullptr},
        {"...", "/home/u/..."},
    };
    for (const auto& c : relative) {
        auto out = fs::join_relative("/home/u", c.input);
        EXPECT_EQ(out.has_value(), c.expected != nullptr) << c.input;
        if (out && c.expected) {
            EXPECT_EQ(*out, c.expected) << c.input;
        }
    }
    // A NUL inside a relative path is refused too, whatever follows it.
    EXPECT_FALSE(fs::join_relative("/home/u", std::string(".korvane/x\0/../../etc", 22)));
}

TEST(FsScopePatterns, ParseFormsAndMatch) {
    const auto vars = home_variable("/home/u");
    using Form = fs::ScopePattern::Form;
    struct Parse {
        const char* text;
        bool ok;
        const char* root;
        Form form;
    };
    // A pattern must start with $ and a known variable, and the rest is normalised like a path.
    // Only a whole last segment of * or ** is a glob, giving the children or descendants form. Any
    // other glob, a bare $, a literal absolute path or an empty text fails.
    const Parse parses[] = {
        {"$HOME", true, "/home/u", Form::folder},
        {"$HOME/.korvane", true, "/home/u/.korvane", Form::folder},
        {"$HOME/.korvane/*", true, "/home/u/.korvane", Form::children},
        {"$HOME/.korvane/**", true, "/home/u/.korvane", Form::descendants},
        {"$HOME/**", true, "/home/u", Form::descendants},
        {"$HOME/a/../b", true, "/home/u/b", Form::folder},
        {"$APPDATA/x", false, "", Form::folder},   // variable not known
        {"HOME/.korvane", false, "", Form::folder},
        {"$home/.korvane", false, "", Form::folder},
        {"$HOME/*.json", false, "", Form::folder},   // other globs match nothing
        {"$HOME/a*/b", false, "", Form::folder},
        {"$", false, "", Form::folder},
        {"", false, "", Form::folder},
        {"/etc/**", false, "", Form::folder},
    };
    for (const auto& p : parses) {
        auto pattern = fs::parse_pattern(p.text, vars);
        ASSERT_EQ(pattern.has_value(), p.ok) << p.text;
        if (!pattern) continue;
        EXPECT_EQ(pattern->root, p.root) << p.text;
        EXPECT_EQ(pattern->form, p.form) << p.text;
    }

    struct Match {
        fs::ScopePattern pattern;
        const char* path;
        bool match;
    };
    // Matching works on whole segments: folder matches its root only, children one segment below,
    // descendants any depth below. None of them matches the root itself, a sibling sharing a name
    // prefix, or a trailing slash; root / with descendants matches /etc but not /.
    const fs::ScopePattern folder{"/home/u/.korvane", Form::folder};
    const fs::ScopePattern children{"/home/u/.korvane", Form::children};
    const fs::ScopePattern below{"/home/u/.korvane", Form::descendants};
    const fs::ScopePattern everything{"/", Form::descendants};
    const Match matches[] = {
        {folder, "/home/u/.korvane", true},     {folder, "/home/u/.korvane/x", false},
        {folder, "/home/u/.korvanex", false},   {children, "/home/u/.korvane/x", true},
        {children, "/home/u/.korvane/x/y", false}, {children, "/home/u/.korvane", false},
        {children, "/home/u/.korvanex", false}, {below, "/home/u/.korvane/x/y/z", true},
        {below, "/home/u/.korvane", false},     {below, "/home/u/.korvanex/y", false},
        {below, "/home/u/.korvane/", false},    {everything, "/etc", true},
        {everything, "/", false},
    };
    for (const auto& m : matches)
        EXPECT_EQ(m.pattern.matches(m.path), m.match) << m.pattern.root << " " << static_cast<int>(m.pattern.form) << " ~ " << m.path;
}

// Members are built in declaration order, so home_ and set_ exist before scope_, which keeps a
// pointer to set_'s fs entry and takes HOME from the temp home.
class FsScopeResolve : public ::testing::Test {
protected:
    FsScopeResolve() : set_(app_config::build_permission_set()), scope_({&set_.service_scopes.at("fs")}, home_variable(home_.root())) {}

    // Resolves against the temp home, the same base that the scope's HOME stands for.
    shell::Result<fs::ScopedPath> resolve(std::string_view relative) const {
        return fs::resolve_in_scope(scope_, home_.root(), relative);
    }

    TempHome home_;
    shell::PermissionSet set_;
    fs::CompiledScope scope_;
};

TEST_F(FsScopeResolve, HostilePathsAreRefusedWithTheCallersPath) {
    struct Case {
        std::string path;
        const char* resolved;  // relative to home; nullptr: refused
    };
    const std::string absolute_inside = home_.path(".korvane/daemon_port");
    // Accepted paths come back normalised, with links inside the folder followed. Every refusal
    // must be reported with the caller's own text, including absolute paths naming a file inside,
    // links leading out, dangling or looping links, wrong case, prefix siblings and embedded NULs.
    const Case cases[] = {
        {".korvane", ".korvane"},
        {".korvane/daemon_port", ".korvane/daemon_port"},
        {".korvane/./daemon_port", ".korvane/daemon_port"},
        {".korvane//daemon_port/", ".korvane/daemon_port"},
        {".korvane/new/deeper/file", ".korvane/new/deeper/file"},
        {".korvane/missing/../daemon_port", ".korvane/daemon_port"},
        {".korvane/../.korvane/daemon_port", ".korvane/daemon_port"},
        {".korvane/inner", ".korvane/daemon_port"},  // a link that stays inside
        {".korvane/../.bashrc", nullptr},
        {".korvane/..", nullptr},
        {".bashrc", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"secret", nullptr},
        {".korvanex", nullptr},
        {".KORVANE/daemon_port", nullptr},
        {"../etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {absolute_inside, nullptr},  // absolute paths are refused even inside
        {".korvane/escape", nullptr},
        {".korvane/outdir/kept", nullptr},
        {".korvane/outdir/../daemon_port", ".korvane/daemon_port"},  // ".." is lexical, before links
        {".korvane/abs", nullptr},
        {".korvane/dangling", nullptr},
        {".korvane/loop", nullptr},
        {".korvane/loop/x", nullptr},
        {std::string(".korvane/daemon_port\0.txt", 25), nullptr},
        {std::string(".korvane\0/../.bashrc", 20), nullptr},
    };
    for (const auto& c : cases) {
        auto result = resolve(c.path);
        // ASSERT stops at the first case whose outcome differs, so a refused result is never read
        // as a value.
        ASSERT_EQ(result.ok(), c.resolved != nullptr) << c.path;
        if (result)
            EXPECT_EQ(result->resolved, home_.path(c.resolved)) << c.path;
        else
            EXPECT_EQ(result.error(), "forbidden path: " + c.path) << c.path;
    }
}

// resolved is the target used for reading; unfollowed is the path as named, with its final link
// not followed, for work on the entry itself.
TEST_F(FsScopeResolve, LinksAreFollowedForReadingButNotForTheEntryItself) {
    auto inner = resolve(".korvane/inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->resolved, home_.path(".korvane/daemon_port"));
    EXPECT_EQ(inner->unfollowed, home_.path(".korvane/inner"));

    auto plain = resolve(".korvane/daemon_token");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->resolved, plain->unfollowed);
}

TEST(FsScopeLinkedFolder, AKorvaneFolderThatIsALinkStillWorksAndStillConfines) {
    TempHome home;
    // The user keeps the folder elsewhere and links it in.
    std::filesystem::create_directories(home.path("elsewhere/real"));
    home.write("elsewhere/real/daemon_port", "1");
    home.write("elsewhere/sibling", "2");
    std::filesystem::remove_all(home.path(".korvane"));
    // The app folder becomes a link to elsewhere/real, and inside that target a link named up
    // points at its sibling outside it.
    home.link("elsewhere/real", ".korvane");
    home.link("../sibling", "elsewhere/real/up");

    const auto set = app_config::build_permission_set();
    const fs::CompiledScope scope({&set.service_scopes.at("fs")}, home_variable(home.root()));
    auto port = fs::resolve_in_scope(scope, home.root(), ".korvane/daemon_port");
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(port->resolved, home.path("elsewhere/real/daemon_port"));

    auto folder = fs::resolve_in_scope(scope, home.root(), ".korvane");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->resolved, home.path("elsewhere/real"));
    EXPECT_EQ(folder->unfollowed, home.path(".korvane"));

    // Links inside the linked folder may still not leave it: up leads to elsewhere/sibling and is
    // refused with the caller's path.
    EXPECT_EQ(fs::resolve_in_scope(scope, home.root(), ".korvane/up").error(), "forbidden path: .korvane/up");
    // The folder's target is not in scope under its own name.
    EXPECT_FALSE(fs::resolve_in_scope(scope, home.root(), "elsewhere/real/daemon_port"));
}

// Allow entries that lack a path key, name an unknown variable or are not objects grant nothing,
// and a deny entry overrides the ** allow that covers it.
TEST(FsScopeDeny, DenyEntriesWinAndUnknownEntriesGrantNothing) {
    TempHome home;
    shell::PathScope scope;
    scope.allow = {{{"path", "$HOME/.korvane/**"}}, {{"path", "$NOWHERE/**"}}, {{"other", "$HOME/**"}}, 42};
    scope.deny = {{{"path", "$HOME/.korvane/daemon_token"}}};
    const fs::CompiledScope compiled({&scope}, home_variable(home.root()));
    EXPECT_TRUE(fs::resolve_in_scope(compiled, home.root(), ".korvane/daemon_port"));
    EXPECT_FALSE(fs::resolve_in_scope(compiled, home.root(), ".korvane/daemon_token"));
    EXPECT_FALSE(fs::resolve_in_scope(compiled, home.root(), ".korvane"));  // only what is below it
    EXPECT_FALSE(fs::resolve_in_scope(compiled, home.root(), ".bashrc"));

    // With no scopes compiled, nothing is allowed.
    const fs::CompiledScope empty({}, home_variable(home.root()));
    EXPECT_FALSE(fs::resolve_in_scope(empty, home.root(), ".korvane/daemon_port"));
}

}  // namespace
