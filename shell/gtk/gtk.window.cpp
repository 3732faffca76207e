#include "gtk.window.hpp"

#include <cmath>

#include "gtk.app.hpp"
#include "wkg.webview.hpp"

namespace shell::gtk {

namespace {
int px(double logical) { return static_cast<int>(std::lround(logical)); }
}  // namespace

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(GtkApp& app, WebContext& web, const WindowSpec& spec) {
    std::unique_ptr<GtkWindowHost> self(new GtkWindowHost(app, spec.label));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return make_error("could not create the window " + spec.label);
    self->window_ = window;
    GtkWindow* w = GTK_WINDOW(window);

    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_default_size(w, px(spec.width), px(spec.height));
    GdkGeometry hints{};
    int mask = 0;
    if (spec.min_width || spec.min_height) {
        hints.min_width = px(spec.min_width.value_or(0));
        hints.min_height = px(spec.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        hints.max_width = spec.max_width ? px(*spec.max_width) : G_MAXINT;
        hints.max_height = spec.max_height ? px(*spec.max_height) : G_MAXINT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (spec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(w, px(*spec.x), px(*spec.y));
    gtk_window_set_resizable(w, spec.resizable);
    gtk_window_set_deletable(w, spec.closable);
    gtk_window_set_decorated(w, spec.decorations);
    gtk_window_set_keep_above(w, spec.always_on_top);
    gtk_window_set_keep_below(w, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
    gtk_window_set_accept_focus(w, spec.focusable);
    gtk_window_set_focus_on_map(w, spec.focus);
    if (spec.visible_on_all_workspaces) gtk_window_stick(w);
    if (spec.maximized) gtk_window_maximize(w);
    if (spec.fullscreen) gtk_window_fullscreen(w);

    if (const auto& icon = app.context().default_window_icon; icon && icon->rgba.size() >= 4ull * icon->width * icon->height) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                     static_cast<int>(icon->width * 4), nullptr, nullptr);
        gtk_window_set_icon(w, pixbuf);
        g_object_unref(pixbuf);
    }

    self->view_ = web.create_view(spec);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
    // When automation closes the page, the window goes with it.
    g_signal_connect_swapped(self->view_, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), self.get());

    webkit_web_view_load_uri(self->view_, app_url(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(self->view_));
    if (spec.visible) gtk_widget_show(window);
    return self;
}

GtkWindowHost::~GtkWindowHost() {
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkWindowHost::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->app_.window_destroyed(self);
}

gboolean GtkWindowHost::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWindowHost*>(data)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

Result<void> GtkWindowHost::show() {
    if (!window_) return make_error("window is gone");
    gtk_widget_show(window_);
    return {};
}

Result<void> GtkWindowHost::hide() {
    if (!window_) return make_error("window is gone");
    gtk_widget_hide(window_);
    return {};
}

Result<void> GtkWindowHost::set_focus() {
    if (!window_) return make_error("window is gone");
    if (!gtk_widget_get_visible(window_) || iconified_) return {};
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    return {};
}

Result<void> GtkWindowHost::eval(std::string script) {
    if (!view_) return make_error("window is gone");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

bool GtkWindowHost::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

}  // namespace shell::gtk
