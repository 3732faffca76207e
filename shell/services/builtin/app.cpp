#include "app.hpp"

#include "call_args.hpp"
#include "shell/window.hpp"

namespace services::builtin {

AppService::AppService() : TableService("app") {
    on("version", [](shell::ServiceCall& call) { call.reply.resolve(call.app.context().version); });
    on("name", [](shell::ServiceCall& call) { call.reply.resolve(call.app.context().product_name); });
    on("identifier", [](shell::ServiceCall& call) { call.reply.resolve(call.app.context().identifier); });
    // The program runs as built, not from a package (deb, rpm, AppImage): no bundle type.
    on("bundle_type", [](shell::ServiceCall& call) { call.reply.resolve(nullptr); });
    on("shell_version", [](shell::ServiceCall& call) { call.reply.resolve(kShellVersion); });

    // The app-level events (a mobile back button and the like) never happen on
    // the Linux desktop. A listener is still taken and kept, so the page's
    // bookkeeping works and removing it answers truthfully.
    on("register_listener", [this](shell::ServiceCall& call) {
        auto event = string_arg(call, "event");
        if (!event) return call.reply.reject(event.error());
        if (event->empty()) return call.reply.reject(invalid_arg(call, "event", "expected an event name"));
        std::lock_guard lock(mutex_);
        const auto id = next_id_++;
        listeners_[id] = *event;
        call.reply.resolve(id);
    });
    on("remove_listener", [this](shell::ServiceCall& call) {
        auto event = string_arg(call, "event");
        if (!event) return call.reply.reject(event.error());
        auto id = integer_arg(call, "id", 0, INT64_MAX);
        if (!id) return call.reply.reject(id.error());
        std::lock_guard lock(mutex_);
        auto found = listeners_.find(static_cast<std::uint64_t>(*id));
        if (found == listeners_.end() || found->second != *event)
            return call.reply.reject("no listener " + std::to_string(*id) + " for the event " + *event);
        listeners_.erase(found);
        call.reply.resolve(nullptr);
    });
}

}  // namespace services::builtin
