#pragma once
// Menus and menu items the page makes and holds by number ("menu" service).
// Choosing an item tells the page of the window that made it:
//   window.addEventListener('korvane:menu', (e) => e.detail /* the item's id */)

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../services.hpp"
#include "shell/image.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace services::builtin {

// "CmdOrCtrl+Shift+C", "Alt+F4", "Ctrl+KeyS": modifiers then one key.
shell::Result<shell::Accelerator> parse_accelerator(std::string_view text);

// An icon argument: the id of an image the image service made, or
// {rgba: <base64>, width, height}.
shell::Result<shell::Image> image_argument(shell::AppHandle& app, const shell::Json& value);

// Hands an event to the page of a window as a DOM event on window, named
// "korvane:<event>", with the payload as its detail.
void emit_page_event(shell::AppHandle& app, const std::string& window, const std::string& event,
                     const shell::Json& payload);
std::string page_event_script(const std::string& event, const shell::Json& payload);

// The node a [rid, kind] pair (or a bare rid) names, checked against the kind.
shell::Result<std::shared_ptr<shell::MenuNode>> node_argument(shell::AppHandle& app, const shell::Json& value);

// The number the page uses for a node, made anew when the page closed the old one.
shell::ResourceId rid_of(shell::AppHandle& app, const std::shared_ptr<shell::MenuNode>& node);

class MenuService : public TableService {
public:
    MenuService();

private:
    void refresh_bars(shell::AppHandle& app);
    // Windows showing a menu as their bar, to be made again when a menu changes.
    std::vector<std::pair<std::string, std::shared_ptr<shell::MenuNode>>> bars_;
    unsigned next_id_ = 1;
};

}  // namespace services::builtin
