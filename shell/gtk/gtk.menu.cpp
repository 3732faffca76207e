/*
 * Turns a MenuNode tree into GTK 3 menus and menu bars, and backs the window's context menu and
 * menu bar with them. build_item and fill recurse into submenus; each item that can be activated
 * owns an Activation that keeps its node alive and is deleted when the signal connection goes.
 * Predefined actions hold the app and the window's label, and look the window up again each time,
 * so they do nothing once that window is gone. A popup menu is destroyed after it closes, while a
 * menu bar lasts until set_menu_bar replaces it.
 */
#include "gtk.menu.hpp"

#include <cstring>

#include "gtk.app.hpp"
#include "gtk.window.hpp"

namespace shell::gtk {

namespace {

constexpr int kIconSize = 16;

// Per-item signal data. The shared_ptr keeps the node alive as long as the item's activate
// handler, and the closure's destroy notify deletes it.
struct Activation {
    std::shared_ptr<MenuNode> node;
    PredefinedAction action;
};

// Bits other than the four known ones are dropped, and alt maps to MOD1. For example,
// shift|control gives GDK_SHIFT_MASK|GDK_CONTROL_MASK.
GdkModifierType gdk_modifiers(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & Accelerator::shift) mask |= GDK_SHIFT_MASK;
    if (modifiers & Accelerator::control) mask |= GDK_CONTROL_MASK;
    if (modifiers & Accelerator::alt) mask |= GDK_MOD1_MASK;
    if (modifiers & Accelerator::super) mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
}

// The check state is copied into the node first, so node.on_activate sees the new state. For
// predefined items, the shared action runs before the node's own callback.
void on_activate(GtkMenuItem* item, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    MenuNode& node = *activation->node;
    if (node.kind == MenuKind::check) node.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    if (node.kind == MenuKind::predefined && activation->action) activation->action(node.predefined);
    if (node.on_activate) node.on_activate(node);
}

// Only an icon-kind node that has an icon gets the icon-and-label box. If its pixels are rejected,
// the box holds the label alone.
GtkWidget* labelled_item(const MenuNode& node) {
    if (node.kind == MenuKind::check) return gtk_check_menu_item_new_with_label(node.text.c_str());
    if (node.kind != MenuKind::icon || !node.icon) return gtk_menu_item_new_with_label(node.text.c_str());
    // An icon before the label, the way GTK 3 draws them since image items went.
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (GdkPixbuf* pixbuf = pixbuf_from_image(*node.icon)) {
        // Any size other than 16x16 is scaled. The image takes its own reference, so both of ours
        // are dropped below.
        GdkPixbuf* shown = pixbuf;
        if (gdk_pixbuf_get_width(pixbuf) != kIconSize || gdk_pixbuf_get_height(pixbuf) != kIconSize)
            shown = gdk_pixbuf_scale_simple(pixbuf, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(shown));
        if (shown != pixbuf) g_object_unref(shown);
        g_object_unref(pixbuf);
    }
    GtkWidget* label = gtk_accel_label_new(node.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Ties the label to the item so it can show the item's shortcut.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    // Expanding at the end lets the label fill the width to the right of the icon.
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

// The label is either the item's direct child (plain items) or inside the icon box. The last one
// found wins, and null means there is none.
GtkAccelLabel* accel_label_of(GtkWidget* item) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (GTK_IS_ACCEL_LABEL(child)) return GTK_ACCEL_LABEL(child);
    if (GTK_IS_BOX(child)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        GtkAccelLabel* found = nullptr;
        for (GList* c = children; c; c = c->next)
            if (GTK_IS_ACCEL_LABEL(c->data)) found = GTK_ACCEL_LABEL(c->data);
        g_list_free(children);
        return found;
    }
    return nullptr;
}

void fill(GtkMenuShell* shell, const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels);

// Separators and submenus return early, so they get neither an accelerator nor an activate
// handler.
GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const PredefinedAction& action, GtkAccelGroup* accels) {
    if (node->kind == MenuKind::predefined && node->predefined == PredefinedItem::separator)
        return gtk_separator_menu_item_new();
    GtkWidget* item = labelled_item(*node);
    gtk_widget_set_sensitive(item, node->enabled);
    if (node->kind == MenuKind::submenu) {
        GtkWidget* submenu = gtk_menu_new();
        // A submenu shares the accel group, so its shortcuts fire from the window too.
        if (accels) gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
        fill(GTK_MENU_SHELL(submenu), *node, action, accels);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
    if (node->kind == MenuKind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    if (node->accelerator) {
        // An unknown key name gives VoidSymbol or 0, and then the accelerator is ignored
        // completely.
        const guint key = gdk_keyval_from_name(node->accelerator->key.c_str());
        const GdkModifierType mods = gdk_modifiers(node->accelerator->modifiers);
        if (key != GDK_KEY_VoidSymbol && key != 0) {
            // The label shows the shortcut even when nothing binds it, as in popups and for
            // predefined items.
            if (GtkAccelLabel* label = accel_label_of(item)) gtk_accel_label_set_accel(label, key, mods);
            // Editing shortcuts stay with the web view, which handles them itself.
            if (accels && node->kind != MenuKind::predefined)
                gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    // Connected after the check state is set, so that setting it is no choice.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{node, action},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return item;
}

void fill(GtkMenuShell* shell, const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels) {
    for (const auto& child : menu.items) gtk_menu_shell_append(shell, build_item(child, action, accels));
}

// ref_sink turns the floating reference into the caller's own. show_all is needed because menu
// children stay hidden unless shown.
GtkWidget* finish(GtkWidget* shell) {
    g_object_ref_sink(shell);
    gtk_widget_show_all(shell);
    return shell;
}

}  // namespace

GtkWidget* build_menu(const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels) {
    GtkWidget* shell = gtk_menu_new();
    if (accels) gtk_menu_set_accel_group(GTK_MENU(shell), accels);
    fill(GTK_MENU_SHELL(shell), menu, action, accels);
    return finish(shell);
}

// The bar itself takes no accel group; its items still bind shortcuts through build_item.
GtkWidget* build_menu_bar(const MenuNode& menu, const PredefinedAction& action, GtkAccelGroup* accels) {
    GtkWidget* shell = gtk_menu_bar_new();
    fill(GTK_MENU_SHELL(shell), menu, action, accels);
    return finish(shell);
}

// Rejects a zero side, a side over 4096, or a buffer other than exactly 4*width*height bytes; a
// 16x16 icon needs 1024 bytes. The cap keeps width*4 within int. Rows are packed with no padding,
// and alpha is on.
GdkPixbuf* pixbuf_from_rgba(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return nullptr;
    if (size != 4ull * width * height) return nullptr;
    // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so only
    // ours is dropped.
    GBytes* bytes = g_bytes_new(rgba, size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

void show_menu_once(GtkWidget* menu, GdkWindow* window, const GdkRectangle& at) {
    // The chosen item is activated after the menu closes, so the menu goes
    // only once the loop is idle again.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(+[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             // Drops the reference the menu got in finish.
                             g_object_unref(widget);
                             return G_SOURCE_REMOVE;
                         }, shell);
                     }),
                     nullptr);
    // A 1x1 rectangle with north-west gravity on both sides puts the menu's top-left corner at the
    // point.
    gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Fails when the window or view is gone or not shown. Given coordinates are relative to the web
// view's GdkWindow; without them, the pointer's position there is used.
Result<void> GtkWindowHost::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<std::pair<int, int>> at) {
    if (!window_ || !view_) return make_error("window is gone");
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
    if (!gtk_widget_get_visible(window_) || !surface) return make_error("the window is not shown");
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        rect.x = at->first;
        rect.y = at->second;
    } else {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
        if (!pointer) return make_error("there is no pointer to open the menu at");
        gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
    }
    // Captures the app and a copy of the label instead of this, so a menu outliving its window
    // finds no window and does nothing.
    GtkApp& app = app_;
    std::string label = label_;
    GtkWidget* native = build_menu(*menu, [&app, label](PredefinedItem item) {
        if (auto* window = dynamic_cast<GtkWindowHost*>(app.get_window(label))) window->run_predefined(item);
    }, nullptr);
    // Attaching ties the menu to the view's screen and widget.
    gtk_menu_attach_to_widget(GTK_MENU(native), GTK_WIDGET(view_), nullptr);
    show_menu_once(native, surface, rect);
    return {};
}

