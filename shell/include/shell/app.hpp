#pragma once
// Assembling and running the application.

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

// The running application as the setup hook sees it.
class App : public AppHandle, public TrayHost {};

// Takes every command that is not addressed to a service; answers whether it
// handled the message.
using CommandHandler = std::function<bool(AppHandle&, const CommandMessage&, const Reply&)>;
using SetupHook = std::function<Result<void>(App&)>;

enum class RunEvent { ready, exit_requested, exit };
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

// Options of the backend that no configuration carries.
struct BackendOptions {
    bool automation = false;  // lets WebDriver drive the web view (test builds only)
    // Composites the page's layers with OpenGL, as WebKit does by default. Off,
    // the page is painted straight into the window: without a GPU, OpenGL is a
    // software rasteriser, and each frame of even an 8 px animation then costs
    // a full-window software composite.
    bool accelerated_compositing = true;
    // The page is dark: the toolkit's own pieces it shows (a selection's open
    // list) take the dark variant of the theme. The window still reports the
    // desktop's own light or dark as its theme.
    bool dark_controls = false;
    // A folder of web process extensions loaded into the page's process; empty
    // for none. Only the test build names one (a collection of the script heap
    // on request, for the bench's memory readings).
    std::string web_extensions_directory;
};

class Builder {
public:
    static Builder create_default();

    template <class T>
    Builder& manage(T value) {
        states_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
        return *this;
    }
    Builder& service(std::unique_ptr<Service> service);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& backend_options(BackendOptions options);

    // Builds the application and runs its loop on this thread; comes back only
    // when the loop returns. Failures to build come back as errors; failures
    // when the loop becomes ready end the process as the setup contract says.
    Result<void> run(AppContext context, RunEventHandler on_event);

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::unique_ptr<Service>> services_;
    CommandHandler handler_;
    SetupHook setup_;
    BackendOptions options_;
};

}  // namespace shell
