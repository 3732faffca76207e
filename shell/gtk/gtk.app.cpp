#include "gtk.app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "../services/builtins.hpp"
#include "gtk.tray.hpp"
#include "gtk.window.hpp"
#include "stop_signals.hpp"
#include "wkg.webview.hpp"

namespace shell {

Builder Builder::create_default() { return Builder{}; }

Builder& Builder::service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::backend_options(BackendOptions options) {
    options_ = options;
    return *this;
}

Result<void> Builder::run(AppContext context, RunEventHandler on_event) {
    // Before anything that may block: a stop signal ends the program even then.
    if (auto stops = gtk::stop_signals::install(); !stops) return make_error(stops.error());
    // The services' runtime first: without its threads there is no application.
    auto workers = gtk::WorkerPool::start(2);
    if (!workers) return make_error(workers.error());
    // The tray speaks the X11 tray protocol; under Wayland GTK goes through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: cannot open display");
    if (options_.dark_controls) gtk::prefer_dark_controls();
    // The framework's own services follow the application's.
    for (auto& builtin : services::builtin_services()) services_.push_back(std::move(builtin));
    gtk::GtkApp app(std::move(context), std::move(states_), std::move(services_), std::move(handler_),
                    std::move(setup_), options_, std::move(workers.value()));
    return app.run(std::move(on_event));
}

namespace gtk {

void WorkerPool::run_guarded(std::function<void()>& work) {
    // A service that throws (out of memory on a huge file among others) must
    // not end the program: the call it was doing is answered with the error
    // when its work, which holds the reply, is dropped, and the thread goes on.
    std::string reason;
    try {
        work();
        return;
    } catch (const std::bad_alloc&) {
        reason = "the command failed: out of memory";
    } catch (const std::exception& e) {
        reason = std::string("the command failed: ") + e.what();
    } catch (...) {
        reason = "the command failed";
    }
    std::fprintf(stderr, "KORVANE: a command's work ended with an exception: %s\n", reason.c_str());
    Reply::FailureReason why(std::move(reason));
    work = nullptr;
}

namespace {
// Set once, on the main thread, before any window exists.
std::optional<bool> desktop_dark;
}  // namespace

void prefer_dark_controls() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    desktop_dark = prefer_dark != FALSE;
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

bool desktop_prefers_dark(GtkSettings* settings) {
    if (desktop_dark) return *desktop_dark;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    return prefer_dark != FALSE;
}

Result<std::unique_ptr<WorkerPool>> WorkerPool::start(unsigned threads) {
    std::unique_ptr<WorkerPool> pool(new WorkerPool());
    try {
        for (unsigned i = 0; i < threads; ++i) {
            pool->threads_.emplace_back([self = pool.get()] {
                while (true) {
                    std::function<void()> work;
                    {
                        std::unique_lock lock(self->mutex_);
                        self->wake_.wait(lock, [self] { return self->stopping_ || !self->queue_.empty(); });
                        if (self->queue_.empty()) return;
                        work = std::move(self->queue_.front());
                        self->queue_.pop_front();
                    }
                    run_guarded(work);
                }
            });
        }
    } catch (const std::system_error& e) {
        // The threads already running are joined by the pool's destructor.
        return make_error(std::string("cannot start the worker threads: ") + e.what());
    }
    return pool;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void WorkerPool::spawn(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

GtkApp::GtkApp(AppContext context, std::unordered_map<std::type_index, std::shared_ptr<void>> states,
               std::vector<std::unique_ptr<Service>> services, CommandHandler handler, SetupHook setup,
               BackendOptions options, std::unique_ptr<WorkerPool> workers)
    : context_(std::move(context)),
      states_(std::move(states)),
      services_(std::move(services)),
      router_(context_.permission_set, services_, std::move(handler)),
      setup_(std::move(setup)),
      options_(options),
      workers_(std::move(workers)) {}

GtkApp::~GtkApp() {
    trays_.clear();
    windows_.clear();
}

Result<void> GtkApp::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    // Ctrl-C in a terminal and a SIGTERM end the program as the tray's "quit"
    // does, from the loop, with status 0; a signal that came before the loop
    // runs is waiting in the notice.
    g_unix_fd_add(gtk::stop_signals::notice_fd(), G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->exit(0);
        return G_SOURCE_REMOVE;
    }, this);
    web_context_ = std::make_unique<WebContext>(*this);
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->on_ready();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    if (on_event_) on_event_(*this, RunEvent::exit);
    end_process(exit_code_);
}

void GtkApp::on_ready() {
    // Runs inside the loop, under GLib's C frames: nothing may leave it by an
    // exception, so a failure here (out of memory) ends start-up as the others do.
    try {
        create_windows_and_setup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
        end_process(101);
    }
    if (on_event_) on_event_(*this, RunEvent::ready);
}

void GtkApp::create_windows_and_setup() {
    for (const auto& spec : context_.windows) {
        if (!spec.create) continue;
        auto window = GtkWindowHost::create(*this, *web_context_, spec);
        if (!window) {
            std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
            end_process(101);
        }
        if (windows_.empty()) web_context_->set_automation_view(window.value()->view());
        windows_.push_back(std::move(window.value()));
    }
    for (auto& service : services_) service->attach(*this);
    if (setup_) {
        auto done = setup_(*this);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", done.error().c_str());
            end_process(101);
        }
    }
}

Window* GtkApp::get_window(std::string_view label) {
    for (auto& window : windows_)
        if (window->label() == label) return window.get();
    return nullptr;
}

void GtkApp::window_destroyed(GtkWindowHost* window) {
    std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
    // Nothing holds the application open once its last window is gone.
    if (windows_.empty()) exit(0);
}

bool GtkApp::stopping() const { return stopping_ || stop_signals::received(); }

void GtkApp::exit(int code) {
    exit_code_ = code;
    stopping_ = true;
    if (!loop_running_) end_process(code);
    if (on_event_) on_event_(*this, RunEvent::exit_requested);
    gtk_main_quit();
}

void GtkApp::end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void GtkApp::run_on_main_thread(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void GtkApp::spawn(std::function<void()> work) { workers_->spawn(std::move(work)); }

Result<void> GtkApp::add_tray(TraySpec spec) {
    auto tray = GtkTray::create(std::move(spec), context_.default_window_icon);
    if (!tray) return make_error(tray.error());
    trays_.push_back(std::move(tray.value()));
    return {};
}

void* GtkApp::state_by_type(std::type_index type) {
    auto found = states_.find(type);
    if (found == states_.end()) {
        std::fprintf(stderr, "state not managed: %s\n", type.name());
        std::abort();
    }
    return found->second.get();
}

}  // namespace gtk
}  // namespace shell
