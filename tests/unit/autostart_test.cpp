/*
 * Tests the autostart service, which writes a desktop entry into an "autostart" folder under a
 * given config directory and reads it back to report whether autostart is on. The first test
 * checks the two escaping layers directly: shell-style quoting of each Exec argument, then
 * key-file escaping of the whole value. The fixture registers a service in a harness with a fixed
 * program path, and each test then drives it through "plugin:autostart|" commands. Results are
 * checked against the file's text and modes, and against what GLib parses back from it.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "platform_service_harness.hpp"
#include "services/autostart.hpp"

namespace {

using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

TEST(DesktopEntryExec, ArgumentsAreQuotedWhereTheyMustBe) {
    // Quoting is added for spaces and shell characters such as ';', '~' or an apostrophe, but not
    // for '='. Inside the quotes, '$', '"', '\' and '`' get a backslash. '%' is always doubled,
    // quoted or not, and an empty argument becomes a pair of quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/korvane", "/usr/bin/korvane"},
        {"/opt/KORVANE App/korvane", "\"/opt/KORVANE App/korvane\""},
        {"/opt/a$HOME/k", "\"/opt/a\\$HOME/k\""},
        {"/opt/say \"hi\"/k", "\"/opt/say \\\"hi\\\"/k\""},
        {"/opt/back\\slash/k", "\"/opt/back\\\\slash/k\""},
        {"/opt/tick`/k", "\"/opt/tick\\`/k\""},
        {"/opt/it's/k", "\"/opt/it's/k\""},
        {"/opt/100%/k", "/opt/100%%/k"},
        {"/opt/50% off/k", "\"/opt/50%% off/k\""},
        {"/opt/a;b&c|d/k", "\"/opt/a;b&c|d/k\""},
        {"/opt/~me/k", "\"/opt/~me/k\""},
        {"/opt/x=y/k", "/opt/x=y/k"},
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(services::desktop_exec_argument(argument), quoted) << argument;

    // Key-file escaping turns a leading space into \s, doubles backslashes and writes newline and
    // tab as \n and \t. An inner space is kept as it is.
    const std::pair<const char*, const char*> values[] = {
        {"plain", "plain"}, {" lead", "\\slead"}, {"a b", "a b"}, {"back\\slash", "back\\\\slash"}, {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
    };
    for (const auto& [value, written] : values) EXPECT_EQ(services::desktop_entry_value(value), written) << value;
}

// What the desktop reads back from the entry: GLib's key-file and shell-word
// parsers undo both layers of escaping.
std::vector<std::string> exec_words(const std::string& entry_file) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> words;
    if (g_key_file_load_from_file(file, entry_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** word = argv; *word; ++word) {
                std::string text = *word;
                // Each "%%" left after shell parsing collapses to one '%'. The search restarts one
                // past the erased position, so "%%%%" ends as "%%".
                for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
                words.push_back(text);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return words;
}

class AutostartTest : public ::testing::Test {
protected:
    // The lambda stands in for resolving the running executable, so the Exec line holds a known
    // path. The entry file is named after the id plus ".desktop", hence the doubled suffix.
    services::AutostartService& service(std::string program, std::vector<std::string> args = {}) {
        return harness_.add<services::AutostartService>(dir_.path("config"), "ai.korvane.desktop", "KORVANE", std::move(args),
                                                        [program] { return shell::Result<std::string>(program); });
    }

    platform_testing::Answer call(const std::string& command) { return harness_.call("plugin:autostart|" + command); }

    TempDir dir_;
    Harness harness_;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    const std::string program = "/opt/KORVANE App/50% $x/korvane";
    service(program);
    const std::string entry = "config/autostart/ai.korvane.desktop.desktop";

    EXPECT_EQ(call("is_enabled").value, false);
    auto enabled = call("enable");
    ASSERT_TRUE(enabled.ok) << enabled.error;
    // Both layers show in the Exec line. In "$x", quoting first gives \$x, and key-file escaping
    // then doubles that backslash to \\$x. Meanwhile "50%" becomes "50%%".
    EXPECT_EQ(dir_.read(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=KORVANE\n"
              "Exec=\"/opt/KORVANE App/50%% \\\\$x/korvane\"\n"
              "StartupNotify=false\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(exec_words(dir_.path(entry)), std::vector<std::string>{program});
    EXPECT_EQ(dir_.mode(entry), 0644u);
    EXPECT_EQ(dir_.mode("config/autostart"), 0700u);
    EXPECT_EQ(call("is_enabled").value, true);

    // Enabling again rewrites the same single entry.
    ASSERT_TRUE(call("enable").ok);
    // The listing holds exactly these three paths, so a second enable leaves no extra entry or
    // stray file.
    EXPECT_EQ(dir_.listing(), (std::set<std::string>{"config", "config/autostart", entry}));

    ASSERT_TRUE(call("disable").ok);
    EXPECT_FALSE(dir_.exists(entry));
    EXPECT_EQ(call("is_enabled").value, false);
    // Disabling when no entry exists still succeeds.
    auto again = call("disable");
    EXPECT_TRUE(again.ok) << again.error;
}

TEST_F(AutostartTest, LaunchArgumentsFollowTheProgram) {
    service("/usr/bin/korvane", {"--minimised", "two words"});
    ASSERT_TRUE(call("enable").ok);
    EXPECT_EQ(exec_words(dir_.path("config/autostart/ai.korvane.desktop.desktop")),
              (std::vector<std::string>{"/usr/bin/korvane", "--minimised", "two words"}));
}

TEST_F(AutostartTest, TheRealProgramIsRegisteredWithoutArguments) {
    // Without a resolver the service registers its own executable. The expected word comes from
    // own_executable, not from a fixed path.
    harness_.add<services::AutostartService>(dir_.path("config"), "ai.korvane.desktop", "KORVANE");
    ASSERT_TRUE(call("enable").ok);
    auto own = services::own_executable();
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(exec_words(dir_.path("config/autostart/ai.korvane.desktop.desktop")), std::vector<std::string>{own.value()});
}

TEST_F(AutostartTest, AnEntryTheSessionWouldSkipIsNotEnabled) {
    service("/usr/bin/korvane");
    const std::string entry = "config/autostart/ai.korvane.desktop.desktop";
    // A minimal entry without the enable key counts as enabled. Hidden=true, an enable key set to
    // false, a missing [Desktop Entry] group and an unparsable file each read as not enabled.
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/korvane\n", true},
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/korvane\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/korvane\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Other]\nExec=/usr/bin/korvane\n", false},
        {"not a key file at all", false},
    };
    for (const auto& [text, enabled] : cases) {
        dir_.write(entry, text);
        auto answer = call("is_enabled");
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, enabled) << text;
    }
}

TEST_F(AutostartTest, FailuresAnswerAnError) {
    // A file where the autostart folder should be.
    dir_.write("config/autostart", "in the way");
    service("/usr/bin/korvane");
    auto answer = call("enable");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.rfind("cannot enable autostart: cannot create " + dir_.path("config/autostart") + ": ", 0), 0u)
        << answer.error;
    // The failed enable leaves the blocking file's contents untouched.
    EXPECT_EQ(dir_.read("config/autostart"), "in the way");

    Harness other;
    other.add<services::AutostartService>(dir_.path("config2"), "ai.korvane.desktop", "KORVANE", std::vector<std::string>{},
                                          [] { return shell::Result<std::string>(shell::make_error("no /proc")); });
    EXPECT_EQ(other.call("plugin:autostart|enable").error, "cannot enable autostart: no /proc");
    // No config folder appears, so the program is resolved before anything is written.
    EXPECT_FALSE(dir_.exists("config2"));
    // The same command issued with "other" as its third argument is refused with the ACL message.
    EXPECT_EQ(other.call("plugin:autostart|enable", Json::object(), "other").error,
              "Command plugin:autostart|enable not allowed by ACL");
}

}  // namespace
