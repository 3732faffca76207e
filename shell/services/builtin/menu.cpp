/*
 * Builds trees of MenuNode from page arguments, registers nodes in the application's resource
 * table, and runs commands that read or change them, show them as popups or set them as a window's
 * menu bar. Builder turns option objects or [rid, kind] references into nodes, checks each key
 * against the node's kind, and gives each leaf an on_activate that dispatches a "korvane:menu" DOM
 * event with the item's id into the window that built it. Each command is queued onto the main
 * thread; those registered through `change` then call refresh_bars, which reinstalls each
 * remembered bar. A node may be referenced from several parents, and rid_of registers it again
 * when its stored rid no longer finds it.
 */
#include "menu.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include "call_args.hpp"

namespace services::builtin {

using shell::Json;
using shell::MenuKind;
using shell::MenuNode;
using shell::PredefinedItem;

namespace {

// Maps each kind to the name pages send as `kind` and that answers report back; both lookups below
// scan this table.
constexpr std::array<std::pair<MenuKind, const char*>, 6> kKinds{{
    {MenuKind::menu, "Menu"},
    {MenuKind::submenu, "Submenu"},
    {MenuKind::item, "MenuItem"},
    {MenuKind::check, "Check"},
    {MenuKind::icon, "Icon"},
    {MenuKind::predefined, "Predefined"},
}};

// A kind missing from the table is reported as "MenuItem".
const char* kind_name(MenuKind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind) return name;
    return "MenuItem";
}

// Matching is exact and case-sensitive, so "menuitem" is unknown.
std::optional<MenuKind> kind_from(std::string_view name) {
    for (const auto& [k, n] : kKinds)
        if (name == n) return k;
    return std::nullopt;
}

// A predefined item's fixed label and default shortcut; a null accelerator means the item has
// none.
struct Predefined {
    const char* name;
    PredefinedItem item;
    const char* text;
    const char* accelerator;
};

// Every accelerator string here is parsed with parse_accelerator(...).value() when an item is
// built, so each must stay a valid accelerator.
constexpr std::array<Predefined, 14> kPredefined{{
    {"Separator", PredefinedItem::separator, "", nullptr},
    {"Copy", PredefinedItem::copy, "Copy", "Ctrl+C"},
    {"Cut", PredefinedItem::cut, "Cut", "Ctrl+X"},
    {"Paste", PredefinedItem::paste, "Paste", "Ctrl+V"},
    {"SelectAll", PredefinedItem::select_all, "Select All", "Ctrl+A"},
    {"Undo", PredefinedItem::undo, "Undo", "Ctrl+Z"},
    {"Redo", PredefinedItem::redo, "Redo", "Ctrl+Shift+Z"},
    {"Minimize", PredefinedItem::minimize, "Minimize", nullptr},
    {"Maximize", PredefinedItem::maximize, "Maximize", nullptr},
    {"Fullscreen", PredefinedItem::fullscreen, "Toggle Full Screen", nullptr},
    {"Hide", PredefinedItem::hide, "Hide", nullptr},
    {"CloseWindow", PredefinedItem::close_window, "Close Window", "Ctrl+W"},
    {"Quit", PredefinedItem::quit, "Quit", "Ctrl+Q"},
    {"About", PredefinedItem::about, "About", nullptr},
}};

// macOS has these; GTK has nothing they could do.
constexpr std::array<const char*, 4> kMacOnlyPredefined{"HideOthers", "ShowAll", "Services", "BringAllToFront"};

// Lowercases ASCII letters; each char goes through unsigned char so bytes above 127 are not passed
// to tolower as negative values.
std::string lower(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += static_cast<char>(std::tolower(c));
    return out;
}

// Maps a key name to the keysym text stored in an accelerator: "A" or "KeyA" gives "a", "5" or
// "Digit5" gives "5", "f12" gives "F12", and other names are looked up in kNames without regard to
// case. Anything else, such as "F25", gives nullopt.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(key[0]);
        // A lone letter is lowercased and a lone digit kept; other single characters such as "-"
        // fall through to the table.
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        if (std::isdigit(c)) return std::string(1, static_cast<char>(c));
    }
    if (key.size() == 4 && key.substr(0, 3) == "Key" && std::isalpha(static_cast<unsigned char>(key[3])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[3]))));
    if (key.size() == 6 && key.substr(0, 5) == "Digit" && std::isdigit(static_cast<unsigned char>(key[5])))
        return std::string(1, key[5]);
    const std::string k = lower(key);
    // An "f" followed by one or two digits names a function key; any non-digit after the "f" ends
    // the lookup at once.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
        int n = 0;
        for (char c : k.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    // The left column is compared with the lowered input, so "PageUp" and "pageup" both give
    // "Page_Up".
    static const std::pair<const char*, const char*> kNames[] = {
        {"space", "space"},       {"enter", "Return"},        {"return", "Return"},
        {"tab", "Tab"},           {"escape", "Escape"},       {"esc", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},     {"del", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},           {"end", "End"},
        {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},  {"up", "Up"},
        {"arrowup", "Up"},        {"down", "Down"},           {"arrowdown", "Down"},
        {"left", "Left"},         {"arrowleft", "Left"},      {"right", "Right"},
        {"arrowright", "Right"},  {"plus", "plus"},           {"minus", "minus"},
        {"-", "minus"},           {"equal", "equal"},         {"=", "equal"},
        {"comma", "comma"},       {",", "comma"},             {"period", "period"},
        {".", "period"},          {"slash", "slash"},         {"/", "slash"},
        {"semicolon", "semicolon"}, {";", "semicolon"},       {"quote", "apostrophe"},
        {"'", "apostrophe"},      {"bracketleft", "bracketleft"}, {"[", "bracketleft"},
        {"bracketright", "bracketright"}, {"]", "bracketright"}, {"backslash", "backslash"},
        {"\\", "backslash"},      {"backquote", "grave"},     {"`", "grave"},
    };
    for (const auto& [name, keysym] : kNames)
        if (k == name) return std::string(keysym);
    return std::nullopt;
}

