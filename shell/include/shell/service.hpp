#pragma once
// A platform service: commands addressed as "plugin:<name>|<command>".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/permissions.hpp"

namespace shell {

class AppHandle;

// What a service sees of one checked call.
struct ServiceCall {
    std::string command;                     // the part after "|"
    CommandMessage message;                  // owned: services may finish the call later
    std::vector<const CommandRule*> rules;   // the rules that let the call through
    const PermissionSet& permissions;        // for scope lookups
    AppHandle& app;
    Reply reply;
};

class Service {
public:
    virtual ~Service() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    // Answers the call (now or later, from any thread). Unknown commands
    // answer "Command <key> not found".
    virtual void call(ServiceCall call) = 0;
    // A script the page gets before its own, or empty.
    [[nodiscard]] virtual std::string page_script() const { return {}; }
    // Runs on the main thread once the loop is ready.
    virtual void attach(AppHandle& /*app*/) {}
};

std::string not_found(std::string_view name);

}  // namespace shell
