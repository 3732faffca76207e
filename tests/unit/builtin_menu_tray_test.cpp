/*
 * Tests the menu and tray services by sending commands through a real shell::Router built from the
 * application's permission set. MenuWindow records every popup and menu bar it is asked to show.
 * FakeTrayIcon copies each setter into its spec, and TrayApp makes these icons and keeps only weak
 * references, so a test can see when the service lets one go. Bench builds a router for each call
 * as if the "main" page sent it, and collects the single reply. Its ok and error helpers also
 * expect success or failure. The tests cover building and editing menus, checks that depend on
 * item kind, refusal of invalid trees, accelerator parsing, events sent to the calling page,
 * popups and window menus, and the full lifecycle of page trays.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "../../shell/core/router.hpp"
#include "app_config/app_context.hpp"
#include "fake_app.hpp"
#include "services/builtin/menu.hpp"
#include "services/builtin/tray.hpp"

namespace {

using shell::Json;

// A window that can show menus: it keeps what it was asked to show.
class MenuWindow : public testing_app::FakeWindow, public shell::MenuHost {
public:
    using FakeWindow::FakeWindow;
    // Records the menu and its optional position; an empty Result means success.
    shell::Result<void> popup_menu(std::shared_ptr<shell::MenuNode> menu, std::optional<std::pair<int, int>> at) override {
        popups.emplace_back(std::move(menu), at);
        return {};
    }
    shell::Result<void> set_menu_bar(std::shared_ptr<shell::MenuNode> menu) override {
        // Records the item count of each bar, 0 when the bar is cleared with null, and keeps the
        // latest bar.
        bars.push_back(menu ? menu->items.size() : 0);
        bar = std::move(menu);
        return {};
    }
    std::vector<std::pair<std::shared_ptr<shell::MenuNode>, std::optional<std::pair<int, int>>>> popups;
    std::shared_ptr<shell::MenuNode> bar;
    std::vector<std::size_t> bars;  // item count of each bar it was given
};

struct FakeTrayIcon : shell::TrayIcon {
    explicit FakeTrayIcon(shell::TrayIconSpec s) : spec(std::move(s)) {}
    // Each setter writes into spec, so a test reads the icon's current state from one place;
    // visibility is kept in its own field.
    void set_icon(std::optional<shell::Image> icon) override { spec.icon = std::move(icon); }
    void set_tooltip(const std::string& tooltip) override { spec.tooltip = tooltip; }
    void set_title(const std::string& title) override { spec.title = title; }
    void set_visible(bool v) override { visible = v; }
    void set_menu(std::shared_ptr<shell::MenuNode> menu) override { spec.menu = std::move(menu); }
    void set_show_menu_on_left_click(bool show) override { spec.show_menu_on_left_click = show; }
    shell::TrayIconSpec spec;
    bool visible = true;
};

class TrayApp : public testing_app::FakeApp {
public:
    // Only TrayApp overrides tray creation; with the plain FakeApp, tray|new fails.
    shell::Result<std::shared_ptr<shell::TrayIcon>> create_tray_icon(shell::TrayIconSpec spec) override {
        auto icon = std::make_shared<FakeTrayIcon>(std::move(spec));
        icons.push_back(icon);
        return std::shared_ptr<shell::TrayIcon>(icon);
    }
    // These are weak references, so only the service keeps an icon alive, and removing a tray
    // makes its entry expire.
    std::vector<std::weak_ptr<FakeTrayIcon>> icons;
};

// The reply as this file sees it: ok with a value, or an error.
struct Answer {
    bool ok = false;
    Json value;
    std::string error;
};

template <class App>
class Bench {
public:
    // Uses the same permission rules the application builds, so commands are checked as they would
    // be for the real page.
    Bench() : set_(app_config::build_permission_set()) {
        services_.push_back(std::make_unique<services::builtin::MenuService>());
        services_.push_back(std::make_unique<services::builtin::TrayService>());
        // The main window can host menus and is marked visible. The raw pointer stays valid
        // because the window object itself is moved into app.windows, not copied.
        auto window = std::make_unique<MenuWindow>("main");
        window->visible = true;
        main = window.get();
        app.windows.push_back(std::move(window));
    }

    Answer call(const std::string& key, Json args = Json::object()) {
        shell::CommandMessage message;
        message.name = key;
        message.payload = std::move(args);
        // Every call comes from the "main" window and webview with a local origin.
        message.window_label = message.webview_label = "main";
        message.origin = {shell::Origin::Kind::local, "korvane://localhost/index.html"};
        // A fresh router is built for each call from the same permission set and services, so
        // service state carries over between calls while routing state does not.
        shell::Router router(set_, services_, {});
        Answer answer;
        bool answered = false;
        router.dispatch(app, message, shell::Reply([&](shell::Result<Json> result) {
                            answered = true;
                            answer.ok = result.ok();
                            if (result.ok()) answer.value = result.value();
                            else answer.error = result.error();
                        }));
        // The callback must have run before dispatch returns, so every command here answers
        // synchronously.
        EXPECT_TRUE(answered) << key;
        return answer;
    }
    Json ok(const std::string& key, Json args = Json::object()) {
        auto answer = call(key, std::move(args));
        EXPECT_TRUE(answer.ok) << key << ": " << answer.error;
        return answer.value;
    }
    std::string error(const std::string& key, Json args = Json::object()) {
        auto answer = call(key, std::move(args));
        EXPECT_FALSE(answer.ok) << key << " answered " << answer.value.dump();
        return answer.error;
    }
    std::shared_ptr<shell::MenuNode> node(const Json& rid) {
        // The template keyword is needed because app's type depends on App. The result is empty
        // when the id names no MenuNode.
        return app.resources().template get<shell::MenuNode>(rid.get<shell::ResourceId>());
    }

    App app;
    MenuWindow* main = nullptr;

private:
    shell::PermissionSet set_;
    std::vector<std::unique_ptr<shell::Service>> services_;
};

// Ids and texts of a menu's items as the page reads them back.
std::vector<std::string> listing(Bench<testing_app::FakeApp>& bench, const Json& rid) {
    // Each item reference is [rid, id, kind]. Items that have no text, such as separators, give
    // just "id:kind".
    std::vector<std::string> out;
    for (const auto& ref : bench.ok("plugin:menu|items", {{"rid", rid}})) {
        auto text = bench.call("plugin:menu|text", {{"rid", ref[0]}});
        out.push_back(ref[1].get<std::string>() + ":" + ref[2].get<std::string>() +
                      (text.ok ? ":" + text.value.get<std::string>() : ""));
    }
    return out;
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

TEST(MenuService, BuildsMenusFromOptionsAndReferences) {
    Bench<testing_app::FakeApp> bench;
    // new answers a reference whose second element is the item's id.
    auto save = bench.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+S"}}}});
    ASSERT_EQ(save[1], "save");
    Json args = Json::parse(R"({"kind": "Menu", "options": {"id": "root", "items": [
        null,
        {"kind": "Submenu", "id": "view", "text": "View", "items": [
            {"id": "wrap", "text": "Wrap", "checked": true}, {"item": "Separator"}, {"item": "Copy"}]}]}})");
    // The null placeholder becomes a [rid, kind] reference to the existing Save item. The
    // "checked" entry inside the submenu makes Wrap a Check item, and {"item": ...} entries make
    // predefined items.
    args["options"]["items"][0] = {save[0], "MenuItem"};
    auto menu = bench.ok("plugin:menu|new", args);
    // Only the top level is listed: Save, and the View submenu.
    EXPECT_EQ(listing(bench, menu[0]), (std::vector<std::string>{"save:MenuItem:Save", "view:Submenu:View"}));

    // Found at any depth; a fresh number for a nested item the page never held.
    auto wrap = bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "wrap"}});
    ASSERT_TRUE(wrap.is_array()) << wrap.dump();
    EXPECT_EQ(wrap[2], "Check");
    EXPECT_EQ(bench.ok("plugin:menu|is_checked", {{"rid", wrap[0]}}), true);
    EXPECT_EQ(bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "nope"}}), nullptr);
    // Asking for the same nested item again returns the same resource id.
    EXPECT_EQ(bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "wrap"}})[0], wrap[0]);  // same number again

    auto save_node = bench.node(save[0]);
    ASSERT_TRUE(save_node && save_node->accelerator);
    // CmdOrCtrl becomes control, and a letter key is stored in lower case.
    EXPECT_EQ(*save_node->accelerator, (shell::Accelerator{shell::Accelerator::control, "s"}));
    auto view = bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "view"}});
    // The third entry of View is the predefined Copy, which brings its own text.
    auto copy = bench.node(bench.ok("plugin:menu|items", {{"rid", view[0]}})[2][0]);
    EXPECT_EQ(copy->text, "Copy");
    EXPECT_EQ(copy->predefined, shell::PredefinedItem::copy);

    // Order of append, prepend, insert, remove, remove_at.
    bench.ok("plugin:menu|append", {{"rid", menu[0]}, {"items", {{{"id", "z"}, {"text", "Z"}}}}});
    bench.ok("plugin:menu|prepend", {{"rid", menu[0]}, {"items", {{{"id", "a"}, {"text", "A"}}}}});
    // Starting from [save, view], append gives [save, view, z], prepend gives [a, save, view, z],
    // and inserting at 2 gives [a, save, m, view, z].
    bench.ok("plugin:menu|insert", {{"rid", menu[0]}, {"items", {{{"id", "m"}, {"text", "M"}}}}, {"position", 2}});
    EXPECT_EQ(listing(bench, menu[0]),
              (std::vector<std::string>{"a:MenuItem:A", "save:MenuItem:Save", "m:MenuItem:M", "view:Submenu:View",
                                        "z:MenuItem:Z"}));
    bench.ok("plugin:menu|remove", {{"rid", menu[0]}, {"item", {save[0], "MenuItem"}}});
    // remove_at answers the reference of the item it took out; an index past the end answers null
    // instead of failing.
    auto removed = bench.ok("plugin:menu|remove_at", {{"rid", menu[0]}, {"position", 0}});
    EXPECT_EQ(removed[1], "a");
    EXPECT_EQ(bench.ok("plugin:menu|remove_at", {{"rid", menu[0]}, {"position", 9}}), nullptr);
    EXPECT_EQ(listing(bench, menu[0]), (std::vector<std::string>{"m:MenuItem:M", "view:Submenu:View", "z:MenuItem:Z"}));

    // A closed number is not the item's end while a menu holds it.
    bench.ok("plugin:menu|append", {{"rid", menu[0]}, {"items", {save[0]}}});
    EXPECT_TRUE(bench.app.resources().close(save[0].get<shell::ResourceId>()));
    // The menu still holds the closed item, so get hands out a new id for it with the same text.
    auto again = bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "save"}});
    EXPECT_NE(again[0], save[0]);
    EXPECT_EQ(bench.ok("plugin:menu|text", {{"rid", again[0]}}), "Save");
}

TEST(MenuService, GettersAndSettersFollowTheItemKind) {
    Bench<testing_app::FakeApp> bench;
    auto check = bench.ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "Wrap"}}}});
    // The generated id is checked only by its prefix.
    EXPECT_EQ(check[1].get<std::string>().rfind("menu-item-", 0), 0u);  // an id is made when none is given
    auto item = bench.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Open"}, {"enabled", false}}}});
    auto separator = bench.ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Separator"}}}});
    auto icon = bench.ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"text", "Pic"}}}});

    EXPECT_EQ(bench.ok("plugin:menu|is_enabled", {{"rid", item[0]}}), false);
    bench.ok("plugin:menu|set_enabled", {{"rid", item[0]}, {"enabled", true}});
    EXPECT_EQ(bench.ok("plugin:menu|is_enabled", {{"rid", item[0]}}), true);
    bench.ok("plugin:menu|set_checked", {{"rid", check[0]}, {"checked", true}});
    // A kind argument that matches the item's real kind is accepted.
    EXPECT_EQ(bench.ok("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
    bench.ok("plugin:menu|set_text", {{"rid", item[0]}, {"text", "Open…"}});
    EXPECT_EQ(bench.ok("plugin:menu|text", {{"rid", item[0]}}), "Open…");
    bench.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"accelerator", "Alt+Shift+F4"}});
    // Modifier flags combine, and a named key like F4 keeps its case.
    EXPECT_EQ(*bench.node(item[0])->accelerator,
              (shell::Accelerator{shell::Accelerator::alt | shell::Accelerator::shift, "F4"}));
    // A null accelerator clears the one that was set.
    bench.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"accelerator", nullptr}});
    EXPECT_FALSE(bench.node(item[0])->accelerator);

    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x7f);
    // Inline icon data is a plain base64 string, not a $bytes object. 2 × 2 × 4 gives 16 bytes.
    bench.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"icon", {{"rgba", base64_of(pixels)}, {"width", 2}, {"height", 2}}}});
    ASSERT_TRUE(bench.node(icon[0])->icon);
    EXPECT_EQ(bench.node(icon[0])->icon->rgba, pixels);
    // An image the image service holds works as well.
    auto image = std::make_shared<shell::Image>(shell::Image{std::vector<std::uint8_t>(4, 1), 1, 1});
    const auto image_rid = bench.app.resources().add(image);
    // An icon can also be given as the resource id of an Image.
    bench.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"icon", image_rid}});
    EXPECT_EQ(bench.node(icon[0])->icon->width, 1u);

    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Each case must fail with an error containing the given text. A 3 × 2 icon needs 24 bytes but
    // gets 16; an Image id is not a menu; a kind argument that does not match is refused.
    const Case cases[] = {
        {"is_checked", {{"rid", item[0]}}, "a MenuItem has no checked state"},
        {"set_checked", {{"rid", check[0]}, {"checked", "yes"}}, "expected a boolean"},
        {"text", {{"rid", separator[0]}}, "a separator has no text"},
        {"set_enabled", {{"rid", separator[0]}, {"enabled", false}}, "a Predefined has no enabled state"},
        {"set_icon", {{"rid", item[0]}, {"icon", image_rid}}, "a MenuItem has no icon"},
        {"set_icon", {{"rid", icon[0]}, {"icon", {{"rgba", base64_of(pixels)}, {"width", 3}, {"height", 2}}}},
         "needs 24 bytes of rgba, not 16"},
        {"set_icon", {{"rid", icon[0]}, {"icon", 9999}}, "no image with the resource id 9999"},
        {"set_accelerator", {{"rid", item[0]}, {"accelerator", "Ctrl+Hyper+K"}}, "unknown modifier Hyper"},
        {"text", {{"rid", 9999}}, "no menu or menu item with the resource id 9999"},
        {"text", {{"rid", image_rid}}, "no menu or menu item with the resource id"},
        {"text", {{"rid", item[0]}, {"kind", "Check"}}, "is a MenuItem, not a Check"},
        {"items", {{"rid", item[0]}}, "a MenuItem has no items"},
        {"set_text", {{"rid", item[0]}}, "missing required key text"},
    };
    for (const auto& c : cases) {
        auto error = bench.error(std::string("plugin:menu|") + c.command, c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.command << " " << c.args.dump() << ": " << error;
    }
    // Nothing changed by the refusals.
    EXPECT_EQ(bench.ok("plugin:menu|text", {{"rid", item[0]}}), "Open…");
    EXPECT_EQ(bench.node(icon[0])->icon->width, 1u);
    EXPECT_EQ(bench.ok("plugin:menu|is_checked", {{"rid", check[0]}}), true);
}

TEST(MenuService, RefusesTreesThatCannotBeShown) {
    Bench<testing_app::FakeApp> bench;
    auto root = bench.ok("plugin:menu|new", {{"kind", "Menu"}});
    auto sub = bench.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Sub"}}}});
    auto inner = bench.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Inner"}}}});
    // Builds root → sub → inner, so sub and inner are nested inside root.
    bench.ok("plugin:menu|append", {{"rid", root[0]}, {"items", {{sub[0], "Submenu"}}}});
    bench.ok("plugin:menu|append", {{"rid", sub[0]}, {"items", {{inner[0], "Submenu"}}}});
    auto other = bench.ok("plugin:menu|new", {{"kind", "Menu"}});

    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Covers placing a submenu inside itself or inside its own descendant, nesting one Menu in
    // another, and one bad item rejecting a whole batch. Position 5 fails because the root has one
    // item, so only 0 and 1 are valid insert positions.
    const Case cases[] = {
        {"append", {{"rid", sub[0]}, {"items", {{sub[0], "Submenu"}}}}, "cannot be placed inside itself"},
        {"append", {{"rid", inner[0]}, {"items", {{sub[0], "Submenu"}}}}, "cannot be placed inside itself"},
        {"append", {{"rid", root[0]}, {"items", {{other[0], "Menu"}}}}, "a Menu cannot be placed inside another menu"},
        // All or nothing: the good first item is not added either.
        {"append", {{"rid", root[0]}, {"items", {{{"text", "ok"}}, {{"kind", "Bogus"}}}}}, "unknown menu item kind"},
        {"append", {{"rid", root[0]}, {"items", {{{"item", "Services"}}}}}, "not supported on this platform"},
        {"append", {{"rid", root[0]}, {"items", {{{"item", "Nope"}}}}}, "unknown predefined item \"Nope\""},
        {"append", {{"rid", root[0]}, {"items", {{{"id", "x"}}}}}, "a MenuItem needs a `text`"},
        {"append", {{"rid", root[0]}, {"items", {{sub[0], "Check"}}}}, "is a Submenu, not \"Check\""},
        {"insert", {{"rid", root[0]}, {"items", {{{"text", "x"}}}}, {"position", 5}}, "expected an integer from 0 to 1"},
        {"remove", {{"rid", root[0]}, {"item", {inner[0], "Submenu"}}}, "the item is not in this menu"},
        {"new", {{"kind", "Check"}, {"options", {{"text", "c"}, {"accelerator", "Ctrl+"}}}}, "no key"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", "c"}, {"checked", true}}}}, "only a Check item has `checked`"},
        {"new", {{"kind", "Window"}}, "unknown kind \"Window\""},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", 5}}}}, "`text` must be a string"},
    };
    for (const auto& c : cases) {
        auto error = bench.error(std::string("plugin:menu|") + c.command, c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.command << " " << c.args.dump() << ": " << error;
    }
    // After all refusals, root and sub each still hold exactly one child.
    EXPECT_EQ(bench.ok("plugin:menu|items", {{"rid", root[0]}}).size(), 1u);
    EXPECT_EQ(bench.ok("plugin:menu|items", {{"rid", sub[0]}}).size(), 1u);
}

TEST(MenuService, AcceleratorsInTheirWrittenForms) {
    using A = shell::Accelerator;
    // Modifiers are matched case-insensitively, and code-style names map to key names: KeyS
    // becomes s, Digit1 becomes 1, ArrowUp becomes Up and Enter becomes Return. Spaces around "+"
    // are allowed, and a bare key has no modifiers.
    const std::pair<const char*, A> good[] = {
        {"CmdOrCtrl+Shift+C", {A::control | A::shift, "c"}},
        {"ctrl+KeyS", {A::control, "s"}},
        {"Alt+Digit1", {A::alt, "1"}},
        {"Super+F12", {A::super, "F12"}},
        {"Shift+ArrowUp", {A::shift, "Up"}},
        {"Ctrl+Plus", {A::control, "plus"}},
        {"Escape", {0, "Escape"}},
        {"Ctrl + Enter", {A::control, "Return"}},
    };
    for (const auto& [text, expected] : good) {
        auto parsed = services::builtin::parse_accelerator(text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), expected) << text;
    }
    // Refused: empty input, no key, a repeated modifier, F25, an unknown key, a key before a
    // modifier, and a leading "+"; every error starts with "invalid accelerator ".
    for (const char* bad : {"", "Ctrl+", "Ctrl+Ctrl+C", "Ctrl+F25", "Ctrl+Banana", "C+Ctrl", "+C"}) {
        auto parsed = services::builtin::parse_accelerator(bad);
        EXPECT_FALSE(parsed.ok()) << bad;
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error().rfind("invalid accelerator ", 0), 0u) << parsed.error();
        }
    }
}

TEST(MenuService, ChoicesReachTheCallingPage) {
    Bench<testing_app::FakeApp> bench;
    // The id holds quotes and U+2028, which must be escaped to reach the page as a valid script.
    auto item = bench.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "say \"hi\"\u2028"}, {"text", "Hi"}}}});
    auto node = bench.node(item[0]);
    ASSERT_TRUE(node && node->on_activate);
    bench.main->log.clear();
    // Calling on_activate runs the same path a user's choice would, and it must eval exactly one
    // CustomEvent in the calling window with the id as its JSON detail.
    node->on_activate(*node);
    ASSERT_EQ(bench.main->log.size(), 1u);
    EXPECT_EQ(bench.main->log[0],
              "eval:window.dispatchEvent(new CustomEvent(\"korvane:menu\",{detail:\"say \\\"hi\\\"\\u2028\"}));");
}

TEST(MenuService, PopupsAndWindowMenusGoToTheWindow) {
    Bench<testing_app::FakeApp> bench;
    // The default menu has Edit and Window submenus; separators in Edit read back as empty text.
    auto menu = bench.ok("plugin:menu|create_default");
    auto items = bench.ok("plugin:menu|items", {{"rid", menu[0]}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(bench.ok("plugin:menu|text", {{"rid", items[0][0]}}), "Edit");
    EXPECT_EQ(bench.ok("plugin:menu|text", {{"rid", items[1][0]}}), "Window");
    std::vector<std::string> edit;
    for (const auto& ref : bench.ok("plugin:menu|items", {{"rid", items[0][0]}})) {
        auto node = bench.node(ref[0]);
        edit.push_back(node->text);
    }
    EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "", "Select All"}));

    // With the window's initial scale, logical (10, 20.4) arrives as (10, 20).
    bench.ok("plugin:menu|popup", {{"rid", menu[0]}, {"at", {{"Logical", {{"x", 10}, {"y", 20.4}}}}}});
    bench.main->window_info.scale_factor = 2;
    // At scale factor 2, physical (10, 20) arrives as (5, 10), so popups receive logical
    // positions.
    bench.ok("plugin:menu|popup", {{"rid", menu[0]}, {"at", {{"Physical", {{"x", 10}, {"y", 20}}}}}, {"window", "main"}});
    // Without "at", no position is passed, and a submenu can be shown on its own.
    bench.ok("plugin:menu|popup", {{"rid", items[0][0]}});
    ASSERT_EQ(bench.main->popups.size(), 3u);
    EXPECT_EQ(bench.main->popups[0].second, (std::pair{10, 20}));
    EXPECT_EQ(bench.main->popups[1].second, (std::pair{5, 10}));
    EXPECT_FALSE(bench.main->popups[2].second);
    EXPECT_EQ(bench.main->popups[2].first, bench.node(items[0][0]));

    // The first window menu answers null because none was set before.
    EXPECT_EQ(bench.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(bench.main->bar, bench.node(menu[0]));
    // The bar is made again when its menu changes.
    bench.ok("plugin:menu|append", {{"rid", menu[0]}, {"items", {{{"text", "Help"}}}}});
    // Appending to the menu that is set as the bar pushes a new bar, so the recorded counts go
    // from 2 to 3.
    EXPECT_EQ(bench.main->bars, (std::vector<std::size_t>{2, 3}));
    auto other = bench.ok("plugin:menu|new", {{"kind", "Menu"}});
    // Replacing the window menu answers the reference of the previous one.
    EXPECT_EQ(bench.ok("plugin:menu|set_as_window_menu", {{"rid", other[0]}}), (Json::array({menu[0], menu[1]})));

    // A window that cannot show menus, and one that is not there.
    bench.app.windows.push_back(std::make_unique<testing_app::FakeWindow>("plain"));
    struct Case {
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {{{"rid", menu[0]}, {"window", "plain"}}, "the window plain cannot show menus"},
        {{{"rid", menu[0]}, {"window", "gone"}}, "window not found: gone"},
        {{{"rid", menu[0]}, {"at", {{"x", "1"}, {"y", 2}}}}, "expected a position with numbers x and y"},
    };
    for (const auto& c : cases) {
        auto error = bench.error("plugin:menu|popup", c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_NE(bench.error("plugin:menu|set_as_window_menu", {{"rid", items[0][0]}}).find("a Submenu has no window menu"),
              std::string::npos);
    // These three commands are refused as unsupported here.
    for (const char* command : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
        auto error = bench.error(std::string("plugin:menu|") + command, {{"rid", menu[0]}});
        EXPECT_NE(error.find("is not supported on this platform"), std::string::npos) << error;
    }
    // No refused popup was recorded.
    EXPECT_EQ(bench.main->popups.size(), 3u);
}

TEST(TrayService, MakesChangesAndRemovesPageTrays) {
    Bench<TrayApp> bench;
    auto menu = bench.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"id", "hello"}, {"text", "Hello"}}}}}}});
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0xff);
    // The tray takes a reference to an existing menu, an inline icon and showMenuOnLeftClick.
    auto tray = bench.ok("plugin:tray|new",
                         {{"options",
                           {{"id", "t1"},
                            {"tooltip", "Tip"},
                            {"menu", {menu[0], "Menu"}},
                            {"icon", {{"rgba", base64_of(pixels)}, {"width", 4}, {"height", 4}}},
                            {"showMenuOnLeftClick", false}}}});
    ASSERT_EQ(tray[1], "t1");
    ASSERT_EQ(bench.app.icons.size(), 1u);
    std::shared_ptr<FakeTrayIcon> icon = bench.app.icons[0].lock();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->spec.tooltip, "Tip");
    EXPECT_EQ(icon->spec.menu, bench.node(menu[0]));
    EXPECT_EQ(icon->spec.icon->rgba, pixels);
    EXPECT_FALSE(icon->spec.show_menu_on_left_click);
    // get_by_id answers the tray's resource id, or null for an unknown id.
    EXPECT_EQ(bench.ok("plugin:tray|get_by_id", {{"id", "t1"}}), tray[0]);
    EXPECT_EQ(bench.ok("plugin:tray|get_by_id", {{"id", "nope"}}), nullptr);

    bench.ok("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "New tip"}});
    bench.ok("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "Title"}});
    bench.ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
    bench.ok("plugin:tray|set_show_menu_on_left_click", {{"rid", tray[0]}, {"onLeft", true}});
    bench.ok("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", nullptr}});
    bench.ok("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", nullptr}});
    // The temp dir path is stored on the PageTray resource, not on the icon.
    bench.ok("plugin:tray|set_temp_dir_path", {{"rid", tray[0]}, {"path", "/tmp/x"}});
    EXPECT_EQ(icon->spec.tooltip, "New tip");
    EXPECT_EQ(icon->spec.title, "Title");
    EXPECT_FALSE(icon->visible);
    EXPECT_TRUE(icon->spec.show_menu_on_left_click);
    EXPECT_FALSE(icon->spec.menu);
    EXPECT_FALSE(icon->spec.icon);
    auto kept = bench.app.resources().get<services::builtin::PageTray>(tray[0].get<shell::ResourceId>());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->temp_dir_path, "/tmp/x");
    // Released so the test holds no reference to the tray resource when it is removed below.
    kept.reset();

    // Presses reach the page that made the tray.
    bench.main->log.clear();
    // The event goes to the page that made the tray. Button 1 is reported as "Left", and the
    // detail carries the tray's id.
    icon->spec.on_event(shell::TrayEvent{shell::TrayEventKind::double_click, 1});
    ASSERT_EQ(bench.main->log.size(), 1u);
    EXPECT_NE(bench.main->log[0].find("\"korvane:tray\",{detail:{\"button\":\"Left\",\"id\":\"t1\",\"type\":\"DoubleClick\"}}"),
              std::string::npos)
        << bench.main->log[0];

    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Covers a duplicate id, an unknown menu id, bad base64, an empty id, a non-boolean visible, a
    // menu's id used as a tray, a MenuItem given as the tray's menu, a command unsupported here,
    // and removing an unknown id.
    const Case cases[] = {
        {"new", {{"options", {{"id", "t1"}}}}, "a tray icon with the id t1 already exists"},
        {"new", {{"options", {{"id", "t2"}, {"menu", {999, "Menu"}}}}}, "no menu or menu item with the resource id 999"},
        {"new", {{"options", {{"id", "t2"}, {"icon", {{"rgba", "!!"}, {"width", 1}, {"height", 1}}}}}}, "not base64"},
        {"new", {{"options", {{"id", ""}}}}, "expected a non-empty string"},
        {"set_visible", {{"rid", tray[0]}, {"visible", "no"}}, "expected a boolean"},
        {"set_tooltip", {{"rid", menu[0]}, {"tooltip", "x"}}, "no tray icon with the resource id"},
        {"set_menu", {{"rid", tray[0]}, {"menu", {bench.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "hello"}})[0], "MenuItem"}}},
         "a tray's menu must be a Menu or a Submenu"},
        {"set_icon_as_template", {{"rid", tray[0]}, {"asTemplate", true}}, "not supported on this platform"},
        {"remove_by_id", {{"id", "nope"}}, "no tray icon with the id nope"},
    };
    for (const auto& c : cases) {
        auto error = bench.error(std::string("plugin:tray|") + c.command, c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.command << ": " << error;
    }
    // No refused call made an icon.
    EXPECT_EQ(bench.app.icons.size(), 1u);  // none made by the refusals

    bench.ok("plugin:tray|remove_by_id", {{"id", "t1"}});
    icon.reset();
    // Once the test drops its own pointer, the expired weak reference shows the service has let
    // the icon go.
    EXPECT_TRUE(bench.app.icons[0].expired());
    EXPECT_EQ(bench.ok("plugin:tray|get_by_id", {{"id", "t1"}}), nullptr);
    // The id is free again, and trays without one get their own.
    bench.ok("plugin:tray|new", {{"options", {{"id", "t1"}}}});
    // Options may also be given flat, without an "options" key; a tray with no id gets one
    // starting with "tray-".
    auto unnamed = bench.ok("plugin:tray|new", {{"tooltip", "flat arguments"}});
    EXPECT_EQ(unnamed[1].get<std::string>().rfind("tray-", 0), 0u);
    auto last = bench.app.icons.back().lock();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->spec.tooltip, "flat arguments");
}

TEST(TrayService, WithoutATrayBackendItSaysSo) {
    Bench<testing_app::FakeApp> bench;
    // Without tray support in the app, tray|new fails with exactly this message, and no tray is
    // recorded.
    auto error = bench.error("plugin:tray|new", {{"options", {{"id", "t"}}}});
    EXPECT_EQ(error, "tray icons are not supported on this platform");
    EXPECT_EQ(bench.ok("plugin:tray|get_by_id", {{"id", "t"}}), nullptr);
}

}  // namespace