// The object holding an item's options: {kind, options: {...}} or the arguments themselves.
const Json& options_of(const Json& args) {
    // When the arguments carry an object under "options" that object is used; otherwise the
    // arguments themselves hold the options.
    if (args.is_object()) {
        auto found = args.find("options");
        if (found != args.end() && found->is_object()) return *found;
    }
    return args;
}

// An absent key and a null value both give an empty optional; any other non-string value is an
// error naming the key.
shell::Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return shell::make_error(std::string("`") + key + "` must be a string");
    return std::optional<std::string>(found->get<std::string>());
}

// Same rules as optional_string, for booleans.
shell::Result<std::optional<bool>> optional_bool(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<bool>{};
    if (!found->is_boolean()) return shell::make_error(std::string("`") + key + "` must be true or false");
    return std::optional<bool>(found->get<bool>());
}

// Tests by address whether target is the tree itself or any node below it, searching depth first.
bool contains(const MenuNode& tree, const MenuNode* target) {
    if (&tree == target) return true;
    return std::any_of(tree.items.begin(), tree.items.end(),
                       [target](const auto& child) { return contains(*child, target); });
}

// Three rules: only a Menu or Submenu holds items, a Menu never goes inside another node, and a
// node never goes inside its own subtree. For example, placing submenu A into its child B fails
// because contains(A, &B) is true.
shell::Result<void> may_hold(const MenuNode& parent, const MenuNode& child) {
    if (parent.kind != MenuKind::menu && parent.kind != MenuKind::submenu)
        return shell::make_error(std::string("a ") + kind_name(parent.kind) + " holds no items");
    if (child.kind == MenuKind::menu) return shell::make_error("a Menu cannot be placed inside another menu; use a Submenu");
    if (contains(child, &parent)) return shell::make_error("a submenu cannot be placed inside itself");
    return {};
}

// Depth-first search of the menu's descendants only, returning the first node whose id matches.
std::shared_ptr<MenuNode> find_by_id(const MenuNode& menu, const std::string& id) {
    for (const auto& child : menu.items) {
        if (child->id == id) return child;
        if (auto found = find_by_id(*child, id)) return found;
    }
    return nullptr;
}

Json ref_of(shell::AppHandle& app, const std::shared_ptr<MenuNode>& node) {
    // The answer [rid, id, kind] is in a form node_argument accepts back as a reference.
    return Json::array({rid_of(app, node), node->id, kind_name(node->kind)});
}

// Builds nodes for one call; the window label is captured in each leaf's activation handler, and
// next_id refers to the service's counter, so generated ids stay unique across builders.
class Builder {
public:
    Builder(shell::AppHandle& app, std::string window, unsigned& next_id)
        : app_(app), window_(std::move(window)), next_id_(next_id) {}

