#include "gtk.tray.hpp"

#include <gdk/gdkx.h>

// GtkStatusIcon is the XEmbed tray of GTK 3; it is deprecated but still the
// one that works with plain tray hosts.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

namespace {
// A left press opens the menu only after this long, so that the second press
// of a double click still reaches the icon instead of the menu's grab.
constexpr guint kLeftPressMenuDelayMs = 300;

struct ItemData {
    GtkTray* tray;
    std::string id;
};

// The icon's X window gets a class name of its own so that a desktop (and the
// tests) can tell it from the application's windows. It is set on the window
// directly: renaming through GTK re-creates the window while the tray host is
// embedding it. GTK itself makes a new window when a tray host goes away and
// another comes, so this runs again whenever the embedding changes.
void name_icon_window(GtkStatusIcon* icon) {
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    GdkWindow* window = xid ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) : nullptr;
    if (!window) return;
    static constexpr char kClass[] = "korvane-tray\0korvane-tray";  // res_name, res_class
    gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"), 8,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(kClass), sizeof kClass);
}
}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec spec, const std::optional<IconImage>& icon) {
    // GtkStatusIcon speaks the X11 tray protocol only; elsewhere it would never show.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return make_error("the tray icon needs an X11 display");
    std::unique_ptr<GtkTray> self(new GtkTray(std::move(spec)));

    self->menu_ = gtk_menu_new();
    if (!self->menu_) return make_error("could not create the tray menu");
    g_object_ref_sink(self->menu_);
    for (const auto& entry : self->spec_.menu.entries) {
        GtkWidget* item = entry.kind == MenuEntry::Kind::separator ? gtk_separator_menu_item_new()
                                                                   : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!item) return make_error("could not create the menu entry " + entry.id);
        if (entry.kind == MenuEntry::Kind::item) {
            gtk_widget_set_sensitive(item, entry.enabled);
            auto* data = new ItemData{self.get(), entry.id};
            g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                                      auto* item_data = static_cast<ItemData*>(d);
                                      if (item_data->tray->spec_.on_menu) item_data->tray->spec_.on_menu(item_data->id);
                                  }),
                                  data, [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                                  GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(self->menu_), item);
    }
    gtk_widget_show_all(self->menu_);

    if (icon && icon->rgba.size() >= 4ull * icon->width * icon->height) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                     static_cast<int>(icon->width * 4), nullptr, nullptr);
        self->icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
    } else {
        self->icon_ = gtk_status_icon_new();
    }
    if (!self->icon_) return make_error("could not create the tray icon");
    name_icon_window(self->icon_);
    g_signal_connect(self->icon_, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon* status_icon, GParamSpec*, gpointer) {
                         name_icon_window(status_icon);
                     }),
                     self.get());
    gtk_status_icon_set_tooltip_text(self->icon_, self->spec_.tooltip.c_str());
    g_signal_connect(self->icon_, "button-press-event", G_CALLBACK(on_press), self.get());
    g_signal_connect(self->icon_, "popup-menu", G_CALLBACK(on_popup), self.get());
    gtk_status_icon_set_visible(self->icon_, TRUE);
    return self;
}

GtkTray::~GtkTray() {
    if (pending_menu_) g_source_remove(pending_menu_);
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void GtkTray::popup(guint button, guint32 time) {
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

gboolean GtkTray::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto emit = [self, event](TrayEventKind kind) {
        if (self->spec_.on_event) self->spec_.on_event(TrayEvent{kind, static_cast<int>(event->button)});
    };
    if (event->type == GDK_2BUTTON_PRESS) {
        if (self->pending_menu_) {
            g_source_remove(self->pending_menu_);
            self->pending_menu_ = 0;
        }
        emit(TrayEventKind::double_click);
        return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    emit(TrayEventKind::click);
    if (event->button == 1) {
        if (!self->pending_menu_) {
            self->pending_menu_ = g_timeout_add(kLeftPressMenuDelayMs, +[](gpointer d) -> gboolean {
                auto* tray = static_cast<GtkTray*>(d);
                tray->pending_menu_ = 0;
                tray->popup(1, gtk_get_current_event_time());
                return G_SOURCE_REMOVE;
            }, self);
        }
    } else if (event->button == 3) {
        if (self->pending_menu_) {
            g_source_remove(self->pending_menu_);
            self->pending_menu_ = 0;
        }
        self->popup(event->button, event->time);
    }
    return TRUE;
}

void GtkTray::on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    // Keyboard or accessibility request for the menu.
    static_cast<GtkTray*>(data)->popup(button, time);
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
