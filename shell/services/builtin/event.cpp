/*
 * Implements the event service. listen records a listener (event name, the caller's window label
 * and the page's handler number) under a fresh id, unlisten drops it, and emit and emit_to build
 * one dispatch script per matching listener. Scripts are built while the mutex is held but
 * evaluated after it is released, inside run_on_main_thread, which also resolves the reply once
 * every script has been handed off. On the page side, the __KORVANE_EVENTS__ registry looks the
 * handler number up and calls the handler.
 */
#include "event.hpp"

#include <cctype>
#include <vector>

#include "call_args.hpp"
#include "shell/window.hpp"

namespace services::builtin {

namespace {

using shell::Json;

constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // what a page number holds exactly

shell::Result<std::string> event_arg(const shell::ServiceCall& call) {
    auto event = string_arg(call, "event");
    if (!event) return event;
    if (!is_event_name(*event))
        return shell::make_error(invalid_arg(
            call, "event", "event names may hold only letters, digits, \"-\", \"/\", \":\" and \"_\""));
    return event;
}

// emit_to's target: a window label, or { kind: "Any" } for every window, or an object with a label.
shell::Result<std::optional<std::string>> target_arg(const shell::ServiceCall& call) {
    // kind "Any" takes precedence over a label and yields an empty optional, which emit reads as
    // every window. An object with neither, or any other value, is an error.
    auto value = required_arg(call, "target");
    if (!value) return shell::make_error(value.error());
    const Json& v = *value.value();
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    if (v.is_object()) {
        auto kind = v.find("kind");
        if (kind != v.end() && *kind == "Any") return std::optional<std::string>{};
        auto label = v.find("label");
        if (label != v.end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
    }
    return shell::make_error(invalid_arg(call, "target", "expected a window label"));
}

Json payload_arg(const shell::ServiceCall& call) {
    // A missing payload becomes JSON null, so each delivered message still carries a payload
    // field.
    const Json* payload = find_arg(call, "payload");
    return payload ? *payload : Json(nullptr);
}

}  // namespace

bool is_event_name(std::string_view name) {
    // Empty names fail, and so does any other character. Example: app:ready/1 passes, and "app
    // ready" fails on its space.
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

EventService::EventService() : TableService("event") {
    on("listen", [this](shell::ServiceCall& call) {
        auto event = event_arg(call);
        if (!event) return call.reply.reject(event.error());
        // The handler must be a number a page holds exactly, from 0 to kMaxSafeInteger. Ids come
        // from next_id_ under the mutex, so concurrent listens never share one.
        auto handler = integer_arg(call, "handler", 0, kMaxSafeInteger);
        if (!handler) return call.reply.reject(handler.error());
        std::lock_guard lock(mutex_);
        const auto id = next_id_++;
        // The window label comes from the calling message, so emit_to matches listeners by the
        // window that registered them.
        listeners_[id] = Listener{*event, call.message.window_label, *handler};
        call.reply.resolve(id);
    });
    // Taking away a listener that is already gone is not an error: pages
    // unlisten when they are torn down, whatever happened before.
    on("unlisten", [this](shell::ServiceCall& call) {
        auto event = event_arg(call);
        if (!event) return call.reply.reject(event.error());
        auto id = integer_arg(call, "eventId", 0, kMaxSafeInteger);
        if (!id) return call.reply.reject(id.error());
        std::lock_guard lock(mutex_);
        auto found = listeners_.find(*id);
        // An id that is registered under a different event is left in place, yet the call still
        // resolves.
        if (found != listeners_.end() && found->second.event == *event) listeners_.erase(found);
        call.reply.resolve(nullptr);
    });
    on("emit", [this](shell::ServiceCall& call) {
        auto event = event_arg(call);
        if (!event) return call.reply.reject(event.error());
        emit(call, *event, payload_arg(call), nullptr);
    });
    on("emit_to", [this](shell::ServiceCall& call) {
        auto target = target_arg(call);
        // The target is checked before the event name, so a bad target is reported first.
        if (!target) return call.reply.reject(target.error());
        auto event = event_arg(call);
        if (!event) return call.reply.reject(event.error());
        emit(call, *event, payload_arg(call), target->has_value() ? &**target : nullptr);
    });
}

void EventService::emit(shell::ServiceCall& call, const std::string& event, const Json& payload,
                        const std::string* window) {
    std::vector<std::pair<std::string, std::string>> scripts;  // window label, script
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) {
            // Without a target window, every listener of the event matches; with one, only
            // listeners registered from that label match.
            if (listener.event != event || (window && listener.window != *window)) continue;
            // Example: handler 7, id 3, event app:ready and payload 5 give
            // dispatch(7,{"event":"app:ready","id":3,"payload":5}). The dump escapes non-ASCII
            // characters and replaces invalid UTF-8.
            const Json message = {{"event", event}, {"id", id}, {"payload", payload}};
            // ASCII-only JSON is a valid script literal as it stands.
            scripts.emplace_back(listener.window,
                                 "window.__KORVANE_EVENTS__&&window.__KORVANE_EVENTS__.dispatch(" +
                                     std::to_string(listener.handler) + "," +
                                     message.dump(-1, ' ', true, Json::error_handler_t::replace) + ");");
        }
    }
    // call.app is captured by address and the reply by copy, so the task does not depend on the
    // ServiceCall, which may be gone by the time the main thread runs it.
    call.app.run_on_main_thread([app = &call.app, reply = call.reply, scripts = std::move(scripts)] {
        for (const auto& [label, script] : scripts)
            if (auto* target = app->get_window(label)) (void)target->eval(script);
        reply.resolve(nullptr);
    });
}

}  // namespace services::builtin
