#pragma once

#include <gtk/gtk.h>

#include "shell/context.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

// A notification-area icon (XEmbed, GtkStatusIcon) with a menu: the
// application's own (a fixed menu) or one the page made (a page menu, made
// into a native menu each time it opens).
class GtkTray final : public TrayIcon {
public:
    static Result<std::unique_ptr<GtkTray>> create(TraySpec spec, const std::optional<IconImage>& icon);
    static Result<std::unique_ptr<GtkTray>> create_page_tray(TrayIconSpec spec, std::optional<IconImage> default_icon,
                                                             PredefinedAction action);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    void set_icon(std::optional<Image> icon) override;
    void set_tooltip(const std::string& tooltip) override;
    void set_title(const std::string& title) override;
    void set_visible(bool visible) override;
    void set_menu(std::shared_ptr<MenuNode> menu) override;
    void set_show_menu_on_left_click(bool show) override;

    const std::string& x_class() const { return x_class_; }

private:
    explicit GtkTray(TraySpec spec) : spec_(std::move(spec)) {}
    Result<void> start(GdkPixbuf* pixbuf);
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
    void popup(guint button, guint32 time);
    // Whether this press makes a double click with the one before it.
    bool second_press(const GdkEventButton& event);

    TraySpec spec_;
    std::string x_class_ = "korvane-tray";
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;  // the fixed menu, or the page menu as last opened
    guint pending_menu_ = 0;
    guint first_press_button_ = 0;  // none: the last press was a double click's second
    guint32 first_press_time_ = 0;
    bool show_menu_on_left_click_ = true;
    // Page trays only.
    bool page_ = false;
    std::shared_ptr<MenuNode> page_menu_;
    PredefinedAction action_;
    std::optional<IconImage> default_icon_;
};

}  // namespace shell::gtk
