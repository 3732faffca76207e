#pragma once
// The folders that file-system paths are relative to, by the numbers the page
// uses (shell/page/base-directories.json), and the scope variables ("$HOME")
// that name the same folders.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace services {

class BaseDirectories {
public:
    // Only the folders that are known; the others answer "not available".
    explicit BaseDirectories(std::map<std::string, std::string> folders_by_name)
        : folders_(std::move(folders_by_name)) {}

    // The desktop's folders under this home folder, as XDG names them.
    static BaseDirectories from_desktop(const std::string& home);

    // The folder of a base-directory number, or an error naming what is wrong.
    [[nodiscard]] shell::Result<std::string> folder(long long number) const;
    // The folder a scope variable names ("HOME", "DOWNLOAD", ...: the
    // directory's name in capitals), if it is known.
    [[nodiscard]] std::optional<std::string> variable(std::string_view name) const;

    static std::optional<std::string_view> name_of(long long number);

private:
    std::map<std::string, std::string> folders_;  // by directory name ("Home")
};

}  // namespace services
