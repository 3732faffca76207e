#pragma once
// A notification-area icon with a menu.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/image.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell {

struct MenuEntry {
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
    bool enabled = true;
};

struct Menu {
    std::vector<MenuEntry> entries;
};

enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
    TrayEventKind kind;
    int button = 1;
};

struct TraySpec {
    std::string tooltip;
    Menu menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

// A tray icon the page makes and changes while it lives; its menu is a page
// menu, read afresh each time it opens. Main thread only.
struct TrayIconSpec {
    std::string id;  // also names the icon's X window class: "korvane-page-tray-<id>"
    std::string tooltip;
    std::string title;
    std::optional<Image> icon;
    std::shared_ptr<MenuNode> menu;
    bool show_menu_on_left_click = true;
    std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_icon(std::optional<Image> icon) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void set_menu(std::shared_ptr<MenuNode> menu) = 0;
    virtual void set_show_menu_on_left_click(bool show) = 0;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual Result<void> add_tray(TraySpec spec) = 0;
    virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec /*spec*/) {
        return make_error("tray icons are not supported on this platform");
    }
};

}  // namespace shell
