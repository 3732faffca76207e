#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app_config/app_context.hpp"
#include "app_lib/app_lib.hpp"
#include "app_lib/sidecar_state.hpp"
#include "services/services.hpp"

namespace app_lib {

// Set per executable: only the end-to-end test build lets WebDriver in.
extern const bool kAutomationAllowed;
// Web process extensions of the test build; empty in the program users run.
extern const char* const kWebExtensionsDirectory;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    const shell::AssetTable* assets;
    const shell::ScriptHashes* hashes;
    shell::AppContext context;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = app_config::create_app_context(*job->assets, *job->hashes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n", e.what());
        std::_Exit(101);
    } catch (...) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        std::_Exit(101);
    }
    return nullptr;
}

shell::AppContext context_on_startup_thread() {
    ContextJob job{&shell::embedded_assets(), &shell::embedded_script_hashes(), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (failed) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failed));
        std::fflush(stderr);
        std::_Exit(101);
    }
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

[[noreturn]] void fail_to_run(const char* why) {
    std::fprintf(stderr, "error while running KORVANE: %s\n", why);
    std::fflush(stderr);
    std::_Exit(101);
}

void assemble_and_run() {
    auto builder = shell::Builder::create_default();
    builder.manage(SidecarState("python", 0));
    for (auto& service : services::platform_services(app_config::kIdentifier, app_config::kProductName)) builder.service(std::move(service));
    builder.invoke_handler(invoke_handler).setup(setup_tray);
    // WebDriver's page snapshots wait for a composited frame, which a still page
    // painted straight into the window never sends; so only the test build
    // composites. The program itself paints directly: on a machine without a
    // GPU that takes the software OpenGL pass out of every frame (measured: the
    // signed-in window idles at about 5 % of a core instead of about 70 %).
    // The page is dark, and so are the toolkit's menus it opens (a selection's list).
    builder.backend_options({.automation = kAutomationAllowed,
                             .accelerated_compositing = kAutomationAllowed,
                             .dark_controls = true,
                             .web_extensions_directory = kWebExtensionsDirectory});

    shell::AppContext context = context_on_startup_thread();

    auto ran = builder.run(std::move(context), [](shell::AppHandle&, shell::RunEvent) {});
    if (!ran) fail_to_run(ran.error().c_str());
}

}  // namespace

void run() {
    // Whatever escapes start-up (memory, a thread the system will not make)
    // ends it with the same message and status as a failure to build.
    try {
        assemble_and_run();
    } catch (const std::exception& e) {
        fail_to_run(e.what());
    } catch (...) {
        fail_to_run("unknown error");
    }
}

}  // namespace app_lib
