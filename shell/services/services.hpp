#pragma once
// The platform services the shell offers to its pages.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/service.hpp"

namespace services {

// A service whose commands are looked up in a table by name.
class TableService : public shell::Service {
public:
    using Handler = std::function<void(shell::ServiceCall&)>;

    explicit TableService(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void call(shell::ServiceCall call) override;

protected:
    void on(const std::string& command, Handler handler) { handlers_[command] = std::move(handler); }

private:
    std::string name_;
    std::map<std::string, Handler> handlers_;
};

// The nine services in registration order: shell, http, store, dialog, os,
// process, notification, fs, autostart. The store, notifications and autostart
// name the application by its identifier and product name.
std::vector<std::unique_ptr<shell::Service>> platform_services(const std::string& identifier,
                                                               const std::string& product_name);

}  // namespace services
