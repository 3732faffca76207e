#pragma once
// Where the window's own page may go. The window shows the application and
// nothing else: a page of another origin would have no way back (the tray's
// navigation runs in the application's page) and is not the application's.

#include <string_view>

namespace shell {

enum class NavigationVerdict {
    load,          // a page of the application: the window goes there
    open_outside,  // a web address: the desktop's default browser opens it instead
    refuse,        // anything else: nothing happens
};

// Whether url lies on origin ("scheme://host"): the origin followed by the end,
// a path, a query or a fragment.
[[nodiscard]] bool is_on_origin(std::string_view url, std::string_view origin);

// What becomes of a navigation of the window's page to url, when the
// application's pages are on app_origin. An object URL ("blob:" and an origin)
// is of the origin it names.
[[nodiscard]] NavigationVerdict top_level_navigation(std::string_view url, std::string_view app_origin);

}  // namespace shell
