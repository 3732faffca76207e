/*
 * Serves desktop notifications by calling the session bus's notification server through GDBus.
 * Each handler registered in the constructor checks its JSON arguments at once and rejects bad
 * input before any bus work; the bus calls themselves are handed to call.app.spawn with a copy of
 * the reply. All handlers share one State: bus_mutex guards the connection, which is made on first
 * use and remade once it is closed, and mutex guards the list of shown notifications and the
 * channels. A NotificationClosed signal from the server removes entries from the shown list, so
 * get_active reports only what is still open.
 */
#include "notification.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <gio/gio.h>

#include "shell/window.hpp"

namespace services {

namespace {

using shell::Json;
using shell::Result;
using shell::make_error;

// kServer is used as the bus name and as the interface name, and kCallTimeoutMs bounds each
// synchronous bus call to five seconds.
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// invalid("batch", "notifications", "expected an array") gives "invalid args `notifications` for
// command `batch`: expected an array".
std::string invalid(std::string_view command, std::string_view arg, std::string_view what) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Stripping
// the remote-error prefix leaves only the server's own message; a null error reads "unknown
// error".
std::string gerror_text(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_clear_error(&error);
    return text;
}

// The range is checked before any get<std::int32_t>, so 3000000000 is refused instead of being
// narrowed. Non-integral numbers such as 1.5 already fail is_number_integer.
bool is_int32(const Json& value) {
    return value.is_number_integer() && value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// An empty id lets the server pick the key, and an empty string stands for an absent field.
struct Outgoing {
    std::optional<std::int32_t> id;
    std::string title, body, icon;
    bool silent = false;
};

// An absent or null key is skipped, and a present key of the wrong type is refused. The type
// checks run first, then the schedule refusal, then the title-or-body rule, so {"title": 5}
// reports the title type and not the missing text.
Result<Outgoing> parse_notification(const Json& data, std::string_view command) {
    if (!data.is_object()) return make_error(invalid(command, "options", "expected an object"));
    Outgoing out;
    // Each pair binds a key to the Outgoing field it fills, so one loop checks and stores all
    // three strings.
    for (auto [key, field] : {std::pair{"title", &out.title}, std::pair{"body", &out.body}, std::pair{"icon", &out.icon}}) {
        auto found = data.find(key);
        if (found == data.end() || found->is_null()) continue;
        if (!found->is_string()) return make_error(invalid(command, key, "expected a string"));
        *field = found->get<std::string>();
    }
    if (auto id = data.find("id"); id != data.end() && !id->is_null()) {
        if (!is_int32(*id)) return make_error(invalid(command, "id", "expected a 32-bit integer"));
        out.id = id->get<std::int32_t>();
    }
    if (auto silent = data.find("silent"); silent != data.end() && !silent->is_null()) {
        if (!silent->is_boolean()) return make_error(invalid(command, "silent", "expected a boolean"));
        out.silent = silent->get<bool>();
    }
    // Any non-null schedule is refused, even false or an empty object.
    if (auto schedule = data.find("schedule"); schedule != data.end() && !schedule->is_null())
        return make_error("scheduled notifications are not supported on Linux: the notification server shows them at once");
    // A body without a title passes; show then uses the app name as the summary. {"title": "",
    // "body": ""} is refused here.
    if (out.title.empty() && out.body.empty()) return make_error("a notification needs a title or a body");
    return out;
}

// A list of ids as [id, ...] or [{ id }, ...]; nothing when the list is absent.
Result<std::optional<std::vector<std::int32_t>>> parse_ids(const Json& args, std::string_view command) {
    // An absent or null list gives an empty optional, while [] gives an empty vector that closes
    // nothing. [3, {"id": 4}] gives {3, 4}; ["3"] or [{"name": "x"}] is refused as a whole.
    auto list = args.find("notifications");
    if (list == args.end() || list->is_null()) return std::optional<std::vector<std::int32_t>>();
    if (!list->is_array()) return make_error(invalid(command, "notifications", "expected an array of notification ids"));
    std::vector<std::int32_t> ids;
    for (const auto& item : *list) {
        const Json* id = &item;
        if (item.is_object()) {
            auto found = item.find("id");
            id = found == item.end() ? nullptr : &*found;
        }
        if (!id || !is_int32(*id))
            return make_error(invalid(command, "notifications", "expected an array of notification ids"));
        ids.push_back(id->get<std::int32_t>());
    }
    return std::optional<std::vector<std::int32_t>>(std::move(ids));
}

// The call's arguments, or nothing (answered) when they are not an object.
const Json* object_args(shell::ServiceCall& call) {
    const Json& args = call.message.args();
    // A byte payload is refused even when args would be an object. The rejection is sent here, so
    // the caller only returns on nullptr.
    if (call.message.has_bytes() || !args.is_object()) {
        call.reply.reject("invalid args for command `" + call.command + "`: expected an object of arguments");
        return nullptr;
    }
    return &args;
}

}  // namespace

std::optional<std::string> session_bus_address() {
    // Empty entries and "autolaunch:" entries are dropped and the rest are rejoined with ';'. For
    // example, "autolaunch:;unix:path=/x" gives "unix:path=/x".
    if (const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
        std::string kept;
        gchar** entries = g_strsplit(env, ";", -1);
        for (gchar** entry = entries; *entry; ++entry) {
            if (!**entry || g_str_has_prefix(*entry, "autolaunch:")) continue;
            if (!kept.empty()) kept += ';';
            kept += *entry;
        }
        g_strfreev(entries);
        // When the variable is set but holds only dropped entries, the result is nothing and
        // XDG_RUNTIME_DIR is not tried.
        if (kept.empty()) return std::nullopt;
        return kept;
    }
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            // The socket path is escaped as a D-Bus address value, so characters that are special
            // in an address cannot break the "unix:path=" entry.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

// Handlers share this State through shared_ptr copies, and the signal callback reaches it only
// through a weak_ptr. bus and closed_watch are guarded by bus_mutex, and active and channels by
// mutex.
struct NotificationService::State {
    std::string app_name, desktop_entry;
    BusAddress bus_address;

    std::mutex bus_mutex;
    GDBusConnection* bus = nullptr;
    guint closed_watch = 0;

    struct Shown {
        // server_id is the number the server returned; record is the JSON that get_active reports.
        std::uint32_t server_id = 0;
        Json record;
    };
    std::mutex mutex;  // the lists below
    // The key is the caller's id, or the server's id when the caller gave none. int64 holds both
    // the int32 caller ids and the uint32 server ids without overlap of ranges.
    std::map<std::int64_t, Shown> active;
    std::map<std::string, Json> channels;

    ~State() { drop_bus(); }

    // The watch is removed before the last reference is dropped, and its destroy callback frees
    // the heap weak_ptr. connection calls this under bus_mutex; the destructor runs when no
    // handler holds State any more.
    void drop_bus() {
        if (!bus) return;
        if (closed_watch) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
        g_object_unref(bus);
        bus = nullptr;
        closed_watch = 0;
    }

    // A reference to a connection to the session bus, made on first use.
    Result<GDBusConnection*> connection(const std::shared_ptr<State>& self) {
        std::lock_guard lock(bus_mutex);
        if (bus && !g_dbus_connection_is_closed(bus)) return static_cast<GDBusConnection*>(g_object_ref(bus));
        drop_bus();
        auto address = bus_address();
        if (!address) return make_error("cannot show notifications: there is no session bus");
        GError* error = nullptr;
        // MESSAGE_BUS_CONNECTION makes GDBus register with the bus after authenticating, which is
        // needed to call a named service and to receive its signals.
        bus = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) return make_error("cannot show notifications: the session bus is not reachable: " + gerror_text(error));
        // A lost bus then only marks the connection closed instead of ending the process; the next
        // call notices this and reconnects.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // Closed notifications leave the active list; delivered on the main loop.
        closed_watch = g_dbus_connection_signal_subscribe(
            bus, kServer, kServer, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                // The weak_ptr lets the subscription outlive State without keeping it alive.
                // Parameters that are not (uu) are ignored, and the close reason is read but
                // unused.
                auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
                if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
                guint32 id = 0, reason = 0;
                g_variant_get(parameters, "(uu)", &id, &reason);
                std::lock_guard list_lock(state->mutex);
                // Every active entry with that server id is removed.
                std::erase_if(state->active, [id](const auto& entry) { return entry.second.server_id == id; });
            },
            new std::weak_ptr<State>(self), +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        return static_cast<GDBusConnection*>(g_object_ref(bus));
    }

    Result<void> show(const std::shared_ptr<State>& self, const Outgoing& note) {
        auto connected = connection(self);
        if (!connected) return make_error(connected.error());
        GDBusConnection* link = connected.value();

        // Zero asks the server for a new notification. When the caller's id is already shown, its
        // server id is sent instead so that the server updates it in place. For example, notify
        // {id: 7} gets server id 41 and stores active[7] = {41}; a second notify {id: 7} sends 41
        // as the replaces id.
        std::uint32_t replaces = 0;
        if (note.id) {
            std::lock_guard lock(mutex);
            if (auto found = active.find(*note.id); found != active.end()) replaces = found->second.server_id;
        }
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
        if (note.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        // The argument order follows Notify's (susssasa{sv}i) signature: app name, replaces id,
        // icon, summary, body, no actions, the hints, and -1 for the server's default expiry.
        const std::string& summary = note.title.empty() ? app_name : note.title;
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(
            link, kServer, kPath, kServer, "Notify",
            g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, note.icon.c_str(), summary.c_str(),
                          note.body.c_str(), &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        // The connection reference is released before the result is checked, so both paths drop
        // it.
        g_object_unref(link);
        if (!answer) return make_error("cannot show the notification: " + gerror_text(error));
        guint32 server_id = 0;
        g_variant_get(answer, "(u)", &server_id);
        g_variant_unref(answer);

        // Without a caller id, the record is keyed and reported by the server's id, so get_active
        // and cancel can name it.
        const std::int64_t id = note.id ? *note.id : static_cast<std::int64_t>(server_id);
        Json record = {{"id", id}};
        if (!note.title.empty()) record["title"] = note.title;
        if (!note.body.empty()) record["body"] = note.body;
        std::lock_guard lock(mutex);
        active[id] = Shown{server_id, std::move(record)};
        return {};
    }

    // Closes the shown notifications with these ids (all shown ones when none
    // are named); ids that are not shown are passed over.
    Result<void> close(const std::shared_ptr<State>& self, const std::optional<std::vector<std::int32_t>>& ids) {
        std::vector<std::pair<std::int64_t, std::uint32_t>> closing;
        {
            std::lock_guard lock(mutex);
            if (!ids) {
                for (const auto& [id, shown] : active) closing.emplace_back(id, shown.server_id);
            } else {
                for (std::int32_t id : *ids)
                    if (auto found = active.find(id); found != active.end()) closing.emplace_back(id, found->second.server_id);
            }
        }
        // Returning here avoids making a connection when nothing is to be closed.
        if (closing.empty()) return {};
        auto connected = connection(self);
        if (!connected) return make_error(connected.error());
        std::string failure;
        for (const auto& [id, server_id] : closing) {
            GError* error = nullptr;
            // NO_AUTO_START keeps the bus from starting a notification server just to close
            // something.
            GVariant* answer = g_dbus_connection_call_sync(connected.value(), kServer, kPath, kServer, "CloseNotification",
                                                           g_variant_new("(u)", server_id), nullptr,
                                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
            if (!answer) {
                // Only the first failure's message is kept, and later errors are freed. The loop
                // still tries every id and reports that first failure at the end.
                if (failure.empty()) failure = "cannot close notification " + std::to_string(id) + ": " + gerror_text(error);
                else g_clear_error(&error);
                continue;
            }
            g_variant_unref(answer);
            std::lock_guard lock(mutex);
            // The entry is removed only if it still has the server id that was closed. A
            // notification shown again under the same id in the meantime stays listed.
            if (auto found = active.find(id); found != active.end() && found->second.server_id == server_id) active.erase(found);
        }
        g_object_unref(connected.value());
        if (!failure.empty()) return make_error(failure);
        return {};
    }
};

NotificationService::NotificationService(std::string app_name, std::string desktop_entry, BusAddress bus_address)
    : TableService("notification"), state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
    state_->desktop_entry = std::move(desktop_entry);
    state_->bus_address = std::move(bus_address);

    // No permission is ever asked of the user: every query answers granted.
    on("is_permission_granted", [](shell::ServiceCall& call) { call.reply.resolve(true); });
    on("request_permission", [](shell::ServiceCall& call) { call.reply.resolve("granted"); });
    on("permission_state", [](shell::ServiceCall& call) { call.reply.resolve("granted"); });
    on("check_permissions", [](shell::ServiceCall& call) { call.reply.resolve({{"display", "granted"}}); });

    auto notify = [state = state_](shell::ServiceCall& call) {
        const Json* args = object_args(call);
        if (!args) return;
        auto options = args->find("options");
        // The options key is used when present, otherwise the arguments themselves. "options":
        // null is present, so it is refused as not being an object rather than falling back.
        auto note = parse_notification(options != args->end() ? *options : *args, call.command);
        if (!note) return call.reply.reject(note.error());
        call.app.spawn([state, note = std::move(note.value()), reply = call.reply] {
            auto shown = state->show(state, note);
            if (!shown) return reply.reject(shown.error());
            reply.resolve(nullptr);
        });
    };
    on("notify", notify);
    on("show", notify);

    // Every item is checked before anything is shown, so one bad item rejects the whole batch with
    // nothing shown. During showing, the first failure rejects and stops, and earlier items stay
    // shown. An empty array resolves without connecting.
    on("batch", [state = state_](shell::ServiceCall& call) {
        const Json* args = object_args(call);
        if (!args) return;
        auto list = args->find("notifications");
        if (list == args->end() || !list->is_array())
            return call.reply.reject(invalid("batch", "notifications", "expected an array of notifications"));
        std::vector<Outgoing> notes;
        for (const auto& item : *list) {
            auto note = parse_notification(item, "batch");
            if (!note) return call.reply.reject(note.error());
            notes.push_back(std::move(note.value()));
        }
        call.app.spawn([state, notes = std::move(notes), reply = call.reply] {
            for (const auto& note : notes) {
                auto shown = state->show(state, note);
                if (!shown) return reply.reject(shown.error());
            }
            reply.resolve(nullptr);
        });
    });

    // Nothing is ever pending; the nearest meaning of cancelling a notification
    // that was shown is to withdraw it.
    auto closer = [state = state_](bool all_without_list) {
        return [state, all_without_list](shell::ServiceCall& call) {
            const Json* args = object_args(call);
            if (!args) return;
            auto ids = parse_ids(*args, call.command);
            if (!ids) return call.reply.reject(ids.error());
            // Without a list, cancel closes nothing, while remove_active passes the empty optional
            // on and close closes every shown notification.
            if (!ids.value() && !all_without_list) return call.reply.resolve(nullptr);
            call.app.spawn([state, ids = std::move(ids.value()), reply = call.reply] {
                auto closed = state->close(state, ids);
                if (!closed) return reply.reject(closed.error());
                reply.resolve(nullptr);
            });
        };
    };
    on("cancel", closer(false));
    on("remove_active", closer(true));

    on("get_pending", [](shell::ServiceCall& call) { call.reply.resolve(Json::array()); });
    on("get_active", [state = state_](shell::ServiceCall& call) {
        Json out = Json::array();
        std::lock_guard lock(state->mutex);
        // Entries come out in ascending id order, the map's order.
        for (const auto& entry : state->active) out.push_back(entry.second.record);
        call.reply.resolve(std::move(out));
    });

    // id and name must be non-empty strings. Each optional field is type-checked through a Json
    // member-function pointer; null or absent fields are skipped, and keys outside the table are
    // not kept. A second channel with the same id replaces the first.
    on("create_channel", [state = state_](shell::ServiceCall& call) {
        const Json* args = object_args(call);
        if (!args) return;
        for (const char* key : {"id", "name"}) {
            auto found = args->find(key);
            if (found == args->end() || !found->is_string() || found->get_ref<const std::string&>().empty())
                return call.reply.reject(invalid("create_channel", key, "expected a non-empty string"));
        }
        struct Field {
            const char* key;
            bool (Json::*is)() const noexcept;
            const char* what;
        };
        const Field fields[] = {{"description", &Json::is_string, "expected a string"},
                                {"sound", &Json::is_string, "expected a string"},
                                {"lightColor", &Json::is_string, "expected a string"},
                                {"lights", &Json::is_boolean, "expected a boolean"},
                                {"vibration", &Json::is_boolean, "expected a boolean"},
                                {"importance", &Json::is_number_integer, "expected an integer"},
                                {"visibility", &Json::is_number_integer, "expected an integer"}};
        Json channel = Json::object();
        channel["id"] = args->at("id");
        channel["name"] = args->at("name");
        for (const auto& field : fields) {
            auto found = args->find(field.key);
            if (found == args->end() || found->is_null()) continue;
            if (!((*found).*field.is)()) return call.reply.reject(invalid("create_channel", field.key, field.what));
            channel[field.key] = *found;
        }
        std::string id = channel["id"].get<std::string>();
        std::lock_guard lock(state->mutex);
        state->channels[id] = std::move(channel);
        call.reply.resolve(nullptr);
    });
    // Deleting an unknown id still resolves, and any string, the empty one included, is accepted.
    on("delete_channel", [state = state_](shell::ServiceCall& call) {
        const Json* args = object_args(call);
        if (!args) return;
        auto id = args->find("id");
        if (id == args->end() || !id->is_string())
            return call.reply.reject(invalid("delete_channel", "id", "expected a string"));
        std::lock_guard lock(state->mutex);
        state->channels.erase(id->get<std::string>());
        call.reply.resolve(nullptr);
    });
    on("list_channels", [state = state_](shell::ServiceCall& call) {
        Json out = Json::array();
        std::lock_guard lock(state->mutex);
        for (const auto& entry : state->channels) out.push_back(entry.second);
        call.reply.resolve(std::move(out));
    });

    // Both calls are refused outright, since nothing here carries a chosen action or a closing
    // event back to the page.
    on("register_action_types", [](shell::ServiceCall& call) {
        call.reply.reject("notification actions are not supported on Linux here: a chosen action cannot reach the page");
    });
    on("register_listener", [](shell::ServiceCall& call) {
        call.reply.reject("notification listeners are not supported on Linux here: notification events cannot reach the page");
    });
}

}  // namespace services
