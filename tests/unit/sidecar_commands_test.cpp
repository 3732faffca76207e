/*
 * Drives the app's command handler directly with the sidecar commands and checks both the reply
 * and the SidecarState left behind. The send helper wraps a name and a JSON or bytes payload in a
 * CommandMessage, calls invoke_handler, and records whether the name was handled along with the
 * reply's JSON text or error. Each fixture starts with a state holding path "python" and port 0.
 * The table's cases run in order against that one state, so each case's expected path and port
 * follow from the cases before it.
 */
#include <gtest/gtest.h>

#include "app_lib/app_lib.hpp"
#include "app_lib/sidecar_state.hpp"
#include "fake_app.hpp"

namespace {

using shell::Json;

// handled is what invoke_handler returns; ok and text stay false and empty when no reply comes.
struct Answer {
    bool handled = false;
    bool ok = false;
    std::string text;
};

Answer send(testing_app::FakeApp& app, const std::string& name, std::variant<Json, shell::Bytes> payload) {
    shell::CommandMessage message;
    message.name = name;
    message.payload = std::move(payload);
    Answer answer;
    // The reply writes into answer by reference and is read after invoke_handler returns, so these
    // checks only hold if the handler replies before it returns.
    answer.handled = app_lib::invoke_handler(app, message, shell::Reply([&](shell::Result<Json> result) {
                                                 answer.ok = result.ok();
                                                 answer.text = result.ok() ? result.value().dump() : result.error();
                                             }));
    return answer;
}

class SidecarCommands : public ::testing::Test {
protected:
    // The state is managed before any command is sent, starting from path "python" and port 0.
    SidecarCommands() { app.manage(app_lib::SidecarState("python", 0)); }
    app_lib::SidecarState& state() { return app.state<app_lib::SidecarState>(); }
    testing_app::FakeApp app;
};

TEST_F(SidecarCommands, AnswersAndStateAfterEachMessage) {
    struct Case {
        const char* name;
        std::variant<Json, shell::Bytes> payload;
        bool ok;
        const char* text;  // the answer, or the exact error text
        const char* path_after;
        int port_after;
    };
    // The port has to be an integer from 0 to 65535: 65536 and -1 are value errors, any other type
    // is a type error, and each failure keeps the last good port, 8080. Extra keys are ignored. A
    // bytes payload is refused by set_sidecar_port but accepted by get_sidecar_port, which reads
    // no key, and an empty path is stored as given.
    const Case cases[] = {
        {"get_python_path", Json::object(), true, R"("python")", "python", 0},
        {"get_sidecar_port", Json::object(), true, "0", "python", 0},
        {"set_sidecar_port", Json{{"port", 65535}}, true, "null", "python", 65535},
        {"set_sidecar_port", Json{{"port", 0}}, true, "null", "python", 0},
        {"set_sidecar_port", Json{{"port", 8080}, {"extra", true}}, true, "null", "python", 8080},
        {"set_sidecar_port", Json{{"port", 65536}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid value: integer `65536`, expected u16", "python", 8080},
        {"set_sidecar_port", Json{{"port", -1}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid value: integer `-1`, expected u16", "python", 8080},
        {"set_sidecar_port", Json{{"port", 8080.5}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid type: floating point `8080.5`, expected u16",
         "python", 8080},
        {"set_sidecar_port", Json{{"port", "8080"}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid type: string \"8080\", expected u16", "python", 8080},
        {"set_sidecar_port", Json{{"port", nullptr}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid type: null, expected u16", "python", 8080},
        {"set_sidecar_port", Json{{"port", Json::array({1})}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid type: sequence, expected u16", "python", 8080},
        {"set_sidecar_port", Json{{"port", Json::object()}}, false,
         "invalid args `port` for command `set_sidecar_port`: invalid type: map, expected u16", "python", 8080},
        {"set_sidecar_port", Json::object(), false,
         "invalid args `port` for command `set_sidecar_port`: command set_sidecar_port missing required key port",
         "python", 8080},
        {"set_sidecar_port", Json::array({8080}), false,
         "invalid args `port` for command `set_sidecar_port`: command set_sidecar_port missing required key port",
         "python", 8080},
        {"set_sidecar_port", shell::Bytes{1, 2}, false,
         "invalid args `port` for command `set_sidecar_port`: command set_sidecar_port expected a value for key port "
         "but the IPC call used a bytes payload",
         "python", 8080},
        {"set_python_path", Json{{"path", ""}}, true, "null", "", 8080},
        {"get_python_path", Json{{"path", "ignored"}}, true, R"("")", "", 8080},
        {"set_python_path", Json{{"path", "/usr/bin/python3"}, {"port", 1}}, true, "null", "/usr/bin/python3", 8080},
        {"set_python_path", Json{{"path", 42}}, false,
         "invalid args `path` for command `set_python_path`: invalid type: integer `42`, expected a string",
         "/usr/bin/python3", 8080},
        {"set_python_path", Json{{"path", true}}, false,
         "invalid args `path` for command `set_python_path`: invalid type: boolean `true`, expected a string",
         "/usr/bin/python3", 8080},
        {"get_sidecar_port", shell::Bytes{9}, true, "8080", "/usr/bin/python3", 8080},
    };
    // EXPECT rather than ASSERT, so one wrong answer still shows the path and port the case left
    // for the cases after it.
    for (const auto& c : cases) {
        const Answer answer = send(app, c.name, c.payload);
        EXPECT_TRUE(answer.handled) << c.name;
        EXPECT_EQ(answer.ok, c.ok) << c.name << " " << answer.text;
        EXPECT_EQ(answer.text, c.text) << c.name;
        EXPECT_EQ(state().python_path(), c.path_after) << c.name;
        EXPECT_EQ(state().sidecar_port(), c.port_after) << c.name;
    }
}

TEST_F(SidecarCommands, OtherNamesAreNotHandled) {
    // Names must match exactly: a different case, a trailing space, another plugin's command and
    // the empty name all fall through with handled false and no reply.
    for (const char* name : {"Get_python_path", "GET_SIDECAR_PORT", "get_sidecar_port ", "plugin:fs|exists", ""}) {
        const Answer answer = send(app, name, Json::object());
        EXPECT_FALSE(answer.handled) << name;
        EXPECT_TRUE(answer.text.empty()) << name;
    }
}

}  // namespace