Result<void> GtkWindowHost::set_menu_bar(std::shared_ptr<MenuNode> menu) {
    if (!window_ || !view_) return make_error("window is gone");
    if (!menu_box_) {
        // The window held the web view alone; now a box holds the bar and the view.
        menu_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* view = GTK_WIDGET(view_);
        // The extra reference keeps the view alive while it is out of any container.
        g_object_ref(view);
        gtk_container_remove(GTK_CONTAINER(window_), view);
        gtk_box_pack_end(GTK_BOX(menu_box_), view, TRUE, TRUE, 0);
        g_object_unref(view);
        gtk_container_add(GTK_CONTAINER(window_), menu_box_);
        gtk_widget_show(menu_box_);
    }
    // Each call destroys the previous bar and drops the reference from finish.
    if (menu_bar_) {
        gtk_widget_destroy(menu_bar_);
        g_object_unref(menu_bar_);
        menu_bar_ = nullptr;
    }
    // Removing the old group stops its shortcuts from firing.
    if (menu_accels_) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), menu_accels_);
        g_object_unref(menu_accels_);
        menu_accels_ = nullptr;
    }
    // A null menu leaves no bar, but the box stays around the view.
    if (!menu) return {};
    menu_accels_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), menu_accels_);
    GtkApp& app = app_;
    std::string label = label_;
    menu_bar_ = build_menu_bar(*menu, [&app, label](PredefinedItem item) {
        if (auto* window = dynamic_cast<GtkWindowHost*>(app.get_window(label))) window->run_predefined(item);
    }, menu_accels_);
    // Packed at the start, above the view, which was packed at the end. finish has already shown
    // it.
    gtk_box_pack_start(GTK_BOX(menu_box_), menu_bar_, FALSE, FALSE, 0);
    return {};
}

