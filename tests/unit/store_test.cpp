/*
 * Exercises the store service through a test harness the way a page would call it. load answers a
 * numeric store id (rid) for a path under data/store, and every other command names that rid. The
 * fixture's temporary folder outlives harness restarts, so start() stands for a new run of the
 * program over the same files and shows what persisted. The tests cover the key-value commands,
 * which paths count as one store, autosave against explicit save, defaults with reset and reload,
 * refusal of paths that lead out of the store folder, unreadable files, replacing the file on
 * save, and bad arguments that must leave memory and disk unchanged.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform_service_harness.hpp"
#include "services/store.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

// The application's data folder "data" in a throwaway folder, and one service
// over it (a new service is a new run of the program); stores land in
// data/store.
class StoreTest : public ::testing::Test {
protected:
    // Starts the first run at construction, so every test begins with a service in place.
    StoreTest() { start(); }

    // Replacing the harness replaces the service and its loaded stores, while dir_ keeps every
    // file written so far for the new run to find.
    void start() {
        harness_ = std::make_unique<Harness>();
        harness_->add<services::StoreService>(dir_.path("data"));
    }

    // Every command is expected to be answered, whether ok or not; ok() additionally requires
    // success.
    Answer call(const std::string& command, Json args = Json::object()) {
        auto answer = harness_->call("plugin:store|" + command, std::move(args));
        EXPECT_TRUE(answer.answered) << command;
        return answer;
    }

    Json ok(const std::string& command, Json args = Json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << " " << args.dump() << ": " << answer.error;
        return answer.value;
    }

    // Options are sent only when given. On a failed expectation it returns 0, so the test can go
    // on and report further failures.
    std::uint32_t load(const std::string& path, Json options = nullptr) {
        Json args = {{"path", path}};
        if (!options.is_null()) args["options"] = std::move(options);
        Json rid = ok("load", args);
        EXPECT_TRUE(rid.is_number_unsigned()) << rid.dump();
        return rid.is_number_unsigned() ? rid.get<std::uint32_t>() : 0;
    }

    // Sets rid in the args, overriding any rid already there, and requires success.
    Json on(std::uint32_t rid, const std::string& command, Json args = Json::object()) {
        args["rid"] = rid;
        return ok(command, std::move(args));
    }

    // Parses the saved file, so comparisons ignore its formatting.
    Json saved(const std::string& relative) { return Json::parse(dir_.read("data/store/" + relative)); }

    TempDir dir_;
    std::unique_ptr<Harness> harness_;
};

TEST_F(StoreTest, KeepsValuesAndAnswersEveryQuery) {
    // With autoSave off this test never writes, which the last check confirms.
    const auto rid = load("settings.json", {{"autoSave", false}});
    const Json values = {{"name", "KORVANE"}, {"count", 3}, {"nested", {{"a", {1, 2}}}}, {"nothing", nullptr}};
    for (const auto& [key, value] : values.items()) EXPECT_EQ(on(rid, "set", {{"key", key}, {"value", value}}), nullptr);

    // get answers a pair: the value, and whether the key exists.
    EXPECT_EQ(on(rid, "get", {{"key", "count"}}), Json::array({3, true}));
    EXPECT_EQ(on(rid, "get", {{"key", "nested"}}), Json::array({{{"a", {1, 2}}}, true}));
    // A stored null is told apart from a missing key.
    EXPECT_EQ(on(rid, "get", {{"key", "nothing"}}), Json::array({nullptr, true}));
    EXPECT_EQ(on(rid, "get", {{"key", "missing"}}), Json::array({nullptr, false}));
    EXPECT_EQ(on(rid, "has", {{"key", "nothing"}}), true);
    EXPECT_EQ(on(rid, "has", {{"key", "missing"}}), false);
    EXPECT_EQ(on(rid, "length"), 4);
    // keys lists the keys in sorted order, and values and entries follow that same order.
    EXPECT_EQ(on(rid, "keys"), Json::array({"count", "name", "nested", "nothing"}));
    EXPECT_EQ(on(rid, "values"), Json::array({3, "KORVANE", {{"a", {1, 2}}}, nullptr}));
    EXPECT_EQ(on(rid, "entries"),
              Json::array({{"count", 3}, {"name", "KORVANE"}, {"nested", {{"a", {1, 2}}}}, {"nothing", nullptr}}));

    on(rid, "set", {{"key", "count"}, {"value", 4}});
    EXPECT_EQ(on(rid, "get", {{"key", "count"}}), Json::array({4, true}));
    // delete answers whether the key was there: true the first time, false the second.
    EXPECT_EQ(on(rid, "delete", {{"key", "count"}}), true);
    EXPECT_EQ(on(rid, "delete", {{"key", "count"}}), false);
    EXPECT_EQ(on(rid, "length"), 3);
    on(rid, "clear");
    EXPECT_EQ(on(rid, "entries"), Json::array());
    // autoSave off: nothing reached the disk.
    EXPECT_FALSE(dir_.exists("data/store/settings.json"));
}

TEST_F(StoreTest, OnePathIsOneStore) {
    // get_store only looks a store up: it answers null before any load of the path and loads
    // nothing itself.
    EXPECT_EQ(ok("get_store", {{"path", "a/b.json"}}), nullptr);
    const auto rid = load("a/b.json");
    // Paths are normalised before lookup, so a doubled slash and "./" parts give the same rid.
    EXPECT_EQ(load("a//b.json"), rid);
    EXPECT_EQ(load("./a/./b.json"), rid);
    EXPECT_EQ(ok("get_store", {{"path", "a/b.json"}}), rid);
    EXPECT_NE(load("b.json"), rid);

    on(rid, "set", {{"key", "k"}, {"value", 1}});
    // A second load returns the store already in memory, so the value set through rid is seen
    // through it.
    EXPECT_EQ(on(load("a/b.json"), "get", {{"key", "k"}}), Json::array({1, true}));
    // createNew refuses a store that is already loaded, and leaves it be.
    EXPECT_EQ(call("load", {{"path", "a/b.json"}, {"options", {{"createNew", true}}}}).error,
              "a store is already loaded from a/b.json");
    // The failed createNew left the loaded store's values as they were.
    EXPECT_EQ(on(rid, "get", {{"key", "k"}}), Json::array({1, true}));
}

TEST_F(StoreTest, ChangesPersistAcrossRuns) {
    auto rid = load("prefs/ui.json");
    on(rid, "set", {{"key", "theme"}, {"value", "dark"}});
    on(rid, "set", {{"key", "zoom"}, {"value", 1.25}});
    on(rid, "delete", {{"key", "zoom"}});
    // Saved on its own after each change, as pretty JSON the user can read.
    EXPECT_EQ(saved("prefs/ui.json"), (Json{{"theme", "dark"}}));
    EXPECT_EQ(dir_.read("data/store/prefs/ui.json"), "{\n  \"theme\": \"dark\"\n}\n");
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(dir_.mode("data/store/prefs/ui.json"), 0600u);

    // A new run loads only from disk; zoom was deleted before the last autosave, so only theme
    // comes back.
    start();
    rid = load("prefs/ui.json");
    EXPECT_EQ(on(rid, "entries"), Json::array({{"theme", "dark"}}));

    // With autoSave off only an explicit save writes.
    start();
    rid = load("prefs/ui.json", {{"autoSave", false}});
    on(rid, "set", {{"key", "theme"}, {"value", "light"}});
    // The set changed only memory; the file keeps the first run's value until save is called.
    EXPECT_EQ(saved("prefs/ui.json"), (Json{{"theme", "dark"}}));
    EXPECT_EQ(on(rid, "save"), nullptr);
    EXPECT_EQ(saved("prefs/ui.json"), (Json{{"theme", "light"}}));

    start();
    // The explicitly saved value is what the next run loads.
    EXPECT_EQ(on(load("prefs/ui.json"), "get", {{"key", "theme"}}), Json::array({"light", true}));
}

TEST_F(StoreTest, DefaultsResetAndReload) {
    // Worked example: defaults a=1 and b=2 with file a=5 and kept=true give a=5, b=2 and
    // kept=true.
    dir_.write("data/store/s.json", R"({"kept": true, "a": 5})");
    const auto rid = load("s.json", {{"defaults", {{"a", 1}, {"b", 2}}}, {"autoSave", false}});
    // The saved file wins over the defaults.
    EXPECT_EQ(on(rid, "entries"), Json::array({{"a", 5}, {"b", 2}, {"kept", true}}));

    on(rid, "set", {{"key", "c"}, {"value", 3}});
    // reset drops everything, including kept from the file and the newly set c, and restores only
    // the defaults.
    on(rid, "reset");
    EXPECT_EQ(on(rid, "entries"), Json::array({{"a", 1}, {"b", 2}}));
    // Unlike reset, clear leaves the store empty, without the defaults.
    on(rid, "clear");
    EXPECT_EQ(on(rid, "length"), 0);

    // Reload takes the file as it is now: keys gone from it go from memory too.
    dir_.write("data/store/s.json", R"({"a": 9, "fresh": "yes"})");
    on(rid, "set", {{"key", "unsaved"}, {"value", 1}});
    // Reload rebuilds from the defaults plus the file: a=9 and fresh from the file, b=2 from the
    // defaults, and the unsaved key is gone.
    EXPECT_EQ(on(rid, "reload"), nullptr);
    EXPECT_EQ(on(rid, "entries"), Json::array({{"a", 9}, {"b", 2}, {"fresh", "yes"}}));

    // createNew starts from the defaults whatever the file holds.
    dir_.write("data/store/u.json", R"({"old": 1})");
    // The old key in u.json is ignored; only the defaults are used.
    const auto renewed = load("u.json", {{"createNew", true}, {"defaults", {{"x", 0}}}});
    EXPECT_EQ(on(renewed, "entries"), Json::array({{"x", 0}}));

    // Reloading a store that was never saved has nothing to read and keeps memory.
    const auto unsaved = load("never.json", {{"autoSave", false}});
    on(unsaved, "set", {{"key", "k"}, {"value", 1}});
    // never.json was never written, so reload fails, names the full path and keeps the key set in
    // memory.
    auto reload = call("reload", {{"rid", unsaved}});
    EXPECT_FALSE(reload.ok);
    EXPECT_EQ(reload.error, "there is no saved store to reload from " + dir_.path("data/store/never.json"));
    EXPECT_EQ(on(unsaved, "get", {{"key", "k"}}), Json::array({1, true}));
}

TEST_F(StoreTest, PathsOutsideTheDataFolderAreRefused) {
    // A file next to the data folder that must stay unread and unchanged.
    dir_.write("outside.json", R"({"secret": 1})");
    const auto before = dir_.listing();
    struct Case {
        Json path;
        std::string error;
    };
    // Absolute paths, any ".." part even when the path would stay inside (a/../b.json), an empty
    // path, paths that name no file, and a NUL character are each refused with their own text. The
    // NUL text leaves the path out.
    const Case cases[] = {
        {"/etc/passwd", "refused store path /etc/passwd: it must be relative to the application's data folder"},
        {dir_.path("outside.json"),
         "refused store path " + dir_.path("outside.json") + ": it must be relative to the application's data folder"},
        {"../outside.json",
         "refused store path ../outside.json: \"..\" is not allowed; stores stay inside the application's data folder"},
        {"a/../../outside.json",
         "refused store path a/../../outside.json: \"..\" is not allowed; stores stay inside the application's data folder"},
        {"a/../b.json", "refused store path a/../b.json: \"..\" is not allowed; stores stay inside the application's data folder"},
        {"sub/..", "refused store path sub/..: \"..\" is not allowed; stores stay inside the application's data folder"},
        {"", "refused store path \"\": it is empty"},
        {".", "refused store path .: it names no file"},
        {".//./", "refused store path .//./: it names no file"},
        {std::string("a\0b", 3), "refused store path: it holds a NUL character"},
    };
    for (const auto& c : cases) {
        // load and get_store run the same path check and give the same texts.
        for (const char* command : {"load", "get_store"}) {
            auto answer = call(command, {{"path", c.path}});
            EXPECT_FALSE(answer.ok) << command << " " << c.path.dump();
            EXPECT_EQ(answer.error, c.error) << command << " " << c.path.dump();
        }
    }
    // A path that is not a string fails as an argument type error before any path check.
    for (const Json& path : {Json(42), Json(nullptr), Json::array({"a"})})
        EXPECT_EQ(call("load", {{"path", path}}).error, "invalid args `path` for command `load`: expected a string");
    EXPECT_EQ(call("get_store", Json::object()).error, "invalid args `path` for command `get_store`: expected a string");
    // The refusals created nothing: the listing matches the one taken before.
    EXPECT_EQ(dir_.listing(), before);
    EXPECT_EQ(dir_.read("outside.json"), R"({"secret": 1})");
}

TEST_F(StoreTest, TheWebViewsFilesBesideTheStoresAreOutOfReach) {
    // The web view keeps its profile in the same data folder: the saved login
    // and device id live in its local storage.
    const std::string tokens = "data/localstorage/korvane_localhost_0.localstorage";
    dir_.write(tokens, "access and refresh tokens, device id");
    dir_.write("data/storage/salt", "web view data");
    dir_.write("outside.json", R"({"secret": 1})");
    dir_.write("data/store/inner/kept.json", R"({"k": 1})");
    // Links inside the store folder that lead out: a folder link to localstorage, relative and
    // absolute file links, a link to the parent folder, and two links pointing at each other.
    dir_.link(dir_.path("data/localstorage"), "data/store/web");
    dir_.link("../localstorage/korvane_localhost_0.localstorage", "data/store/tokens.json");
    dir_.link(dir_.path("outside.json"), "data/store/outside.json");
    dir_.link("..", "data/store/up");
    dir_.link("loop-b", "data/store/loop-a");
    dir_.link("loop-a", "data/store/loop-b");
    // A snapshot of the tree, taken before the calls to show that the refused calls changed
    // nothing.
    const auto before = dir_.snapshot();

    const std::string relative = "it must be relative to the application's data folder";
    const std::string climbs = "\"..\" is not allowed; stores stay inside the application's data folder";
    const std::string leads_out = "it leads out of the application's store folder";
    // Names that look relative but pass through a link leading out are refused as leading out.
    // This holds for a file that does not exist yet (web/new.json) and for the looping pair.
    const std::pair<std::string, std::string> cases[] = {
        {"../localstorage/korvane_localhost_0.localstorage", climbs},
        {dir_.path(tokens), relative},
        {dir_.path("data/store/inner/kept.json"), relative},
        {"web/korvane_localhost_0.localstorage", leads_out},
        {"web/new.json", leads_out},
        {"tokens.json", leads_out},
        {"outside.json", leads_out},
        {"up/localstorage/korvane_localhost_0.localstorage", leads_out},
        {"up/storage/salt", leads_out},
        {"loop-a/s.json", leads_out},
    };
    for (const auto& [path, why] : cases) {
        for (const char* command : {"load", "get_store"}) {
            auto answer = call(command, {{"path", path}});
            EXPECT_FALSE(answer.ok) << command << " " << path;
            EXPECT_EQ(answer.error, "refused store path " + path + ": " + why) << command << " " << path;
        }
    }
    EXPECT_EQ(dir_.snapshot(), before);

    // The same names without a way out are stores of their own in the store folder.
    const auto own = load("localstorage/korvane_localhost_0.localstorage");
    on(own, "set", {{"key", "k"}, {"value", "v"}});
    on(own, "save");
    EXPECT_EQ(saved("localstorage/korvane_localhost_0.localstorage"), (Json{{"k", "v"}}));
    EXPECT_EQ(dir_.read(tokens), "access and refresh tokens, device id");
    // A link that stays inside is followed: both names are one store.
    dir_.link("inner", "data/store/alias");
    const auto kept = load("inner/kept.json");
    EXPECT_EQ(load("alias/kept.json"), kept);
    EXPECT_EQ(on(kept, "entries"), Json::array({{"k", 1}}));
}

TEST_F(StoreTest, AnUnreadableFileIsNeitherLoadedNorOverwritten) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Broken JSON and valid JSON that is not an object are both refused.
    const Case cases[] = {{"{\"a\": 1,", "is not valid JSON"}, {"[1, 2]", "does not hold a JSON object"}, {"\"text\"", "does not hold a JSON object"}};
    for (const auto& c : cases) {
        dir_.write("data/store/broken.json", c.text);
        auto answer = call("load", {{"path", "broken.json"}});
        EXPECT_FALSE(answer.ok) << c.text;
        EXPECT_EQ(answer.error, "the store file " + dir_.path("data/store/broken.json") + " " + c.why + "; it was left as it is");
        // A failed load registers no store and leaves the file exactly as it was.
        EXPECT_EQ(ok("get_store", {{"path", "broken.json"}}), nullptr);
        EXPECT_EQ(dir_.read("data/store/broken.json"), c.text);
    }

    // A file that turns bad later: reload fails and memory stays as it was.
    dir_.write("data/store/good.json", R"({"a": 1})");
    const auto rid = load("good.json");
    dir_.write("data/store/good.json", "{oops");
    // The file now holds broken JSON, so reload fails and the entries keep a=1.
    auto reload = call("reload", {{"rid", rid}});
    EXPECT_EQ(reload.error, "the store file " + dir_.path("data/store/good.json") + " is not valid JSON; it was left as it is");
    EXPECT_EQ(on(rid, "entries"), Json::array({{"a", 1}}));
}

TEST_F(StoreTest, SaveReplacesTheFileInOneStep) {
    const auto rid = load("state.json", {{"autoSave", false}});
    on(rid, "set", {{"key", "v"}, {"value", 1}});
    on(rid, "save");
    ASSERT_EQ(saved("state.json"), (Json{{"v", 1}}));
    // A second name for the old file: a save that wrote in place would change it too.
    ASSERT_EQ(::link(dir_.path("data/store/state.json").c_str(), dir_.path("old-link").c_str()), 0);
    // The mode is widened to 0644 so the checks below show that save writes the new file with
    // 0600.
    ASSERT_EQ(::chmod(dir_.path("data/store/state.json").c_str(), 0644), 0);

    on(rid, "set", {{"key", "v"}, {"value", 2}});
    on(rid, "save");
    EXPECT_EQ(saved("state.json"), (Json{{"v", 2}}));
    EXPECT_EQ(Json::parse(dir_.read("old-link")), (Json{{"v", 1}}));
    // The new file is 0600 and the store folder 0700.
    EXPECT_EQ(dir_.mode("data/store/state.json"), 0600u);
    EXPECT_EQ(dir_.mode("data/store"), 0700u);
    // No temporary file is left behind.
    EXPECT_EQ(dir_.listing(), (std::set<std::string>{"data", "data/store", "data/store/state.json", "old-link"}));

    // A save that cannot write answers the error and keeps the store's values.
    const auto blocked = load("blocked/s.json", {{"autoSave", false}});
    // A plain file stands where the folder blocked would have to be created; with autoSave off,
    // load wrote nothing there.
    dir_.write("data/store/blocked", "a file where a folder should be");
    on(blocked, "set", {{"key", "k"}, {"value", 1}});
    auto failed = call("save", {{"rid", blocked}});
    EXPECT_FALSE(failed.ok);
    // rfind at position 0 is a prefix test: only the start is compared, and the system's reason
    // after the last colon is not.
    EXPECT_EQ(failed.error.rfind("cannot save the store: cannot create " + dir_.path("data/store/blocked") + ": ", 0), 0u)
        << failed.error;
    EXPECT_EQ(on(blocked, "get", {{"key", "k"}}), Json::array({1, true}));
    EXPECT_EQ(dir_.read("data/store/blocked"), "a file where a folder should be");
}

TEST_F(StoreTest, BadArgumentsChangeNothing) {
    const auto rid = load("s.json");
    on(rid, "set", {{"key", "k"}, {"value", "v"}});
    // The file as autosaved after the set, to compare once the bad calls are done.
    const std::string file_before = dir_.read("data/store/s.json");

    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // rid has to be an unsigned integer, so "1", -1 and 1.0 are argument errors, while an unknown
    // 999 gets its own text. value may be any JSON but has to be present. createNew given outside
    // options is still type-checked, and serializeFnName "yaml" is refused because no function of
    // that name is registered.
    const Case cases[] = {
        {"set", {{"key", "k"}, {"value", 1}}, "invalid args `rid` for command `set`: expected a store id from `load`"},
        {"set", {{"rid", "1"}, {"key", "k"}, {"value", 1}}, "invalid args `rid` for command `set`: expected a store id from `load`"},
        {"set", {{"rid", -1}, {"key", "k"}, {"value", 1}}, "invalid args `rid` for command `set`: expected a store id from `load`"},
        {"set", {{"rid", 1.0}, {"key", "k"}, {"value", 1}}, "invalid args `rid` for command `set`: expected a store id from `load`"},
        {"set", {{"rid", 999}, {"key", "k"}, {"value", 1}}, "no store is loaded with id 999"},
        {"set", {{"rid", rid}, {"key", 5}, {"value", 1}}, "invalid args `key` for command `set`: expected a string"},
        {"set", {{"rid", rid}, {"value", 1}}, "invalid args `key` for command `set`: expected a string"},
        {"set", {{"rid", rid}, {"key", "k"}}, "invalid args `value` for command `set`: missing; expected a JSON value"},
        {"delete", {{"rid", rid}, {"key", nullptr}}, "invalid args `key` for command `delete`: expected a string"},
        {"clear", {{"rid", "all"}}, "invalid args `rid` for command `clear`: expected a store id from `load`"},
        {"reset", Json::array(), "invalid args `rid` for command `reset`: expected a store id from `load`"},
        {"load", {{"path", "s.json"}, {"options", 1}}, "invalid args `options` for command `load`: expected an object"},
        {"load", {{"path", "x.json"}, {"options", {{"autoSave", "yes"}}}},
         "invalid args `autoSave` for command `load`: expected a boolean or a number of milliseconds"},
        {"load", {{"path", "x.json"}, {"options", {{"defaults", {1, 2}}}}}, "invalid args `defaults` for command `load`: expected an object"},
        {"load", {{"path", "x.json"}, {"createNew", "no"}}, "invalid args `createNew` for command `load`: expected a boolean"},
        {"load", {{"path", "x.json"}, {"options", {{"serializeFnName", "yaml"}}}},
         "no function named yaml is registered for `serializeFnName`: stores are plain JSON"},
        {"load", Json::array({"x.json"}), "invalid args for command `load`: expected an object of arguments"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error, c.error) << c.command << " " << c.args.dump();
    }
    // After all the failures, memory and the file are as before, and x.json was neither created
    // nor loaded.
    EXPECT_EQ(on(rid, "entries"), Json::array({{"k", "v"}}));
    EXPECT_EQ(dir_.read("data/store/s.json"), file_before);
    EXPECT_FALSE(dir_.exists("data/store/x.json"));
    EXPECT_EQ(ok("get_store", {{"path", "x.json"}}), nullptr);
}

}  // namespace
