#include "services.hpp"

namespace services {

void TableService::call(shell::ServiceCall call) {
    auto found = handlers_.find(call.command);
    if (found == handlers_.end()) {
        call.reply.reject(shell::not_found(call.message.name));
        return;
    }
    found->second(call);
}

std::vector<std::unique_ptr<shell::Service>> platform_services() {
    std::vector<std::unique_ptr<shell::Service>> list;
    for (const char* name : {"shell", "http", "store", "dialog", "os", "process", "notification", "fs", "autostart"})
        list.push_back(std::make_unique<TableService>(name));
    return list;
}

}  // namespace services
