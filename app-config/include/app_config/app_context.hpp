#pragma once
// The application's compiled-in configuration.

#include <string>

#include "shell/context.hpp"

namespace app_config {

inline constexpr const char* kProductName = "KORVANE";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "ai.korvane.desktop";

// The five-directive policy, with the cloud backend's origin in connect-src.
std::string content_security_policy(const std::string& cloud_origin);
// scheme://host[:port] of an address, or nothing when it has none.
std::string origin_of(const std::string& url);
// The cloud origin this build was configured with.
std::string configured_cloud_origin();

shell::WindowSpec main_window_spec();
shell::PermissionSet build_permission_set();
shell::IconImage default_window_icon();

shell::AppContext create_app_context(const shell::AssetTable& assets, const shell::ScriptHashes& hashes);

}  // namespace app_config
