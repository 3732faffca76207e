#pragma once
// The dialog service "dialog": message boxes and file choosers, shown on the
// main thread without blocking it and answered when the user closes them. The
// page's own window.confirm is left to the web view, which keeps it a
// blocking question.

#include <optional>
#include <string>
#include <vector>

#include "services.hpp"

namespace services {

// message: { message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel"
//                      | { ok, cancel? } | { yes, no, cancel? },
//            okLabel?, cancelLabel? }
// Two-button (and one-button) forms answer true for the affirmative button and
// false otherwise; the three-button forms answer the chosen button's label
// ("Yes", "No", "Cancel" or the given texts). Closing the dialog is the
// negative answer (false, or the cancel label).
struct MessageOptions {
    enum class Kind { info, warning, error };
    std::string message;
    std::string title;
    Kind kind = Kind::info;
    struct Button {
        std::string label;
        bool affirmative = false;
        bool cancel = false;
    };
    std::vector<Button> buttons;  // in the order they are shown
    bool answers_label = false;   // three-button forms
};

shell::Result<MessageOptions> parse_message_options(const shell::Json& args);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" is any file
};

// open: { title?, multiple?, directory?, filters?: [{ name, extensions }], defaultPath? }
//   answers the chosen path, an array of paths when multiple, or null.
// save: { title?, defaultPath?, filters? } answers the chosen path or null.
struct FileDialogOptions {
    bool save = false;
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

shell::Result<FileDialogOptions> parse_file_dialog_options(const shell::Json& args, bool save);

class DialogService : public TableService {
public:
    DialogService();
};

}  // namespace services