    shell::Result<std::shared_ptr<MenuNode>> make(MenuKind kind, const Json& options) {
        // Null options are treated as an empty object; any other non-object is refused.
        if (!options.is_object() && !options.is_null()) return shell::make_error("the item's options must be an object");
        const Json& o = options.is_object() ? options : empty_;
        auto node = std::make_shared<MenuNode>();
        node->kind = kind;

        // Every typed key is read before the kind-specific checks, so a wrongly typed value is
        // reported first.
        auto id = optional_string(o, "id");
        if (!id) return shell::make_error(id.error());
        auto text = optional_string(o, "text");
        if (!text) return shell::make_error(text.error());
        auto enabled = optional_bool(o, "enabled");
        if (!enabled) return shell::make_error(enabled.error());
        auto checked = optional_bool(o, "checked");
        if (!checked) return shell::make_error(checked.error());
        auto accelerator = optional_string(o, "accelerator");
        if (!accelerator) return shell::make_error(accelerator.error());

        // A Predefined item takes its label and default shortcut from the table; any other kind
        // but Menu must give `text`.
        if (kind == MenuKind::predefined) {
            auto made = predefined(*node, o);
            if (!made) return shell::make_error(made.error());
        } else if (kind != MenuKind::menu) {
            if (!text.value()) return shell::make_error(std::string("a ") + kind_name(kind) + " needs a `text`");
        }
        // A given `text` replaces a predefined item's table label; a Menu never keeps one.
        if (text.value() && kind != MenuKind::menu) node->text = *text.value();
        // Without an id the node gets a generated one such as "menu-item-3".
        node->id = id.value() ? *id.value() : generated_id();
        if (enabled.value()) node->enabled = *enabled.value();
        if (checked.value()) {
            if (kind != MenuKind::check) return shell::make_error("only a Check item has `checked`");
            node->checked = *checked.value();
        }
        // A given accelerator replaces a predefined item's default one; Menu and Submenu never
        // take one.
        if (accelerator.value()) {
            if (kind == MenuKind::menu || kind == MenuKind::submenu)
                return shell::make_error(std::string("a ") + kind_name(kind) + " has no accelerator");
            auto parsed = parse_accelerator(*accelerator.value());
            if (!parsed) return shell::make_error(parsed.error());
            node->accelerator = parsed.value();
        }
        // Icons are only for Icon items, and a null value counts as absent.
        if (auto icon = o.find("icon"); icon != o.end() && !icon->is_null()) {
            if (kind != MenuKind::icon) return shell::make_error("only an Icon item has an `icon`");
            auto image = image_argument(app_, *icon);
            if (!image) return shell::make_error(image.error());
            node->icon = std::move(image.value());
        }
        // Children are built or looked up first and then checked against this node; the first
        // failure fails the whole node.
        if (auto items = o.find("items"); items != o.end() && !items->is_null()) {
            if (kind != MenuKind::menu && kind != MenuKind::submenu)
                return shell::make_error(std::string("a ") + kind_name(kind) + " holds no items");
            auto children = list(*items);
            if (!children) return shell::make_error(children.error());
            for (const auto& child : children.value()) {
                auto allowed = may_hold(*node, *child);
                if (!allowed) return shell::make_error(allowed.error());
            }
            node->items = std::move(children.value());
        }
        // Every node that is not a Menu or Submenu gets the handler, predefined items included; it
        // sends the chosen item's id as the payload of a "menu" page event to the builder's
        // window.
        if (kind != MenuKind::menu && kind != MenuKind::submenu) {
            shell::AppHandle* app = &app_;
            node->on_activate = [app, window = window_](const MenuNode& chosen) {
                emit_page_event(*app, window, "menu", chosen.id);
            };
        }
        return node;
    }

    // Items to add: references to existing ones, or options of new ones.
    shell::Result<std::vector<std::shared_ptr<MenuNode>>> list(const Json& items) {
        // Stops at the first bad entry, so no partial list is ever returned.
        if (!items.is_array()) return shell::make_error("`items` must be an array");
        std::vector<std::shared_ptr<MenuNode>> nodes;
        for (const auto& entry : items) {
            auto node = one(entry);
            if (!node) return shell::make_error(node.error());
            nodes.push_back(std::move(node.value()));
        }
        return nodes;
    }

    shell::Result<std::shared_ptr<MenuNode>> one(const Json& entry) {
        // An array, a number or an object with "rid" refers to an existing node; anything else
        // must be an options object.
        if (entry.is_array() || entry.is_number() || (entry.is_object() && entry.contains("rid")))
            return node_argument(app_, entry);
        if (!entry.is_object()) return shell::make_error("an item must be [rid, kind] or an object of options");
        // Without `kind` the kind is inferred from the first key present, in the order item,
        // items, checked, icon; for example {"text": "Open"} is a MenuItem and {"item": "Copy"} is
        // Predefined.
        MenuKind kind = MenuKind::item;
        if (auto named = entry.find("kind"); named != entry.end()) {
            auto found = named->is_string() ? kind_from(named->get<std::string>()) : std::nullopt;
            if (!found) return shell::make_error("unknown menu item kind " + named->dump());
            kind = *found;
        } else if (entry.contains("item")) {
            kind = MenuKind::predefined;
        } else if (entry.contains("items")) {
            kind = MenuKind::submenu;
        } else if (entry.contains("checked")) {
            kind = MenuKind::check;
        } else if (entry.contains("icon")) {
            kind = MenuKind::icon;
        }
        // The entry itself is passed as the options here, not options_of(entry).
        return make(kind, entry);
    }

private:
    // The name is either a string or the single key of an object, such as { "About": {...} }, and
    // is matched exactly against kPredefined.
    shell::Result<void> predefined(MenuNode& node, const Json& o) {
        auto item = o.find("item");
        if (item == o.end()) return shell::make_error("a Predefined item needs an `item`, such as \"Separator\"");
        std::string name;
        if (item->is_string()) {
            name = item->get<std::string>();
        } else if (item->is_object() && item->size() == 1) {
            name = item->begin().key();  // { "About": { ...metadata } }
        } else {
            return shell::make_error("`item` must be the name of a predefined item");
        }
        for (const auto& p : kPredefined) {
            if (name != p.name) continue;
            node.predefined = p.item;
            node.text = p.text;
            if (p.accelerator) node.accelerator = parse_accelerator(p.accelerator).value();
            return {};
        }
        // Names that exist only on macOS get a platform error instead of "unknown".
        for (const char* mac : kMacOnlyPredefined)
            if (name == mac) return shell::make_error("the predefined item " + name + " is not supported on this platform");
        return shell::make_error("unknown predefined item " + Json(name).dump());
    }

