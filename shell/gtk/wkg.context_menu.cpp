#include "wkg.context_menu.hpp"

namespace shell::gtk {

namespace {

// The items of a GTK 3 text entry's own menu, by what they do (it no longer
// offers input methods or Unicode control characters); an action added by a
// later WebKit is dropped until it is known here.
bool keeps(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::vector<bool> kept_context_menu_entries(std::span<const ContextMenuEntry> entries) {
    std::vector<bool> kept(entries.size(), false);
    bool item_before = false;
    std::size_t pending = entries.size();  // a separator waiting for a kept item after it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator) {
            if (item_before && pending == entries.size()) pending = i;
            continue;
        }
        if (!keeps(entries[i].action)) continue;
        if (pending != entries.size()) kept[pending] = true;
        pending = entries.size();
        kept[i] = true;
        item_before = true;
    }
    return kept;
}

bool trim_context_menu(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<ContextMenuEntry> entries;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        items.push_back(item);
        entries.push_back({webkit_context_menu_item_get_stock_action(item),
                           webkit_context_menu_item_is_separator(item) != FALSE});
    }
    const std::vector<bool> kept = kept_context_menu_entries(entries);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
    return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace shell::gtk
