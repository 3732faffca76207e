#pragma once
// "path": lexical path operations on POSIX paths and the base directories.
// Nothing here touches the disk except reading the working folder for resolve.

#include <optional>
#include <string>
#include <string_view>

#include "../base_directories.hpp"
#include "../services.hpp"

namespace services::builtin {

// Folds "." and "..", repeated and trailing slashes; "" becomes ".".
std::string normalize_path(std::string_view path);
// The last component, as a file name: none for "/", "" and paths ending in "..".
std::optional<std::string> path_basename(std::string_view path);
std::optional<std::string> path_dirname(std::string_view path);
// After the last dot of the base name; none when the name has no dot or only a leading one.
std::optional<std::string> path_extname(std::string_view path);

class PathService : public TableService {
public:
    // The App* directories are the application's identifier under their desktop folders;
    // Resource is the folder the program runs from.
    PathService(BaseDirectories desktop, std::string resource_dir);

private:
    shell::Result<std::string> directory(const shell::ServiceCall& call, long long number) const;

    BaseDirectories desktop_;
    std::string resource_dir_;
};

}  // namespace services::builtin
