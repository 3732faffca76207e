/*
 * Checks the arguments of the open command and turns them into one normalised address before
 * anything is launched. checked_open_address reads path, parses the scheme by hand and keeps only
 * http, https, mailto and tel. The open handler passes the result to the Opener together with the
 * call's reply. The default opener moves to the main thread and starts GIO's asynchronous launch,
 * and the reply is answered from its completion callback, not from the handler.
 */
#include "shell.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cctype>
#include <memory>

#include "shell/window.hpp"

namespace services {

namespace {

std::string refused(const std::string& address, std::string_view why) {
    return "refused to open " + address + ": " + std::string(why);
}

}  // namespace

shell::Result<std::string> checked_open_address(const shell::Json& args) {
    if (!args.is_object()) return shell::make_error("invalid args for command `open`: expected an object of arguments");
    auto with = args.find("with");
    if (with != args.end() && !with->is_null())
        return shell::make_error("invalid args `with` for command `open`: opening with a chosen program is not supported");
    auto path = args.find("path");
    if (path == args.end() || !path->is_string())
        return shell::make_error("invalid args `path` for command `open`: expected a string");
    const std::string& address = path->get_ref<const std::string&>();
    if (address.empty()) return shell::make_error("refused to open an empty address");
    // Any byte at or below space, or DEL, refuses the address; bytes from 0x80 up pass.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return shell::make_error(refused(address, "the address holds spaces or control characters"));

    std::size_t colon = 0;
    while (colon < address.size() && address[colon] != ':') {
        const unsigned char c = static_cast<unsigned char>(address[colon]);
        const bool ok = std::isalpha(c) || (colon > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) break;
        ++colon;
    }
    if (colon == 0 || colon >= address.size() || address[colon] != ':')
        return shell::make_error(refused(address, "not an address with a scheme"));

    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string normal = scheme + address.substr(colon);
    const std::string rest = address.substr(colon + 1);

    if (scheme == "http" || scheme == "https") {
        char* host = nullptr;
        // G_URI_FLAGS_ENCODED splits without decoding. The host is the only part asked for, and
        // g_free accepts it when it is null.
        const bool parsed = g_uri_split(normal.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, &host, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
        const bool has_host = parsed && host && *host;
        g_free(host);
        if (!rest.starts_with("//") || !has_host) return shell::make_error(refused(address, "a web address needs a host"));
        return normal;
    }
    if (scheme == "mailto" || scheme == "tel") {
        if (rest.empty()) return shell::make_error(refused(address, "the address is empty after its scheme"));
        return normal;
    }
    return shell::make_error(refused(address, "only http, https, mailto and tel addresses may be opened"));
}

ShellService::ShellService() : ShellService(&ShellService::open_with_desktop) {}

ShellService::ShellService(Opener opener) : TableService("shell"), opener_(std::move(opener)) {
    on("open", [this](shell::ServiceCall& call) {
        // A message carrying bytes is given a null Json, so it fails the object check like any
        // other non-object.
        auto address = checked_open_address(call.message.has_bytes() ? shell::Json() : call.message.args());
        if (!address) return call.reply.reject(address.error());
        opener_(call.app, address.value(), call.reply);
    });
}

void ShellService::open_with_desktop(shell::AppHandle& app, const std::string& address, const shell::Reply& reply) {
    app.run_on_main_thread([address, reply] {
        GAppLaunchContext* context = nullptr;
        // Without a default display, the launch goes on with a null context.
        if (GdkDisplay* display = gdk_display_get_default())
            context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
        // The Reply is copied to the heap because the C callback only receives a gpointer; the
        // unique_ptr in the callback deletes it once the call is answered.
        auto* pending = new shell::Reply(reply);
        g_app_info_launch_default_for_uri_async(
            address.c_str(), context, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<shell::Reply> answer(static_cast<shell::Reply*>(data));
                GError* error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                    answer->resolve(nullptr);
                } else {
                    answer->reject(error ? error->message : "could not open the address");
                    g_clear_error(&error);
                }
            },
            pending);
        // gdk_display_get_app_launch_context returns a reference of the caller's own, released
        // here after the launch has been started.
        if (context) g_object_unref(context);
    });
}

}  // namespace services
