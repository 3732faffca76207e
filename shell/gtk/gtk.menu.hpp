#pragma once
// Native menus made from page menus. The widgets keep the nodes they show
// alive; a menu is made afresh each time it is shown, so it always shows the
// nodes as they are now.

#include <gtk/gtk.h>

#include <memory>

#include "shell/context.hpp"
#include "shell/image.hpp"
#include "shell/menu.hpp"

namespace shell::gtk {

// A GtkMenu (or GtkMenuBar) holding a reference of its own: the caller ends
// it with gtk_widget_destroy and g_object_unref. Shortcuts go into accels
// when one is given (a window's menu bar), else they are only shown.
GtkWidget* build_menu(const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels);
GtkWidget* build_menu_bar(const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels);

// A new pixbuf with its own copy of the pixels, or null when the sizes do not fit.
GdkPixbuf* pixbuf_from_rgba(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height);
inline GdkPixbuf* pixbuf_from_image(const Image& image) {
    return pixbuf_from_rgba(image.rgba.data(), image.rgba.size(), image.width, image.height);
}

// Pops the menu up and ends it once it closes.
void show_menu_once(GtkWidget* menu, GdkWindow* window, const GdkRectangle& at);

}  // namespace shell::gtk
