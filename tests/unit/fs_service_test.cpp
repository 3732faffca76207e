/*
 * Drives the fs service end to end through the router, as the page would. Each call builds a
 * command message with the main window labels and the local origin, dispatches it against the
 * app's permission set, and records the reply in an Answer. Files live in a TempHome, and paths
 * are relative to base directory 21, the home folder. Writes carry their bytes as the body and
 * their path and options as headers; every other command takes JSON arguments.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>

#include "../../shell/core/router.hpp"
#include "app_config/app_context.hpp"
#include "fake_app.hpp"
#include "fs_test_home.hpp"
#include "services/fs.hpp"

namespace {

using fs_testing::TempHome;
using shell::Json;

// Base directory number of Home, used as the default baseDir.
constexpr int kHome = 21;

// Holds one reply; answered records whether the reply was called at all.
struct Answer {
    bool ok = false;
    Json value;
    std::string error;
    bool answered = false;
};

// Base64 through GLib, matching the {"$bytes": ...} form in which the service returns file
// contents.
std::string b64(std::string_view text) {
    gchar* out = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string s = out;
    g_free(out);
    return s;
}

// Decodes the $bytes field of a reply; at() throws if the reply has another shape, which fails the
// test.
std::string unb64(const Json& answer) {
    gsize length = 0;
    guchar* data = g_base64_decode(answer.at("$bytes").get<std::string>().c_str(), &length);
    std::string s(reinterpret_cast<char*>(data), length);
    g_free(data);
    return s;
}

class FsService : public ::testing::Test {
protected:
    FsService() : set_(app_config::build_permission_set()) {
        services_.push_back(std::make_unique<services::FsService>(home_.root()));
    }

    // Each send builds a fresh Router over the fixture's permission set and services, and the
    // reply must arrive before dispatch returns.
    Answer send(shell::CommandMessage message) {
        message.window_label = message.webview_label = "main";
        message.origin = {shell::Origin::Kind::local, "korvane://localhost/index.html"};
        shell::Router router(set_, services_, {});
        Answer answer;
        router.dispatch(app_, message, shell::Reply([&](shell::Result<Json> result) {
                            answer.answered = true;
                            answer.ok = result.ok();
                            if (result.ok()) answer.value = result.value();
                            else answer.error = result.error();
                        }));
        EXPECT_TRUE(answer.answered) << message.name;
        return answer;
    }

    Answer call(const std::string& command, Json args) {
        shell::CommandMessage message;
        message.name = "plugin:fs|" + command;
        message.payload = std::move(args);
        return send(std::move(message));
    }

    // Adds baseDir 21 unless the caller set one, so most tests pass only a home-relative path.
    Answer on_path(const std::string& command, const std::string& path, Json options = Json::object()) {
        if (!options.contains("baseDir")) options["baseDir"] = kHome;
        return call(command, {{"path", path}, {"options", options}});
    }

    // Writes travel apart from other commands: the bytes are the raw payload, the path is a
    // URI-encoded header, and the options are a JSON header.
    Answer write(const std::string& path_header, std::string_view text, std::string options_header = R"({"baseDir":21})") {
        shell::CommandMessage message;
        message.name = "plugin:fs|write_text_file";
        message.payload = shell::Bytes(text.begin(), text.end());
        message.headers = {{"path", path_header}, {"options", std::move(options_header)}};
        return send(std::move(message));
    }

    TempHome home_;
    shell::PermissionSet set_;
    std::vector<std::unique_ptr<shell::Service>> services_;
    testing_app::FakeApp app_;
};

TEST_F(FsService, ReadCommandsInsideTheScope) {
    auto exists = on_path("exists", ".korvane/daemon_port");
    ASSERT_TRUE(exists.ok) << exists.error;
    EXPECT_EQ(exists.value, true);
    EXPECT_EQ(on_path("exists", ".korvane/nothing").value, false);
    EXPECT_EQ(on_path("exists", ".korvane").value, true);

    // Both read commands answer with base64 bytes, not text.
    for (const char* command : {"read_text_file", "read_file"}) {
        auto read = on_path(command, ".korvane/daemon_port");
        ASSERT_TRUE(read.ok) << command << ": " << read.error;
        EXPECT_EQ(read.value, (Json{{"$bytes", b64("19741")}})) << command;
    }
    // Bytes come back as they are, whatever they hold.
    const std::string binary("\xEF\xBB\xBF\xFF\x00\n\xC3", 7);
    home_.write(".korvane/raw", binary);
    EXPECT_EQ(unb64(on_path("read_text_file", ".korvane/raw").value), binary);
    // A link that stays inside the folder is followed for reading.
    EXPECT_EQ(unb64(on_path("read_text_file", ".korvane/inner").value), "19741");

    auto list = on_path("read_dir", ".korvane");
    ASSERT_TRUE(list.ok) << list.error;
    std::vector<std::string> names;
    for (const auto& entry : list.value) names.push_back(entry.at("name"));
    // The listing is expected in name order, and a link is reported as a link, not by its target's
    // kind.
    EXPECT_EQ(names, (std::vector<std::string>{"abs", "daemon_port", "daemon_token", "dangling", "escape", "inner", "loop",
                                               "outdir", "raw"}));
    EXPECT_EQ(list.value[1], (Json{{"name", "daemon_port"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
    EXPECT_EQ(list.value[5], (Json{{"name", "inner"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}}));

    struct Failure {
        const char* command;
        const char* path;
        const char* error;
    };
    // Failures put the operating system's error text after a prefix naming the operation and the
    // caller's path.
    const Failure failures[] = {
        {"read_text_file", ".korvane/nothing",
         "failed to open file at path: .korvane/nothing with error: No such file or directory"},
        {"read_text_file", ".korvane", "failed to read file at path: .korvane with error: Is a directory"},
        {"read_dir", ".korvane/daemon_port", "failed to read directory at path: .korvane/daemon_port with error: Not a directory"},
    };
    for (const auto& f : failures) {
        auto answer = on_path(f.command, f.path);
        EXPECT_FALSE(answer.ok) << f.command << " " << f.path;
        EXPECT_EQ(answer.error, f.error);
    }
}

TEST_F(FsService, ReadsRefuseAFileLargerThanTheLimitBeforeReadingIt) {
    // A file exactly at the limit reads whole; one byte over, or a sparse file far over, fails
    // with a size error.
    constexpr std::size_t limit = services::FsService::kMaxReadBytes;
    home_.write(".korvane/full", std::string(limit, 'x'));
    home_.write(".korvane/over", std::string(limit + 1, 'x'));
    // Sparse: 256 MB that take no room on disk; read whole they would be memory.
    home_.write(".korvane/huge", "");
    ASSERT_EQ(::truncate(home_.path(".korvane/huge").c_str(), off_t{256} << 20), 0);

    for (const char* command : {"read_text_file", "read_file"}) {
        auto full = on_path(command, ".korvane/full");
        ASSERT_TRUE(full.ok) << command << ": " << full.error;
        EXPECT_EQ(unb64(full.value).size(), limit) << command;
        // The huge file is 256 << 20 = 268435456 bytes, so it fails through the size check rather
        // than by being read.
        for (const char* path : {".korvane/over", ".korvane/huge"}) {
            auto answer = on_path(command, path);
            EXPECT_FALSE(answer.ok) << command << " " << path;
            EXPECT_EQ(answer.error, std::string("failed to read file at path: ") + path +
                                        " with error: File too large (more than " + std::to_string(limit) + " bytes)");
        }
    }
}

TEST_F(FsService, EveryCommandRefusesPathsOutsideAndTouchesNothing) {
    const auto before = home_.snapshot();
    // Paths that step out, lead out through links, are empty or absolute, or name anything but the
    // app folder. Each must be refused by every command, in both recursive settings, with the
    // caller's path in the message.
    const char* outside[] = {".bashrc", ".korvane/../.bashrc", "secret", ".korvane/escape", ".korvane/abs",
                             ".korvane/outdir", ".korvane/outdir/kept", ".korvane/dangling", "outside", "../x", "",
                             "/etc/passwd", "new-folder"};
    for (const char* path : outside) {
        for (const char* command : {"exists", "read_text_file", "read_file", "read_dir", "read_text_file_lines", "mkdir",
                                    "remove"}) {
            for (bool recursive : {false, true}) {
                auto answer = on_path(command, path, {{"recursive", recursive}});
                EXPECT_FALSE(answer.ok) << command << " " << path;
                EXPECT_EQ(answer.error, std::string("forbidden path: ") + path) << command;
            }
        }
        // The write path travels in a header, so it is URI-escaped first; the refusal still quotes
        // the decoded path.
        auto written = write(g_uri_escape_string(path, nullptr, FALSE), "pwned");
        EXPECT_EQ(written.error, std::string("forbidden path: ") + path);
    }
    // The snapshot covers the whole home, so a refused call that created or changed anything would
    // show here.
    EXPECT_EQ(home_.snapshot(), before);
    EXPECT_EQ(home_.read(".bashrc"), "export SECRET=1");
    EXPECT_EQ(home_.read("secret"), "outside");
}

TEST_F(FsService, CommandsOutsideTheGrantAreRefusedByTheCheck) {
    // Commands missing from the grant are refused by the router's ACL check before any handler
    // runs.
    for (const char* command : {"rename", "copy_file", "truncate", "write_file", "write", "open", "stat", "watch"}) {
        auto answer = call(command, {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", kHome}}}});
        EXPECT_EQ(answer.error, std::string("Command plugin:fs|") + command + " not allowed by ACL");
    }
    EXPECT_TRUE(home_.exists(".korvane/daemon_port"));
}

TEST_F(FsService, MkdirMakesPrivateFoldersAndOnlyInsideTheScope) {
    std::filesystem::remove_all(home_.path(".korvane"));
    auto made = on_path("mkdir", ".korvane");
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.value, nullptr);
    // New folders get owner-only permissions, 0700.
    EXPECT_EQ(home_.mode(".korvane"), 0700u);

    // Without recursive, an existing folder or a missing parent is an error; with recursive, both
    // succeed.
    EXPECT_EQ(on_path("mkdir", ".korvane").error, "failed to create directory at path: .korvane with error: File exists");
    EXPECT_TRUE(on_path("mkdir", ".korvane", {{"recursive", true}}).ok);  // already there is fine

    EXPECT_EQ(on_path("mkdir", ".korvane/a/b").error,
              "failed to create directory at path: .korvane/a/b with error: No such file or directory");
    ASSERT_TRUE(on_path("mkdir", ".korvane/a/b", {{"recursive", true}}).ok);
    EXPECT_EQ(home_.mode(".korvane/a"), 0700u);
    EXPECT_EQ(home_.mode(".korvane/a/b"), 0700u);

    home_.write(".korvane/file", "x");
    // A file in the parent chain is reported as Not a directory.
    EXPECT_EQ(on_path("mkdir", ".korvane/file/sub", {{"recursive", true}}).error,
              "failed to create directory at path: .korvane/file/sub with error: Not a directory");
}

TEST_F(FsService, RecursiveMkdirCreatesNothingOutsideTheScope) {
    // A home folder that does not exist yet: only .korvane and below may be made.
    const std::string missing_home = home_.path("not-there");
    // The service is rebuilt on a home that does not exist; each send builds its router from
    // services_ afresh, so the next call sees the new service.
    services_.clear();
    services_.push_back(std::make_unique<services::FsService>(missing_home));
    auto answer = on_path("mkdir", ".korvane/x", {{"recursive", true}});
    EXPECT_EQ(answer.error, "forbidden path: .korvane/x");
    EXPECT_FALSE(home_.exists("not-there"));
}

TEST_F(FsService, WriteReplacesTheFileAtomicallyAndPrivately) {
    // %2F is an encoded slash, so the header names auth.json inside the app folder.
    auto written = write(".korvane%2Fauth.json", R"({"access_token":"a"})");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.value, nullptr);
    EXPECT_EQ(home_.read(".korvane/auth.json"), R"({"access_token":"a"})");
    // New files are created owner-only, 0600.
    EXPECT_EQ(home_.mode(".korvane/auth.json"), 0600u);

    // A reader of the old file keeps the old bytes whole: the new content is a
    // new file renamed over it, never the old one truncated and refilled.
    const int old_fd = ::open(home_.path(".korvane/auth.json").c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    ASSERT_TRUE(write(".korvane/auth.json", "second").ok);
    char buffer[64] = {};
    // pread on the descriptor opened before the second write must still see the first content,
    // which shows the old file itself was left alone.
    const auto n = ::pread(old_fd, buffer, sizeof buffer, 0);
    ::close(old_fd);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), R"({"access_token":"a"})");
    EXPECT_EQ(home_.read(".korvane/auth.json"), "second");

    // An existing file keeps its permission bits.
    ::chmod(home_.path(".korvane/daemon_port").c_str(), 0640);
    ASSERT_TRUE(write(".korvane/daemon_port", "1").ok);
    EXPECT_EQ(home_.mode(".korvane/daemon_port"), 0640u);

    // Through a link that stays inside, the target is replaced and the link kept.
    ASSERT_TRUE(write(".korvane/inner", "2").ok);
    EXPECT_EQ(home_.read(".korvane/daemon_port"), "2");
    // The link keeps its relative target text.
    EXPECT_EQ(std::filesystem::read_symlink(home_.path(".korvane/inner")), "daemon_port");

    // An empty body writes an empty file.
    ASSERT_TRUE(write(".korvane/empty", "").ok);
    EXPECT_TRUE(home_.exists(".korvane/empty"));
    EXPECT_EQ(home_.read(".korvane/empty"), "");

    // Temporary files used for the replace carry .tmp- in their names; none may remain.
    for (const auto& entry : std::filesystem::directory_iterator(home_.path(".korvane")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(FsService, AWriteThatFailsMidwayLeavesTheOldFileWhole) {
    home_.write(".korvane/auth.json", "old session");
    // The file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored so that passing the 8-byte limit makes the write fail with File too large
    // instead of killing the test process. The old limit and signal action are put back before any
    // check runs.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto answer = write(".korvane/auth.json", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(answer.error, "failed to write file at path: .korvane/auth.json with error: File too large");
    // The replace never completed, so the old content remains.
    EXPECT_EQ(home_.read(".korvane/auth.json"), "old session");
    for (const auto& entry : std::filesystem::directory_iterator(home_.path(".korvane")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// append adds to the end, createNew fails on an existing file and create false on a missing one. A
// folder or a missing parent is an error, and failed writes leave the files as they were.
TEST_F(FsService, WriteOptions) {
    home_.write(".korvane/log", "a");
    ASSERT_TRUE(write(".korvane/log", "b", R"({"baseDir":21,"append":true})").ok);
    EXPECT_EQ(home_.read(".korvane/log"), "ab");

    EXPECT_EQ(write(".korvane/log", "c", R"({"baseDir":21,"createNew":true})").error,
              "failed to write file at path: .korvane/log with error: File exists");
    EXPECT_EQ(write(".korvane/none", "c", R"({"baseDir":21,"create":false})").error,
              "failed to write file at path: .korvane/none with error: No such file or directory");
    EXPECT_FALSE(home_.exists(".korvane/none"));
    EXPECT_EQ(home_.read(".korvane/log"), "ab");

    EXPECT_EQ(write(".korvane", "c").error, "failed to write file at path: .korvane with error: Is a directory");
    EXPECT_EQ(write(".korvane/no-folder/file", "c").error,
              "failed to write file at path: .korvane/no-folder/file with error: No such file or directory");
}

// Every piece of disk work on a thread of its own, all at once, as the page's
// calls reach the services when it sends many together.
class ThreadedApp : public testing_app::FakeApp {
public:
    // spawn may be called from several threads at once, hence the lock; each piece of work starts
    // at once on its own thread.
    void spawn(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(work));
    }
    // join holds the lock while it waits, so call it only after every dispatch has spawned its
    // work.
    void join() {
        std::lock_guard lock(mutex_);
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

TEST_F(FsService, WritesToOneFileAtOnceFollowOneAnother) {
    // One Router serves every send, and the ThreadedApp makes all the writes run at the same time.
    ThreadedApp app;
    shell::Router router(set_, services_, {});
    std::mutex answers_mutex;
    std::vector<std::string> failures;
    int answered = 0;
    // answered and failures are updated from worker threads, so only under answers_mutex.
    auto send = [&](const std::string& text, const char* options) {
        shell::CommandMessage message;
        message.name = "plugin:fs|write_text_file";
        message.payload = shell::Bytes(text.begin(), text.end());
        message.headers = {{"path", ".korvane/log"}, {"options", options}};
        message.window_label = message.webview_label = "main";
        message.origin = {shell::Origin::Kind::local, "korvane://localhost/index.html"};
        router.dispatch(app, message, shell::Reply([&](shell::Result<Json> result) {
                            std::lock_guard lock(answers_mutex);
                            ++answered;
                            if (!result.ok()) failures.push_back(result.error());
                        }));
    };

    // Appends: each line lands once, none is lost to another append's replace.
    for (int i = 0; i < 50; ++i) send("line " + std::to_string(i) + "\n", R"({"baseDir":21,"append":true})");
    // join waits for all fifty workers, so the counts below are final.
    app.join();
    EXPECT_EQ(answered, 50);
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::istringstream lines(home_.read(".korvane/log"));
    std::multiset<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.insert(line);
    std::multiset<std::string> expected;
    for (int i = 0; i < 50; ++i) expected.insert("line " + std::to_string(i));
    EXPECT_EQ(seen, expected);

    // Whole-file writes: the file is one of them, whole, and no temporary file is left.
    std::set<std::string> versions;
    // 'A' + i % 26 repeats after 26 (i = 0 and i = 26 both give A), so the appended index keeps
    // the forty 20000-byte bodies distinct.
    for (int i = 0; i < 40; ++i) versions.insert(std::string(20000, static_cast<char>('A' + i % 26)) + std::to_string(i));
    answered = 0;
    for (const auto& version : versions) send(version, R"({"baseDir":21})");
    app.join();
    EXPECT_EQ(answered, 40);
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The file must equal exactly one body, never a mix of two.
    EXPECT_TRUE(versions.contains(home_.read(".korvane/log")));
    for (const auto& entry : std::filesystem::directory_iterator(home_.path(".korvane")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(FsService, RemoveFilesFoldersAndLinksThemselves) {
    ASSERT_TRUE(write(".korvane/auth.json", "{}").ok);
    auto removed = on_path("remove", ".korvane/auth.json");
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_EQ(removed.value, nullptr);
    EXPECT_FALSE(home_.exists(".korvane/auth.json"));
    // A second remove of the same file fails with the operating system's No such file or
    // directory.
    EXPECT_EQ(on_path("remove", ".korvane/auth.json").error,
              "failed to remove at path: .korvane/auth.json with error: No such file or directory");

    // The link goes, what it points at stays.
    ASSERT_TRUE(on_path("remove", ".korvane/inner").ok);
    EXPECT_FALSE(home_.exists(".korvane/inner"));
    EXPECT_EQ(home_.read(".korvane/daemon_port"), "19741");

    std::filesystem::create_directories(home_.path(".korvane/tree/sub"));
    home_.write(".korvane/tree/sub/f", "1");
    // The tree holds a link to the home's outside folder; recursive remove must delete the link,
    // not follow it, so outside/kept survives.
    home_.link("../../../outside", ".korvane/tree/sub/out");  // a link inside the tree to a folder outside
    // Without recursive, a non-empty folder is refused.
    EXPECT_EQ(on_path("remove", ".korvane/tree").error,
              "failed to remove at path: .korvane/tree with error: Directory not empty");
    ASSERT_TRUE(on_path("remove", ".korvane/tree", {{"recursive", true}}).ok);
    EXPECT_FALSE(home_.exists(".korvane/tree"));
    EXPECT_EQ(home_.read("outside/kept"), "kept");
}

// Opening gives an unsigned resource id. Each next call returns one line as base64 bytes, with
// \r\n and \n both ending a line and no final newline needed, and null once the file is done.
TEST_F(FsService, ReadsTextLinesThroughAResourceId) {
    home_.write(".korvane/lines", "one\r\ntwo\n\nlast");
    auto opened = on_path("read_text_file_lines", ".korvane/lines");
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_TRUE(opened.value.is_number_unsigned());
    const Json rid = opened.value;

    std::vector<std::string> lines;
    while (true) {
        auto next = call("read_text_file_lines_next", {{"rid", rid}});
        ASSERT_TRUE(next.ok) << next.error;
        if (next.value.is_null()) break;
        lines.push_back(unb64(next.value));
        // Bounds the loop if the reader never returns null.
        ASSERT_LT(lines.size(), 10u);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
    // Done readers are forgotten.
    EXPECT_EQ(call("read_text_file_lines_next", {{"rid", rid}}).error, "unknown resource id: " + rid.dump());

    // A rid that is missing, a string, negative or fractional gets the same message.
    for (const Json& bad : {Json::object(), Json{{"rid", "1"}}, Json{{"rid", -1}}, Json{{"rid", 1.5}}})
        EXPECT_EQ(call("read_text_file_lines_next", bad).error,
                  "invalid args `rid` for command `read_text_file_lines_next`: expected a resource id");

    std::vector<Json> open;
    // kMaxLineReaders readers left unfinished fill the table, so one more is refused; every id
    // must be distinct.
    for (std::size_t i = 0; i < services::FsService::kMaxLineReaders; ++i) {
        auto answer = on_path("read_text_file_lines", ".korvane/lines");
        ASSERT_TRUE(answer.ok) << i << ": " << answer.error;
        open.push_back(answer.value);
    }
    EXPECT_EQ(on_path("read_text_file_lines", ".korvane/lines").error, "too many open line readers: read one to its end first");
    EXPECT_EQ(std::set<Json>(open.begin(), open.end()).size(), open.size());  // every id distinct
}

TEST_F(FsService, WrongArgumentTypesAreClearErrorsAndTouchNothing) {
    const auto before = home_.snapshot();
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Args must be an object, path a string, options an object whose baseDir is a number naming a
    // known directory, and flags booleans. Each error names the failing field, such as
    // options.baseDir.
    const Case cases[] = {
        {"mkdir", Json::array({".korvane"}), "invalid args for command `mkdir`: expected an object of arguments"},
        {"mkdir", {{"options", {{"baseDir", kHome}}}}, "invalid args `path` for command `mkdir`: expected a string"},
        {"remove", {{"path", 7}, {"options", {{"baseDir", kHome}}}}, "invalid args `path` for command `remove`: expected a string"},
        {"remove", {{"path", ".korvane/daemon_port"}, {"options", "Home"}},
         "invalid args `options` for command `remove`: expected an object"},
        {"exists", {{"path", ".korvane/daemon_port"}},
         "invalid args `options.baseDir` for command `exists`: a relative path needs a base directory"},
        {"exists", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", "21"}}}},
         "invalid args `options.baseDir` for command `exists`: expected a base directory number"},
        {"exists", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", 21.5}}}},
         "invalid args `options.baseDir` for command `exists`: expected a base directory number"},
        {"exists", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", 99}}}}, "unknown base directory: 99"},
        {"exists", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", -21}}}}, "unknown base directory: -21"},
        {"remove", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", kHome}, {"recursive", "yes"}}}},
         "invalid args `options.recursive` for command `remove`: expected a boolean"},
        {"mkdir", {{"path", ".korvane/new"}, {"options", {{"baseDir", kHome}, {"recursive", 1}}}},
         "invalid args `options.recursive` for command `mkdir`: expected a boolean"},
        {"write_text_file", {{"path", ".korvane/x"}, {"options", {{"baseDir", kHome}}}},
         "invalid args for command `write_text_file`: the file's bytes must come as the body"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error, c.error) << c.args.dump();
    }
    // Whole-number floats are numbers all the same (JSON has one number type).
    EXPECT_EQ(call("exists", {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", 21.0}}}}).value, true);

    struct Header {
        std::string path, options, error;
    };
    // The path header must be valid percent-encoding and the options header a JSON object. %00
    // decodes into a NUL that reaches the scope check; the expected message is 27 bytes, the 16 of
    // the prefix plus the 11 of the decoded path with its NUL.
    const Header headers[] = {
        {".korvane%2", R"({"baseDir":21})", "invalid args `path` for command `write_text_file`: the `path` header is not URI-encoded"},
        {".korvane%zzx", R"({"baseDir":21})", "invalid args `path` for command `write_text_file`: the `path` header is not URI-encoded"},
        {".korvane/x", "{baseDir:21}", "invalid args `options` for command `write_text_file`: the `options` header is not JSON"},
        {".korvane/x", "[21]", "invalid args `options` for command `write_text_file`: expected an object"},
        {".korvane/x", "{}", "invalid args `options.baseDir` for command `write_text_file`: a relative path needs a base directory"},
        {".korvane/x", R"({"baseDir":21,"append":"yes"})", "invalid args `options.append` for command `write_text_file`: expected a boolean"},
        {".korvane%00/x", R"({"baseDir":21})", std::string("forbidden path: .korvane\0/x", 27)},
    };
    for (const auto& h : headers) EXPECT_EQ(write(h.path, "data", h.options).error, h.error) << h.path << " " << h.options;

    // A write with a body but no headers fails on the missing path header.
    shell::CommandMessage no_path;
    no_path.name = "plugin:fs|write_text_file";
    no_path.payload = shell::Bytes{'x'};
    EXPECT_EQ(send(no_path).error, "invalid args `path` for command `write_text_file`: missing the `path` header");

    EXPECT_EQ(home_.snapshot(), before);
}

TEST_F(FsService, UnknownFsCommandOfTheGrantIsNotFound) {
    // Every granted fs command has a handler.
    for (const auto& [key, rules] : set_.allowed_commands) {
        if (!key.starts_with("plugin:fs|")) continue;
        // substr(10) drops the ten-character plugin:fs| prefix, which call adds back.
        auto answer = call(key.substr(10), {{"path", ".korvane/daemon_port"}, {"options", {{"baseDir", kHome}}}});
        EXPECT_NE(answer.error, "Command " + key + " not found") << key;
    }
}

}  // namespace
