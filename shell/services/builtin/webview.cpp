/*
 * Registers the "webview" commands on top of the window helpers. The web view list is the open
 * windows' labels, each reported as both the web view and window label. Position and size come
 * from the window's info snapshot. The devtools toggle turns a failure into the call's rejection.
 */
#include "webview.hpp"

#include "window.hpp"

namespace services::builtin {

using shell::Json;
using shell::WindowInfo;

WebviewService::WebviewService() : TableService("webview") {
    on("get_all_webviews", [](shell::ServiceCall& call) {
        answer_with_window_labels(call, [](const std::vector<std::string>& labels) {
            Json list = Json::array();
            // Each entry repeats the same label because a window and its web view share one label.
            for (const auto& label : labels) list.push_back({{"label", label}, {"windowLabel", label}});
            return list;
        });
    });
    on("webview_position", [](shell::ServiceCall& call) {
        answer_from_window(call, [](shell::Window&, const WindowInfo& info) -> shell::Result<Json> {
            return Json{{"x", info.webview_position.x}, {"y", info.webview_position.y}};
        });
    });
    on("webview_size", [](shell::ServiceCall& call) {
        answer_from_window(call, [](shell::Window&, const WindowInfo& info) -> shell::Result<Json> {
            return Json{{"width", info.webview_size.width}, {"height", info.webview_size.height}};
        });
    });
    on("internal_toggle_devtools", [](shell::ServiceCall& call) {
        answer_from_window(call, [](shell::Window& window, const WindowInfo&) -> shell::Result<Json> {
            auto done = window.toggle_devtools();
            if (!done) return shell::make_error(done.error());
            // A successful toggle resolves with JSON null; the page gets no state back.
            return Json(nullptr);
        });
    });
}

}  // namespace services::builtin
