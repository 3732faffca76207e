/*
 * Manages the program's XDG autostart desktop entry. The constructor registers enable, disable and
 * is_enabled on the TableService table, and each handler hands its file work to call.app.spawn,
 * which runs it on a worker thread that answers through a copied reply. enable resolves the
 * executable and builds the entry text on the calling thread before it spawns. entry_text escapes
 * each Exec argument with desktop_exec_argument, then escapes Name and the whole Exec line with
 * desktop_entry_value.
 */
#include "autostart.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <glib.h>
#include <glib/gstdio.h>

#include "shell/window.hpp"

namespace services {

namespace {

// Takes the GError over: its message is copied out and the error is freed, or the fallback text is
// used when no error was set.
std::string error_text(GError* error, std::string_view fallback) {
    std::string text = error ? error->message : std::string(fallback);
    g_clear_error(&error);
    return text;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string desktop_entry_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only a space at index 0 becomes \s; later spaces pass through unchanged. Example: a
            // space, x and a tab are written as \sx\t.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

AutostartService::AutostartService(std::string config_dir, std::string identifier, std::string app_name,
                                   std::vector<std::string> launch_args, ProcessService::Executable executable)
    : TableService("autostart"),
      config_dir_(std::move(config_dir)),
      identifier_(std::move(identifier)),
      app_name_(std::move(app_name)),
      launch_args_(std::move(launch_args)),
      executable_(std::move(executable)) {
    on("enable", [this](shell::ServiceCall& call) {
        // The executable is looked up before anything is spawned, so a failure rejects at once and
        // no directory is created.
        auto program = executable_();
        if (!program) return call.reply.reject("cannot enable autostart: " + program.error());
        const std::string dir = config_dir_ + "/autostart";
        const std::string path = entry_path();
        const std::string text = entry_text(program.value());
        // dir, path and text are copied into the task, so the worker thread reads no service
        // state. The directory is created with mode 0700 before the file is written.
        call.app.spawn([dir, path, text, reply = call.reply] {
            if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
                return reply.reject("cannot enable autostart: cannot create " + dir + ": " + std::strerror(errno));
            GError* error = nullptr;
            // The consistent mode replaces the file as a whole, so a reader sees either the old
            // entry or the complete new one; the file gets mode 0644.
            if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                          G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error))
                return reply.reject("cannot enable autostart: " + error_text(error, "cannot write " + path));
            reply.resolve(nullptr);
        });
    });
    on("disable", [this](shell::ServiceCall& call) {
        call.app.spawn([path = entry_path(), reply = call.reply] {
            // A file that is already missing counts as success, so disabling twice resolves both
            // times.
            if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
                return reply.reject("cannot disable autostart: cannot remove " + path + ": " + std::strerror(errno));
            reply.resolve(nullptr);
        });
    });
    on("is_enabled", [this](shell::ServiceCall& call) {
        call.app.spawn([path = entry_path(), reply = call.reply] {
            GKeyFile* entry = g_key_file_new();
            constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
            // A file that fails to load or lacks the [Desktop Entry] group reads as disabled.
            // Hidden=true turns the entry off. An X-GNOME-Autostart-enabled key that is present
            // but false or unparseable also turns it off, while a missing key leaves it on.
            bool enabled = g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
                           g_key_file_has_group(entry, group);
            if (enabled && g_key_file_get_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) enabled = false;
            if (enabled && g_key_file_has_key(entry, group, "X-GNOME-Autostart-enabled", nullptr) &&
                !g_key_file_get_boolean(entry, group, "X-GNOME-Autostart-enabled", nullptr))
                enabled = false;
            g_key_file_free(entry);
            reply.resolve(enabled);
        });
    });
}

// Example: config_dir /home/me/.config and identifier org.example.app give
// /home/me/.config/autostart/org.example.app.desktop.
std::string AutostartService::entry_path() const { return config_dir_ + "/autostart/" + identifier_ + ".desktop"; }

std::string AutostartService::entry_text(const std::string& program) const {
    // Each argument is escaped for Exec first, and the whole line is escaped again as a string
    // value, so a backslash added by quoting is doubled. Example: the argument a"b becomes "a\"b",
    // and the file holds "a\\"b".
    std::string exec = desktop_exec_argument(program);
    for (const auto& arg : launch_args_) exec += ' ' + desktop_exec_argument(arg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + desktop_entry_value(app_name_) + "\n"
           "Exec=" + desktop_entry_value(exec) + "\n"
           "StartupNotify=false\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace services
