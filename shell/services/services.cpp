#include "services.hpp"

#include <glib.h>

#include "autostart.hpp"
#include "dialog.hpp"
#include "fs.hpp"
#include "notification.hpp"
#include "os.hpp"
#include "process.hpp"
#include "shell.hpp"
#include "store.hpp"

namespace services {

void TableService::call(shell::ServiceCall call) {
    auto found = handlers_.find(call.command);
    if (found == handlers_.end()) {
        call.reply.reject(shell::not_found(call.message.name));
        return;
    }
    found->second(call);
}

std::vector<std::unique_ptr<shell::Service>> platform_services(const std::string& identifier,
                                                               const std::string& product_name) {
    std::vector<std::unique_ptr<shell::Service>> list;
    list.push_back(std::make_unique<ShellService>());
    // The HTTP client is registered, but the permission set grants none of
    // its commands, so it has none.
    list.push_back(std::make_unique<TableService>("http"));
    // The web view's profile shares this folder; the store keeps to a folder of its own in it.
    list.push_back(std::make_unique<StoreService>(std::string(g_get_user_data_dir()) + "/" + identifier));
    list.push_back(std::make_unique<DialogService>());
    list.push_back(std::make_unique<OsService>());
    list.push_back(std::make_unique<ProcessService>());
    list.push_back(std::make_unique<NotificationService>(product_name, identifier));
    list.push_back(std::make_unique<FsService>(g_get_home_dir()));
    // Registered to start without arguments.
    list.push_back(std::make_unique<AutostartService>(g_get_user_config_dir(), identifier, product_name,
                                                      std::vector<std::string>{}));
    return list;
}

}  // namespace services
