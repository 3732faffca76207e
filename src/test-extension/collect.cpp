// Loaded into the page's process by the test build only. On SIGUSR2 it
// collects the script heap in full, hands the freed pages back to the system
// and writes one line to the standard error stream with the heap's figures
// after the collection, so that the bench reads the process's memory as what
// the page still holds, not as garbage that a collection would take.
// (JavaScriptCore keeps SIGUSR1 for itself.)
#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSStringRef.h>
#include <JavaScriptCore/JSValueRef.h>
#include <glib-unix.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <csignal>
#include <cstdio>
#include <string>

extern "C" {
// Exported by JavaScriptCore for its own tests: a full collection, now, and
// the heap's size and live objects by type.
void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);
// WebKit's allocator: return the free pages it holds to the system now, not
// on its scavenger's next round.
void pas_scavenger_run_synchronously_now(void);
}

namespace {

WebKitWebExtension* g_extension = nullptr;
guint64 g_page_id = 0;
unsigned g_collections = 0;

// The heap's figures as one line of JSON ("{}" when there is no page).
std::string statistics(JSGlobalContextRef context) {
    if (!context) return "{}";
    JSObjectRef stats = JSGetMemoryUsageStatistics(context);
    JSStringRef json = stats ? JSValueCreateJSONString(context, stats, 0, nullptr) : nullptr;
    if (!json) return "{}";
    std::string out(JSStringGetMaximumUTF8CStringSize(json), '\0');
    out.resize(JSStringGetUTF8CString(json, out.data(), out.size()) - 1);
    JSStringRelease(json);
    return out;
}

gboolean collect(gpointer) {
    WebKitWebPage* page = g_page_id ? webkit_web_extension_get_page(g_extension, g_page_id) : nullptr;
    JSGlobalContextRef context = nullptr;
    if (page) {
        // The page's own global context: the collection is of the heap it lives in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
        if (context) JSSynchronousGarbageCollectForDebugging(context);
    }
    pas_scavenger_run_synchronously_now();
    malloc_trim(0);
    std::fprintf(stderr, "korvane-test: script heap collected (%u): %s\n", ++g_collections, statistics(context).c_str());
    std::fflush(stderr);
    return G_SOURCE_CONTINUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) { g_page_id = webkit_web_page_get_id(page); }

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_unix_signal_add(SIGUSR2, collect, nullptr);
}
