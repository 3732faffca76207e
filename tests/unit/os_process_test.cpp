/*
 * Tests the os and process platform services: the helpers that turn POSIX locale names into
 * language tags and machine names into architecture names, the os service's answers, and the
 * process service's exit, restart and detached launch. Service calls go through Harness, which
 * routes each key past the application's permission set, so some cases expect ACL refusals rather
 * than service errors. The process tests hand ProcessService two functions through
 * process_service: one returns the executable path and one launches a program. Launches are
 * recorded in a Launches value and exit codes in the fake app, so each step can be checked without
 * starting or ending anything real.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "env_guard.hpp"
#include "platform_service_harness.hpp"
#include "services/os.hpp"
#include "services/process.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

// The cases show the mapping: codeset and @modifier are dropped, the language is lowercased and
// the region uppercased ("PT_br.utf8" gives "pt-BR"), and a three-digit region is kept. C, POSIX,
// empty, one-letter and digit-led names give no tag, and a malformed region such as "U-S" leaves
// only the language.
TEST(OsLocale, PosixNamesBecomeLanguageTags) {
    struct Case {
        const char* name;
        const char* tag;  // nullptr: no tag
    };
    const Case cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_AT", "de-AT"},     {"fr", "fr"},          {"sr_RS@latin", "sr-RS"},
        {"PT_br.utf8", "pt-BR"},  {"es_419.UTF-8", "es-419"}, {"ca_ES@valencia", "ca-ES"}, {"C", nullptr},
        {"C.UTF-8", nullptr},     {"POSIX", nullptr},     {"", nullptr},         {"x", nullptr},
        {"1a_US", nullptr},       {"en_U-S", "en"},
    };
    for (const auto& c : cases) {
        auto tag = services::bcp47_from_locale(c.name);
        if (c.tag) {
            ASSERT_TRUE(tag.has_value()) << c.name;
            EXPECT_EQ(*tag, c.tag) << c.name;
        } else {
            // The stream prints the unexpected tag; value_or keeps this line valid when the
            // optional is empty.
            EXPECT_FALSE(tag.has_value()) << c.name << " gave " << tag.value_or("");
        }
    }
}

// Known aliases collapse to one name (amd64 to x86_64, i386 and i686 to x86, arm64 to aarch64,
// armv6l and armv7l to arm, ppc64le to powerpc64), and the remaining names pass through unchanged.
TEST(OsArch, MachineNamesBecomeArchitectureNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"i686", "x86"},         {"i386", "x86"},
        {"aarch64", "aarch64"}, {"arm64", "aarch64"}, {"armv7l", "arm"},   {"armv6l", "arm"},
        {"riscv64", "riscv64"}, {"ppc64le", "powerpc64"}, {"s390x", "s390x"},
    };
    for (const auto& [machine, arch] : cases) EXPECT_EQ(services::normalised_arch(machine), arch) << machine;
}

using testing_env::EnvGuard;

TEST(OsService, AnswersAboutThisSystem) {
    Harness harness;
    harness.add<services::OsService>();
    // version and arch are checked against uname on the running machine, so the test holds on any
    // Linux host.
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);

    const std::pair<const char*, Json> fixed[] = {
        {"exe_extension", ""},
        {"family", "unix"},
        {"os_type", "linux"},
        {"platform", "linux"},
        {"version", names.release},
        {"arch", services::normalised_arch(names.machine)},
    };
    for (const auto& [command, expected] : fixed) {
        auto answer = harness.call(std::string("plugin:os|") + command);
        ASSERT_TRUE(answer.ok) << command << ": " << answer.error;
        EXPECT_EQ(answer.value, expected) << command;
    }
    // Rules out a pass where both the release and the answer are empty strings.
    EXPECT_FALSE(harness.call("plugin:os|version").value.get<std::string>().empty());

    // Taken from the environment at the time of the call.
    EnvGuard env({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    const struct {
        const char* language;
        const char* lc_all;
        const char* lang;
        Json expected;
    } locales[] = {
        {nullptr, "de_AT.UTF-8", nullptr, "de-AT"},
        {"pt_BR:en", "de_AT.UTF-8", nullptr, "pt-BR"},
        {nullptr, nullptr, "ja_JP.eucJP", "ja-JP"},
        {nullptr, "C.UTF-8", "fr_FR.UTF-8", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // Each case sets or unsets all four variables, and LC_MESSAGES always unsets, so no value
    // carries over from the case before. The rows show the precedence: LANGUAGE's first entry
    // ("pt_BR:en" gives "pt-BR") beats LC_ALL, and an LC_ALL of "C.UTF-8" gives null even though
    // LANG names French.
    for (const auto& c : locales) {
        for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, std::pair{"LC_ALL", c.lc_all},
                                   std::pair{"LC_MESSAGES", static_cast<const char*>(nullptr)}, std::pair{"LANG", c.lang}}) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        auto answer = harness.call("plugin:os|locale");
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, c.expected) << (c.lc_all ? c.lc_all : "") << " / " << (c.lang ? c.lang : "");
    }

    // hostname is not granted.
    EXPECT_EQ(harness.call("plugin:os|hostname").error, "Command plugin:os|hostname not allowed by ACL");
}

// fail, when set, makes the launch function return that text as its error without recording the
// program.
struct Launches {
    std::vector<std::string> programs;
    std::optional<std::string> fail;
};

// The default path contains a space, so the tests also check that it reaches the launcher as one
// unsplit string. launches is captured by reference and must outlive every call made through the
// harness.
services::ProcessService& process_service(Harness& harness, Launches& launches,
                                          shell::Result<std::string> executable = std::string("/opt/K app/korvane")) {
    return harness.add<services::ProcessService>(
        [executable] { return executable; },
        [&launches](const std::string& program) -> shell::Result<void> {
            if (launches.fail) return shell::make_error(*launches.fail);
            launches.programs.push_back(program);
            return {};
        });
}

TEST(ProcessService, ExitEndsWithTheGivenCode) {
    Harness harness;
    Launches launches;
    process_service(harness, launches);

    struct Case {
        Json args;
        std::optional<int> code;  // nothing: refused
        const char* error = "";
    };
    // A missing or null code means 0. Only whole numbers within a signed 32-bit range are taken: a
    // string, 1.5 and 4294967296 (2^32) are all refused with the same message. Arguments that are
    // not an object are refused before any field is read.
    const Case cases[] = {
        {{{"code", 3}}, 3},
        {Json::object(), 0},
        {{{"code", nullptr}}, 0},
        {{{"code", -1}}, -1},
        {{{"code", 2147483647}}, 2147483647},
        {{{"code", "1"}}, std::nullopt, "invalid args `code` for command `exit`: expected a 32-bit integer"},
        {{{"code", 1.5}}, std::nullopt, "invalid args `code` for command `exit`: expected a 32-bit integer"},
        {{{"code", 4294967296LL}}, std::nullopt, "invalid args `code` for command `exit`: expected a 32-bit integer"},
        {Json::array({1}), std::nullopt, "invalid args for command `exit`: expected an object of arguments"},
    };
    for (const auto& c : cases) {
        // Cleared each round so the check below sees only this case's exit.
        harness.app.exit_codes.clear();
        auto answer = harness.call("plugin:process|exit", c.args);
        // Checked first, so a missing reply fails here instead of as a confusing ok or error
        // mismatch.
        ASSERT_TRUE(answer.answered) << c.args.dump();
        if (c.code) {
            EXPECT_TRUE(answer.ok) << c.args.dump() << ": " << answer.error;
            EXPECT_EQ(harness.app.exit_codes, std::vector<int>{*c.code}) << c.args.dump();
        } else {
            EXPECT_EQ(answer.error, c.error) << c.args.dump();
            EXPECT_TRUE(harness.app.exit_codes.empty()) << c.args.dump();
        }
    }

    harness.app.exit_codes.clear();
    // The third argument is the window label: the permission set does not grant exit to "other",
    // so the call is refused and no exit is recorded.
    EXPECT_EQ(harness.call("plugin:process|exit", {{"code", 1}}, "other").error,
              "Command plugin:process|exit not allowed by ACL");
    EXPECT_TRUE(harness.app.exit_codes.empty());
}

// Restart launches the executable and then exits with 0. A launch error, or a failed executable
// lookup, is reported with the prefix "cannot restart: " and ends nothing. When the lookup fails,
// nothing is launched.
TEST(ProcessService, RestartStartsTheProgramAgainThenExits) {
    {
        Harness harness;
        Launches launches;
        process_service(harness, launches);
        auto answer = harness.call("plugin:process|restart");
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(launches.programs, std::vector<std::string>{"/opt/K app/korvane"});
        EXPECT_EQ(harness.app.exit_codes, std::vector<int>{0});
    }
    {
        Harness harness;
        Launches launches{{}, "No such file or directory"};
        process_service(harness, launches);
        auto answer = harness.call("plugin:process|restart");
        EXPECT_EQ(answer.error, "cannot restart: No such file or directory");
        EXPECT_TRUE(harness.app.exit_codes.empty());
    }
    {
        Harness harness;
        Launches launches;
        process_service(harness, launches, shell::make_error("no /proc"));
        EXPECT_EQ(harness.call("plugin:process|restart").error, "cannot restart: no /proc");
        EXPECT_TRUE(launches.programs.empty());
        EXPECT_TRUE(harness.app.exit_codes.empty());
    }
}

TEST(ProcessService, OwnExecutableIsThisProgram) {
    auto own = services::own_executable();
    ASSERT_TRUE(own.ok()) << own.error();
    // The comparison uses the canonical form, so own_executable must return a fully resolved path.
    EXPECT_EQ(own.value(), std::filesystem::canonical("/proc/self/exe").string());
}

// The launcher really starts the program, with no arguments at all.
TEST(ProcessService, LaunchDetachedStartsWithoutArguments) {
    TempDir dir;
    const std::string script = dir.path("program");
    // The script writes its argument count ($#) to a temp file and then renames it, so the poll
    // below never reads a half-written "ran".
    dir.write("program", "#!/bin/sh\necho \"$#\" > \"" + dir.path("ran.tmp") + "\"\nmv \"" + dir.path("ran.tmp") + "\" \"" +
                             dir.path("ran") + "\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

    auto started = services::ProcessService::launch_detached(script);
    ASSERT_TRUE(started.ok()) << started.error();
    // The launch is detached and does not wait, so the test polls every 20 ms for up to 10
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dir.exists("ran") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("ran"));
    // "0\n" means the program received no arguments.
    EXPECT_EQ(dir.read("ran"), "0\n");

    auto missing = services::ProcessService::launch_detached(dir.path("missing"));
    ASSERT_FALSE(missing.ok());
    // A missing program fails in the launch call itself, and its error includes the system's "No
    // such file" text.
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

}  // namespace
