/*
 * Helpers the built-in services use to read call.message.args(). find_arg looks a key up,
 * required_arg adds the bytes-payload and missing-key errors, and the typed readers build on
 * required_arg. Each reader answers a Result whose error text comes from invalid_arg.
 * optional_string_arg goes straight to find_arg, so non-object arguments read as "not given"
 * instead of as an error.
 */
#pragma once
// Argument checks shared by the framework's own services. Errors read
// "invalid args `<key>` for command `<command>`: <what>".

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/service.hpp"

namespace services::builtin {

// Example: key event, command listen and what "expected a string" give: invalid args `event` for
// command `listen`: expected a string.
inline std::string invalid_arg(const shell::ServiceCall& call, std::string_view key, std::string_view what) {
    return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(what);
}

// The value of a key, or null when it is absent (or the arguments are no object).
inline const shell::Json* find_arg(const shell::ServiceCall& call, std::string_view key) {
    const auto& args = call.message.args();
    if (!args.is_object()) return nullptr;
    auto found = args.find(std::string(key));
    return found == args.end() ? nullptr : &*found;
}

inline shell::Result<const shell::Json*> required_arg(const shell::ServiceCall& call, std::string_view key) {
    // The bytes-payload check comes first, so its error is reported instead of the missing-key
    // error.
    if (call.message.has_bytes())
        return shell::make_error("command " + call.command + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload");
    const shell::Json* value = find_arg(call, key);
    if (!value) return shell::make_error(invalid_arg(call, key, "missing required key " + std::string(key)));
    return value;
}

inline shell::Result<std::string> string_arg(const shell::ServiceCall& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) return shell::make_error(value.error());
    if (!value.value()->is_string()) return shell::make_error(invalid_arg(call, key, "expected a string"));
    return value.value()->get<std::string>();
}

// Absent and null both mean "not given".
inline shell::Result<std::optional<std::string>> optional_string_arg(const shell::ServiceCall& call,
                                                                     std::string_view key) {
    const shell::Json* value = find_arg(call, key);
    // An explicit null reads the same as an absent key; any other non-string value is an error.
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return shell::make_error(invalid_arg(call, key, "expected a string"));
    return std::optional<std::string>(value->get<std::string>());
}

// An integer in [low, high]; a number with no fraction counts as one (pages send doubles).
inline std::optional<std::int64_t> as_integer(const shell::Json& value, std::int64_t low, std::int64_t high) {
    std::int64_t number = 0;
    // Unsigned JSON values above INT64_MAX are refused before the cast, so they cannot wrap to
    // negative numbers.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        number = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float must be finite, whole and within the bound in magnitude. Example: 3.0 reads as
        // 3, while 3.5, NaN and infinity fail.
        if (!std::isfinite(d) || std::trunc(d) != d || std::abs(d) > 9007199254740992.0) return std::nullopt;
        number = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    // Both ends of the range are inclusive and are checked after conversion. Example: with low 0
    // and high 10, the values 0 and 10 pass, and -1 and 11 fail.
    if (number < low || number > high) return std::nullopt;
    return number;
}

inline shell::Result<std::int64_t> integer_arg(const shell::ServiceCall& call, std::string_view key, std::int64_t low,
                                               std::int64_t high) {
    auto value = required_arg(call, key);
    if (!value) return shell::make_error(value.error());
    auto number = as_integer(*value.value(), low, high);
    if (!number)
        return shell::make_error(invalid_arg(
            call, key, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high)));
    return *number;
}

inline shell::Result<double> number_arg(const shell::ServiceCall& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) return shell::make_error(value.error());
    // Any JSON number is accepted, integers included, as long as it reads as a finite double.
    if (!value.value()->is_number() || !std::isfinite(value.value()->get<double>()))
        return shell::make_error(invalid_arg(call, key, "expected a number"));
    return value.value()->get<double>();
}

// The window (or web view) a call is about: the `label` argument, else the caller's own.
inline shell::Result<std::string> target_label(const shell::ServiceCall& call, std::string_view fallback) {
    // A null label falls back to the caller's window just like an absent one. A non-string label
    // is an error, not a fallback.
    auto label = optional_string_arg(call, "label");
    if (!label) return shell::make_error(label.error());
    return label.value() ? *label.value() : std::string(fallback);
}

}  // namespace services::builtin
