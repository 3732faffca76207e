#pragma once
// Folders that hold the user's own data (the web view's storage with the
// session's tokens among it): no one but the user may look inside.

#include <string>

#include "shell/result.hpp"

namespace shell {

// Creates `path` and any missing parent 0700, whatever the umask; an existing
// folder of the user's that others may read or enter is narrowed to the user.
// A folder of another owner is left as it is.
Result<void> make_private_folder(const std::string& path);

}  // namespace shell
