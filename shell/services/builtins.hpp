#pragma once
// The shell framework's own services, which every application gets: app,
// event, image, menu, path, resources, tray, webview and window.

#include <memory>
#include <vector>

#include "shell/service.hpp"

namespace services {

std::vector<std::unique_ptr<shell::Service>> builtin_services();

}  // namespace services
