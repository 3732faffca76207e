/*
 * Tests how Router dispatches a command name. Service keys are checked against the permission set
 * and then passed to the named service. Own-command names go to the handler function given to the
 * router, without any permission check. The fixture grants three keys to window "main" and
 * registers one fake "fs" service. send builds a fresh router for each call and turns its reply
 * into an ok flag and a text, so each case's outcome compares as a string.
 */
#include <gtest/gtest.h>

#include "../../shell/core/router.hpp"
#include "fake_app.hpp"

namespace {

// Handles only "exists", replying with the command name and the number of rules the router passed
// along. Any other command gets not_found for the full key.
class EchoService : public shell::Service {
public:
    std::string name() const override { return "fs"; }
    void call(shell::ServiceCall call) override {
        if (call.command != "exists") return call.reply.reject(shell::not_found(call.message.name));
        call.reply.resolve({{"command", call.command}, {"rules", call.rules.size()}});
    }
};

struct Answer {
    bool ok = false;
    std::string text;
};

class RouterTest : public ::testing::Test {
protected:
    // plugin:log|log is granted even though no log service exists, so the router's "not found"
    // path for a missing service can be tested.
    RouterTest() {
        for (const char* key : {"plugin:fs|exists", "plugin:fs|stat", "plugin:log|log"}) {
            shell::CommandRule rule;
            rule.window_patterns.emplace_back("main");
            set_.allowed_commands[key].push_back(std::move(rule));
        }
        services_.push_back(std::make_unique<EchoService>());
    }

    Answer send(const std::string& name, std::string window = "main",
                shell::Origin::Kind origin = shell::Origin::Kind::local) {
        // Returns true only when it handled the name. Returning false lets the router report the
        // name as not found.
        shell::Router router(set_, services_, [](shell::AppHandle&, const shell::CommandMessage& m, const shell::Reply& r) {
            if (m.name != "ping") return false;
            r.resolve("pong");
            return true;
        });
        shell::CommandMessage message;
        message.name = name;
        message.window_label = message.webview_label = std::move(window);
        message.origin.kind = origin;
        Answer answer;
        router.dispatch(app_, message, shell::Reply([&](shell::Result<shell::Json> result) {
                            answer.ok = result.ok();
                            answer.text = result.ok() ? result.value().dump() : result.error();
                        }));
        return answer;
    }

    shell::PermissionSet set_;
    std::vector<std::unique_ptr<shell::Service>> services_;
    testing_app::FakeApp app_;
};

TEST_F(RouterTest, RoutesEachKindOfName) {
    struct Case {
        const char* name;
        bool ok;
        const char* text;
    };
    // Order of outcomes: a granted key reaches its service, and a missing command or missing
    // service gives "not found". An ungranted key, including a malformed "plugin:nothing", is
    // refused by the ACL. Own names are matched case-sensitively, so "Ping" is not found.
    const Case cases[] = {
        {"plugin:fs|exists", true, R"({"command":"exists","rules":1})"},
        {"plugin:fs|stat", false, "Command plugin:fs|stat not found"},         // granted, service lacks it
        {"plugin:log|log", false, "Command plugin:log|log not found"},         // granted, no such service
        {"plugin:fs|rename", false, "Command plugin:fs|rename not allowed by ACL"},
        {"plugin:nothing", false, "Command plugin:nothing not allowed by ACL"},
        {"ping", true, R"("pong")"},
        {"Ping", false, "Command Ping not found"},
    };
    for (const auto& c : cases) {
        const Answer answer = send(c.name);
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        EXPECT_EQ(answer.text, c.text) << c.name;
    }
}

TEST_F(RouterTest, RefusesServiceCommandsFromOtherWindowsAndPages) {
    // The grant is for window "main" from the local page, so both another window and a remote
    // origin are refused.
    EXPECT_EQ(send("plugin:fs|exists", "settings").text, "Command plugin:fs|exists not allowed by ACL");
    EXPECT_EQ(send("plugin:fs|exists", "main", shell::Origin::Kind::remote).text,
              "Command plugin:fs|exists not allowed by ACL");
    // The application's own commands are not checked.
    EXPECT_EQ(send("ping", "settings", shell::Origin::Kind::remote).text, R"("pong")");
}

}  // namespace
