/*
 * Parses and prints version strings of the form major.minor.patch with optional -pre and +build
 * parts. to_string rebuilds the text from the fields that parse stored, so "1.2.3-rc.1+b5"
 * survives a round trip.
 */
#include "shell/context.hpp"

#include <charconv>

namespace shell {

std::optional<Version> Version::parse(std::string_view text) {
    Version v;
    // The build suffix is cut off first, so a dash inside it, as in "1.0.0+a-b", stays in build
    // and does not start a pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto end = i < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        auto part = text.substr(0, end);
        // Leading zeros, as in "01", are refused, but a lone "0" is accepted.
        if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        // A value too large for 64 bits fails here as well.
        if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        text = i < 2 ? text.substr(end + 1) : std::string_view{};
    }
    return v;
}

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

}  // namespace shell
