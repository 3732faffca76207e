/*
 * Builds and drives one top-level GTK window that holds a single WebKit view. create applies the
 * window spec, puts the view in the window, connects the destroy, state and visibility handlers
 * with the host as their data, and loads the page. The other methods act on window_ and view_, and
 * return an error once on_destroy has cleared them. Flags that GTK offers no getter for are kept
 * on the host, and info reads them back beside the live GTK and GDK state, scaled to physical
 * pixels.
 */
#include "gtk.window.hpp"

#include <cmath>
#include <cstring>

#include "gtk.app.hpp"
#include "wkg.webview.hpp"

namespace shell::gtk {

namespace {
int px(double logical) { return static_cast<int>(std::lround(logical)); }
}  // namespace

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(GtkApp& app, WebContext& web, const WindowSpec& spec) {
    // An early return frees the host through the unique_ptr; its destructor then finds both
    // pointers null and does nothing.
    std::unique_ptr<GtkWindowHost> self(new GtkWindowHost(app, spec.label));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return make_error("could not create the window " + spec.label);
    self->window_ = window;
    GtkWindow* w = GTK_WINDOW(window);

    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_default_size(w, px(spec.width), px(spec.height));
    GdkGeometry hints{};
    int mask = 0;
    // A side that is not given becomes 0, so a minimum width of 300 with no minimum height gives a
    // 300 by 0 minimum.
    if (spec.min_width || spec.min_height) {
        hints.min_width = px(spec.min_width.value_or(0));
        hints.min_height = px(spec.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    // A missing side becomes G_MAXINT, which leaves it unbounded: a maximum width of 1024 alone
    // gives 1024 by G_MAXINT.
    if (spec.max_width || spec.max_height) {
        hints.max_width = spec.max_width ? px(*spec.max_width) : G_MAXINT;
        hints.max_height = spec.max_height ? px(*spec.max_height) : G_MAXINT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    // The hints are set only when at least one bound was given, and the mask tells GTK which
    // halves of the struct to read.
    if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (spec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // A position is applied only when both coordinates are given; with one alone, the window is
    // left where GTK and the centre setting place it.
    if (spec.x && spec.y) gtk_window_move(w, px(*spec.x), px(*spec.y));
    gtk_window_set_resizable(w, spec.resizable);
    gtk_window_set_deletable(w, spec.closable);
    gtk_window_set_decorated(w, spec.decorations);
    gtk_window_set_keep_above(w, spec.always_on_top);
    self->keep_above_ = spec.always_on_top;
    self->maximizable_ = spec.maximizable;
    self->minimizable_ = spec.minimizable;
    gtk_window_set_keep_below(w, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
    gtk_window_set_accept_focus(w, spec.focusable);
    gtk_window_set_focus_on_map(w, spec.focus);
    if (spec.visible_on_all_workspaces) gtk_window_stick(w);
    if (spec.maximized) gtk_window_maximize(w);
    if (spec.fullscreen) gtk_window_fullscreen(w);

    // The buffer must hold 4 bytes for every pixel: a 32 by 32 icon needs at least 4096 bytes, and
    // a shorter buffer means no icon is set.
    if (const auto& icon = app.context().default_window_icon; icon && icon->rgba.size() >= 4ull * icon->width * icon->height) {
        // The pixbuf reads the icon's bytes in place, with a row stride of width times 4 and no
        // free function, so the application context keeps ownership of them.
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
    // Each handler gets the raw host as its data, which is why the destructor disconnects them by
    // that pointer.
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), self.get());
    // Visibility events are delivered only when asked for, so the mask is added before the
    // handler.
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), self.get());

    webkit_web_view_load_uri(self->view_, app_url(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(self->view_));
    // The view is already shown, so a window that starts hidden maps both later through show.
    if (spec.visible) gtk_widget_show(window);
    return self;
}

GtkWindowHost::~GtkWindowHost() {
    // Handlers that toggle_devtools left on the inspector carry this as their data, and would
    // otherwise reach a freed host when the inspector closes.
    if (view_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
    if (window_) {
        // Disconnecting first keeps gtk_widget_destroy from running on_destroy, which would report
        // to the application a host that is already being deleted.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

// Runs whenever GTK destroys the window, whether through the close button, the page's close
// request or a destroy call. Clearing both pointers makes every later call report that the window
// is gone, and keeps the destructor from destroying it a second time. The application is told
// last, once the host is in that state.
void GtkWindowHost::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    if (self->view_)
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(self->view_), self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->app_.window_destroyed(self);
}

gboolean GtkWindowHost::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Only the iconified bit is kept, for set_focus and info. Returning FALSE lets other handlers
    // see the event as well.
    static_cast<GtkWindowHost*>(data)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// WebKit stops drawing a page whose view is unmapped or whose window is
// minimised, but not one that other windows cover completely; an endless
// animation would go on being painted for no one. Without a compositing window
// manager X tells a window when nothing of it shows, and the view leaves the
// screen until part of the window shows again.
gboolean GtkWindowHost::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    // Any state other than fully obscured, including partly obscured, makes the view visible
    // again.
    if (self->view_) gtk_widget_set_child_visible(GTK_WIDGET(self->view_), event->state != GDK_VISIBILITY_FULLY_OBSCURED);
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
    // A hidden or minimised window is left alone and the call still succeeds, so focusing never
    // shows or restores a window.
    if (!gtk_widget_get_visible(window_) || iconified_) return {};
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    return {};
}

Result<void> GtkWindowHost::eval(std::string script) {
    if (!view_) return make_error("window is gone");
    // The script runs without a callback, so its result and any error are dropped; the explicit
    // length spares WebKit a scan for the end of the string.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

bool GtkWindowHost::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

namespace {

// GDK gives logical pixels, and multiplying by the integer scale gives device pixels: (100, 50) at
// scale 2 becomes (200, 100).
PhysicalPosition physical(int x, int y, int scale) { return {x * scale, y * scale}; }
PhysicalSize physical_size(int width, int height, int scale) { return {width * scale, height * scale}; }

MonitorInfo monitor_info(GdkMonitor* monitor) {
    MonitorInfo m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    m.scale_factor = scale;
    // The name is left unset when the monitor has no model or an empty one.
    if (const char* model = gdk_monitor_get_model(monitor); model && *model) m.name = model;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    m.position = physical(area.x, area.y, scale);
    m.size = physical_size(area.width, area.height, scale);
    gdk_monitor_get_workarea(monitor, &area);
    m.work_position = physical(area.x, area.y, scale);
    m.work_size = physical_size(area.width, area.height, scale);
    return m;
}

std::optional<std::string> desktop_theme(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    if (!settings) return std::nullopt;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    // Dark wins if the settings prefer it or if the theme name contains "dark" in any case:
    // "Adwaita-Dark" is lowered to "adwaita-dark" and counts as dark.
    bool dark = desktop_prefers_dark(settings);
    if (theme_name) {
        gchar* lower = g_ascii_strdown(theme_name, -1);
        dark = dark || std::strstr(lower, "dark") != nullptr;
        g_free(lower);
        g_free(theme_name);
    }
    // The result is nullopt only when the widget has no settings; otherwise it is always "dark" or
    // "light".
    return std::string(dark ? "dark" : "light");
}

}  // namespace

Result<WindowInfo> GtkWindowHost::info() const {
    if (!window_) return make_error("window is gone");
    GtkWindow* w = GTK_WINDOW(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    WindowInfo info;
    if (const char* title = gtk_window_get_title(w)) info.title = title;
    info.scale_factor = scale;

    GdkWindow* surface = gtk_widget_get_window(window_);
    // A window with no GDK window yet reads as having every state bit clear.
    const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
    if (surface) {
        int x = 0, y = 0;
        // The origin is the top-left corner of the client area on screen; the frame extents below
        // include the decorations.
        gdk_window_get_origin(surface, &x, &y);
        info.inner_position = physical(x, y, scale);
        info.inner_size = physical_size(gdk_window_get_width(surface), gdk_window_get_height(surface), scale);
        GdkRectangle frame;
        gdk_window_get_frame_extents(surface, &frame);
        info.outer_position = physical(frame.x, frame.y, scale);
        info.outer_size = physical_size(frame.width, frame.height, scale);
    } else {
        // Never shown yet: the size it will open with, and where GTK would put it.
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(w, &width, &height);
        gtk_window_get_position(w, &x, &y);
        info.inner_position = info.outer_position = physical(x, y, scale);
        info.inner_size = info.outer_size = physical_size(width, height, scale);
    }
    if (view_) {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
        // An unrealized view has no allocation worth reporting, so its size is taken to be the
        // window's inner size and its position keeps its default.
        if (gtk_widget_get_realized(GTK_WIDGET(view_))) {
            info.webview_position = physical(area.x, area.y, scale);
            info.webview_size = physical_size(area.width, area.height, scale);
        } else {
            info.webview_size = info.inner_size;
        }
    }

    // The stored flag counts even before the window manager reports the state, and the state bit
    // counts when the window was raised above others later.
    info.always_on_top = keep_above_ || (state & GDK_WINDOW_STATE_ABOVE);
    info.closable = gtk_window_get_deletable(w);
    info.decorated = gtk_window_get_decorated(w);
    info.enabled = gtk_widget_get_sensitive(window_);
    info.focused = gtk_window_is_active(w);
    info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    info.maximizable = maximizable_;
    info.maximized = gtk_window_is_maximized(w);
    info.minimizable = minimizable_;
    info.minimized = iconified_;
    info.resizable = gtk_window_get_resizable(w);
    info.visible = gtk_widget_get_visible(window_);
    info.theme = desktop_theme(window_);

    GdkDisplay* display = gtk_widget_get_display(window_);
    // A window never shown has no GDK window to locate, so current_monitor stays unset.
    GdkMonitor* current = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        // The indices are positions in info.monitors, which skips null monitors, so they match
        // that list and not GDK's numbering.
        if (monitor == current) info.current_monitor = info.monitors.size();
        if (monitor == primary) info.primary_monitor = info.monitors.size();
        info.monitors.push_back(monitor_info(monitor));
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y);
            // The pointer position is scaled by the monitor under it, and falls back to the
            // window's scale when no monitor is there.
            info.cursor = physical(x, y, under ? gdk_monitor_get_scale_factor(under) : scale);
        }
    }
    return info;
}

Result<void> GtkWindowHost::toggle_maximize() {
    if (!window_) return make_error("window is gone");
    GtkWindow* w = GTK_WINDOW(window_);
    // The choice follows GTK's current state rather than a stored flag, so a maximise done by the
    // user is undone as well.
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
    return {};
}

Result<void> GtkWindowHost::toggle_devtools() {
    if (!view_) return make_error("window is gone");
    // Developer extras are set from spec.devtools when the view is made; without them the call
    // fails rather than open anything.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_)))
        return make_error("the developer tools are not enabled for this web view");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // This flag, not a query to WebKit, decides between opening and closing, so every kind of
    // close has to clear it.
    if (inspector_open_) {
        webkit_web_inspector_close(inspector);
        inspector_open_ = false;
        return {};
    }
    // Closing it from its own window must count as well.
    g_signal_handlers_disconnect_by_data(inspector, this);
    // The lambda captures nothing, so the unary plus turns it into the plain function pointer that
    // G_CALLBACK needs.
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                         static_cast<GtkWindowHost*>(self)->inspector_open_ = false;
                     }), this);
    webkit_web_inspector_show(inspector);
    inspector_open_ = true;
    return {};
}

}  // namespace shell::gtk
