#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "gobject.hpp"
#include "shell/context.hpp"

namespace shell::gtk {

class GtkApp;

// The one web context of the process: profile folders, the custom scheme,
// the sandbox and (in test builds) automation.
class WebContext {
public:
    explicit WebContext(GtkApp& app);
    ~WebContext();

    // A web view for a window, with the bridge and the page scripts installed.
    WebKitWebView* create_view(const WindowSpec& spec);
    // The view that automation sessions drive.
    void set_automation_view(WebKitWebView* view) { automation_view_ = view; }
    WebKitWebView* automation_view() const { return automation_view_; }
    GtkApp& app() { return app_; }

private:
    GtkApp& app_;
    GObjectPtr<WebKitWebContext> context_;
    WebKitWebView* automation_view_ = nullptr;
};

// The page address for a file of the embedded pages.
std::string app_url(std::string_view page);
// The origin of the embedded pages, and whether an address lies on it.
std::string app_origin();
bool is_app_url(std::string_view url);

}  // namespace shell::gtk
