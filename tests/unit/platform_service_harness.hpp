#pragma once
// Calls into one platform service through the router, with the application's
// own permission set and a display-less application handle, plus a throwaway
// folder for the files a service writes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <variant>
#include <sstream>
#include <string>
#include <vector>

#include "../../shell/core/router.hpp"
#include "app_config/app_context.hpp"
#include "fake_app.hpp"
#include "temp_dir.hpp"

namespace platform_testing {

using shell::Json;
namespace stdfs = std::filesystem;

struct Answer {
    bool answered = false;
    bool ok = false;
    Json value;
    std::string error;
};

class Harness {
public:
    Harness() : set_(app_config::build_permission_set()) {}

    template <class S, class... Args>
    S& add(Args&&... args) {
        auto service = std::make_unique<S>(std::forward<Args>(args)...);
        S& kept = *service;
        services_.push_back(std::move(service));
        return kept;
    }

    // "plugin:<service>|<command>" from the main window of the embedded page.
    Answer call(const std::string& key, Json args = Json::object(), const std::string& window = "main") {
        shell::CommandMessage message;
        message.name = key;
        message.payload = std::move(args);
        message.window_label = message.webview_label = window;
        message.origin = {shell::Origin::Kind::local, "korvane://localhost/index.html"};
        shell::Router router(set_, services_, {});
        Answer answer;
        router.dispatch(app, message, recorder(answer));
        return answer;
    }

    // Straight to one service, past the permission check: for calls the set
    // would refuse (other windows) or payloads the router does not build.
    Answer call_direct(shell::Service& service, const std::string& command,
                       std::variant<Json, shell::Bytes> payload, const std::string& window = "main") {
        shell::CommandMessage message;
        message.name = "plugin:" + service.name() + "|" + command;
        message.payload = std::move(payload);
        message.window_label = message.webview_label = window;
        Answer answer;
        service.call(shell::ServiceCall{command, std::move(message), {}, set_, app, recorder(answer)});
        return answer;
    }

    const shell::PermissionSet& permissions() const { return set_; }

    testing_app::FakeApp app;

private:
    static shell::Reply recorder(Answer& answer) {
        return shell::Reply([&answer](shell::Result<Json> result) {
            answer.answered = true;
            answer.ok = result.ok();
            if (result.ok()) answer.value = result.value();
            else answer.error = result.error();
        });
    }

    shell::PermissionSet set_;
    std::vector<std::unique_ptr<shell::Service>> services_;
};

using TempDir = testing_files::TempDir;

}  // namespace platform_testing
