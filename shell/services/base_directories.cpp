/*
 * Maps base-directory names to folders. Lookups come by the page's numbers or by upper-case scope
 * variable names, and both go through the generated kBaseDirectories table of number and name
 * pairs. from_desktop fills the map from glib's XDG lookups and the environment. folder and
 * variable both treat a name that is missing from the map, or mapped to an empty string, as
 * unavailable.
 */
#include "base_directories.hpp"

#include <glib.h>

#include <cctype>
#include <cstdlib>

#include "base_directories.gen.hpp"

namespace services {

namespace {

std::string join(const std::string& a, const char* b) {
    char* path = g_build_filename(a.c_str(), b, nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

BaseDirectories BaseDirectories::from_desktop(const std::string& home) {
    std::map<std::string, std::string> f;
    f["Home"] = home;
    // glib reads XDG_*_HOME and falls back to the usual folders under the
    // process's home; the service's home only replaces Home itself.
    f["Cache"] = g_get_user_cache_dir();
    f["Config"] = g_get_user_config_dir();
    f["Data"] = g_get_user_data_dir();
    f["LocalData"] = g_get_user_data_dir();
    f["Font"] = join(g_get_user_data_dir(), "fonts");
    f["Temp"] = g_get_tmp_dir();
    // XDG_BIN_HOME and XDG_RUNTIME_DIR count only when they are set to an absolute path.
    // Executable otherwise falls back to .local/bin under the given home. Runtime gets no fallback
    // at all, so folder then answers that it is not available.
    if (const char* bin = std::getenv("XDG_BIN_HOME"); bin && g_path_is_absolute(bin))
        f["Executable"] = bin;
    else
        f["Executable"] = join(home, ".local/bin");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime)) f["Runtime"] = runtime;

    const std::pair<const char*, GUserDirectory> special[] = {
        {"Audio", G_USER_DIRECTORY_MUSIC},       {"Desktop", G_USER_DIRECTORY_DESKTOP},
        {"Document", G_USER_DIRECTORY_DOCUMENTS}, {"Download", G_USER_DIRECTORY_DOWNLOAD},
        {"Picture", G_USER_DIRECTORY_PICTURES},  {"Public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"Template", G_USER_DIRECTORY_TEMPLATES}, {"Video", G_USER_DIRECTORY_VIDEOS},
    };
    // g_get_user_special_dir gives null for folders the desktop does not define, and those names
    // are skipped. Only Download gets a fallback afterwards: home/Downloads.
    for (const auto& [name, which] : special)
        if (const char* dir = g_get_user_special_dir(which)) f[name] = dir;
    if (!f.contains("Download")) f["Download"] = join(home, "Downloads");
    return BaseDirectories(std::move(f));
}

// A linear scan of the generated table; the first entry with a matching number wins.
std::optional<std::string_view> BaseDirectories::name_of(long long number) {
    for (const auto& entry : generated::kBaseDirectories)
        if (entry.number == number) return std::string_view(entry.name);
    return std::nullopt;
}

shell::Result<std::string> BaseDirectories::folder(long long number) const {
    auto name = name_of(number);
    if (!name) return shell::make_error("unknown base directory: " + std::to_string(number));
    // The name is known from the table, but the map may still lack it. Example: Runtime when
    // XDG_RUNTIME_DIR was unset.
    auto found = folders_.find(std::string(*name));
    if (found == folders_.end() || found->second.empty())
        return shell::make_error("base directory " + std::string(*name) + " is not available");
    return found->second;
}

std::optional<std::string> BaseDirectories::variable(std::string_view name) const {
    for (const auto& entry : generated::kBaseDirectories) {
        // The table name is capitalised and then compared exactly, so the request must already be
        // upper case: "DOWNLOAD" finds Download, while "Download" finds nothing.
        if (upper(entry.name) != name) continue;
        auto found = folders_.find(entry.name);
        if (found == folders_.end() || found->second.empty()) return std::nullopt;
        return found->second;
    }
    return std::nullopt;
}

}  // namespace services
