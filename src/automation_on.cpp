#include "app_lib/app_lib.hpp"

namespace app_lib {
// Test build: WebDriver may drive the web view.
extern const bool kAutomationAllowed = true;
}
