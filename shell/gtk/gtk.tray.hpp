#pragma once

#include <gtk/gtk.h>

#include "shell/context.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

// A notification-area icon (XEmbed, GtkStatusIcon) with a menu.
class GtkTray {
public:
    static Result<std::unique_ptr<GtkTray>> create(TraySpec spec, const std::optional<IconImage>& icon);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

private:
    explicit GtkTray(TraySpec spec) : spec_(std::move(spec)) {}
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
    void popup(guint button, guint32 time);

    TraySpec spec_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    guint pending_menu_ = 0;
};

}  // namespace shell::gtk
