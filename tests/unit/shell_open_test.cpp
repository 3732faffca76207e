/*
 * Tests the shell service's open command at two levels. checked_open_address takes the command's
 * JSON and returns either the address to hand on, with its scheme lower-cased, or an exact refusal
 * text; only http, https, mailto and tel pass. The router test sends commands as the local page of
 * a named window, through the real permission set, to a ShellService whose opener only records.
 * This shows which addresses reach the opener and which commands the ACL stops first. A last test
 * calls the http entry of platform_services directly and expects fetch to be answered as not
 * found.
 */
#include <gtest/gtest.h>

#include "../../shell/core/router.hpp"
#include "app_config/app_context.hpp"
#include "fake_app.hpp"
#include "services/services.hpp"
#include "services/shell.hpp"

namespace {

using shell::Json;

TEST(ShellOpenAddress, OnlyWebMailAndTelephoneAddressesPass) {
    struct Case {
        Json path;
        const char* opened;  // what is handed on; nullptr: refused
        const char* error = "";
    };
    const Case cases[] = {
        {"https://korvane.ai/docs?x=1#top", "https://korvane.ai/docs?x=1#top"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"HTTPS://Example.COM/Path", "https://Example.COM/Path"},
        {"mailto:support@korvane.ai?subject=Hi%20there", "mailto:support@korvane.ai?subject=Hi%20there"},
        {"MailTo:a@b.c", "mailto:a@b.c"},
        {"tel:+15551234567", "tel:+15551234567"},
        {"file:///etc/passwd", nullptr, "refused to open file:///etc/passwd: only http, https, mailto and tel addresses may be opened"},
        {"javascript:alert(1)", nullptr, "refused to open javascript:alert(1): only http, https, mailto and tel addresses may be opened"},
        {"korvane://localhost/index.html", nullptr,
         "refused to open korvane://localhost/index.html: only http, https, mailto and tel addresses may be opened"},
        {"ftp://example.com/", nullptr, "refused to open ftp://example.com/: only http, https, mailto and tel addresses may be opened"},
        {"/usr/bin/xterm", nullptr, "refused to open /usr/bin/xterm: not an address with a scheme"},
        {"example.com", nullptr, "refused to open example.com: not an address with a scheme"},
        {"https:example.com", nullptr, "refused to open https:example.com: a web address needs a host"},
        {"https:///path", nullptr, "refused to open https:///path: a web address needs a host"},
        {"mailto:", nullptr, "refused to open mailto:: the address is empty after its scheme"},
        {"https://a.b/ x", nullptr, "refused to open https://a.b/ x: the address holds spaces or control characters"},
        {"https://a.b/\nx", nullptr, "refused to open https://a.b/\nx: the address holds spaces or control characters"},
        {"", nullptr, "refused to open an empty address"},
        {42, nullptr, "invalid args `path` for command `open`: expected a string"},
    };
    for (const auto& c : cases) {
        auto result = services::checked_open_address({{"path", c.path}});
        // ASSERT on ok() first, so that value() or error() is only read on the side the result
        // actually holds.
        ASSERT_EQ(result.ok(), c.opened != nullptr) << c.path.dump();
        if (result)
            EXPECT_EQ(result.value(), c.opened);
        else
            EXPECT_EQ(result.error(), c.error);
    }
    // A `with` key is refused even when the address itself would pass.
    EXPECT_EQ(services::checked_open_address({{"path", "https://a.b/"}, {"with", "firefox"}}).error(),
              "invalid args `with` for command `open`: opening with a chosen program is not supported");
    EXPECT_EQ(services::checked_open_address(Json::array()).error(),
              "invalid args for command `open`: expected an object of arguments");
}

// Through the router with the real permission set: open reaches the opener,
// the rest of the service is refused before it.
TEST(ShellOpenService, OpenPassesAndEverythingElseIsRefused) {
    // The permission set the application builds for itself, so the outcome depends on its real
    // shell grants.
    const auto set = app_config::build_permission_set();
    std::vector<std::string> opened;
    std::vector<std::unique_ptr<shell::Service>> services;
    services.push_back(std::make_unique<services::ShellService>(
        [&opened](shell::AppHandle&, const std::string& address, const shell::Reply& reply) {
            opened.push_back(address);
            reply.resolve(nullptr);
        }));
    shell::Router router(set, services, {});
    testing_app::FakeApp app;

    // Sends one command as the local page in the given window, "main" by default. It returns the
    // reply's JSON text on success or its error text, and "(none)" if no reply arrived.
    auto send = [&](const std::string& name, Json args, std::string window = "main") {
        shell::CommandMessage message;
        message.name = name;
        message.payload = std::move(args);
        message.window_label = message.webview_label = std::move(window);
        message.origin = {shell::Origin::Kind::local, "korvane://localhost/index.html"};
        std::string answer = "(none)";
        router.dispatch(app, message, shell::Reply([&](shell::Result<Json> r) { answer = r.ok() ? r.value().dump() : r.error(); }));
        return answer;
    };

    EXPECT_EQ(send("plugin:shell|open", {{"path", "https://korvane.ai"}}), "null");
    // This address passes the ACL and is refused inside the service, so it never reaches the
    // opener.
    EXPECT_EQ(send("plugin:shell|open", {{"path", "file:///etc/passwd"}}),
              "refused to open file:///etc/passwd: only http, https, mailto and tel addresses may be opened");
    // The process commands are stopped by the ACL before the service sees them, whatever their
    // args.
    for (const char* command : {"execute", "spawn", "kill", "stdin_write"})
        EXPECT_EQ(send(std::string("plugin:shell|") + command, {{"program", "sh"}}),
                  std::string("Command plugin:shell|") + command + " not allowed by ACL");
    // The same open that passed from "main" is refused from a window labelled "other", so the
    // grant depends on the window.
    EXPECT_EQ(send("plugin:shell|open", {{"path", "https://korvane.ai"}}, "other"),
              "Command plugin:shell|open not allowed by ACL");
    // Only the first open reached the opener; the refused address and the refused window left no
    // entry.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://korvane.ai"}));
}

}  // namespace

namespace {

// Calls the http service directly, without the router and with an empty permission set, so the
// answer comes from the service itself.
TEST(PlatformServices, TheHttpClientHasNoCommands) {
    auto list = services::platform_services("ai.korvane.desktop", "KORVANE");
    // The service at index 1 is expected to be http; the assert checks this before the index is
    // used again.
    ASSERT_EQ(list[1]->name(), "http");
    // Even were an http command let through, the service has none to run.
    testing_app::FakeApp app;
    const shell::PermissionSet set;
    std::string answer;
    shell::CommandMessage message;
    message.name = "plugin:http|fetch";
    list[1]->call(shell::ServiceCall{"fetch", message, {}, set, app,
                                     shell::Reply([&](shell::Result<shell::Json> r) { answer = r.ok() ? "ok" : r.error(); })});
    EXPECT_EQ(answer, "Command plugin:http|fetch not found");
}

}  // namespace
