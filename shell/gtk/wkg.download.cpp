/*
 * Sends each download started in a web context to the user's download folder. The context handler
 * attaches a destination handler to each download. That handler creates the folder, picks a free
 * name and sets the target, and it cancels the download whenever one of these steps fails.
 */
#include "wkg.download.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "download_name.hpp"

namespace shell::gtk {

namespace {

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const std::string folder = user_download_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto name = choose_download_name(suggested ? suggested : "", [&folder](const std::string& candidate) {
        struct stat st {};
        const std::string path = folder + "/" + candidate;
        // A name counts as taken when the path exists, or when it cannot be checked for any reason
        // other than not existing, so a doubtful name is never chosen.
        return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    });
    if (!name) {
        webkit_download_cancel(download);
        return TRUE;
    }
    char* path = g_build_filename(folder.c_str(), name->c_str(), nullptr);
    char* uri = g_filename_to_uri(path, nullptr, nullptr);
    g_free(path);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Should the name be taken in the meantime, the download fails rather
    // than replace that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    // TRUE tells WebKit the destination is settled, whether set or cancelled, so no other handler
    // decides it.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

std::string user_download_folder() {
    // An XDG entry that is unset or empty falls back to Downloads under the home directory.
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) return folder;
    char* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
    std::string out = fallback;
    g_free(fallback);
    return out;
}

void save_downloads_to_user_folder(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell::gtk
