#pragma once
// The file name a download is saved under.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// The suggested name made safe as one visible entry of a folder: path
// separators and control characters become "_", leading dots and spaces go,
// an empty result becomes "download", and it fits one file name (255 bytes)
// with its extension kept.
std::string sanitise_download_name(std::string_view suggested);

// The first name that `taken` does not report: the sanitised name itself, then
// "name (1).ext", "name (2).ext", ... Nothing if every candidate is taken.
std::optional<std::string> choose_download_name(std::string_view suggested,
                                                const std::function<bool(const std::string&)>& taken);

}  // namespace shell::gtk
