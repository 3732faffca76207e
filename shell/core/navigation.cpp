#include "navigation.hpp"

#include <cctype>
#include <string>

namespace shell {

namespace {

// The scheme before the first ":" in lower case, or "" when url has none.
std::string scheme_of(std::string_view url) {
    std::string scheme;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == ':') return scheme;
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return {};
}

}  // namespace

bool is_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

NavigationVerdict top_level_navigation(std::string_view url, std::string_view app_origin) {
    if (is_on_origin(url, app_origin)) return NavigationVerdict::load;
    const std::string scheme = scheme_of(url);
    // The page's own data handed over as a file (a download of an object URL
    // it made) is of the page's origin.
    if (scheme == "blob") return is_on_origin(url.substr(5), app_origin) ? NavigationVerdict::load : NavigationVerdict::refuse;
    // The opener checks the address itself (a host, no spaces) before the browser sees it.
    if (scheme == "http" || scheme == "https") return NavigationVerdict::open_outside;
    return NavigationVerdict::refuse;
}

}  // namespace shell