    // Post-increments the shared counter, so ids run "menu-item-1", "menu-item-2" and so on for
    // the service's lifetime.
    std::string generated_id() { return "menu-item-" + std::to_string(next_id_++); }

    shell::AppHandle& app_;
    std::string window_;
    unsigned& next_id_;
    const Json empty_ = Json::object();
};

// The node the call is about: `rid`, checked against `kind` when the call gives one.
shell::Result<std::shared_ptr<MenuNode>> subject(shell::ServiceCall& call) {
    // The rid must be in 0..UINT32_MAX and name a MenuNode; a `kind` argument, when given, must
    // equal the node's kind name exactly.
    auto rid = integer_arg(call, "rid", 0, UINT32_MAX);
    if (!rid) return shell::make_error(rid.error());
    auto node = call.app.resources().get<MenuNode>(static_cast<shell::ResourceId>(*rid));
    if (!node) return shell::make_error("no menu or menu item with the resource id " + std::to_string(*rid));
    auto kind = optional_string_arg(call, "kind");
    if (!kind) return shell::make_error(kind.error());
    if (kind.value() && *kind.value() != kind_name(node->kind))
        return shell::make_error("resource " + std::to_string(*rid) + " is a " + kind_name(node->kind) + ", not a " +
                                 *kind.value());
    return node;
}

// Adds to subject's checks that the node's kind is in `kinds`, and refuses separators for every
// property; for example set_text on a Separator fails with "a separator has no text".
shell::Result<std::shared_ptr<MenuNode>> subject_of(shell::ServiceCall& call, std::initializer_list<MenuKind> kinds,
                                                    const char* what) {
    auto node = subject(call);
    if (!node) return node;
    if (std::find(kinds.begin(), kinds.end(), node.value()->kind) == kinds.end())
        return shell::make_error(std::string("a ") + kind_name(node.value()->kind) + " has no " + what);
    if (node.value()->kind == MenuKind::predefined && node.value()->predefined == PredefinedItem::separator)
        return shell::make_error(std::string("a separator has no ") + what);
    return node;
}

// kLabelled allows predefined items but not a Menu.
constexpr std::initializer_list<MenuKind> kLabelled = {MenuKind::submenu, MenuKind::item, MenuKind::check,
                                                       MenuKind::icon, MenuKind::predefined};
// kSwitchable leaves out predefined items.
constexpr std::initializer_list<MenuKind> kSwitchable = {MenuKind::submenu, MenuKind::item, MenuKind::check,
                                                         MenuKind::icon};
// Only leaves with their own action take shortcuts.
constexpr std::initializer_list<MenuKind> kWithShortcut = {MenuKind::item, MenuKind::check, MenuKind::icon};
constexpr std::initializer_list<MenuKind> kHolders = {MenuKind::menu, MenuKind::submenu};

// A point of the window's content in logical pixels: {Logical: {x, y}}, {Physical: {x, y}} or {x, y}.
shell::Result<std::optional<std::pair<int, int>>> position_argument(shell::ServiceCall& call, shell::Window& window) {
    // An absent or null `at` means no position.
    const Json* at = find_arg(call, "at");
    if (!at || at->is_null()) return std::optional<std::pair<int, int>>{};
    const Json* point = at;
    double scale = 1;
    // {Physical: {x, y}} is divided by the window's scale factor when it is positive; at scale 2,
    // {x: 300, y: 150} becomes (150, 75). Logical and bare points use scale 1.
    if (at->is_object() && at->size() == 1 && (at->contains("Logical") || at->contains("Physical"))) {
        point = &at->begin().value();
        if (at->contains("Physical")) {
            auto info = window.info();
            if (info && info.value().scale_factor > 0) scale = info.value().scale_factor;
        }
    }
    auto coordinate = [point](const char* key) -> std::optional<double> {
        if (!point->is_object()) return std::nullopt;
        auto found = point->find(key);
        if (found == point->end() || !found->is_number()) return std::nullopt;
        const double value = found->get<double>();
        // Non-finite values and magnitudes above 1e6 are refused before rounding to int.
        if (!std::isfinite(value) || std::abs(value) > 1e6) return std::nullopt;
        return value;
    };
    auto x = coordinate("x"), y = coordinate("y");
    if (!x || !y) return shell::make_error(invalid_arg(call, "at", "expected a position with numbers x and y"));
    return std::optional<std::pair<int, int>>(
        std::pair{static_cast<int>(std::lround(*x / scale)), static_cast<int>(std::lround(*y / scale))});
}

