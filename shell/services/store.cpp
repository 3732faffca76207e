/*
 * Holds each loaded store as a Store shared between the command handlers and background tasks, and
 * a Registry that maps a resolved file to its rid and that rid to its Store. load resolves and
 * checks the path, parses its options, and reads the file on a spawned task before registering it.
 * Every other command finds its store by rid and works on data under the store's mutex. A change
 * that should be saved marks the store under that mutex and, once the lock is released, spawns one
 * save_store, which snapshots the data and replaces the file.
 */
#include "store.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <glib.h>

#include "fs_scope.hpp"
#include "shell/window.hpp"

namespace services {

namespace {

using shell::Json;
using shell::Result;
using shell::make_error;
using Map = std::map<std::string, Json>;

// file, auto_save and defaults are written only before the store enters the registry; afterwards
// some of their reads take no lock.
struct Store {
    std::string file;
    bool auto_save = true;
    Map defaults;

    std::mutex mutex;  // data and save_queued
    Map data;
    bool save_queued = false;

    // Held for the whole of save_store, from before the snapshot: without it, two saves could
    // snapshot in one order and write in the other, leaving the older snapshot on disk.
    std::mutex io;  // keeps snapshots and writes in the same order
};

std::string invalid(std::string_view command, std::string_view arg, std::string_view what) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

// Takes ownership of error and clears it; with no error, the fallback text is returned.
std::string gerror_text(GError* error, std::string_view fallback) {
    std::string text = error ? error->message : std::string(fallback);
    g_clear_error(&error);
    return text;
}

// The saved entries, nothing when there is no file, or why the file is unusable.
// A file that is there but unreadable is never treated as empty, so that the
// next save cannot overwrite what it holds.
Result<std::optional<Map>> read_store_file(const std::string& file) {
    gchar* text = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &text, &length, &error)) {
        // A missing file is the one read error that counts as no file; any other, such as a
        // permission error, is returned.
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_clear_error(&error);
            return std::optional<Map>();
        }
        return make_error("cannot read the store file: " + gerror_text(error, file));
    }
    // Parses without exceptions, so invalid JSON becomes a discarded value rather than a throw.
    Json parsed = Json::parse(text, text + length, nullptr, false);
    g_free(text);
    if (parsed.is_discarded()) return make_error("the store file " + file + " is not valid JSON; it was left as it is");
    if (!parsed.is_object())
        return make_error("the store file " + file + " does not hold a JSON object; it was left as it is");
    // Moving into a std::map keeps entries sorted by key, the order in which keys, values and
    // entries later answer.
    Map entries;
    for (auto& [key, value] : parsed.items()) entries[key] = std::move(value);
    return std::optional<Map>(std::move(entries));
}

Result<void> save_store(Store& store) {
    std::lock_guard io(store.io);
    std::string text;
    {
        std::lock_guard lock(store.mutex);
        // Cleared in the same locked section as the snapshot, so a change made after it queues a
        // fresh save rather than counting as saved.
        store.save_queued = false;
        Json object = Json::object();
        for (const auto& [key, value] : store.data) object[key] = value;
        // dump can throw, for instance on a string that is not valid UTF-8; the throw becomes an
        // error result instead of leaving the background task.
        try {
            text = object.dump(2) + "\n";
        } catch (const Json::exception& e) {
            return make_error(std::string("cannot save the store: ") + e.what());
        }
    }
    gchar* dir = g_path_get_dirname(store.file.c_str());
    const int made = g_mkdir_with_parents(dir, 0700);
    // errno is read at once, before g_free and the string copy can change it.
    const int made_errno = errno;
    std::string dir_text = dir;
    g_free(dir);
    if (made != 0) return make_error("cannot save the store: cannot create " + dir_text + ": " + std::strerror(made_errno));
    // A temporary file beside the store, renamed over it once it is complete:
    // a failed or interrupted save leaves the previous file whole.
    GError* error = nullptr;
    if (!g_file_set_contents_full(store.file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &error))
        return make_error("cannot save the store: " + gerror_text(error, store.file));
    return {};
}

// Marks a change; true when the caller should start a save (after letting go
// of the store's lock).
bool mark_changed(Store& store) {
    // Called with the store's mutex held. Suppose two sets arrive before the spawned save runs:
    // the first returns true and spawns, the second finds save_queued and returns false, and the
    // one save picks up both because it snapshots later. With auto_save false it always returns
    // false.
    if (!store.auto_save || store.save_queued) return false;
    store.save_queued = true;
    return true;
}

