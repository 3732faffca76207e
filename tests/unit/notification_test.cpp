/*
 * Tests services::NotificationService through the platform service harness, and tests
 * services::session_bus_address directly. Each command goes in as a "plugin:notification|..." call
 * and comes back as an Answer. The service gets its bus address from a callback, so most tests run
 * without any bus by passing nullopt, an unreachable address, or a counting callback. The
 * end-to-end test starts a private dbus-daemon (PrivateBus) and a GLib fake of
 * org.freedesktop.Notifications (FakeNotificationServer) that runs its own main loop on a thread.
 * It then checks the Notify and CloseNotification calls the service makes and how get_active
 * follows them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "env_guard.hpp"
#include "platform_service_harness.hpp"
#include "services/notification.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

// Registers the service with a fixed application name and desktop entry. The lambda captures the
// address by value and returns it whenever the service asks for a bus, so nullopt means there is
// no bus at all.
services::NotificationService& add_service(Harness& harness, std::optional<std::string> address) {
    return harness.add<services::NotificationService>("KORVANE", "ai.korvane.desktop", [address] { return address; });
}

// Wraps the options under the "options" key. The end-to-end test shows that notify also accepts
// the same fields at the top level of the arguments.
Answer notify(Harness& harness, Json options) {
    return harness.call("plugin:notification|notify", {{"options", std::move(options)}});
}

// Permission queries never need a bus. Every form reports granted, and the pending and active
// lists start out empty.
TEST(NotificationService, PermissionIsGranted) {
    Harness harness;
    add_service(harness, std::nullopt);
    const std::pair<const char*, Json> cases[] = {
        {"is_permission_granted", true},
        {"request_permission", "granted"},
        {"permission_state", "granted"},
        {"check_permissions", {{"display", "granted"}}},
        {"get_pending", Json::array()},
        {"get_active", Json::array()},
    };
    // The structured binding walks the table, and each command is named in its own failure
    // message.
    for (const auto& [command, expected] : cases) {
        auto answer = harness.call(std::string("plugin:notification|") + command);
        ASSERT_TRUE(answer.ok) << command << ": " << answer.error;
        EXPECT_EQ(answer.value, expected) << command;
    }
}

// Three failing setups: no address at all, a socket path that does not exist, and a string that is
// not a bus address. Each must produce an error with a fixed prefix and leave nothing active.
TEST(NotificationService, WithoutASessionBusItAnswersAnError) {
    struct Case {
        std::optional<std::string> address;
        std::string error_start;
    };
    const Case cases[] = {
        {std::nullopt, "cannot show notifications: there is no session bus"},
        {"unix:path=/nonexistent/korvane-test-bus", "cannot show notifications: the session bus is not reachable: "},
        {"not an address", "cannot show notifications: the session bus is not reachable: "},
    };
    // Each case gets a fresh harness, so no connection or active entry carries over from the case
    // before.
    for (const auto& c : cases) {
        Harness harness;
        add_service(harness, c.address);
        const auto started = std::chrono::steady_clock::now();
        for (const char* command : {"notify", "show"}) {
            auto answer = harness.call(std::string("plugin:notification|") + command, {{"options", {{"title", "Hi"}}}});
            ASSERT_TRUE(answer.answered);
            EXPECT_FALSE(answer.ok);
            // rfind(prefix, 0) == 0 is a starts-with test. Only the prefix is fixed, because the
            // text after it comes from the bus library.
            EXPECT_EQ(answer.error.rfind(c.error_start, 0), 0u) << answer.error;
        }
        // batch fails with the same prefix as a single send, since it needs the same bus.
        auto batch = harness.call("plugin:notification|batch", {{"notifications", {{{"title", "a"}}}}});
        EXPECT_EQ(batch.error.rfind(c.error_start, 0), 0u) << batch.error;
        // All three sends must finish within three seconds, so an unreachable bus has to be
        // reported promptly.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_EQ(harness.call("plugin:notification|get_active").value, Json::array());
        // Nothing shown, so there is nothing to close and no bus is needed.
        EXPECT_TRUE(harness.call("plugin:notification|remove_active").ok);
    }
}


// Sets a variable, or removes it when value is null, so a table row can write nullptr to mean
// unset.
void set_env(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

// The guard restores both variables when the test ends. The rows show how session_bus_address
// works. It takes DBUS_SESSION_BUS_ADDRESS, drops every autolaunch: entry and joins the remaining
// entries with ';'. If only autolaunch entries were present it returns nullopt, even when a
// runtime socket exists. When the variable is unset or empty, it falls back to
// "unix:path=<XDG_RUNTIME_DIR>/bus", but only if that socket exists.
TEST(SessionBusAddress, ComesFromTheEnvironmentAndNeverAutolaunches) {
    testing_env::EnvGuard guard({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
    TempDir runtime;
    TempDir empty_runtime;
    // A Unix socket bound at "bus" in one runtime folder gives the fallback something to find. The
    // second runtime folder stays empty, to cover the case where the socket is missing.
    const std::string socket_path = runtime.path("bus");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts the path to the size of sun_path and always adds the terminating null.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* bus;
        const char* runtime;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", nullptr, "unix:path=/run/user/1000/bus"},
        {"autolaunch:", runtime.root().c_str(), std::nullopt},
        {"autolaunch:;unix:path=/tmp/b", nullptr, "unix:path=/tmp/b"},
        {"unix:path=/tmp/a;autolaunch:scope=x;tcp:host=127.0.0.1,port=1", nullptr, "unix:path=/tmp/a;tcp:host=127.0.0.1,port=1"},
        {nullptr, runtime.root().c_str(), "unix:path=" + socket_path},
        {"", runtime.root().c_str(), "unix:path=" + socket_path},
        {nullptr, empty_runtime.root().c_str(), std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        set_env("DBUS_SESSION_BUS_ADDRESS", c.bus);
        set_env("XDG_RUNTIME_DIR", c.runtime);
        // The failure message shows which bus value was being tried, or "(unset)".
        EXPECT_EQ(services::session_bus_address(), c.address) << (c.bus ? c.bus : "(unset)");
    }
    ::close(fd);
}

// Every malformed request must be refused with its exact message before the bus callback is ever
// called.
TEST(NotificationService, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    Harness harness;
    // Any attempt to send would ask for the bus.
    int asked = 0;
    // Counts bus lookups. The callback returns nullopt, so a send that got past validation would
    // fail with a bus error instead of the expected message.
    harness.add<services::NotificationService>("KORVANE", "ai.korvane.desktop", [&asked] {
        ++asked;
        return std::optional<std::string>();
    });
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // The rows set the rules. options must be an object. Text fields must be strings. id must be a
    // whole number that fits in 32 bits, so 1.5 and 4294967296 fail. silent must be a boolean. A
    // notification needs a non-empty title or body, and a schedule is refused. batch needs an
    // array and checks each item. Id lists must be arrays of numbers or id objects, not strings or
    // tag-only objects. Channels need a non-empty id and name, lights must be a boolean and
    // importance an integer. Actions and listeners are refused outright.
    const Case cases[] = {
        {"notify", {{"options", 5}}, "invalid args `options` for command `notify`: expected an object"},
        {"notify", {{"options", {{"title", 3}}}}, "invalid args `title` for command `notify`: expected a string"},
        {"notify", {{"options", {{"title", "t"}, {"body", false}}}}, "invalid args `body` for command `notify`: expected a string"},
        {"notify", {{"options", {{"title", "t"}, {"id", 1.5}}}}, "invalid args `id` for command `notify`: expected a 32-bit integer"},
        {"notify", {{"options", {{"title", "t"}, {"id", 4294967296LL}}}}, "invalid args `id` for command `notify`: expected a 32-bit integer"},
        {"notify", {{"options", {{"title", "t"}, {"silent", "yes"}}}}, "invalid args `silent` for command `notify`: expected a boolean"},
        {"notify", {{"options", Json::object()}}, "a notification needs a title or a body"},
        {"show", {{"options", {{"title", ""}, {"body", ""}}}}, "a notification needs a title or a body"},
        {"notify", {{"options", {{"title", "t"}, {"schedule", {{"at", {{"date", "2030-01-01"}}}}}}}},
         "scheduled notifications are not supported on Linux: the notification server shows them at once"},
        {"notify", Json::array(), "invalid args for command `notify`: expected an object of arguments"},
        {"batch", Json::object(), "invalid args `notifications` for command `batch`: expected an array of notifications"},
        {"batch", {{"notifications", {{{"title", "ok"}}, {{"title", 1}}}}}, "invalid args `title` for command `batch`: expected a string"},
        {"remove_active", {{"notifications", "all"}}, "invalid args `notifications` for command `remove_active`: expected an array of notification ids"},
        {"cancel", {{"notifications", {1, "2"}}}, "invalid args `notifications` for command `cancel`: expected an array of notification ids"},
        {"cancel", {{"notifications", {{{"tag", "x"}}}}}, "invalid args `notifications` for command `cancel`: expected an array of notification ids"},
        {"create_channel", {{"id", "c"}}, "invalid args `name` for command `create_channel`: expected a non-empty string"},
        {"create_channel", {{"name", "n"}}, "invalid args `id` for command `create_channel`: expected a non-empty string"},
        {"create_channel", {{"id", "c"}, {"name", "n"}, {"lights", "on"}}, "invalid args `lights` for command `create_channel`: expected a boolean"},
        {"create_channel", {{"id", "c"}, {"name", "n"}, {"importance", "high"}}, "invalid args `importance` for command `create_channel`: expected an integer"},
        {"delete_channel", {{"id", 3}}, "invalid args `id` for command `delete_channel`: expected a string"},
        {"register_action_types", {{"types", Json::array()}},
         "notification actions are not supported on Linux here: a chosen action cannot reach the page"},
        {"register_listener", {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:1"}},
         "notification listeners are not supported on Linux here: notification events cannot reach the page"},
    };
    for (const auto& c : cases) {
        auto answer = harness.call(std::string("plugin:notification|") + c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error, c.error) << c.command << " " << c.args.dump();
    }
    // Zero means no case got as far as asking for a bus.
    EXPECT_EQ(asked, 0);
    // The refused create_channel calls left no channel behind.
    EXPECT_EQ(harness.call("plugin:notification|list_channels").value, Json::array());
}

// Channels live in the service only, with no bus involved. Creating an existing id replaces the
// whole entry, so the earlier importance and lights disappear. Unknown fields are dropped, the
// list comes back in id order, and deleting an unknown id still succeeds.
TEST(NotificationService, ChannelsAreKeptForTheRun) {
    Harness harness;
    add_service(harness, std::nullopt);
    auto create = [&](Json channel) {
        auto answer = harness.call("plugin:notification|create_channel", std::move(channel));
        EXPECT_TRUE(answer.ok) << answer.error;
    };
    create({{"id", "updates"}, {"name", "Updates"}, {"importance", 3}, {"lights", true}, {"unknown", "dropped"}});
    create({{"id", "alerts"}, {"name", "Alerts"}, {"description", "Engine alerts"}});
    create({{"id", "updates"}, {"name", "Updates again"}});
    EXPECT_EQ(harness.call("plugin:notification|list_channels").value,
              Json::array({{{"id", "alerts"}, {"name", "Alerts"}, {"description", "Engine alerts"}},
                           {{"id", "updates"}, {"name", "Updates again"}}}));
    EXPECT_TRUE(harness.call("plugin:notification|delete_channel", {{"id", "alerts"}}).ok);
    EXPECT_TRUE(harness.call("plugin:notification|delete_channel", {{"id", "never"}}).ok);
    EXPECT_EQ(harness.call("plugin:notification|list_channels").value,
              Json::array({{{"id", "updates"}, {"name", "Updates again"}}}));
}

// A private message bus (dbus-daemon with its own configuration: no service
// activation) and, on demand, a notification server of our own on it.
class PrivateBus {
public:
    // Writes a session-type bus configuration into its own temporary folder. The configuration
    // listens on a socket there, accepts EXTERNAL authentication and lets any name be owned. It
    // then starts dbus-daemon in the foreground as a child process and waits until the bus accepts
    // a connection.
    PrivateBus() {
        const std::string config = dir_.path("bus.conf");
        dir_.write("bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" + dir_.path("bus") + "</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Without dbus-daemon on the PATH, ready_ stays false and the end-to-end test skips
        // itself.
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        if (!daemon) return;
        std::string config_arg = "--config-file=" + config;
        // --nofork keeps the daemon as the spawned process, so the pid recorded here is the one
        // the destructor stops.
        gchar* argv[] = {daemon, const_cast<gchar*>("--nofork"), const_cast<gchar*>("--nosyslog"),
                         const_cast<gchar*>(config_arg.c_str()), nullptr};
        GPid pid = 0;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to the destructor's waitpid. If spawning fails,
        // pid_ stays 0 and the polling loop below never runs.
        if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) pid_ = pid;
        g_free(daemon);
        address_ = "unix:path=" + dir_.path("bus");
        // Polls every 20 ms for up to ten seconds. ready_ is set by the first probe that
        // authenticates and registers with the bus as a message bus client, and that probe is then
        // closed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ && std::chrono::steady_clock::now() < deadline) {
            GDBusConnection* probe = g_dbus_connection_new_for_address_sync(
                address_.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (probe) {
                g_dbus_connection_close_sync(probe, nullptr, nullptr);
                g_object_unref(probe);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Stops the daemon with SIGTERM and reaps it. Nothing happens when no daemon was spawned.
    ~PrivateBus() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    GPid pid_ = 0;
    std::string address_;
    bool ready_ = false;
};

// Owns org.freedesktop.Notifications on the given bus from its own thread and main loop. It
// records every Notify and CloseNotification call in order and can emit NotificationClosed on
// request.
class FakeNotificationServer {
public:
    // One recorded method call. Notify fills every field, while CloseNotification fills only
    // method and id.
    struct Call {
        std::string method;
        std::string app_name;
        std::uint32_t id = 0;  // replaces_id for Notify, the id for CloseNotification
        std::string icon, summary, body;
        std::string desktop_entry;
        bool suppress_sound = false;
    };

    // Starts the loop thread, then waits up to ten seconds until the name is owned or setup has
    // failed. ready() reports only ownership, so a failure and a timeout both read as false.
    explicit FakeNotificationServer(const std::string& address) : address_(address) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
    }
    // The quit must run inside the server's own context, so it is queued there with
    // g_main_context_invoke. After that, run finishes its teardown and the thread is joined.
    ~FakeNotificationServer() {
        if (loop_) g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // Returns a copy taken under the lock, so the test can read it while the loop thread keeps
    // appending calls.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The user dismisses a notification.
    void dismiss(std::uint32_t id) {
        // The signal is emitted with a null destination, so it goes to every subscriber on the
        // bus. The flush ensures it has left before the test starts pumping for it.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // Introspection data for the two methods and the one signal the service relies on. Notify
    // takes the app name, replaces id, icon, summary, body, actions, hints and timeout, and it
    // returns the notification id.
    static constexpr const char* kInterface =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";

    // Runs on the server thread. It pushes a fresh context as the thread default so that the
    // connection and its callbacks dispatch here, connects to the bus, registers the object and
    // requests the name. Any failure before the loop sets failed_ so the waiting constructor
    // returns.
    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = connection_ ? g_dbus_node_info_new_for_xml(kInterface, nullptr) : nullptr;
        // Declared static so the table outlives the registration. It handles method calls only,
        // with no property handlers.
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
        if (info) {
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            // The acquired and lost callbacks set owned_ or failed_ under the lock and wake the
            // constructor, which waits on changed_.
            g_bus_own_name_on_connection(
                connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    auto* server = static_cast<FakeNotificationServer*>(self);
                    std::lock_guard lock(server->mutex_);
                    server->owned_ = true;
                    server->changed_.notify_all();
                },
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    auto* server = static_cast<FakeNotificationServer*>(self);
                    std::lock_guard lock(server->mutex_);
                    server->failed_ = true;
                    server->changed_.notify_all();
                },
                this, nullptr);
            // Blocks until the destructor queues a quit. The node info is released only after the
            // loop ends.
            loop_ = g_main_loop_new(context_, FALSE);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_dbus_node_info_unref(info);
        } else {
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
        }
        // The connection is closed and released on this thread, before its context is popped and
        // unreferenced.
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* server = static_cast<FakeNotificationServer*>(self);
        Call call;
        call.method = method;
        if (call.method == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The &s formats borrow strings from parameters, so they are copied into the Call
            // right away. actions and hints come back as owned values and are freed below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &call.id, &icon, &summary, &body, &actions, &hints, &timeout);
            call.app_name = app;
            call.icon = icon;
            call.summary = summary;
            call.body = body;
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
            gboolean quiet = FALSE;
            if (g_variant_lookup(hints, "suppress-sound", "b", &quiet)) call.suppress_sound = quiet;
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            std::uint32_t id = 0;
            {
                std::lock_guard lock(server->mutex_);
                // A nonzero replaces_id is returned unchanged, so replacing a notification keeps
                // its id. Otherwise ids count up from next_id_: the first new notification gets 41
                // and the next gets 42.
                id = call.id ? call.id : ++server->next_id_;
                server->calls_.push_back(call);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else {
            // By the interface, only CloseNotification reaches this branch. It records the id and
            // returns no value.
            g_variant_get(parameters, "(u)", &call.id);
            {
                std::lock_guard lock(server->mutex_);
                server->calls_.push_back(call);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::string address_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false, failed_ = false;
    std::vector<Call> calls_;
    // The first id handed out is 41, which the end-to-end test expects.
    std::uint32_t next_id_ = 40;
};

// The active list as get_active reports it, with no error check.
Json active(Harness& harness) { return harness.call("plugin:notification|get_active").value; }

// Skipped when dbus-daemon is missing. Each step depends on the server's ids from the steps before
// it.
TEST(NotificationService, ShowsAndClosesThroughTheNotificationServer) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon is not available";
    Harness harness;
    add_service(harness, bus.address());

    // A bus without a notification server.
    auto lonely = notify(harness, {{"title", "Hi"}});
    // Before the fake server exists, nothing on the bus owns the notification name. The send fails
    // with its own prefix and nothing becomes active.
    EXPECT_FALSE(lonely.ok);
    EXPECT_EQ(lonely.error.rfind("cannot show the notification: ", 0), 0u) << lonely.error;
    EXPECT_EQ(active(harness), Json::array());

    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.ready());

    // silent becomes the suppress-sound hint, the desktop entry travels as a hint too, and
    // replaces_id is 0 because no id was given.
    auto shown = notify(harness, {{"title", "Backup done"}, {"body", "3 files"}, {"silent", true}});
    ASSERT_TRUE(shown.ok) << shown.error;
    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "Notify");
    EXPECT_EQ(calls[0].app_name, "KORVANE");
    EXPECT_EQ(calls[0].summary, "Backup done");
    EXPECT_EQ(calls[0].body, "3 files");
    EXPECT_EQ(calls[0].id, 0u);
    EXPECT_EQ(calls[0].desktop_entry, "ai.korvane.desktop");
    EXPECT_TRUE(calls[0].suppress_sound);
    // Without an id of its own the notification goes by the server's id.
    EXPECT_EQ(active(harness), Json::array({{{"id", 41}, {"title", "Backup done"}, {"body", "3 files"}}}));

    // The page's own id: shown again under it, the notification is replaced.
    ASSERT_TRUE(harness.call("plugin:notification|show", {{"options", {{"id", 7}, {"body", "first"}}}}).ok);
    // Page id 7 is first sent with replaces_id 0 and gets server id 42. The second send under id 7
    // passes 42 as replaces_id. This shows the service maps page ids to server ids.
    ASSERT_TRUE(harness.call("plugin:notification|notify", {{"id", 7}, {"title", "T"}, {"body", "second"}}).ok);
    calls = server.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].summary, "KORVANE");  // no title: the application's name
    EXPECT_EQ(calls[1].id, 0u);
    EXPECT_EQ(calls[2].id, 42u);
    // get_active keeps the page's id 7 rather than the server's 42, and it keeps the latest title
    // and body.
    EXPECT_EQ(active(harness), Json::array({{{"id", 7}, {"title", "T"}, {"body", "second"}},
                                            {{"id", 41}, {"title", "Backup done"}, {"body", "3 files"}}}));

    // remove_active closes the named one at the server; unknown ids are passed over.
    ASSERT_TRUE(harness.call("plugin:notification|remove_active", {{"notifications", {{{"id", 7}}, 999}}}).ok);
    calls = server.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].method, "CloseNotification");
    EXPECT_EQ(calls[3].id, 42u);
    EXPECT_EQ(active(harness), Json::array({{{"id", 41}, {"title", "Backup done"}, {"body", "3 files"}}}));

    // A notification the user dismissed leaves the active list.
    server.dismiss(41);
    // Pumps the default main context until the NotificationClosed signal removes id 41, or until
    // ten seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (active(harness) != Json::array() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(active(harness), Json::array());

    // batch shows each; cancel with ids withdraws them, without ids has nothing pending to cancel.
    ASSERT_TRUE(harness.call("plugin:notification|batch",
                             {{"notifications", {{{"title", "a"}, {"id", 1}}, {{"title", "b"}, {"id", 2}}}}})
                    .ok);
    EXPECT_EQ(active(harness).size(), 2u);
    // cancel without a list affects only pending notifications, and nothing is ever pending, so
    // both stay active.
    ASSERT_TRUE(harness.call("plugin:notification|cancel").ok);
    EXPECT_EQ(active(harness).size(), 2u);
    ASSERT_TRUE(harness.call("plugin:notification|cancel", {{"notifications", {1}}}).ok);
    EXPECT_EQ(active(harness), Json::array({{{"id", 2}, {"title", "b"}}}));
    // remove_active without a list closes every notification that is still active.
    ASSERT_TRUE(harness.call("plugin:notification|remove_active").ok);
    EXPECT_EQ(active(harness), Json::array());
    calls = server.calls();
    // Eight calls in all: three earlier Notify calls, one Close, two Notify calls from batch, then
    // the Close for cancel and the Close from remove_active. The dismissal of 41 caused no call.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[6].method, "CloseNotification");
    EXPECT_EQ(calls[7].method, "CloseNotification");
}

}  // namespace