shell::Result<shell::MenuHost*> menu_host(shell::ServiceCall& call, const std::string& label) {
    // The window must exist and implement MenuHost; either failure is reported by label.
    shell::Window* window = call.app.get_window(label);
    if (!window) return shell::make_error("window not found: " + label);
    auto* host = dynamic_cast<shell::MenuHost*>(window);
    if (!host) return shell::make_error("the window " + label + " cannot show menus");
    return host;
}

std::string not_on_this_platform(const shell::ServiceCall& call) {
    return "menu|" + call.command + " is not supported on this platform (it is macOS only)";
}

}  // namespace

// Splits on '+', ignoring spaces; every part but the last is a modifier and the last is the key.
// For example "Ctrl+Shift+Z" gives control and shift with key "z", while "Ctrl++" splits into
// ["Ctrl", "", ""] and fails on the empty middle part.
shell::Result<shell::Accelerator> parse_accelerator(std::string_view text) {
    auto fail = [text](const std::string& why) {
        return shell::make_error("invalid accelerator " + Json(std::string(text)).dump() + ": " + why);
    };
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '+') {
            parts.push_back(current);
            current.clear();
        } else if (c != ' ') {
            current += c;
        }
    }
    parts.push_back(current);
    shell::Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        unsigned bit = 0;
        // The "CmdOrCtrl" forms all map to control, and "cmd" or "meta" to super.
        if (m == "shift") bit = shell::Accelerator::shift;
        else if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" ||
                 m == "commandorctrl")
            bit = shell::Accelerator::control;
        else if (m == "alt" || m == "option") bit = shell::Accelerator::alt;
        else if (m == "super" || m == "cmd" || m == "command" || m == "meta") bit = shell::Accelerator::super;
        else return fail(parts[i].empty() ? "an empty part" : "unknown modifier " + parts[i]);
        // A repeated modifier, including two spellings of one such as "Ctrl+Control+A", is
        // refused.
        if (accelerator.modifiers & bit) return fail("a modifier given twice");
        accelerator.modifiers |= bit;
    }
    // A trailing '+', as in "Ctrl+", leaves an empty last part.
    if (parts.back().empty()) return fail("no key");
    auto key = key_name(parts.back());
    if (!key) return fail("unknown key " + parts.back());
    accelerator.key = *key;
    return accelerator;
}

shell::Result<shell::Image> image_argument(shell::AppHandle& app, const Json& value) {
    // A number must be the resource id of a stored image; the answer holds its own copy of that
    // Image.
    if (value.is_number()) {
        auto rid = as_integer(value, 0, UINT32_MAX);
        auto image = rid ? app.resources().get<shell::Image>(static_cast<shell::ResourceId>(*rid)) : nullptr;
        if (!image) return shell::make_error("no image with the resource id " + value.dump());
        return *image;
    }
    if (!value.is_object()) return shell::make_error("an icon must be an image's resource id or {rgba, width, height}");
    const auto rgba = value.find("rgba");
    const auto w = value.find("width");
    const auto h = value.find("height");
    if (rgba == value.end() || !rgba->is_string() || w == value.end() || h == value.end())
        return shell::make_error("an icon object needs rgba (base64), width and height");
    // The inline form's sides are limited to 1..4096.
    auto width = as_integer(*w, 1, 4096), height = as_integer(*h, 1, 4096);
    if (!width || !height) return shell::make_error("an icon's width and height must be whole numbers from 1 to 4096");
    const std::string& text = rgba->get_ref<const std::string&>();
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=')) return shell::make_error("an icon's rgba is not base64");
    gsize size = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &size);
    shell::Image image;
    image.rgba.assign(bytes, bytes + size);
    g_free(bytes);
    image.width = static_cast<std::uint32_t>(*width);
    image.height = static_cast<std::uint32_t>(*height);
    // The decoded length must be exactly width × height × 4; a 16 × 16 icon needs 1024 bytes.
    if (image.rgba.size() != 4ull * image.width * image.height)
        return shell::make_error("an icon of " + std::to_string(*width) + "x" + std::to_string(*height) + " needs " +
                                 std::to_string(4ull * image.width * image.height) + " bytes of rgba, not " +
                                 std::to_string(image.rgba.size()));
    return image;
}

std::string page_event_script(const std::string& event, const Json& payload) {
    // Text for a script: JSON with the line separators escaped.
    auto literal = [](const Json& value) {
        // Invalid UTF-8 is replaced instead of throwing while dumping.
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 3, "\xE2\x80\xA8") == 0) { out += "\\u2028"; i += 2; }
            else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) { out += "\\u2029"; i += 2; }
            else out += text[i];
        }
        return out;
    };
    // The event name is prefixed with "korvane:" and the payload becomes the event's detail.
    return "window.dispatchEvent(new CustomEvent(" + literal("korvane:" + event) + ",{detail:" + literal(payload) +
           "}));";
}

