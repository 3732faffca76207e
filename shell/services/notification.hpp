#pragma once
// The notification service "notification": desktop notifications through the
// session bus's notification server (org.freedesktop.Notifications).
//
// notify / show { options: { title?, body?, id?, icon?, silent? } } (or those
// keys beside each other) shows one; batch { notifications: [...] } shows
// several. get_active lists what was shown and is still open; remove_active
// and cancel { notifications?: [id | { id }] } close shown ones (without a
// list remove_active closes all). Nothing is ever pending: scheduling is
// refused. Channels are kept in memory for the run. Permission is always
// granted. Action types and listeners are refused: their events cannot reach
// the page.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services.hpp"

namespace services {

// The session bus from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus
// when that socket exists. "autolaunch:" entries are dropped: this never
// starts a bus.
std::optional<std::string> session_bus_address();

class NotificationService : public TableService {
public:
    using BusAddress = std::function<std::optional<std::string>()>;

    NotificationService(std::string app_name, std::string desktop_entry, BusAddress bus_address = &session_bus_address);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace services
