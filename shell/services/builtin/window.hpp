#pragma once
// "window": what the page may ask about its windows (no setters are granted),
// plus the title-bar maximise toggle. The window is the caller's own, or the
// one the optional `label` argument names. Positions and sizes are physical
// pixels.

#include <functional>

#include "../services.hpp"
#include "shell/window.hpp"

namespace services::builtin {

shell::Json monitor_json(const shell::MonitorInfo& monitor);

// Runs `answer` on the main thread with the info of the call's window.
void answer_from_window(shell::ServiceCall& call,
                        std::function<shell::Result<shell::Json>(shell::Window&, const shell::WindowInfo&)> answer);
// The labels of the application's windows that are open, in configuration order.
void answer_with_window_labels(shell::ServiceCall& call,
                               std::function<shell::Json(const std::vector<std::string>&)> answer);

class WindowService : public TableService {
public:
    WindowService();
};

}  // namespace services::builtin
