/*
 * Answers the four shell commands that read or change the in-memory Python path and sidecar port.
 * invoke_handler filters by name and uses the SidecarState registered at start-up. For a setter it
 * pulls one key from the message's JSON object through fetch, checks its type and range, then
 * stores it. Every path that returns true has answered the reply once, and each rejection text is
 * built by invalid_args and describe.
 */
#include <limits>
#include <string>

#include "app_lib/app_lib.hpp"
#include "app_lib/sidecar_state.hpp"

namespace app_lib {

namespace {

using shell::Json;

// What a JSON value is, in the words of the decoder's mismatch messages.
std::string describe(const Json& value) {
    // Both integer kinds read as integer, and dump keeps a string's quotes: the string abc becomes
    // string "abc" and the number 7 becomes integer `7`.
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// For key port and command set_sidecar_port this gives invalid args `port` for command
// `set_sidecar_port`: followed by the cause.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Fetches one key of the arguments, or answers the call with the argument error.
const Json* fetch(const shell::CommandMessage& message, const std::string& key, const shell::Reply& reply) {
    // A bytes payload has no keys, so any requested key is refused with its own message.
    if (message.has_bytes()) {
        reply.reject(invalid_args(key, message.name,
                                  "command " + message.name + " expected a value for key " + key +
                                      " but the IPC call used a bytes payload"));
        return nullptr;
    }
    const Json& args = message.args();
    // Arguments that are not an object, such as an array or null, are reported as a missing key,
    // like an object without it.
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end()) {
        reply.reject(invalid_args(key, message.name, "command " + message.name + " missing required key " + key));
        return nullptr;
    }
    // The pointer points into the message's own arguments and lives only as long as the message; a
    // null return means the reply was already rejected.
    return &*found;
}

}  // namespace

bool invoke_handler(shell::AppHandle& app, const shell::CommandMessage& message, const shell::Reply& reply) {
    const std::string& name = message.name;
    // Any other name returns false and leaves the reply untouched.
    if (name != "get_python_path" && name != "set_python_path" && name != "get_sidecar_port" &&
        name != "set_sidecar_port")
        return false;

    // Until a setter runs, the state holds the start-up values python and 0.
    auto& state = app.state<SidecarState>();

    if (name == "get_python_path") {
        reply.resolve(state.python_path());
    } else if (name == "get_sidecar_port") {
        reply.resolve(state.sidecar_port());
    } else if (name == "set_python_path") {
        const Json* path = fetch(message, "path", reply);
        if (!path) return true;
        if (!path->is_string()) {
            reply.reject(invalid_args("path", name, "invalid type: " + describe(*path) + ", expected a string"));
            return true;
        }
        // Any string is stored as given; no path check happens here.
        state.set_python_path(path->get<std::string>());
        reply.resolve(nullptr);
    } else {
        const Json* port = fetch(message, "port", reply);
        if (!port) return true;
        // 65535 is the largest port accepted.
        constexpr auto max = std::numeric_limits<std::uint16_t>::max();
        if (port->is_number_unsigned() || port->is_number_integer()) {
            // A negative value is caught before the unsigned read, so -1 is refused as invalid
            // value: integer `-1`, expected u16.
            const bool negative = port->is_number_integer() && !port->is_number_unsigned() && port->get<std::int64_t>() < 0;
            // 65535 passes and 65536 is refused as an invalid value; a float such as 80.0 takes
            // the invalid type branch below instead.
            if (negative || port->get<std::uint64_t>() > max) {
                reply.reject(invalid_args("port", name, "invalid value: " + describe(*port) + ", expected u16"));
                return true;
            }
            state.set_sidecar_port(static_cast<std::uint16_t>(port->get<std::uint64_t>()));
            reply.resolve(nullptr);
        } else {
            reply.reject(invalid_args("port", name, "invalid type: " + describe(*port) + ", expected u16"));
        }
    }
    return true;
}

}  // namespace app_lib
