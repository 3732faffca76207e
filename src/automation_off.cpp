/*
 * Turns WebDriver automation, and with it accelerated compositing, off for the program users run.
 */
#include "app_lib/app_lib.hpp"

namespace app_lib {
extern const bool kAutomationAllowed = false;
extern const char* const kWebExtensionsDirectory = "";
}
