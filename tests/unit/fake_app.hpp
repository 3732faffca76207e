#pragma once
// An application handle without a display, for handler tests.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/window.hpp"

namespace testing_app {

class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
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
        return {};
    }
    bool is_visible() const override { return visible; }

    std::vector<std::string> log;
    bool visible = false, minimised = false, fail_show = false, fail_focus = false;

private:
    std::string label_;
};

class FakeApp : public shell::AppHandle {
public:
    shell::Window* get_window(std::string_view label) override {
        for (auto& w : windows)
            if (w->label() == label) return w.get();
        return nullptr;
    }
    void exit(int code) override { exit_codes.push_back(code); }
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    void spawn(std::function<void()> work) override { work(); }

    template <class T>
    void manage(T value) {
        states[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
    }

    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<int> exit_codes;
    std::map<std::type_index, std::shared_ptr<void>> states;

protected:
    void* state_by_type(std::type_index type) override { return states.at(type).get(); }
};

}  // namespace testing_app
