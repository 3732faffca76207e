/*
 * Checks the platform service list and its order, and that every command the application's
 * permission set grants to the store, os, process, notification and autostart services reaches a
 * handler. The services are built with a temporary folder and stub functions, so the calls neither
 * start nor end anything real. Each granted key is called once with empty arguments, and the test
 * counts how many keys it reached.
 */
#include <gtest/gtest.h>

#include "platform_service_harness.hpp"
#include "services/autostart.hpp"
#include "services/notification.hpp"
#include "services/os.hpp"
#include "services/process.hpp"
#include "services/services.hpp"
#include "services/store.hpp"

namespace {

using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

TEST(PlatformServices, NineServicesInTheirOrder) {
    std::vector<std::string> names;
    // Called with the application id and display name; only the names of the returned services are
    // compared.
    for (const auto& service : services::platform_services("ai.korvane.desktop", "KORVANE")) names.push_back(service->name());
    EXPECT_EQ(names, (std::vector<std::string>{"shell", "http", "store", "dialog", "os", "process", "notification", "fs",
                                               "autostart"}));
}

// Every command the permission set grants to these services reaches a handler:
// it may refuse its arguments, but it is never "not found".
TEST(PlatformServices, EveryGrantedCommandIsHandled) {
    TempDir dir;
    Harness harness;
    harness.add<services::StoreService>(dir.path("data"));
    harness.add<services::OsService>();
    std::vector<std::string> launched;
    harness.add<services::ProcessService>([] { return shell::Result<std::string>(std::string("/usr/bin/korvane")); },
                                          [&launched](const std::string& program) -> shell::Result<void> {
                                              launched.push_back(program);
                                              return {};
                                          });
    harness.add<services::NotificationService>("KORVANE", "ai.korvane.desktop", [] { return std::optional<std::string>(); });
    harness.add<services::AutostartService>(dir.path("config"), "ai.korvane.desktop", "KORVANE", std::vector<std::string>{},
                                            [] { return shell::Result<std::string>(std::string("/usr/bin/korvane")); });

    int checked = 0;
    for (const auto& [key, rules] : harness.permissions().allowed_commands) {
        // Removes the 7-character "plugin:" prefix up to the '|': "plugin:os|arch" gives "os".
        const std::string service = key.substr(7, key.find('|') - 7);
        if (service != "store" && service != "os" && service != "process" && service != "notification" &&
            service != "autostart")
            continue;
        // Empty arguments may be refused by a handler; the test only rules out a "not found"
        // error.
        auto answer = harness.call(key, Json::object());
        ASSERT_TRUE(answer.answered) << key;
        EXPECT_EQ(answer.error.find("not found"), std::string::npos) << key << ": " << answer.error;
        ++checked;
    }
    // 14 + 7 + 2 + 16 + 3 granted commands.
    EXPECT_EQ(checked, 42);
    // Calling restart with empty arguments launches the stub program once and exits with 0.
    // Calling exit with no code adds a second 0.
    EXPECT_EQ(launched, std::vector<std::string>{"/usr/bin/korvane"});
    EXPECT_EQ(harness.app.exit_codes, (std::vector<int>{0, 0}));
}

}  // namespace