void emit_page_event(shell::AppHandle& app, const std::string& window, const std::string& event, const Json& payload) {
    // A missing window means nothing is sent, and the eval result is discarded.
    if (shell::Window* target = app.get_window(window)) (void)target->eval(page_event_script(event, payload));
}

shell::Result<std::shared_ptr<MenuNode>> node_argument(shell::AppHandle& app, const Json& value) {
    const Json* rid_value = &value;
    const Json* kind_value = nullptr;
    // An array is [rid], [rid, kind] or [rid, id, kind]; the last element is taken as the kind,
    // and the middle id is not checked.
    if (value.is_array()) {
        if (value.empty() || value.size() > 3) return shell::make_error("an item reference must be [rid, kind]");
        rid_value = &value[0];
        // [rid, kind] or [rid, id, kind]
        kind_value = &value[value.size() - 1];
        if (value.size() == 1) kind_value = nullptr;
    } else if (value.is_object()) {
        auto rid = value.find("rid");
        if (rid == value.end()) return shell::make_error("an item reference needs a rid");
        rid_value = &*rid;
        if (auto kind = value.find("kind"); kind != value.end()) kind_value = &*kind;
    }
    auto rid = as_integer(*rid_value, 0, UINT32_MAX);
    if (!rid) return shell::make_error("an item reference needs a resource id, not " + rid_value->dump());
    auto node = app.resources().get<MenuNode>(static_cast<shell::ResourceId>(*rid));
    if (!node) return shell::make_error("no menu or menu item with the resource id " + std::to_string(*rid));
    // A null kind skips the kind check.
    if (kind_value && !kind_value->is_null()) {
        if (!kind_value->is_string() || kind_value->get<std::string>() != kind_name(node->kind))
            return shell::make_error("resource " + std::to_string(*rid) + " is a " + kind_name(node->kind) + ", not " +
                                     kind_value->dump());
    }
    return node;
}

shell::ResourceId rid_of(shell::AppHandle& app, const std::shared_ptr<MenuNode>& node) {
    // A node is registered again when it has no rid yet, or when its rid no longer finds this same
    // node in the table.
    if (node->rid == 0 || app.resources().get<MenuNode>(node->rid) != node) node->rid = app.resources().add(node);
    return node->rid;
}

void MenuService::refresh_bars(shell::AppHandle& app) {
    // Reinstalls every remembered bar and forgets those whose window is gone, cannot show menus,
    // or refuses the menu.
    std::erase_if(bars_, [&app](const auto& bar) {
        auto* host = dynamic_cast<shell::MenuHost*>(app.get_window(bar.first));
        return !host || !host->set_menu_bar(bar.second);
    });
}

