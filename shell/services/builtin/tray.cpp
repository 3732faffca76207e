/*
 * Serves the "tray" commands that create and change tray icons the page holds by resource number.
 * Every command except set_icon_as_template is queued to the main thread by on_main, which answers
 * the call from there with the body's result. new checks the options, builds a TrayIconSpec, has
 * the app's TrayHost make the native icon and stores a PageTray in the resource table. ids_ maps
 * each tray's string id to its number, and by_id drops entries whose resource is gone. Clicks and
 * pointer moves reach the creating window's page as "korvane:tray" events.
 */
#include "tray.hpp"

#include "call_args.hpp"
#include "menu.hpp"

namespace services::builtin {

using shell::Json;

namespace {

// Options of a new tray: {options: {...}} as the page library sends them, or the arguments themselves.
const Json& options_of(const Json& args) {
    // options is used only when it is an object; any other shape, including a non-object, is
    // returned as it is for new to check.
    if (args.is_object()) {
        auto found = args.find("options");
        if (found != args.end() && found->is_object()) return *found;
    }
    return args;
}

// The first key that is present with a non-null value wins, so a null counts as absent. The
// pointer refers into object.
const Json* first_of(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto found = object.find(key);
        if (found != object.end() && !found->is_null()) return &*found;
    }
    return nullptr;
}

// node_argument resolves and kind-checks the reference; a tray also needs a whole menu, not an
// item.
shell::Result<std::shared_ptr<shell::MenuNode>> tray_menu(shell::AppHandle& app, const Json& value) {
    auto node = node_argument(app, value);
    if (!node) return node;
    if (node.value()->kind != shell::MenuKind::menu && node.value()->kind != shell::MenuKind::submenu)
        return shell::make_error("a tray's menu must be a Menu or a Submenu");
    return node;
}

const char* event_type(shell::TrayEventKind kind) {
    switch (kind) {
        case shell::TrayEventKind::click: return "Click";
        case shell::TrayEventKind::double_click: return "DoubleClick";
        case shell::TrayEventKind::enter: return "Enter";
        case shell::TrayEventKind::move: return "Move";
        case shell::TrayEventKind::leave: return "Leave";
    }
    // Reached only for a kind value outside the listed ones.
    return "Click";
}

// Only 1, 2 and 3 have names; any other button number is reported as "Other".
const char* button_name(int button) {
    switch (button) {
        case 1: return "Left";
        case 2: return "Middle";
        case 3: return "Right";
        default: return "Other";
    }
}

// Finds the tray named by the "rid" argument and refuses a number that yields no PageTray.
shell::Result<std::shared_ptr<PageTray>> subject(shell::ServiceCall& call) {
    auto rid = integer_arg(call, "rid", 0, UINT32_MAX);
    if (!rid) return shell::make_error(rid.error());
    auto tray = call.app.resources().get<PageTray>(static_cast<shell::ResourceId>(*rid));
    if (!tray) return shell::make_error("no tray icon with the resource id " + std::to_string(*rid));
    return tray;
}

}  // namespace

std::shared_ptr<PageTray> TrayService::by_id(shell::AppHandle& app, const std::string& id) {
    auto found = ids_.find(id);
    if (found == ids_.end()) return nullptr;
    auto tray = app.resources().get<PageTray>(found->second);
    // The page may have closed it by its number.
    if (!tray || tray->id != id) {
        ids_.erase(found);
        return nullptr;
    }
    return tray;
}

