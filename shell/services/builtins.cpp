/*
 * Builds the framework's built-in service instances in a fixed order and hands them over as owned
 * pointers. Only the path service takes arguments: the desktop base directories derived from the
 * home folder, and the folder holding the running executable.
 */
#include "builtins.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>

#include "base_directories.hpp"
#include "builtin/app.hpp"
#include "builtin/event.hpp"
#include "builtin/image.hpp"
#include "builtin/menu.hpp"
#include "builtin/path.hpp"
#include "builtin/resources.hpp"
#include "builtin/tray.hpp"
#include "builtin/webview.hpp"
#include "builtin/window.hpp"

namespace services {

namespace {

// Where the program's own files sit when it runs unpackaged: beside the executable.
std::string program_folder() {
    // Reading the /proc/self/exe link uses the error_code overload, so a failure gives an empty
    // string instead of throwing.
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

}  // namespace

std::vector<std::unique_ptr<shell::Service>> builtin_services() {
    std::vector<std::unique_ptr<shell::Service>> list;
    list.push_back(std::make_unique<builtin::PathService>(BaseDirectories::from_desktop(g_get_home_dir()), program_folder()));
    list.push_back(std::make_unique<builtin::EventService>());
    list.push_back(std::make_unique<builtin::WindowService>());
    list.push_back(std::make_unique<builtin::WebviewService>());
    list.push_back(std::make_unique<builtin::AppService>());
    list.push_back(std::make_unique<builtin::ImageService>());
    list.push_back(std::make_unique<builtin::ResourcesService>());
    list.push_back(std::make_unique<builtin::MenuService>());
    list.push_back(std::make_unique<builtin::TrayService>());
    return list;
}

}  // namespace services
