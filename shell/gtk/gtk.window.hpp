#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

class GtkApp;
class WebContext;

// A top-level GTK window holding one web view.
class GtkWindowHost final : public Window {
public:
    static Result<std::unique_ptr<GtkWindowHost>> create(GtkApp& app, WebContext& web, const WindowSpec& spec);
    ~GtkWindowHost() override;

    std::string label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<void> eval(std::string script) override;
    bool is_visible() const override;

    WebKitWebView* view() const { return view_; }

private:
    GtkWindowHost(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

    GtkApp& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;
    bool iconified_ = false;
};

}  // namespace shell::gtk
