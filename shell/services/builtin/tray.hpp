#pragma once
// Tray icons the page makes and holds by number ("tray" service). Presses on
// an icon tell the page of the window that made it:
//   window.addEventListener('korvane:tray', (e) => e.detail /* {id, type: "Click" | "DoubleClick", button: "Left" | ...} */)
// and its menu's items send 'korvane:menu' like any page menu.

#include <map>
#include <memory>
#include <string>

#include "../services.hpp"
#include "shell/tray.hpp"

namespace services::builtin {

// One page tray icon as the resource table holds it.
struct PageTray {
    std::string id;
    std::shared_ptr<shell::TrayIcon> icon;
    std::shared_ptr<shell::MenuNode> menu;
    std::string temp_dir_path;  // kept for the page; GtkStatusIcon needs no files
};

class TrayService : public TableService {
public:
    TrayService();

private:
    std::shared_ptr<PageTray> by_id(shell::AppHandle& app, const std::string& id);
    std::map<std::string, shell::ResourceId> ids_;
    unsigned next_id_ = 1;
};

}  // namespace services::builtin
