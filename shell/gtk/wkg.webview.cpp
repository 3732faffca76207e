#include "wkg.webview.hpp"

#include <jsc/jsc.h>

#include <chrono>
#include <memory>
#include <string>

#include "../core/crash_guard.hpp"
#include "../core/navigation.hpp"
#include "../core/private_folder.hpp"
#include "gtk.app.hpp"
#include "wkg.context_menu.hpp"
#include "wkg.download.hpp"
#include "wkg.scheme.hpp"

namespace shell::gtk {

std::string app_url(std::string_view page) {
    std::string url = std::string(kAppScheme) + "://" + kAppHost + "/";
    if (!page.empty() && page.front() == '/') page.remove_prefix(1);
    // The page document is served at the root as well; loading it there starts
    // the client router at "/" rather than at an "/index.html" route it lacks.
    if (page == "index.html") return url;
    return url + std::string(page);
}

std::string app_origin() { return std::string(kAppScheme) + "://" + kAppHost; }

bool is_app_url(std::string_view url) { return is_on_origin(url, app_origin()); }

namespace {

struct Bridge {
    GtkApp* app;
    WebKitWebView* view;
    std::string label;
};

// A web process that dies takes the page with it and leaves the window empty.
// The page is loaded again where it was (it restores its session from what it
// saved, as at start), three times a minute at most; after that the window
// says so in plain text.
constexpr std::size_t kReloadsPerWindow = 3;
constexpr std::chrono::seconds kReloadWindow{60};
constexpr const char* kGaveUpText =
    "The page stopped working several times in a row and was not loaded again.\n"
    "Quit KORVANE from the tray and start it again.";

// A terminal's Ctrl-C reaches the web process as well as the program, and the
// web process often dies before the program has handled its own signal: a
// death is acted on a moment later, and not at all once a stop has begun by
// then (a page loaded during the stop would start a web process that dies at
// once, which WebKit does not survive).
constexpr guint kReloadDelayMs = 1000;

struct Recovery {
    GtkApp* app;
    std::string label;
    shell::CrashGuard guard{kReloadsPerWindow, kReloadWindow};
};

// A command from the view, as the router sees it. The message carries no
// frame or origin of its own: the page the view shows now is the only caller
// we can vouch for.
CommandMessage from_view(const Bridge& bridge, CommandMessage message) {
    message.window_label = bridge.label;
    message.webview_label = bridge.label;
    const char* uri = webkit_web_view_get_uri(bridge.view);
    message.origin.url = uri ? uri : "";
    message.origin.kind = is_app_url(message.origin.url) ? Origin::Kind::local : Origin::Kind::remote;
    return message;
}

void answer(WebKitScriptMessageReply* reply, JSCContext* js, const Result<Json>& result) {
    if (result.ok()) {
        // Invalid UTF-8 in an answer must not take the program down.
        const std::string text = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    JSCContext* js = jsc_value_get_context(value);

    char* wire = jsc_value_to_json(value, 0);
    auto decoded = decode_message(wire ? wire : "");
    g_free(wire);
    if (!decoded) {
        webkit_script_message_reply_return_error_message(reply, decoded.error().c_str());
        return TRUE;
    }
    const CommandMessage message = from_view(*bridge, std::move(decoded.value()));

    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    GtkApp* app = bridge->app;
    Reply handle([app, reply, js](Result<Json> result) {
        app->run_on_main_thread([reply, js, result = std::move(result)] {
            answer(reply, js, result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    app->router().dispatch(*app, message, handle);
    return TRUE;
}

// What arrives for a load in the view. Only the window itself shows a
// document, and only one of the application's: a frame gets nothing (the page
// has none, and a frame holding one of our files would be a document outside
// the page's policy whose messages the bridge cannot tell from the page's),
// and an object URL of the page's own is saved as a download, as the page's
// exports are, but never replaces the application in the window.
gboolean on_decide_response(WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        if (is_app_url(uri)) return FALSE;
        if (top_level_navigation(uri, app_origin()) == NavigationVerdict::load) {
            webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

// Navigations of the window's page stay on the application's origin. WebKit
// asks this for frames as well and cannot say which frame navigates; the
// page's policy ("default-src 'self'") has already kept frames of other
// origins out by then, so what a frame still asks for is one of the app's
// pages (whose answer is refused above) or about:blank and about:srcdoc (kept
// out, as in the window).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return on_decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    // New windows go on as before.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* bridge = static_cast<Bridge*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = action ? webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)) : nullptr;
    const std::string url = uri ? uri : "";
    switch (top_level_navigation(url, app_origin())) {
    case NavigationVerdict::load:
        return FALSE;
    case NavigationVerdict::open_outside: {
        // The way a link with target "_blank" takes: the opening command,
        // with its check of the address, as if the page had sent it.
        CommandMessage open;
        open.name = "plugin:shell|open";
        open.payload = Json{{"path", url}};
        bridge->app->router().dispatch(*bridge->app, from_view(*bridge, std::move(open)), Reply([](Result<Json>) {}));
        break;
    }
    case NavigationVerdict::refuse:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebContext*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app().context().product_name.c_str());
    if (auto v = Version::parse(self->app().context().version))
        webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                            static_cast<guint64>(v->patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<WebContext*>(d)->automation_view();
                     }),
                     self);
}

// The window that shows the view gets a plain text in its place.
void show_gave_up(WebKitWebView* view) {
    GtkWidget* window = gtk_widget_get_parent(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(window)) return;
    // Kept alive out of the window: its owner still refers to it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
    GtkWidget* text = gtk_label_new(kGaveUpText);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_container_add(GTK_CONTAINER(window), text);
    gtk_widget_show(text);
}

struct PendingReload {
    std::shared_ptr<Recovery> recovery;
    GObjectPtr<WebKitWebView> view;
    const char* why;
    std::string again;
};

void reload_after_crash(const PendingReload& pending) {
    Recovery& recovery = *pending.recovery;
    if (!recovery.guard.allow_reload(shell::CrashGuard::Clock::now())) {
        g_warning("the web process of window \"%s\" %s again; the page is not loaded again", recovery.label.c_str(),
                  pending.why);
        show_gave_up(pending.view.get());
        return;
    }
    g_warning("the web process of window \"%s\" %s; loading %s again", recovery.label.c_str(), pending.why,
              pending.again.c_str());
    webkit_web_view_load_uri(pending.view.get(), pending.again.c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    const auto& recovery = *static_cast<std::shared_ptr<Recovery>*>(data);
    // Ended on the program's own request: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || recovery->app->stopping()) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    // The address follows the page's own route changes, so the page comes
    // back where it was; the file server answers a route with the page. It is
    // taken now: by the time of the reload WebKit may have set the view's
    // address back to the one the document was loaded from.
    const char* uri = webkit_web_view_get_uri(view);
    std::string again = uri && is_app_url(uri) ? std::string(uri) : app_url("index.html");
    // Below the stop notice's priority: were both due at once, the stop is
    // seen first.
    g_timeout_add_full(
        G_PRIORITY_LOW, kReloadDelayMs,
        +[](gpointer d) -> gboolean {
            auto& pending = *static_cast<PendingReload*>(d);
            // A view no longer in its window has been closed meanwhile.
            if (!pending.recovery->app->stopping() && gtk_widget_get_parent(GTK_WIDGET(pending.view.get())))
                reload_after_crash(pending);
            return G_SOURCE_REMOVE;
        },
        new PendingReload{recovery, GObjectPtr<WebKitWebView>::ref(view), why, std::move(again)},
        [](gpointer d) { delete static_cast<PendingReload*>(d); });
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return trim_context_menu(menu) ? TRUE : FALSE;
}

std::string profile_dir(const char* base, const std::string& identifier) {
    char* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

}  // namespace

WebContext::WebContext(GtkApp& app) : app_(app) {
    const auto& identifier = app.context().identifier;
    const std::string data_dir = profile_dir(g_get_user_data_dir(), identifier);
    const std::string cache_dir = profile_dir(g_get_user_cache_dir(), identifier);
    // The web view's storage holds the session's tokens: the folders are the
    // user's alone before the web view first writes there. Should that fail,
    // WebKit makes them itself as before.
    for (const auto* dir : {&data_dir, &cache_dir})
        if (auto made = make_private_folder(*dir); !made) g_warning("%s", made.error().c_str());
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);

    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context_.get(), app);
    save_downloads_to_user_folder(context_.get());

    if (const auto& extensions = app.options().web_extensions_directory; !extensions.empty())
        webkit_web_context_set_web_extensions_directory(context_.get(), extensions.c_str());

    if (app.options().automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

WebContext::~WebContext() = default;

WebKitWebView* WebContext::create_view(const WindowSpec& spec) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (const auto& scripts = app_.context().service_page_scripts) {
        for (const auto& source : *scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools.value_or(false));
    if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    webkit_settings_set_hardware_acceleration_policy(settings, app_.options().accelerated_compositing
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", app_.options().automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);

    auto* bridge = new Bridge{&app_, view, spec.label};
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect_data(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), bridge,
                          [](gpointer d, GClosure*) { delete static_cast<Bridge*>(d); }, GConnectFlags(0));
    g_object_unref(content);  // the view holds it
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new Bridge{&app_, view, spec.label},
                          [](gpointer d, GClosure*) { delete static_cast<Bridge*>(d); }, GConnectFlags(0));
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new std::shared_ptr<Recovery>(new Recovery{&app_, spec.label}),
                          [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Recovery>*>(d); },
                          GConnectFlags(0));
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return view;
}

}  // namespace shell::gtk
