/*
 * Turns page arguments into message and file dialog options, then shows GTK dialogs on the main
 * thread and resolves the call's reply from the dialog's response. Parsing runs on the calling
 * thread, so bad arguments reject before any window opens. Each shown dialog gets a heap-held
 * pending record joining its options and reply. The response handler reads that record, and GLib
 * deletes it when the handler is disconnected as the dialog is destroyed. Message buttons are
 * matched by response id, so their order in the options decides both layout and answer.
 */
#include "dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "shell/window.hpp"

namespace services {

namespace {

using shell::Json;
using shell::Result;
using shell::make_error;

// Example: invalid("open", "title", "expected a string") gives "invalid args `title` for command
// `open`: expected a string".
std::string invalid(std::string_view command, std::string_view arg, std::string_view what) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

// An optional text argument: absent and null give the fallback.
Result<std::string> text(const Json& args, const char* key, std::string_view command, std::string fallback = {}) {
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return fallback;
    // A present value of any other type, such as a number, is an error naming both the key and the
    // command.
    if (!found->is_string()) return make_error(invalid(command, key, "expected a string"));
    return found->get<std::string>();
}

Result<bool> boolean(const Json& args, const char* key, std::string_view command) {
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return false;
    if (!found->is_boolean()) return make_error(invalid(command, key, "expected a boolean"));
    return found->get<bool>();
}

std::string utf8_path(const char* filename) {
    // GLib filenames are in the file system's encoding; if conversion fails, invalid bytes are
    // replaced so the page still gets valid UTF-8 text.
    gchar* text = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
    if (!text) text = g_utf8_make_valid(filename, -1);
    std::string out = text;
    g_free(text);
    return out;
}

// The window the dialog belongs to: the focused toplevel, else a visible one.
GtkWindow* parent_window() {
    GtkWindow* pick = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // Dialogs, non-toplevel popups and hidden windows are skipped, so a dialog is never
        // parented to another dialog or to an invisible window.
        if (GTK_IS_DIALOG(window) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
            !gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        if (gtk_window_is_active(window)) {
            pick = window;
            break;
        }
        // Without an active window, the first visible toplevel in list order is kept. None at all
        // gives null, and callers then show the dialog unparented and non-modal.
        if (!pick) pick = window;
    }
    g_list_free(windows);
    return pick;
}

template <class Pending>
void on_response(GtkWidget* dialog, Pending* pending, void (*answer)(GtkDialog*, gint, Pending*)) {
    // The destroy notify deletes the pending record when the handler is disconnected, which
    // happens as the dialog is destroyed, so each record lives as long as its dialog.
    g_signal_connect_data(dialog, "response", G_CALLBACK(answer), pending,
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
}

struct PendingMessage {
    MessageOptions options;
    shell::Reply reply;
};

void answer_message(GtkDialog* dialog, gint response, PendingMessage* data) {
    auto& pending = *data;
    const auto& buttons = pending.options.buttons;
    const MessageOptions::Button* chosen = nullptr;
    // The response id is the button's index as set in show_message; closing the window gives a
    // negative id, which picks no button directly.
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) chosen = &buttons[static_cast<std::size_t>(response)];
    // Without a direct pick, the last button marked cancel is used, so closing a Yes/No dialog
    // counts as No.
    if (!chosen)
        for (const auto& button : buttons)
            if (button.cancel) chosen = &button;
    // Three-button layouts answer with the chosen label, or null if none; others resolve true only
    // for the affirmative button, so closing an "OkCancel" dialog resolves false.
    if (pending.options.answers_label)
        pending.reply.resolve(chosen ? Json(chosen->label) : Json(nullptr));
    else
        pending.reply.resolve(chosen != nullptr && chosen->affirmative);
    // Destroying the dialog also deletes data through the destroy notify, so pending must not be
    // touched after this line.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(MessageOptions options, const shell::Reply& reply) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageOptions::Kind::warning) type = GTK_MESSAGE_WARNING;
    if (options.kind == MessageOptions::Kind::error) type = GTK_MESSAGE_ERROR;
    GtkWindow* parent = parent_window();
    // With GTK_BUTTONS_NONE the loop below adds every button. The message goes through "%s", so a
    // percent sign in it is shown literally instead of being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
        // Button i gets response id i, which answer_message maps back to options.buttons[i].
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].label.c_str(), static_cast<gint>(i));
        // The affirmative button becomes the default response, so pressing Enter picks it.
        if (options.buttons[i].affirmative) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
    }
    on_response(dialog, new PendingMessage{std::move(options), reply}, answer_message);
    gtk_widget_show(dialog);
}

struct PendingFile {
    FileDialogOptions options;
    shell::Reply reply;
};

