/*
 * Answers page queries about windows by turning a window's info snapshot into JSON.
 * answer_from_window settles the target label on the calling thread. Then, on the main thread, it
 * looks the window up and reads its info before handing both to a per-command callback.
 * answer_with_window_labels gathers open labels there too. The constructor registers one command
 * per row of a getter table, plus a point-to-monitor lookup, the window list and the maximise
 * toggle.
 */
#include "window.hpp"

#include "call_args.hpp"

namespace services::builtin {

namespace {

using shell::Json;
using shell::WindowInfo;

Json position_json(const shell::PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
Json size_json(const shell::PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }

// Gives null when no monitor index is reported or the index lies past the end of the list, so a
// stale index never reads out of range.
Json monitor_at(const WindowInfo& info, const std::optional<std::size_t>& index) {
    if (!index || *index >= info.monitors.size()) return nullptr;
    return monitor_json(info.monitors[*index]);
}

}  // namespace

Json monitor_json(const shell::MonitorInfo& m) {
    return {{"name", m.name ? Json(*m.name) : Json(nullptr)},
            {"position", position_json(m.position)},
            {"size", size_json(m.size)},
            {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}

void answer_from_window(shell::ServiceCall& call,
                        std::function<shell::Result<Json>(shell::Window&, const WindowInfo&)> answer) {
    // The caller's own window label is passed as the fallback; a bad label argument rejects before
    // anything is queued on the main thread.
    auto label = target_label(call, call.message.window_label);
    if (!label) return call.reply.reject(label.error());
    // The task carries its own copies of the reply, label and callback, so it needs nothing from
    // the call object when it runs later; only the app is held by pointer.
    call.app.run_on_main_thread([app = &call.app, reply = call.reply, label = std::move(label.value()),
                                 answer = std::move(answer)] {
        // The window can close between the call and this task, so a missing window rejects with
        // its label.
        shell::Window* window = app->get_window(label);
        if (!window) return reply.reject("window not found: " + label);
        auto info = window->info();
        if (!info) return reply.reject(info.error());
        auto value = answer(*window, info.value());
        if (!value) return reply.reject(value.error());
        reply.resolve(std::move(value.value()));
    });
}

void answer_with_window_labels(shell::ServiceCall& call, std::function<Json(const std::vector<std::string>&)> answer) {
    call.app.run_on_main_thread([app = &call.app, reply = call.reply, answer = std::move(answer)] {
        std::vector<std::string> labels;
        // Walks the configured windows in order and keeps only those that exist now, so closed or
        // never-created windows drop out.
        for (const auto& spec : app->context().windows)
            if (app->get_window(spec.label)) labels.push_back(spec.label);
        reply.resolve(answer(labels));
    });
}

WindowService::WindowService() : TableService("window") {
    using Field = Json (*)(const WindowInfo&);
    // Each getter is a captureless lambda converted to a plain function pointer, which lets the
    // table be a fixed array; a new query is one more row.
    const std::pair<const char*, Field> getters[] = {
        {"title", [](const WindowInfo& i) { return Json(i.title); }},
        {"inner_position", [](const WindowInfo& i) { return position_json(i.inner_position); }},
        {"outer_position", [](const WindowInfo& i) { return position_json(i.outer_position); }},
        {"inner_size", [](const WindowInfo& i) { return size_json(i.inner_size); }},
        {"outer_size", [](const WindowInfo& i) { return size_json(i.outer_size); }},
        {"scale_factor", [](const WindowInfo& i) { return Json(i.scale_factor); }},
        {"is_always_on_top", [](const WindowInfo& i) { return Json(i.always_on_top); }},
        {"is_closable", [](const WindowInfo& i) { return Json(i.closable); }},
        {"is_decorated", [](const WindowInfo& i) { return Json(i.decorated); }},
        {"is_enabled", [](const WindowInfo& i) { return Json(i.enabled); }},
        {"is_focused", [](const WindowInfo& i) { return Json(i.focused); }},
        {"is_fullscreen", [](const WindowInfo& i) { return Json(i.fullscreen); }},
        {"is_maximizable", [](const WindowInfo& i) { return Json(i.maximizable); }},
        {"is_maximized", [](const WindowInfo& i) { return Json(i.maximized); }},
        {"is_minimizable", [](const WindowInfo& i) { return Json(i.minimizable); }},
        {"is_minimized", [](const WindowInfo& i) { return Json(i.minimized); }},
        {"is_resizable", [](const WindowInfo& i) { return Json(i.resizable); }},
        {"is_visible", [](const WindowInfo& i) { return Json(i.visible); }},
        {"theme", [](const WindowInfo& i) { return i.theme ? Json(*i.theme) : Json(nullptr); }},
        {"available_monitors",
         [](const WindowInfo& i) {
             Json list = Json::array();
             for (const auto& m : i.monitors) list.push_back(monitor_json(m));
             return list;
         }},
        {"current_monitor", [](const WindowInfo& i) { return monitor_at(i, i.current_monitor); }},
        {"primary_monitor", [](const WindowInfo& i) { return monitor_at(i, i.primary_monitor); }},
        {"cursor_position",
         [](const WindowInfo& i) { return i.cursor ? position_json(*i.cursor) : Json(nullptr); }},
    };
    // Every name becomes a command whose handler reads only the info snapshot; the function
    // pointer is copied into both lambdas.
    for (const auto& [name, field] : getters) {
        on(name, [field](shell::ServiceCall& call) {
            answer_from_window(call, [field](shell::Window&, const WindowInfo& info) -> shell::Result<Json> {
                return field(info);
            });
        });
    }

    // Both coordinates are checked before any main-thread work, so a missing or non-numeric one
    // rejects at once.
    on("monitor_from_point", [](shell::ServiceCall& call) {
        auto x = number_arg(call, "x");
        if (!x) return call.reply.reject(x.error());
        auto y = number_arg(call, "y");
        if (!y) return call.reply.reject(y.error());
        answer_from_window(call, [x = *x, y = *y](shell::Window&, const WindowInfo& info) -> shell::Result<Json> {
            // Bounds are half-open: a monitor at x 0 with width 1920 holds x 0 through 1919, and
            // 1920 belongs to the next. The first match wins; no match gives null.
            for (const auto& m : info.monitors)
                if (x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y &&
                    y < m.position.y + m.size.height)
                    return monitor_json(m);
            return Json(nullptr);
        });
    });

    on("get_all_windows", [](shell::ServiceCall& call) {
        answer_with_window_labels(call, [](const std::vector<std::string>& labels) { return Json(labels); });
    });

    // What a double click on a title bar does: nothing on a window that cannot grow.
    on("internal_toggle_maximize", [](shell::ServiceCall& call) {
        answer_from_window(call, [](shell::Window& window, const WindowInfo& info) -> shell::Result<Json> {
            // With either flag off the toggle is skipped but the call still resolves null, so the
            // page sees no error.
            if (!info.resizable || !info.maximizable) return Json(nullptr);
            auto done = window.toggle_maximize();
            if (!done) return shell::make_error(done.error());
            return Json(nullptr);
        });
    });
}

}  // namespace services::builtin
