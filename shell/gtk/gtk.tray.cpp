#include "gtk.tray.hpp"

#include <gdk/gdkx.h>

#include "gtk.app.hpp"
#include "gtk.menu.hpp"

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
void name_icon_window(GtkStatusIcon* icon, const std::string& name) {
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    GdkWindow* window = xid ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) : nullptr;
    if (!window) return;
    const std::string value = name + '\0' + name + '\0';  // res_name, res_class
    gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"), 8,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(value.data()),
                        static_cast<gint>(value.size()));
}

// Page ids may hold anything; the class name keeps to what window tools match easily.
std::string page_class(const std::string& id) {
    std::string name = "korvane-page-tray-";
    for (unsigned char c : id) name += (g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
    return name;
}

GdkPixbuf* pixbuf_of(const std::optional<IconImage>& icon) {
    if (!icon) return nullptr;
    return pixbuf_from_rgba(icon->rgba.data(), icon->rgba.size(), icon->width, icon->height);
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

    GdkPixbuf* pixbuf = nullptr;
    if (icon && icon->rgba.size() >= 4ull * icon->width * icon->height)
        pixbuf = pixbuf_from_rgba(icon->rgba.data(), 4ull * icon->width * icon->height, icon->width, icon->height);
    auto started = self->start(pixbuf);
    if (!started) return make_error(started.error());
    return self;
}

Result<std::unique_ptr<GtkTray>> GtkTray::create_page_tray(TrayIconSpec spec, std::optional<IconImage> default_icon,
                                                           PredefinedAction action) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return make_error("the tray icon needs an X11 display");
    TraySpec base;
    base.tooltip = spec.tooltip;
    base.on_event = std::move(spec.on_event);
    std::unique_ptr<GtkTray> self(new GtkTray(std::move(base)));
    self->page_ = true;
    self->x_class_ = page_class(spec.id);
    self->page_menu_ = std::move(spec.menu);
    self->action_ = std::move(action);
    self->default_icon_ = default_icon;
    self->show_menu_on_left_click_ = spec.show_menu_on_left_click;
    auto started = self->start(spec.icon ? pixbuf_from_image(*spec.icon) : pixbuf_of(default_icon));
    if (!started) return make_error(started.error());
    if (!spec.title.empty()) gtk_status_icon_set_title(self->icon_, spec.title.c_str());
    return self;
}

Result<void> GtkTray::start(GdkPixbuf* pixbuf) {
    if (pixbuf) {
        icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
    } else {
        icon_ = gtk_status_icon_new();
    }
    if (!icon_) return make_error("could not create the tray icon");
    name_icon_window(icon_, x_class_);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon* status_icon, GParamSpec*, gpointer d) {
                         name_icon_window(status_icon, static_cast<GtkTray*>(d)->x_class_);
                     }),
                     this);
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
}

void GtkTray::set_icon(std::optional<Image> icon) {
    GdkPixbuf* pixbuf = icon ? pixbuf_from_image(*icon) : pixbuf_of(default_icon_);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
}

void GtkTray::set_tooltip(const std::string& tooltip) {
    spec_.tooltip = tooltip;
    gtk_status_icon_set_tooltip_text(icon_, tooltip.empty() ? nullptr : tooltip.c_str());
}

void GtkTray::set_title(const std::string& title) { gtk_status_icon_set_title(icon_, title.c_str()); }

void GtkTray::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void GtkTray::set_menu(std::shared_ptr<MenuNode> menu) { page_menu_ = std::move(menu); }

void GtkTray::set_show_menu_on_left_click(bool show) {
    show_menu_on_left_click_ = show;
    if (!show && pending_menu_) {
        g_source_remove(pending_menu_);
        pending_menu_ = 0;
    }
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
    if (page_) {
        // The page may have changed its menu since it last opened.
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            menu_ = nullptr;
        }
        if (!page_menu_) return;
        menu_ = build_menu(*page_menu_, action_, nullptr);
    }
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

gboolean GtkTray::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto emit = [self, event](TrayEventKind kind) {
        if (self->spec_.on_event) self->spec_.on_event(TrayEvent{kind, static_cast<int>(event->button)});
    };
    // GDK's own double-press events are not used: it takes a press that comes
    // soon after a double click for the third of a triple click and then the
    // press after it for a single one, so a second double click in a row would
    // open the menu instead.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    const bool second = self->second_press(*event);
    emit(TrayEventKind::click);
    if (event->button == 1 && self->show_menu_on_left_click_ && !second) {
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
    if (second) {
        if (self->pending_menu_) {
            g_source_remove(self->pending_menu_);
            self->pending_menu_ = 0;
        }
        emit(TrayEventKind::double_click);
    }
    return TRUE;
}

bool GtkTray::second_press(const GdkEventButton& event) {
    gint double_click_ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
    const bool second = first_press_button_ == event.button && event.time - first_press_time_ < guint32(double_click_ms);
    first_press_button_ = second ? 0 : event.button;
    first_press_time_ = event.time;
    return second;
}

void GtkTray::on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    // Keyboard or accessibility request for the menu.
    static_cast<GtkTray*>(data)->popup(button, time);
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_icon(TrayIconSpec spec) {
    // Items that act on a window have none to act on from the tray.
    auto tray = GtkTray::create_page_tray(std::move(spec), context_.default_window_icon, [this](PredefinedItem item) {
        if (item == PredefinedItem::quit) exit(0);
        if (item == PredefinedItem::about)
            gtk_show_about_dialog(nullptr, "program-name", context_.product_name.c_str(), "version",
                                  context_.version.c_str(), nullptr);
    });
    if (!tray) return make_error(tray.error());
    return std::shared_ptr<TrayIcon>(std::move(tray.value()));
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
