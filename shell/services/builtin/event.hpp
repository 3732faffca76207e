#pragma once
// "event": page-to-page events. A page registers a function with
// window.__KORVANE_EVENTS__.register(fn), which gives a handler number, and
// listens with { event, handler }; the answer is the listener's id. Emitting
// runs window.__KORVANE_EVENTS__.dispatch(handler, { event, id, payload }) in
// the page of every window with a listener for that event (emit_to: only in
// the window with the target label).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "../services.hpp"

namespace services::builtin {

// Letters, digits, "-", "/", ":" and "_", at least one.
bool is_event_name(std::string_view name);

class EventService : public TableService {
public:
    EventService();

private:
    struct Listener {
        std::string event;
        std::string window;  // the label of the window whose page listens
        std::int64_t handler = 0;
    };
    // Sends to the listeners of the event, only those in `window` when given.
    void emit(shell::ServiceCall& call, const std::string& event, const shell::Json& payload,
              const std::string* window);

    std::mutex mutex_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Listener> listeners_;
};

}  // namespace services::builtin