// The task holds its own shared_ptr, so the Store lives until the save ends.
void start_save(shell::AppHandle& app, const std::shared_ptr<Store>& store) {
    // Errors of a background save surface at the next explicit save.
    app.spawn([store] { (void)save_store(*store); });
}

// The pointer refers into args and is valid only while args lives; a key present with null gives a
// pointer to null, not nullptr.
const Json* arg(const Json& args, const char* key) {
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

struct LoadOptions {
    bool auto_save = true;
    bool create_new = false;
    Map defaults;
};

// The options may come as { options: {...} } or beside the path.
Result<LoadOptions> parse_load_options(const Json& args) {
    const Json* options = &args;
    // A non-null options object replaces the arguments entirely: with { path, autoSave: false,
    // options: {} } the top-level autoSave is never read, and auto_save stays true.
    if (const Json* nested = arg(args, "options"); nested && !nested->is_null()) {
        if (!nested->is_object()) return make_error(invalid("load", "options", "expected an object"));
        options = nested;
    }
    LoadOptions out;
    // autoSave: 500 passes and leaves auto_save true; -1 and 1.5 are refused.
    if (const Json* auto_save = arg(*options, "autoSave"); auto_save && !auto_save->is_null()) {
        // A number is a debounce time; saves here are coalesced, not delayed.
        if (auto_save->is_boolean()) out.auto_save = auto_save->get<bool>();
        else if (!auto_save->is_number_integer() || *auto_save < 0)
            return make_error(invalid("load", "autoSave", "expected a boolean or a number of milliseconds"));
    }
    if (const Json* create_new = arg(*options, "createNew"); create_new && !create_new->is_null()) {
        if (!create_new->is_boolean()) return make_error(invalid("load", "createNew", "expected a boolean"));
        out.create_new = create_new->get<bool>();
    }
    if (const Json* defaults = arg(*options, "defaults"); defaults && !defaults->is_null()) {
        if (!defaults->is_object()) return make_error(invalid("load", "defaults", "expected an object"));
        for (const auto& [key, value] : defaults->items()) out.defaults[key] = value;
    }
    // Any non-null string for either name makes load fail; only an absent or null value is
    // accepted.
    for (const char* name : {"serializeFnName", "deserializeFnName"}) {
        const Json* fn = arg(*options, name);
        if (!fn || fn->is_null()) continue;
        if (!fn->is_string()) return make_error(invalid("load", name, "expected a string"));
        return make_error("no function named " + fn->get<std::string>() + " is registered for `" + name +
                          "`: stores are plain JSON");
    }
    return out;
}

}  // namespace

// Both maps change together under mutex. rids start at 1 and next_rid only grows, so 0 never names
// a store.
struct StoreService::Registry {
    std::mutex mutex;
    std::map<std::string, std::uint32_t> by_file;
    std::map<std::uint32_t, std::shared_ptr<Store>> by_rid;
    std::uint32_t next_rid = 1;

    // Answers a copy of the rid, so the lock need not outlast the call.
    std::optional<std::uint32_t> rid_of(const std::string& file) {
        std::lock_guard lock(mutex);
        auto found = by_file.find(file);
        if (found == by_file.end()) return std::nullopt;
        return found->second;
    }
};

Result<std::string> resolve_store_path(const std::string& store_dir, const Json& path) {
    if (!path.is_string()) return make_error("refused store path " + path.dump() + ": expected a string");
    const std::string& text = path.get_ref<const std::string&>();
    if (text.empty()) return make_error("refused store path \"\": it is empty");
    if (text.find('\0') != std::string::npos) return make_error("refused store path: it holds a NUL character");
    if (text.front() == '/')
        return make_error("refused store path " + text + ": it must be relative to the application's data folder");
    std::string relative;
    std::size_t start = 0;
    // Splits on '/' with start running one past the end, so the final segment is visited even when
    // it is empty. "a//./b.json" becomes "a/b.json"; "./" leaves nothing and is refused below.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        // ".." is refused in any position, even where it would stay inside, as in "a/../b".
        if (part == "..")
            return make_error("refused store path " + text + ": \"..\" is not allowed; stores stay inside the application's data folder");
        if (!part.empty() && part != ".") {
            if (!relative.empty()) relative += '/';
            relative += part;
        }
        start = end + 1;
    }
    if (relative.empty()) return make_error("refused store path " + text + ": it names no file");

    // Links are followed as the file-system service follows them, so that a
    // link inside the folder cannot lead a save onto a file outside it.
    const shell::PathScope inside{{Json{{"path", "$STORE/**"}}}, {}};
    const fs::CompiledScope scope({&inside}, [&store_dir](std::string_view name) -> std::optional<std::string> {
        if (name == "STORE") return store_dir;
        return std::nullopt;
    });
    auto scoped = fs::resolve_in_scope(scope, store_dir, relative);
    if (!scoped) return make_error("refused store path " + text + ": it leads out of the application's store folder");
    // The resolved file is the registry key, so two spellings of one file, such as "a/b" and
    // "a//b", share one rid.
    return scoped.value().resolved;
}

