#include "app_lib/app_lib.hpp"

namespace app_lib {
// Test build: WebDriver may drive the web view.
extern const bool kAutomationAllowed = true;
// Test build: the page's process loads the extension that collects its
// script heap when asked (bench/README.md, the soak).
extern const char* const kWebExtensionsDirectory = KORVANE_TEST_WEB_EXTENSIONS_DIR;
}
