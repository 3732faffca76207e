/*
 * Routes every command through check_page_call and then to a named service or to the application's
 * handler. dispatch wraps route so that any exception becomes a rejection of that call. A name of
 * the form "plugin:service|command" goes to the service whose name matches, together with the
 * rules the check kept; any other name goes to the handler, and a false return or no handler
 * answers "not found".
 */
#include "router.hpp"

#include <exception>
#include <new>

namespace shell {

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void Router::dispatch(AppHandle& app, const CommandMessage& message, const Reply& reply) const {
    // Commands arrive from the web view's callbacks, which nothing may leave
    // by an exception: a handler that throws answers its call with an error.
    try {
        route(app, message, reply);
    } catch (const std::bad_alloc&) {
        reply.reject("the command failed: out of memory");
    } catch (const std::exception& e) {
        reply.reject(std::string("the command failed: ") + e.what());
    } catch (...) {
        reply.reject("the command failed");
    }
}

void Router::route(AppHandle& app, const CommandMessage& message, const Reply& reply) const {
    const Caller caller{message.window_label, message.webview_label, message.origin};
    // The check runs before any name parsing, so a refused call never reaches a service or the
    // handler.
    auto rules = check_page_call(permissions_, message.name, caller);
    if (!rules) {
        reply.reject(rules.error());
        return;
    }

    constexpr std::string_view prefix = "plugin:";
    if (message.name.starts_with(prefix)) {
        const std::string_view rest = std::string_view(message.name).substr(prefix.size());
        // e.g. "plugin:fs|read" gives service "fs" and command "read"; a plugin name with no '|'
        // is answered as not found.
        const auto bar = rest.find('|');
        if (bar == std::string_view::npos) {
            reply.reject(not_found(message.name));
            return;
        }
        const std::string_view service_name = rest.substr(0, bar);
        for (auto& service : services_) {
            if (service->name() == service_name) {
                // The kept rules are moved into the call, so the router holds nothing of them
                // after it returns.
                service->call(ServiceCall{std::string(rest.substr(bar + 1)), message, std::move(rules.value()), permissions_, app,
                                          reply});
                return;
            }
        }
        reply.reject(not_found(message.name));
        return;
    }

    if (!handler_ || !handler_(app, message, reply)) reply.reject(not_found(message.name));
}

}  // namespace shell