void answer_file(GtkDialog* dialog, gint response, PendingFile* data) {
    auto& pending = *data;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Multiple selection applies only to open dialogs, matching how show_file_dialog enables
        // it.
        if (pending.options.multiple && !pending.options.save) {
            answer = Json::array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) answer.push_back(utf8_path(static_cast<char*>(n->data)));
            g_slist_free_full(names, g_free);
            // An accepted dialog that returns no names resolves null, the same as cancel.
            if (answer.empty()) answer = nullptr;
        } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
            answer = utf8_path(name);
            g_free(name);
        }
    }
    pending.reply.resolve(std::move(answer));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_file_dialog(FileDialogOptions options, const shell::Reply& reply) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    // Save wins over directory; for save dialogs directory is never parsed anyway.
    if (options.save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    else if (options.directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    const char* title = !options.title.empty() ? options.title.c_str() : options.save ? "Save File" : "Open File";
    GtkWindow* parent = parent_window();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    options.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // Modal only when there is a parent, as with message dialogs.
    if (parent) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }

    if (options.default_path) {
        const std::string& path = *options.default_path;
        // An absolute default that names a folder opens there. Any other absolute path opens its
        // parent folder, then prefills the base name when saving or preselects the file when
        // opening. Example: saving with "/tmp/a.txt" opens /tmp with the name "a.txt".
        if (g_path_is_absolute(path.c_str())) {
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else {
                gchar* folder = g_path_get_dirname(path.c_str());
                gchar* name = g_path_get_basename(path.c_str());
                gtk_file_chooser_set_current_folder(chooser, folder);
                if (options.save) gtk_file_chooser_set_current_name(chooser, name);
                else gtk_file_chooser_set_filename(chooser, path.c_str());
                g_free(folder);
                g_free(name);
            }
        } else if (options.save) {
            // A relative default only prefills the save name; open dialogs ignore it.
            gtk_file_chooser_set_current_name(chooser, path.c_str());
        }
    }
    on_response(dialog, new PendingFile{std::move(options), reply}, answer_file);
    gtk_widget_show(dialog);
}

Result<std::vector<FileFilter>> parse_filters(const Json& args, std::string_view command) {
    std::vector<FileFilter> out;
    auto found = args.find("filters");
    // Absent or null filters give an empty list, and the chooser then adds no filter at all.
    if (found == args.end() || found->is_null()) return out;
    const char* shape = "expected a list of { name, extensions: [text] }";
    if (!found->is_array()) return make_error(invalid(command, "filters", shape));
    for (const auto& entry : *found) {
        if (!entry.is_object()) return make_error(invalid(command, "filters", shape));
        FileFilter filter;
        auto name = entry.find("name");
        auto extensions = entry.find("extensions");
        if (name == entry.end() || !name->is_string() || extensions == entry.end() || !extensions->is_array())
            return make_error(invalid(command, "filters", shape));
        filter.name = name->get<std::string>();
        for (const auto& extension : *extensions) {
            // The checks run before the leading dot is stripped and again after, so "." alone is
            // rejected as empty, while ".png" and "png" both become "png".
            if (!extension.is_string() || extension.get_ref<const std::string&>().empty() ||
                extension.get_ref<const std::string&>().find('/') != std::string::npos)
                return make_error(invalid(command, "filters", "an extension is a non-empty text without \"/\""));
            std::string e = extension.get<std::string>();
            if (e.starts_with('.')) e.erase(0, 1);
            if (e.empty()) return make_error(invalid(command, "filters", "an extension is a non-empty text without \"/\""));
            filter.extensions.push_back(std::move(e));
        }
        out.push_back(std::move(filter));
    }
    return out;
}

}  // namespace

