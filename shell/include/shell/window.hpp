#pragma once
// The platform-neutral face of a window and of the running application, as
// handlers see them. Backends implement these.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace shell {

// Positions and sizes are in physical (device) pixels unless named logical.
struct PhysicalPosition {
    int x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    int width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct MonitorInfo {
    std::optional<std::string> name;  // the connector or model, when the display knows it
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;  // without panels and docks
    PhysicalSize work_size;
    double scale_factor = 1;
};

// A snapshot of what the window getters answer.
struct WindowInfo {
    std::string title;
    PhysicalPosition inner_position, outer_position;  // on the screen
    PhysicalSize inner_size, outer_size;
    PhysicalPosition webview_position;  // in the window's content area
    PhysicalSize webview_size;
    double scale_factor = 1;
    bool always_on_top = false, closable = true, decorated = true, enabled = true, focused = false;
    bool fullscreen = false, maximizable = true, maximized = false, minimizable = true, minimized = false;
    bool resizable = true, visible = false;
    std::optional<std::string> theme;  // "light" or "dark" when the desktop says
    std::vector<MonitorInfo> monitors;  // of the window's display
    std::optional<std::size_t> current_monitor, primary_monitor;  // indexes into monitors
    std::optional<PhysicalPosition> cursor;  // the pointer on the screen
};

class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    // Makes the window visible; a minimised window stays minimised.
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    // Brings the window to the front when it is visible and not minimised.
    virtual Result<void> set_focus() = 0;
    // Hands a script to the page without waiting for it.
    virtual Result<void> eval(std::string script) = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
    // Main thread only, like the rest.
    [[nodiscard]] virtual Result<WindowInfo> info() const = 0;
    virtual Result<void> toggle_maximize() = 0;
    // Opens or closes the web inspector; an error when the view has no developer tools.
    virtual Result<void> toggle_devtools() = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // What the application was built with.
    [[nodiscard]] virtual const AppContext& context() const = 0;
    // Nothing when no window has that label.
    virtual Window* get_window(std::string_view label) = 0;
    // Ends the event loop and the process with this code.
    virtual void exit(int code) = 0;
    // Runs a function on the main thread.
    virtual void run_on_main_thread(std::function<void()> fn) = 0;
    // Runs blocking work (file I/O and the like) on a worker thread.
    virtual void spawn(std::function<void()> work) = 0;
    // Objects the page holds by number.
    ResourceTable& resources() { return resources_; }

    template <class T>
    T& state() {
        return *static_cast<T*>(state_by_type(std::type_index(typeid(T))));
    }

protected:
    virtual void* state_by_type(std::type_index type) = 0;

private:
    ResourceTable resources_;
};

}  // namespace shell
