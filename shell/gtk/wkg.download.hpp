#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// The user's download folder (XDG), or ~/Downloads when none is set.
std::string user_download_folder();

// Saves every download a page starts (an anchor with `download`, a file the
// server sends as an attachment) into the user's download folder under its
// suggested name, made safe and never over an existing file.
void save_downloads_to_user_folder(WebKitWebContext* context);

}  // namespace shell::gtk
