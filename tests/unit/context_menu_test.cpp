/*
 * Runs kept_context_menu_entries over menus shaped like those WebKit offers for backgrounds, text
 * fields, selections, links, images, media and custom items. The function returns one bool per
 * entry, and each case lists the expected mask alongside its menu. Editing actions and copy are
 * kept. Navigation, link, image, media, inspector and unknown actions are dropped. Separators
 * survive only where they part two kept groups.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../../shell/gtk/wkg.context_menu.hpp"

namespace {

using shell::gtk::ContextMenuEntry;
using shell::gtk::kept_context_menu_entries;

// A separator entry: the second field is true and the action is NO_ACTION.
constexpr ContextMenuEntry kSeparator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
constexpr ContextMenuEntry item(WebKitContextMenuAction action) { return {action, false}; }

// kept is parallel to menu, one bool per entry, and what names the case in failure output.
struct Case {
    const char* what;
    std::vector<ContextMenuEntry> menu;
    std::vector<bool> kept;
};

class ContextMenuTest : public ::testing::TestWithParam<Case> {};

// Trace of the separators case: the leading separator and the one after go back have no kept item
// before them, so both go. The separator after copy stays because select all is kept later. The
// next one goes, so only one separator parts the two groups, and the trailing one goes.
TEST_P(ContextMenuTest, KeepsEditingAndCopyOnly) {
    EXPECT_EQ(kept_context_menu_entries(GetParam().menu), GetParam().kept) << GetParam().what;
}

// In the text-field case both separators stay because kept items sit on either side; insert emoji
// stays and the unicode item goes. With input methods, the separator goes because nothing after it
// is kept. An empty menu gives an empty mask.
INSTANTIATE_TEST_SUITE_P(
    Menus, ContextMenuTest,
    ::testing::Values(
        // WebKit's menus as it offers them, and what stays of each.
        Case{"the page's background",
             {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
              item(WEBKIT_CONTEXT_MENU_ACTION_STOP), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)},
             {false, false, false, false}},
        Case{"a text field",
             {item(WEBKIT_CONTEXT_MENU_ACTION_CUT), item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
              item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_DELETE), kSeparator,
              item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI),
              item(WEBKIT_CONTEXT_MENU_ACTION_UNICODE)},
             {true, true, true, true, true, true, true, true, false}},
        Case{"a text field with input methods",
             {item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT), kSeparator,
              item(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS), item(WEBKIT_CONTEXT_MENU_ACTION_UNICODE)},
             {true, true, false, false, false}},
        Case{"selected text",
             {item(WEBKIT_CONTEXT_MENU_ACTION_COPY), kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK),
              item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)},
             {true, false, false, false}},
        Case{"a link",
             {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
              item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK), item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)},
             {false, false, false, false}},
        Case{"an image in a frame",
             {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW),
              item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK), item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD),
              item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD), kSeparator,
              item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW)},
             {false, false, false, false, false, false}},
        Case{"media",
             {item(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY), item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW),
              item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK), item(WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN)},
             {false, false, false, false}},
        // Developer extras and anything the program did not make itself.
        Case{"a text field with the inspector",
             {item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator,
              item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
             {true, true, false, false}},
        Case{"unknown and custom actions",
             {item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), item(WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION),
              item(static_cast<WebKitContextMenuAction>(9999))},
             {false, false, false}},
        // Separators part kept groups: none at either end, one between.
        Case{"separators around dropped groups",
             {kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
              kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), kSeparator,
              item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator},
             {false, false, false, true, true, false, false, true, false}},
        Case{"nothing", {}, {}}));

}  // namespace
