#pragma once
// What the window's context menu keeps of WebKit's own. A desktop program has
// no browser navigation: whatever goes back, reloads, stops, downloads or
// opens another window is dropped, and only the editing items of a text field
// and Copy on a selection stay.

#include <webkit2/webkit2.h>

#include <span>
#include <vector>

namespace shell::gtk {

struct ContextMenuEntry {
    WebKitContextMenuAction action;
    bool separator = false;
};

// Which entries stay, one flag per entry: the items kept by their action, and
// a separator only where it parts two groups that both keep an item.
std::vector<bool> kept_context_menu_entries(std::span<const ContextMenuEntry> entries);

// Takes the dropped entries out of the menu; true when nothing is left, so
// that no menu opens.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace shell::gtk