// Editing items only pick a command name, which runs on the web view at the end. Window items act
// on the GtkWindow directly.
void GtkWindowHost::run_predefined(PredefinedItem item) {
    if (!window_ || !view_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    const char* editing = nullptr;
    switch (item) {
        case PredefinedItem::copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
        case PredefinedItem::cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
        case PredefinedItem::paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
        case PredefinedItem::select_all: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
        case PredefinedItem::undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
        case PredefinedItem::redo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
        case PredefinedItem::minimize: gtk_window_iconify(window); break;
        case PredefinedItem::maximize:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
        case PredefinedItem::fullscreen: {
            GdkWindow* surface = gtk_widget_get_window(window_);
            // Without a GdkWindow the state is unknown, so this goes fullscreen.
            if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
            else gtk_window_fullscreen(window);
            break;
        }
        case PredefinedItem::hide: gtk_widget_hide(window_); break;
        case PredefinedItem::close_window: gtk_window_close(window); break;
        // Quitting goes through the app with exit code 0.
        case PredefinedItem::quit: app_.exit(0); break;
        case PredefinedItem::about:
            gtk_show_about_dialog(window, "program-name", app_.context().product_name.c_str(), "version",
                                  app_.context().version.c_str(), nullptr);
            break;
        case PredefinedItem::separator: break;
    }
    if (editing) webkit_web_view_execute_editing_command(view_, editing);
}

}  // namespace shell::gtk
