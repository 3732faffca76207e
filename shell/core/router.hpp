#pragma once
// One way in for every command: the permission check first, then the service
// or the application's own handler.

#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

class Router {
public:
    Router(const PermissionSet& permissions, std::vector<std::unique_ptr<Service>>& services, CommandHandler handler)
        : permissions_(permissions), services_(services), handler_(std::move(handler)) {}

    // Answers every call, with an error when its handler throws.
    void dispatch(AppHandle& app, const CommandMessage& message, const Reply& reply) const;

private:
    void route(AppHandle& app, const CommandMessage& message, const Reply& reply) const;

    const PermissionSet& permissions_;
    std::vector<std::unique_ptr<Service>>& services_;
    CommandHandler handler_;
};

}  // namespace shell
