#pragma once
// The platform-neutral face of a window and of the running application, as
// handlers see them. Backends implement these.

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>

#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace shell {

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
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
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
