#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

class GtkApp;
class WebContext;

// A top-level GTK window holding one web view.
class GtkWindowHost final : public Window, public MenuHost {
public:
    static Result<std::unique_ptr<GtkWindowHost>> create(GtkApp& app, WebContext& web, const WindowSpec& spec);
    ~GtkWindowHost() override;

    std::string label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<void> eval(std::string script) override;
    bool is_visible() const override;
    Result<WindowInfo> info() const override;
    Result<void> toggle_maximize() override;
    Result<void> toggle_devtools() override;

    WebKitWebView* view() const { return view_; }

    // Page menus (gtk.menu.cpp).
    Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<std::pair<int, int>> at) override;
    Result<void> set_menu_bar(std::shared_ptr<MenuNode> menu) override;
    void run_predefined(PredefinedItem item);

private:
    GtkWindowHost(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);

    GtkApp& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;
    bool iconified_ = false;
    // Made on the first set_menu_bar: the bar over the web view, and its shortcuts.
    GtkWidget* menu_box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* menu_accels_ = nullptr;
    // GTK keeps no getter for these: what the window was set up with.
    bool keep_above_ = false, maximizable_ = true, minimizable_ = true;
    bool inspector_open_ = false;
};

}  // namespace shell::gtk