TrayService::TrayService() : TableService("tray") {
    // Tray icons are native widgets: every command runs on the main thread.
    auto on_main = [this](const std::string& command, std::function<shell::Result<Json>(shell::ServiceCall&)> body) {
        on(command, [body = std::move(body)](shell::ServiceCall& call) {
            // The call is moved into shared ownership because the handler returns before the
            // queued task runs and the task must be copyable. The reply is sent from the main
            // thread. ids_ and next_id_ are touched only in these bodies, so they are used only
            // there.
            auto moved = std::make_shared<shell::ServiceCall>(std::move(call));
            moved->app.run_on_main_thread([body, moved] {
                auto result = body(*moved);
                if (!result) return moved->reply.reject(result.error());
                moved->reply.resolve(std::move(result.value()));
            });
        });
    };

    on_main("new", [this](shell::ServiceCall& call) -> shell::Result<Json> {
        const Json& o = options_of(call.message.args());
        if (!o.is_object()) return shell::make_error("the tray's options must be an object");
        shell::TrayIconSpec spec;
        if (const Json* id = first_of(o, {"id"})) {
            if (!id->is_string() || id->get<std::string>().empty())
                return shell::make_error(invalid_arg(call, "id", "expected a non-empty string"));
            spec.id = id->get<std::string>();
        } else {
            // Generated ids count up from next_id_ and skip any id already taken, so if the page
            // chose "tray-1" the next generated id is "tray-2".
            do spec.id = "tray-" + std::to_string(next_id_++);
            while (by_id(call.app, spec.id));
        }
        // The loop above already guarantees this for generated ids, so in practice it catches a
        // page-given id that is already in use.
        if (by_id(call.app, spec.id)) return shell::make_error("a tray icon with the id " + spec.id + " already exists");
        // Each pair binds an option key to the spec field it fills, and the value must be a
        // string.
        for (auto [key, field] : {std::pair{"tooltip", &spec.tooltip}, std::pair{"title", &spec.title}}) {
            if (const Json* value = first_of(o, {key})) {
                if (!value->is_string()) return shell::make_error(invalid_arg(call, key, "expected a string"));
                *field = value->get<std::string>();
            }
        }
        if (const Json* icon = first_of(o, {"icon"})) {
            auto image = image_argument(call.app, *icon);
            if (!image) return shell::make_error(invalid_arg(call, "icon", image.error()));
            spec.icon = std::move(image.value());
        }
        if (const Json* menu = first_of(o, {"menu"})) {
            auto node = tray_menu(call.app, *menu);
            if (!node) return shell::make_error(invalid_arg(call, "menu", node.error()));
            spec.menu = node.value();
        }
        // Three spellings are accepted and the first non-null one is used; the error names
        // showMenuOnLeftClick whichever spelling was sent.
        if (const Json* left = first_of(o, {"showMenuOnLeftClick", "show_menu_on_left_click", "menuOnLeftClick"})) {
            if (!left->is_boolean()) return shell::make_error(invalid_arg(call, "showMenuOnLeftClick", "expected a boolean"));
            spec.show_menu_on_left_click = left->get<bool>();
        }
        std::string temp_dir;
        // The temp folder path goes onto the PageTray only and is not part of the spec.
        if (const Json* path = first_of(o, {"tempDirPath", "temp_dir_path"})) {
            if (!path->is_string()) return shell::make_error(invalid_arg(call, "tempDirPath", "expected a string"));
            temp_dir = path->get<std::string>();
        }
        // iconAsTemplate is a macOS rendering hint; other desktops draw the icon as it is.

        auto* host = dynamic_cast<shell::TrayHost*>(&call.app);
        // Every option is checked before this point, so bad arguments are reported even where
        // trays are unsupported.
        if (!host) return shell::make_error("tray icons are not supported on this platform");
        shell::AppHandle* app = &call.app;
        // The id and the creating window are captured by value, so each event carries {id, type,
        // button} for this tray to that window.
        spec.on_event = [app, window = call.message.window_label, id = spec.id](const shell::TrayEvent& event) {
            emit_page_event(*app, window, "tray",
                            {{"id", id}, {"type", event_type(event.kind)}, {"button", button_name(event.button)}});
        };
        auto tray = std::make_shared<PageTray>();
        // id and menu are copied out before spec is moved into create_tray_icon, and PageTray
        // holds its own reference to the menu.
        tray->id = spec.id;
        tray->menu = spec.menu;
        tray->temp_dir_path = std::move(temp_dir);
        auto icon = host->create_tray_icon(std::move(spec));
        // On failure nothing has been added to the resource table or to ids_.
        if (!icon) return shell::make_error(icon.error());
        tray->icon = std::move(icon.value());
        const shell::ResourceId rid = call.app.resources().add(tray);
        ids_[tray->id] = rid;
        // The page gets [rid, id].
        return Json::array({rid, tray->id});
    });

    on_main("get_by_id", [this](shell::ServiceCall& call) -> shell::Result<Json> {
        auto id = string_arg(call, "id");
        if (!id) return shell::make_error(id.error());
        // An unknown or stale id answers null rather than failing. by_id has just confirmed the
        // entry, so at cannot throw.
        if (!by_id(call.app, *id)) return Json(nullptr);
        return Json(ids_.at(*id));
    });

    on_main("remove_by_id", [this](shell::ServiceCall& call) -> shell::Result<Json> {
        auto id = string_arg(call, "id");
        if (!id) return shell::make_error(id.error());
        if (!by_id(call.app, *id)) return shell::make_error("no tray icon with the id " + *id);
        // The resource is closed first and then the id is forgotten.
        call.app.resources().close(ids_.at(*id));
        ids_.erase(*id);
        return Json(nullptr);
    });

    on_main("set_icon", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto tray = subject(call);
        if (!tray) return shell::make_error(tray.error());
        const Json* icon = find_arg(call, "icon");
        // A missing or null icon clears the image.
        if (!icon || icon->is_null()) {
            tray.value()->icon->set_icon(std::nullopt);
            return Json(nullptr);
        }
        auto image = image_argument(call.app, *icon);
        if (!image) return shell::make_error(invalid_arg(call, "icon", image.error()));
        tray.value()->icon->set_icon(std::move(image.value()));
        return Json(nullptr);
    });

    on_main("set_menu", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto tray = subject(call);
        if (!tray) return shell::make_error(tray.error());
        const Json* menu = find_arg(call, "menu");
        std::shared_ptr<shell::MenuNode> node;
        // A missing or null menu detaches the menu from both the PageTray and the native icon.
        if (menu && !menu->is_null()) {
            auto found = tray_menu(call.app, *menu);
            if (!found) return shell::make_error(invalid_arg(call, "menu", found.error()));
            node = found.value();
        }
        tray.value()->menu = node;
        tray.value()->icon->set_menu(node);
        return Json(nullptr);
    });

    for (const char* key : {"tooltip", "title"}) {
        // key points at a string literal, so capturing the pointer is enough. The argument has the
        // same name as the field, and a missing one sets an empty text.
        on_main(std::string("set_") + key, [key](shell::ServiceCall& call) -> shell::Result<Json> {
            auto tray = subject(call);
            if (!tray) return shell::make_error(tray.error());
            auto text = optional_string_arg(call, key);
            if (!text) return shell::make_error(text.error());
            const std::string value = text.value().value_or("");
            if (std::string_view(key) == "tooltip") tray.value()->icon->set_tooltip(value);
            else tray.value()->icon->set_title(value);
            return Json(nullptr);
        });
    }

    on_main("set_visible", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto tray = subject(call);
        if (!tray) return shell::make_error(tray.error());
        auto visible = required_arg(call, "visible");
        if (!visible) return shell::make_error(visible.error());
        if (!visible.value()->is_boolean()) return shell::make_error(invalid_arg(call, "visible", "expected a boolean"));
        tray.value()->icon->set_visible(visible.value()->get<bool>());
        return Json(nullptr);
    });

    on_main("set_show_menu_on_left_click", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto tray = subject(call);
        if (!tray) return shell::make_error(tray.error());
        const Json* value = find_arg(call, "onLeft");
        // "onLeft" is read first, and "show" is used only when onLeft is absent.
        if (!value) value = find_arg(call, "show");
        if (!value || !value->is_boolean()) return shell::make_error(invalid_arg(call, "onLeft", "expected a boolean"));
        tray.value()->icon->set_show_menu_on_left_click(value->get<bool>());
        return Json(nullptr);
    });

    on_main("set_temp_dir_path", [](shell::ServiceCall& call) -> shell::Result<Json> {
        auto tray = subject(call);
        if (!tray) return shell::make_error(tray.error());
        auto path = optional_string_arg(call, "path");
        if (!path) return shell::make_error(path.error());
        // Only the stored value changes; the native icon is not told.
        tray.value()->temp_dir_path = path.value().value_or("");
        return Json(nullptr);
    });

    // Registered with plain on because it only rejects and touches no native state.
    on("set_icon_as_template", [](shell::ServiceCall& call) {
        call.reply.reject("tray|set_icon_as_template is not supported on this platform (it is macOS only)");
    });
}

}  // namespace services::builtin