std::string store_folder(const std::string& data_dir) { return data_dir + "/" + kStoreFolder; }

StoreService::StoreService(const std::string& data_dir)
    : TableService("store"), store_dir_(store_folder(data_dir)), registry_(std::make_shared<Registry>()) {
    // The store a call's rid names, or why there is none.
    auto find = [registry = registry_](shell::ServiceCall& call) -> std::shared_ptr<Store> {
        const Json& args = call.message.args();
        const Json* rid = call.message.has_bytes() || !args.is_object() ? nullptr : arg(args, "rid");
        // The rid must be an integer from 0 to UINT32_MAX: -1 or 2^32 are refused here, while 0
        // passes and then finds no store. On either refusal the call is already answered and
        // nullptr tells the handler to return.
        if (!rid || !rid->is_number_integer() || *rid < 0 || *rid > UINT32_MAX) {
            call.reply.reject(invalid(call.command, "rid", "expected a store id from `load`"));
            return nullptr;
        }
        std::lock_guard lock(registry->mutex);
        auto found = registry->by_rid.find(rid->get<std::uint32_t>());
        if (found == registry->by_rid.end()) {
            call.reply.reject("no store is loaded with id " + rid->dump());
            return nullptr;
        }
        return found->second;
    };
    // The pointer refers into the call's message. Every handler calls find first, which has
    // already required an object of arguments.
    auto key_of = [](shell::ServiceCall& call) -> const std::string* {
        const Json* key = arg(call.message.args(), "key");
        if (!key || !key->is_string()) {
            call.reply.reject(invalid(call.command, "key", "expected a string"));
            return nullptr;
        }
        return &key->get_ref<const std::string&>();
    };

    on("load", [this](shell::ServiceCall& call) {
        const Json& args = call.message.args();
        if (call.message.has_bytes() || !args.is_object())
            return call.reply.reject("invalid args for command `load`: expected an object of arguments");
        const Json* path = arg(args, "path");
        if (!path || !path->is_string()) return call.reply.reject(invalid("load", "path", "expected a string"));
        auto file = resolve_store_path(store_dir_, *path);
        if (!file) return call.reply.reject(file.error());
        auto options = parse_load_options(args);
        if (!options) return call.reply.reject(options.error());

        // A store that is already loaded is answered at once without reading the file; with
        // createNew, the second load is refused instead.
        if (auto rid = registry_->rid_of(file.value())) {
            if (options->create_new) return call.reply.reject("a store is already loaded from " + path->get<std::string>());
            return call.reply.resolve(*rid);
        }
        // The task captures copies and the shared registry, since it runs after the handler has
        // returned.
        call.app.spawn([registry = registry_, file = file.value(), options = std::move(options.value()),
                        reply = call.reply, given = path->get<std::string>()] {
            auto store = std::make_shared<Store>();
            store->file = file;
            store->auto_save = options.auto_save;
            store->defaults = options.defaults;
            // Defaults come first, then the saved entries over them: defaults { a: 1, b: 2 } and a
            // file { b: 3 } give { a: 1, b: 3 }.
            store->data = options.defaults;
            // With createNew the file is not read, even when it exists, and the store starts from
            // the defaults alone.
            if (!options.create_new) {
                auto saved = read_store_file(file);
                if (!saved) return reply.reject(saved.error());
                if (saved.value())
                    for (auto& [key, value] : *saved.value()) store->data[key] = std::move(value);
            }
            // The file is checked again under the registry's lock; when it is found, the store
            // just read is dropped in favour of the registered one.
            std::lock_guard lock(registry->mutex);
            if (auto found = registry->by_file.find(file); found != registry->by_file.end()) {
                // Loaded by another call while this one read the file.
                if (options.create_new) return reply.reject("a store is already loaded from " + given);
                return reply.resolve(found->second);
            }
            const std::uint32_t rid = registry->next_rid++;
            registry->by_file[file] = rid;
            registry->by_rid[rid] = std::move(store);
            reply.resolve(rid);
        });
    });

    on("get_store", [this](shell::ServiceCall& call) {
        const Json& args = call.message.args();
        const Json* path = call.message.has_bytes() || !args.is_object() ? nullptr : arg(args, "path");
        if (!path || !path->is_string()) return call.reply.reject(invalid("get_store", "path", "expected a string"));
        auto file = resolve_store_path(store_dir_, *path);
        if (!file) return call.reply.reject(file.error());
        // get_store only looks in the registry; a file on disk that has not been loaded answers
        // null.
        if (auto rid = registry_->rid_of(file.value())) return call.reply.resolve(*rid);
        call.reply.resolve(nullptr);
    });

    on("set", [find, key_of](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        const std::string* key = key_of(call);
        if (!key) return;
        // A present value of null is stored as null; only a missing value is refused.
        const Json* value = arg(call.message.args(), "value");
        if (!value) return call.reply.reject(invalid("set", "value", "missing; expected a JSON value"));
        bool save = false;
        {
            std::lock_guard lock(store->mutex);
            store->data[*key] = *value;
            save = mark_changed(*store);
        }
        // The save is spawned after the lock is released, and the call is answered without waiting
        // for it.
        if (save) start_save(call.app, store);
        call.reply.resolve(nullptr);
    });

    on("get", [find, key_of](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        const std::string* key = key_of(call);
        if (!key) return;
        std::lock_guard lock(store->mutex);
        auto found = store->data.find(*key);
        // The pair tells a missing key apart from one that holds null.
        if (found == store->data.end()) return call.reply.resolve(Json::array({nullptr, false}));
        call.reply.resolve(Json::array({found->second, true}));
    });

    on("has", [find, key_of](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        const std::string* key = key_of(call);
        if (!key) return;
        std::lock_guard lock(store->mutex);
        call.reply.resolve(store->data.contains(*key));
    });

    on("delete", [find, key_of](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        const std::string* key = key_of(call);
        if (!key) return;
        bool removed = false, save = false;
        {
            std::lock_guard lock(store->mutex);
            removed = store->data.erase(*key) > 0;
            // Only a key that was there marks a change, so deleting a missing key never saves.
            if (removed) save = mark_changed(*store);
        }
        if (save) start_save(call.app, store);
        call.reply.resolve(removed);
    });

    auto replace_all = [find](bool with_defaults) {
        return [find, with_defaults](shell::ServiceCall& call) {
            auto store = find(call);
            if (!store) return;
            bool save = false;
            {
                std::lock_guard lock(store->mutex);
                // Clear and reset mark a change even when the data was already empty or already
                // equal to the defaults.
                store->data = with_defaults ? store->defaults : Map{};
                save = mark_changed(*store);
            }
            if (save) start_save(call.app, store);
            call.reply.resolve(nullptr);
        };
    };
    on("clear", replace_all(false));
    on("reset", replace_all(true));

    on("keys", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        Json out = Json::array();
        std::lock_guard lock(store->mutex);
        // The std::map order makes keys, values and entries agree position by position.
        for (const auto& entry : store->data) out.push_back(entry.first);
        call.reply.resolve(std::move(out));
    });
    on("values", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        Json out = Json::array();
        std::lock_guard lock(store->mutex);
        for (const auto& entry : store->data) out.push_back(entry.second);
        call.reply.resolve(std::move(out));
    });
    on("entries", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        Json out = Json::array();
        std::lock_guard lock(store->mutex);
        for (const auto& [key, value] : store->data) out.push_back(Json::array({key, value}));
        call.reply.resolve(std::move(out));
    });
    on("length", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        std::lock_guard lock(store->mutex);
        call.reply.resolve(store->data.size());
    });

    on("reload", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        call.app.spawn([store, reply = call.reply] {
            auto saved = read_store_file(store->file);
            if (!saved) return reply.reject(saved.error());
            // With no file, the call fails and data is left as it was.
            if (!saved.value()) return reply.reject("there is no saved store to reload from " + store->file);
            {
                std::lock_guard lock(store->mutex);
                // Rebuilt from the defaults and the file, as load builds it; changes not yet saved
                // are lost, and no save is marked.
                store->data = store->defaults;
                for (auto& [key, value] : *saved.value()) store->data[key] = std::move(value);
            }
            reply.resolve(nullptr);
        });
    });

    on("save", [find](shell::ServiceCall& call) {
        auto store = find(call);
        if (!store) return;
        // Runs whatever auto_save says and reports its error; it also clears save_queued.
        call.app.spawn([store, reply = call.reply] {
            auto saved = save_store(*store);
            if (!saved) return reply.reject(saved.error());
            reply.resolve(nullptr);
        });
    });
}

}  // namespace services
