/*
 * Serves two commands, exit and restart, through the table of the base service. The restart path
 * asks the Executable for the program's file and hands it to the Launcher, and asks the app to end
 * only once that launch has succeeded. The default constructor wires in own_executable and
 * launch_detached, while the second constructor lets other functions take their place.
 */
#include "process.hpp"

#include <limits>

#include <glib.h>

#include "shell/window.hpp"

namespace services {

shell::Result<std::string> own_executable() {
    // g_file_read_link returns a newly allocated string, which is copied into path before it is
    // freed.
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (!target) return shell::make_error("cannot find the program's own file: /proc/self/exe is unreadable");
    std::string path = target;
    g_free(target);
    return path;
}

ProcessService::ProcessService() : ProcessService(&own_executable, &ProcessService::launch_detached) {}

ProcessService::ProcessService(Executable executable, Launcher launcher)
    : TableService("process"), executable_(std::move(executable)), launcher_(std::move(launcher)) {
    on("exit", [](shell::ServiceCall& call) {
        const shell::Json& args = call.message.args();
        if (!args.is_object() || call.message.has_bytes())
            return call.reply.reject("invalid args for command `exit`: expected an object of arguments");
        int code = 0;
        auto found = args.find("code");
        // An absent or null code leaves the default of 0.
        if (found != args.end() && !found->is_null()) {
            // Only whole numbers that fit an int pass: 3000000000 and 1.5 are both rejected, while
            // -1 is accepted.
            const bool in_range = found->is_number_integer() && *found >= std::numeric_limits<int>::min() &&
                                  *found <= std::numeric_limits<int>::max();
            if (!in_range) return call.reply.reject("invalid args `code` for command `exit`: expected a 32-bit integer");
            code = found->get<int>();
        }
        // The call is answered before exit is requested, so the answer goes out before the app
        // begins to end.
        call.reply.resolve(nullptr);
        call.app.exit(code);
    });
    on("restart", [this](shell::ServiceCall& call) {
        auto program = executable_();
        if (!program) return call.reply.reject("cannot restart: " + program.error());
        auto started = launcher_(program.value());
        if (!started) return call.reply.reject("cannot restart: " + started.error());
        call.reply.resolve(nullptr);
        call.app.exit(0);
    });
}

shell::Result<void> ProcessService::launch_detached(const std::string& program) {
    // The program is its own argv[0]. Without G_SPAWN_SEARCH_PATH, GLib uses it as a path and does
    // not search PATH. The const_cast only meets g_spawn_async's non-const argv type.
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
    GError* error = nullptr;
    // Without a child watch GLib runs the program through an intermediate
    // child, so the new process does not become ours to reap.
    const gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    if (!started) {
        std::string message = error ? error->message : "the program could not be started";
        g_clear_error(&error);
        return shell::make_error(message);
    }
    return {};
}

}  // namespace services
