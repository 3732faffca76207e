#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

class GtkApp;

inline constexpr const char* kAppScheme = "korvane";
inline constexpr const char* kAppHost = "localhost";

// Serves the asset table under kAppScheme://kAppHost/.
void register_app_scheme(WebKitWebContext* context, GtkApp& app);

}  // namespace shell::gtk
