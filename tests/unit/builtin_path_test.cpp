/*
 * Drives the path service through the harness's call, using the "plugin:path|" command prefix, and
 * checks both answers and refusals. A harness subclass registers the service with fixed base
 * folders, a resource folder and an app identifier, so every expected path is fixed except those
 * that start from the process working folder. Lexical commands are checked from one table, then
 * resolve from the working folder, then numbered base directories with their refusals, then
 * argument type checks.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform_service_harness.hpp"
#include "services/builtin/path.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using shell::Json;

// All five folders sit under one home folder; Data and LocalData share a path, so the cases below
// cannot tell them apart.
services::BaseDirectories folders() {
    return services::BaseDirectories({{"Home", "/home/ana"},
                                      {"Config", "/home/ana/.config"},
                                      {"Data", "/home/ana/.local/share"},
                                      {"LocalData", "/home/ana/.local/share"},
                                      {"Cache", "/home/ana/.cache"}});
}

struct PathHarness : Harness {
    PathHarness() {
        // The second argument is the folder that directory 11 resolves against in
        // ResolveDirectoryByNumber.
        add<services::builtin::PathService>(folders(), "/opt/korvane");
        // The expected results append this identifier to the config, data and cache folders;
        // ResolveDirectoryByNumber clears it to test a refusal.
        app.app_context.identifier = "ai.korvane.desktop";
    }
    Answer path(const std::string& command, Json args) { return call("plugin:path|" + command, std::move(args)); }
};

TEST(PathService, LexicalOperations) {
    PathHarness h;
    struct Case {
        const char* command;
        Json args;
        Json expected;  // null: refused
    };
    // Worked traces: "/a//b/./c/../d/" loses the doubled slash, the ".", the "c/.." pair and the
    // trailing slash, giving "/a/b/d". A relative path keeps a leading ".." it cannot cancel,
    // while "/.." stays at the root. join skips empty parts and does not restart at "/b/", so a,
    // /b/, ../c become "a/c". resolve does restart at the absolute "/b", so a, /b, c/../d give
    // "/b/d".
    const Case cases[] = {
        {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
        {"normalize", {{"path", "../x/../../y"}}, "../../y"},
        {"normalize", {{"path", "/../.."}}, "/"},
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "a/.."}}, "."},
        {"join", {{"paths", {"a", "", "/b/", "../c"}}}, "a/c"},
        {"join", {{"paths", {"/", "x", "y/.."}}}, "/x"},
        {"join", {{"paths", Json::array()}}, "."},
        {"basename", {{"path", "/tmp/photo.png"}}, "photo.png"},
        {"basename", {{"path", "/tmp/photo.png"}, {"ext", ".png"}}, "photo"},
        {"basename", {{"path", "/tmp/photo.png"}, {"ext", ".jpg"}}, "photo.png"},
        {"basename", {{"path", "dir/sub/"}}, "sub"},
        {"basename", {{"path", "/"}}, nullptr},
        {"basename", {{"path", "a/.."}}, nullptr},
        {"dirname", {{"path", "/tmp/photo.png"}}, "/tmp"},
        {"dirname", {{"path", "/tmp"}}, "/"},
        {"dirname", {{"path", "file"}}, ""},
        {"dirname", {{"path", "a/b/"}}, "a"},
        {"dirname", {{"path", "/"}}, nullptr},
        {"extname", {{"path", "archive.tar.gz"}}, "gz"},
        {"extname", {{"path", "/x/.bashrc"}}, nullptr},
        {"extname", {{"path", "/x.d/README"}}, nullptr},
        {"is_absolute", {{"path", "/etc"}}, true},
        {"is_absolute", {{"path", "etc"}}, false},
        {"resolve", {{"paths", {"a", "/b", "c/../d"}}}, "/b/d"},
    };
    for (const auto& c : cases) {
        Answer a = h.path(c.command, c.args);
        ASSERT_TRUE(a.answered) << c.command << " " << c.args;
        // Refusals are matched by the shared "the path has no" text, which covers basename of "/"
        // or "a/..", dirname of "/", and extname of a dotfile or of a name whose only dot is in a
        // folder.
        if (c.expected.is_null()) {
            EXPECT_FALSE(a.ok) << c.command << " " << c.args << " gave " << a.value;
            EXPECT_NE(a.error.find("the path has no"), std::string::npos) << a.error;
        } else {
            EXPECT_TRUE(a.ok) << c.command << " " << c.args << ": " << a.error;
            EXPECT_EQ(a.value, c.expected) << c.command << " " << c.args;
        }
    }
}

TEST(PathService, ResolveStartsFromTheWorkingFolder) {
    PathHarness h;
    // Expected values are built from the process's current folder: resolve with only relative
    // parts prefixes it, and an empty list returns it unchanged.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(h.path("resolve", {{"paths", {"x", "y"}}}).value, cwd + "/x/y");
    EXPECT_EQ(h.path("resolve", {{"paths", Json::array()}}).value, cwd);
}

TEST(PathService, ResolveDirectoryByNumber) {
    PathHarness h;
    struct Case {
        Json args;
        const char* expected;
    };
    // 21 is passed both as an int and as 21.0 and resolves the same; a null path counts as no
    // path, and "db/./x" is normalized. Cases 13, 14 and 16 expect the identifier appended to the
    // Config, Data and Cache folders, 17 a logs folder under the data folder with the identifier,
    // and 11 the folder given to the constructor.
    const Case cases[] = {
        {{{"directory", 21}}, "/home/ana"},
        {{{"directory", 21}, {"path", ".korvane/auth.json"}}, "/home/ana/.korvane/auth.json"},
        {{{"directory", 21.0}, {"path", nullptr}}, "/home/ana"},
        {{{"directory", 13}}, "/home/ana/.config/ai.korvane.desktop"},
        {{{"directory", 14}, {"path", "db/./x"}}, "/home/ana/.local/share/ai.korvane.desktop/db/x"},
        {{{"directory", 16}}, "/home/ana/.cache/ai.korvane.desktop"},
        {{{"directory", 17}}, "/home/ana/.local/share/ai.korvane.desktop/logs"},
        {{{"directory", 11}, {"path", "icons"}}, "/opt/korvane/icons"},
    };
    for (const auto& c : cases) {
        Answer a = h.path("resolve_directory", c.args);
        ASSERT_TRUE(a.ok) << c.args << ": " << a.error;
        EXPECT_EQ(a.value, c.expected) << c.args;
    }

    struct Refusal {
        Json args;
        const char* says;
    };
    // Only whole numbers are accepted: the string "21" and 21.5 are refused as invalid args, while
    // 1 is a known number whose folder the harness never supplied. An absolute path is refused
    // rather than joined.
    const Refusal refusals[] = {
        {{{"directory", 999}}, "unknown base directory: 999"},
        {{{"directory", 1}}, "base directory Audio is not available"},
        {{{"directory", "21"}}, "invalid args `directory` for command `resolve_directory`"},
        {{{"directory", 21.5}}, "invalid args `directory`"},
        {Json::object(), "missing required key directory"},
        {{{"directory", 21}, {"path", "/etc/passwd"}}, "expected a path relative to the base directory"},
        {{{"directory", 21}, {"path", 7}}, "invalid args `path`"},
    };
    for (const auto& r : refusals) {
        Answer a = h.path("resolve_directory", r.args);
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok) << r.args << " gave " << a.value;
        EXPECT_NE(a.error.find(r.says), std::string::npos) << r.args << ": " << a.error;
    }

    // With no identifier, directory 14 cannot be built, and the error names it AppData instead of
    // falling back to the bare data folder.
    h.app.app_context.identifier.clear();
    Answer a = h.path("resolve_directory", {{"directory", 14}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "base directory AppData is not available");
}

TEST(PathService, BadArgumentsAreRefused) {
    PathHarness h;
    // Each case gives a wrong JSON type or a missing key; join needs an array of strings, so a
    // single string or a number element fails too.
    const std::pair<const char*, Json> cases[] = {
        {"normalize", Json::object()},          {"basename", {{"path", 1}}},
        {"basename", {{"path", "a"}, {"ext", false}}}, {"join", {{"paths", "a/b"}}},
        {"join", {{"paths", {"a", 2}}}},          {"resolve", {{"paths", nullptr}}},
        {"is_absolute", {{"path", nullptr}}},
    };
    for (const auto& [command, args] : cases) {
        Answer a = h.path(command, args);
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok) << command << " " << args;
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with the invalid-args prefix.
        EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
    }
}

}  // namespace