Result<MessageOptions> parse_message_options(const Json& args) {
    constexpr std::string_view command = "message";
    // Non-object arguments reject here, including the null passed for calls that carry bytes.
    if (!args.is_object()) return make_error("invalid args for command `message`: expected an object of arguments");
    MessageOptions o;
    auto message = args.find("message");
    if (message == args.end() || !message->is_string()) return make_error(invalid(command, "message", "expected a string"));
    o.message = message->get<std::string>();
    auto title = text(args, "title", command);
    auto kind = text(args, "kind", command, "info");
    auto ok_label = text(args, "okLabel", command);
    auto cancel_label = text(args, "cancelLabel", command);
    // All four optional texts are read first; then the first error in the order title, kind,
    // okLabel, cancelLabel is returned.
    for (const auto* r : {&title, &kind, &ok_label, &cancel_label})
        if (!*r) return make_error(r->error());
    o.title = title.value();
    if (kind.value() == "info") o.kind = MessageOptions::Kind::info;
    else if (kind.value() == "warning") o.kind = MessageOptions::Kind::warning;
    else if (kind.value() == "error") o.kind = MessageOptions::Kind::error;
    else return make_error(invalid(command, "kind", "expected \"info\", \"warning\" or \"error\""));

    const std::string ok = ok_label.value().empty() ? "OK" : ok_label.value();
    const std::string cancel = cancel_label.value().empty() ? "Cancel" : cancel_label.value();
    using B = MessageOptions::Button;
    auto buttons = args.find("buttons");
    const char* shape = R"(expected "Ok", "OkCancel", "YesNo", "YesNoCancel", { ok, cancel? } or { yes, no, cancel? })";
    if (buttons == args.end() || buttons->is_null()) {
        // Without a buttons argument, a non-empty cancelLabel alone adds a cancel button. In every
        // layout the cancel button comes first and the affirmative one last.
        if (!cancel_label.value().empty()) o.buttons = {B{cancel, false, true}, B{ok, true, false}};
        else o.buttons = {B{ok, true, false}};
    } else if (buttons->is_string()) {
        const auto& name = buttons->get_ref<const std::string&>();
        if (name == "Ok") o.buttons = {B{ok, true, false}};
        else if (name == "OkCancel") o.buttons = {B{cancel, false, true}, B{ok, true, false}};
        else if (name == "YesNo") o.buttons = {B{"No", false, true}, B{"Yes", true, false}};
        else if (name == "YesNoCancel") {
            // YesNo and YesNoCancel use fixed labels and ignore okLabel and cancelLabel. With
            // three buttons a boolean cannot tell No from Cancel, so the answer becomes the chosen
            // label.
            o.buttons = {B{"Cancel", false, true}, B{"No", false, false}, B{"Yes", true, false}};
            o.answers_label = true;
        } else return make_error(invalid(command, "buttons", shape));
    } else if (buttons->is_object()) {
        // A custom label may be absent or null, but a present one must be a non-empty string.
        auto label = [&](const char* key) -> Result<std::optional<std::string>> {
            auto found = buttons->find(key);
            if (found == buttons->end() || found->is_null()) return std::optional<std::string>{};
            if (!found->is_string() || found->get_ref<const std::string&>().empty())
                return make_error(invalid(command, "buttons", shape));
            return std::optional<std::string>(found->get<std::string>());
        };
        auto b_ok = label("ok"), b_cancel = label("cancel"), b_yes = label("yes"), b_no = label("no");
        for (const auto* r : {&b_ok, &b_cancel, &b_yes, &b_no})
            if (!*r) return make_error(r->error());
        // Two shapes are accepted: ok without yes or no, or yes and no together without ok. Cancel
        // is optional in both, so { ok, yes } or { yes } alone rejects.
        if (b_ok.value() && !b_yes.value() && !b_no.value()) {
            if (b_cancel.value()) o.buttons = {B{*b_cancel.value(), false, true}, B{*b_ok.value(), true, false}};
            else o.buttons = {B{*b_ok.value(), true, false}};
        } else if (b_yes.value() && b_no.value() && !b_ok.value()) {
            if (b_cancel.value()) {
                o.buttons = {B{*b_cancel.value(), false, true}, B{*b_no.value(), false, false}, B{*b_yes.value(), true, false}};
                o.answers_label = true;
            } else {
                // Without cancel, the no button is marked cancel so that closing the dialog
                // answers false.
                o.buttons = {B{*b_no.value(), false, true}, B{*b_yes.value(), true, false}};
            }
        } else {
            return make_error(invalid(command, "buttons", shape));
        }
    } else {
        return make_error(invalid(command, "buttons", shape));
    }
    return o;
}

Result<FileDialogOptions> parse_file_dialog_options(const Json& args, bool save) {
    const std::string_view command = save ? "save" : "open";
    if (!args.is_object()) return make_error("invalid args for command `" + std::string(command) + "`: expected an object of arguments");
    // The page's bindings may wrap the options as { options: {...} }.
    const Json& o = args.contains("options") && args.at("options").is_object() ? args.at("options") : args;
    FileDialogOptions out;
    out.save = save;
    auto title = text(o, "title", command);
    if (!title) return make_error(title.error());
    out.title = title.value();
    auto path = o.find("defaultPath");
    if (path != o.end() && !path->is_null()) {
        if (!path->is_string()) return make_error(invalid(command, "defaultPath", "expected a string"));
        if (!path->get_ref<const std::string&>().empty()) out.default_path = path->get<std::string>();
    }
    auto filters = parse_filters(o, command);
    if (!filters) return make_error(filters.error());
    out.filters = std::move(filters.value());
    // Multiple and directory are parsed only for open; a save dialog does not set them here.
    if (!save) {
        auto multiple = boolean(o, "multiple", command);
        auto directory = boolean(o, "directory", command);
        if (!multiple) return make_error(multiple.error());
        if (!directory) return make_error(directory.error());
        out.multiple = multiple.value();
        out.directory = directory.value();
    }
    return out;
}

DialogService::DialogService() : TableService("dialog") {
    on("message", [](shell::ServiceCall& call) {
        // A call that carries bytes is parsed as null JSON, which the parser rejects as not an
        // object.
        auto options = parse_message_options(call.message.has_bytes() ? Json() : call.message.args());
        if (!options) return call.reply.reject(options.error());
        // The options move into the main-thread task so GTK is touched only there; mutable lets
        // the task move them on into show_message.
        call.app.run_on_main_thread([options = std::move(options.value()), reply = call.reply]() mutable {
            show_message(std::move(options), reply);
        });
    });
    for (bool save : {false, true}) {
        on(save ? "save" : "open", [save](shell::ServiceCall& call) {
            auto options = parse_file_dialog_options(call.message.has_bytes() ? Json() : call.message.args(), save);
            if (!options) return call.reply.reject(options.error());
            call.app.run_on_main_thread([options = std::move(options.value()), reply = call.reply]() mutable {
                show_file_dialog(std::move(options), reply);
            });
        });
    }
}

}  // namespace services
