/*
 * FakeWindow records every call it receives in log and answers from public flags, so tests can
 * force failures and read the effects; FakeApp owns those windows and finds them by label.
 * Main-thread and spawned work run at once on the calling thread, exit codes and trays are
 * collected, and managed state is kept by type.
 */
#pragma once
// An application handle without a display, for handler tests.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace testing_app {

class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    // The call is logged before the failure check, so a failed show still appears in log; a
    // minimised window stays invisible.
    shell::Result<void> show() override {
        log.push_back("show");
        if (fail_show) return shell::make_error("show failed");
        if (!minimised) visible = true;
        return {};
    }
    shell::Result<void> hide() override {
        log.push_back("hide");
        visible = false;
        return {};
    }
    shell::Result<void> set_focus() override {
        log.push_back("focus");
        if (fail_focus) return shell::make_error("focus failed");
        return {};
    }
    shell::Result<void> eval(std::string script) override {
        log.push_back("eval:" + script);
        if (fail_eval) return shell::make_error("eval failed");
        return {};
    }
    bool is_visible() const override { return visible; }
    // Once gone is set, info fails, and the services pass this error text on to their callers.
    shell::Result<shell::WindowInfo> info() const override {
        if (gone) return shell::make_error("window is gone");
        return window_info;
    }
    // The call is logged even when the window is gone.
    shell::Result<void> toggle_maximize() override {
        log.push_back("toggle_maximize");
        if (gone) return shell::make_error("window is gone");
        window_info.maximized = !window_info.maximized;
        return {};
    }
    shell::Result<void> toggle_devtools() override {
        log.push_back("toggle_devtools");
        if (!devtools) return shell::make_error("the developer tools are not enabled for this web view");
        devtools_open = !devtools_open;
        return {};
    }

    std::vector<std::string> log;
    // Each fail_ flag makes the matching call return an error; gone makes info and toggle_maximize
    // fail.
    bool visible = false, minimised = false, fail_show = false, fail_focus = false, fail_eval = false;
    shell::WindowInfo window_info;
    bool gone = false, devtools = false, devtools_open = false;

private:
    std::string label_;
};

// Also a tray host: it keeps what it was handed, or refuses with fail_tray.
class FakeApp : public shell::App {
public:
    const shell::AppContext& context() const override { return app_context; }
    // Returns the first window whose label matches, or nullptr if none does.
    shell::Window* get_window(std::string_view label) override {
        for (auto& w : windows)
            if (w->label() == label) return w.get();
        return nullptr;
    }
    void exit(int code) override { exit_codes.push_back(code); }
    // Both run the callback before returning, so a test sees its effects as soon as the call
    // returns.
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    void spawn(std::function<void()> work) override { work(); }

    shell::Result<void> add_tray(shell::TraySpec spec) override {
        if (fail_tray) return shell::make_error(*fail_tray);
        trays.push_back(std::move(spec));
        return {};
    }

    // Managing a type again replaces the earlier value; the shared_ptr<void> still destroys it as
    // a T.
    template <class T>
    void manage(T value) {
        states[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
    }

    shell::AppContext app_context;
    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<int> exit_codes;
    std::vector<shell::TraySpec> trays;
    std::optional<std::string> fail_tray;
    std::map<std::type_index, std::shared_ptr<void>> states;

protected:
    // at throws std::out_of_range if the type was never managed.
    void* state_by_type(std::type_index type) override { return states.at(type).get(); }
};

}  // namespace testing_app
