#pragma once
// A notification-area icon with a menu.

#include <functional>
#include <string>
#include <vector>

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

class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual Result<void> add_tray(TraySpec spec) = 0;
};

}  // namespace shell
