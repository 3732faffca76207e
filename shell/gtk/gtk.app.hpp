#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "../core/router.hpp"
#include "shell/app.hpp"

namespace shell::gtk {

// Asks GTK for the dark variant of its theme, after noting what the desktop
// preferred; desktop_prefers_dark() answers with that, not with our request.
void prefer_dark_controls();
bool desktop_prefers_dark(GtkSettings* settings);

class GtkWindowHost;
class GtkTray;
class WebContext;

// A small pool of worker threads for the services' blocking work.
class WorkerPool {
public:
    // Fails, with no thread left running, when the system cannot make one.
    static Result<std::unique_ptr<WorkerPool>> start(unsigned threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();
    void spawn(std::function<void()> work);

    // Runs one piece of work; whatever it throws stays here.
    static void run_guarded(std::function<void()>& work);

private:
    WorkerPool() = default;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class GtkApp final : public App {
public:
    GtkApp(AppContext context, std::unordered_map<std::type_index, std::shared_ptr<void>> states,
           std::vector<std::unique_ptr<Service>> services, CommandHandler handler, SetupHook setup,
           BackendOptions options, std::unique_ptr<WorkerPool> workers);
    ~GtkApp() override;

    Result<void> run(RunEventHandler on_event);

    Window* get_window(std::string_view label) override;
    void exit(int code) override;
    void run_on_main_thread(std::function<void()> fn) override;
    void spawn(std::function<void()> work) override;
    Result<void> add_tray(TraySpec spec) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;  // gtk.tray.cpp

    const AppContext& context() const override { return context_; }
    const Router& router() const { return router_; }
    const BackendOptions& options() const { return options_; }
    // Whether the program is on its way out: an exit was asked for, or a stop
    // signal has come (known before the loop has handled it).
    bool stopping() const;
    void window_destroyed(GtkWindowHost* window);

protected:
    void* state_by_type(std::type_index type) override;

private:
    void on_ready();
    void create_windows_and_setup();
    [[noreturn]] void end_process(int code);

    AppContext context_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::unique_ptr<Service>> services_;
    Router router_;
    SetupHook setup_;
    BackendOptions options_;
    RunEventHandler on_event_;
    std::unique_ptr<WebContext> web_context_;
    std::vector<std::unique_ptr<GtkWindowHost>> windows_;
    std::vector<std::unique_ptr<GtkTray>> trays_;
    std::unique_ptr<WorkerPool> workers_;
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> stopping_{false};
    int exit_code_ = 0;
};

}  // namespace shell::gtk