MenuService::MenuService() : TableService("menu") {
    // Menus are native widgets: every command runs on the main thread.
    auto on_main = [this](const std::string& command, std::function<void(shell::ServiceCall&)> handler) {
        // The call is moved into a shared_ptr so the queued lambda, which must be copyable, can
        // own it until it runs on the main thread.
        on(command, [handler = std::move(handler)](shell::ServiceCall& call) {
            auto moved = std::make_shared<shell::ServiceCall>(std::move(call));
            moved->app.run_on_main_thread([handler, moved] { handler(*moved); });
        });
    };
    // A command that changes a node; menus shown as bars are made again.
    auto change = [this, on_main](const std::string& command, std::function<shell::Result<Json>(shell::ServiceCall&)> body) {
        // Bars are only refreshed after a successful change; a failed one rejects without touching
        // them.
        on_main(command, [this, body = std::move(body)](shell::ServiceCall& call) {
            auto result = body(call);
            if (!result) return call.reply.reject(result.error());
            refresh_bars(call.app);
            call.reply.resolve(std::move(result.value()));
        });
    };
    auto query = [on_main](const std::string& command, std::function<shell::Result<Json>(shell::ServiceCall&)> body) {
        // Like change, but with no refresh, for commands that leave shown bars as they are.
        on_main(command, [body = std::move(body)](shell::ServiceCall& call) {
            auto result = body(call);
            if (!result) return call.reply.reject(result.error());
            call.reply.resolve(std::move(result.value()));
        });
    };

    query("new", [this](shell::ServiceCall& call) -> shell::Result<Json> {
        auto kind_text = string_arg(call, "kind");
        if (!kind_text) return shell::make_error(kind_text.error());
        auto kind = kind_from(*kind_text);
        if (!kind) return shell::make_error(invalid_arg(call, "kind", "unknown kind " + Json(*kind_text).dump()));
        // Items built here send their activation events to the window that made the call.
        Builder builder(call.app, call.message.window_label, next_id_);
        auto node = builder.make(*kind, options_of(call.message.args()));
        if (!node) return shell::make_error(node.error());
        return Json::array({rid_of(call.app, node.value()), node.value()->id});
    });

    query("create_default", [this](shell::ServiceCall& call) -> shell::Result<Json> {
        Builder builder(call.app, call.message.window_label, next_id_);
        // Two submenus built from predefined items: Edit and Window.
        const Json options = {{"items",
                               {{{"kind", "Submenu"},
                                 {"text", "Edit"},
                                 {"items",
                                  {{{"item", "Undo"}}, {{"item", "Redo"}}, {{"item", "Separator"}}, {{"item", "Cut"}},
                                   {{"item", "Copy"}}, {{"item", "Paste"}}, {{"item", "Separator"}},
                                   {{"item", "SelectAll"}}}}},
                                {{"kind", "Submenu"},
                                 {"text", "Window"},
                                 {"items", {{{"item", "Minimize"}}, {{"item", "Maximize"}}, {{"item", "Separator"}},
                                            {{"item", "CloseWindow"}}}}}}}};
        auto node = builder.make(MenuKind::menu, options);
        if (!node) return shell::make_error(node.error());
        return Json::array({rid_of(call.app, node.value()), node.value()->id});
    });

    auto adder = [this](shell::ServiceCall& call, std::optional<std::size_t> position) -> shell::Result<Json> {
        auto parent = subject_of(call, kHolders, "items");
        if (!parent) return shell::make_error(parent.error());
        Builder builder(call.app, call.message.window_label, next_id_);
        // Takes `items`, a list, or else `item`, a single entry; with neither the call fails.
        const Json* items = find_arg(call, "items");
        shell::Result<std::vector<std::shared_ptr<MenuNode>>> nodes = std::vector<std::shared_ptr<MenuNode>>{};
        if (items) {
            nodes = builder.list(*items);
        } else if (const Json* item = find_arg(call, "item")) {
            auto node = builder.one(*item);
            if (!node) return shell::make_error(node.error());
            nodes = std::vector{node.value()};
        } else {
            return shell::make_error(invalid_arg(call, "items", "missing required key items"));
        }
        if (!nodes) return shell::make_error(nodes.error());
        auto& list = parent.value()->items;
        // Every new node is checked before any insertion, so a failure leaves the parent's list
        // unchanged.
        for (const auto& node : nodes.value()) {
            auto allowed = may_hold(*parent.value(), *node);
            if (!allowed) return shell::make_error(allowed.error());
        }
        // The position is clamped to the list's length; append inserts at the end.
        const std::size_t at = position ? std::min(*position, list.size()) : list.size();
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), nodes.value().begin(), nodes.value().end());
        return Json(nullptr);
    };
    change("append", [adder](shell::ServiceCall& call) { return adder(call, std::nullopt); });
    change("prepend", [adder](shell::ServiceCall& call) { return adder(call, 0); });
    change("insert", [adder](shell::ServiceCall& call) -> shell::Result<Json> {
        auto parent = subject(call);
        if (!parent) return shell::make_error(parent.error());
        // The position may be 0 to the current number of items, inclusive.
        auto position = integer_arg(call, "position", 0, static_cast<std::int64_t>(parent.value()->items.size()));
        if (!position) return shell::make_error(position.error());
        return adder(call, static_cast<std::size_t>(*position));
    });

    change("remove", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto parent = subject_of(call, kHolders, "items");
        if (!parent) return shell::make_error(parent.error());
        auto item = required_arg(call, "item");
        if (!item) return shell::make_error(item.error());
        auto node = node_argument(call.app, *item.value());
        if (!node) return shell::make_error(node.error());
        auto& list = parent.value()->items;
        // Matches by node identity and removes only the first occurrence.
        auto found = std::find(list.begin(), list.end(), node.value());
        if (found == list.end()) return shell::make_error("the item is not in this menu");
        list.erase(found);
        return Json(nullptr);
    });

    change("remove_at", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto parent = subject_of(call, kHolders, "items");
        if (!parent) return shell::make_error(parent.error());
        auto position = integer_arg(call, "position", 0, UINT32_MAX);
        if (!position) return shell::make_error(position.error());
        auto& list = parent.value()->items;
        // A position past the end answers null rather than failing.
        if (static_cast<std::size_t>(*position) >= list.size()) return Json(nullptr);
        auto removed = list[static_cast<std::size_t>(*position)];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
        // The removed node is answered as a reference, registering it again if its rid no longer
        // finds it.
        return ref_of(call.app, removed);
    });

    query("items", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto parent = subject_of(call, kHolders, "items");
        if (!parent) return shell::make_error(parent.error());
        Json refs = Json::array();
        // One [rid, id, kind] reference per direct child, in order.
        for (const auto& child : parent.value()->items) refs.push_back(ref_of(call.app, child));
        return refs;
    });

    query("get", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto parent = subject_of(call, kHolders, "items");
        if (!parent) return shell::make_error(parent.error());
        auto id = string_arg(call, "id");
        if (!id) return shell::make_error(id.error());
        auto found = find_by_id(*parent.value(), *id);
        // Searches the whole subtree below the menu; an unknown id answers null.
        return found ? ref_of(call.app, found) : Json(nullptr);
    });

    query("popup", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto menu = subject_of(call, kHolders, "items");
        if (!menu) return shell::make_error(menu.error());
        auto label = optional_string_arg(call, "window");
        if (!label) return shell::make_error(label.error());
        // Without a `window` argument the menu shows in the calling window.
        const std::string target = label.value().value_or(call.message.window_label);
        auto host = menu_host(call, target);
        if (!host) return shell::make_error(host.error());
        auto at = position_argument(call, *call.app.get_window(target));
        if (!at) return shell::make_error(at.error());
        // A missing `at` is passed on as an empty position.
        auto shown = host.value()->popup_menu(menu.value(), at.value());
        if (!shown) return shell::make_error(shown.error());
        return Json(nullptr);
    });

    // Registered with on_main directly, so it does not go through refresh_bars.
    on_main("set_as_window_menu", [this](shell::ServiceCall& call) {
        auto menu = subject_of(call, {MenuKind::menu}, "window menu");
        if (!menu) return call.reply.reject(menu.error());
        auto label = optional_string_arg(call, "window");
        if (!label) return call.reply.reject(label.error());
        const std::string target = label.value().value_or(call.message.window_label);
        auto host = menu_host(call, target);
        if (!host) return call.reply.reject(host.error());
        auto shown = host.value()->set_menu_bar(menu.value());
        if (!shown) return call.reply.reject(shown.error());
        Json previous = nullptr;
        // The bar is remembered per window label; the answer is the replaced menu's [rid, id] when
        // a different menu was there before, otherwise null.
        auto found = std::find_if(bars_.begin(), bars_.end(), [&target](const auto& bar) { return bar.first == target; });
        if (found != bars_.end()) {
            if (found->second != menu.value()) previous = Json::array({rid_of(call.app, found->second), found->second->id});
            found->second = menu.value();
        } else {
            bars_.emplace_back(target, menu.value());
        }
        call.reply.resolve(std::move(previous));
    });

    query("text", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, kLabelled, "text");
        if (!node) return shell::make_error(node.error());
        return Json(node.value()->text);
    });
    change("set_text", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, kLabelled, "text");
        if (!node) return shell::make_error(node.error());
        auto text = string_arg(call, "text");
        if (!text) return shell::make_error(text.error());
        node.value()->text = *text;
        return Json(nullptr);
    });
    query("is_enabled", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, kSwitchable, "enabled state");
        if (!node) return shell::make_error(node.error());
        return Json(node.value()->enabled);
    });
    change("set_enabled", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, kSwitchable, "enabled state");
        if (!node) return shell::make_error(node.error());
        // `enabled` is required and must be a boolean.
        auto enabled = required_arg(call, "enabled");
        if (!enabled) return shell::make_error(enabled.error());
        if (!enabled.value()->is_boolean()) return shell::make_error(invalid_arg(call, "enabled", "expected a boolean"));
        node.value()->enabled = enabled.value()->get<bool>();
        return Json(nullptr);
    });
    query("is_checked", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, {MenuKind::check}, "checked state");
        if (!node) return shell::make_error(node.error());
        return Json(node.value()->checked);
    });
    change("set_checked", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, {MenuKind::check}, "checked state");
        if (!node) return shell::make_error(node.error());
        // `checked` is required and must be a boolean.
        auto checked = required_arg(call, "checked");
        if (!checked) return shell::make_error(checked.error());
        if (!checked.value()->is_boolean()) return shell::make_error(invalid_arg(call, "checked", "expected a boolean"));
        node.value()->checked = checked.value()->get<bool>();
        return Json(nullptr);
    });
    change("set_accelerator", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, kWithShortcut, "accelerator");
        if (!node) return shell::make_error(node.error());
        auto text = optional_string_arg(call, "accelerator");
        if (!text) return shell::make_error(text.error());
        // An absent or null accelerator clears the node's shortcut.
        if (!text.value()) {
            node.value()->accelerator.reset();
            return Json(nullptr);
        }
        auto parsed = parse_accelerator(*text.value());
        if (!parsed) return shell::make_error(parsed.error());
        node.value()->accelerator = parsed.value();
        return Json(nullptr);
    });
    change("set_icon", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto node = subject_of(call, {MenuKind::icon}, "icon");
        if (!node) return shell::make_error(node.error());
        const Json* icon = find_arg(call, "icon");
        // An absent or null icon clears the node's icon.
        if (!icon || icon->is_null()) {
            node.value()->icon.reset();
            return Json(nullptr);
        }
        auto image = image_argument(call.app, *icon);
        if (!image) return shell::make_error(invalid_arg(call, "icon", image.error()));
        node.value()->icon = std::move(image.value());
        return Json(nullptr);
    });

    // These commands exist only on macOS; here each one always rejects.
    for (const char* command : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        on(command, [](shell::ServiceCall& call) { call.reply.reject(not_on_this_platform(call)); });
}

}  // namespace services::builtin
