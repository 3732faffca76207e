#pragma once
// "image": pictures the page holds by number, as shell::Image in the
// application's resource table (menus and trays take them as icons).

#include <optional>
#include <string>

#include "../services.hpp"
#include "shell/image.hpp"
#include "shell/result.hpp"

namespace services::builtin {

// Any format the installed GdkPixbuf loaders read (PNG, JPEG, ICO, ...).
shell::Result<shell::Image> decode_image(const shell::Bytes& data);
shell::Result<shell::Image> load_image_file(const std::string& path);

class ImageService : public TableService {
public:
    ImageService();
};

}  // namespace services::builtin
