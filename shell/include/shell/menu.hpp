#pragma once
// Menus the page builds (the menu service keeps them in the resource table):
// a tree of shared nodes that backends turn into native menus each time one
// is shown, and windows that can show them. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/image.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace shell {

enum class MenuKind { menu, submenu, item, check, icon, predefined };

enum class PredefinedItem {
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    hide,
    close_window,
    quit,
    about,
};

// A key with modifiers, already in the names the toolkit knows.
struct Accelerator {
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };
    unsigned modifiers = 0;
    std::string key;  // an X keysym name: "c", "F5", "Return", "plus"
    bool operator==(const Accelerator&) const = default;
};

struct MenuNode {
    MenuKind kind = MenuKind::item;
    PredefinedItem predefined = PredefinedItem::separator;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::optional<Image> icon;
    std::vector<std::shared_ptr<MenuNode>> items;  // menu and submenu only
    // Called when the user chooses the item (a check item is already toggled).
    std::function<void(const MenuNode&)> on_activate;
    ResourceId rid = 0;  // the number the page last got for this node
};

// What a native menu does with the items that act on their window or the app.
using PredefinedAction = std::function<void(PredefinedItem)>;

// A window that can show menus.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Opens the menu at a point of the window's content, or at the pointer.
    virtual Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<std::pair<int, int>> at) = 0;
    // Shows the menu as a bar over the window's content; null removes it.
    virtual Result<void> set_menu_bar(std::shared_ptr<MenuNode> menu) = 0;
};

}  // namespace shell
