#pragma once

#include <string>

#include "shell/app.hpp"

namespace app_lib {

// Assembles the application and runs its event loop on the calling (main)
// thread. Does not come back in an orderly end.
void run();

// The dispatcher of the shell's own four commands.
bool invoke_handler(shell::AppHandle& app, const shell::CommandMessage& message, const shell::Reply& reply);

// Puts up the tray icon with its menu.
shell::Result<void> setup_tray(shell::App& app);
void handle_menu_event(shell::AppHandle& app, const std::string& item_id);
void handle_tray_event(shell::AppHandle& app, const shell::TrayEvent& event);

// The script that takes the page's client router to a route in-page.
std::string navigation_script(const std::string& route);

}  // namespace app_lib
