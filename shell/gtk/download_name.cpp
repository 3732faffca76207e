/*
 * Builds the file name a download is saved under so that it fits one folder entry and does not
 * collide. sanitise_download_name replaces separators and control characters, drops leading dots
 * and spaces and trailing spaces, and fit keeps the extension while cutting the stem to 255 bytes
 * on a UTF-8 character boundary. choose_download_name asks taken about the sanitised name and then
 * about numbered variants, each fitted the same way so the number survives the cut.
 */
#include "download_name.hpp"

namespace shell::gtk {

namespace {

constexpr std::size_t kMaxName = 255;
constexpr int kMaxAttempts = 10000;

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// "report.json" -> ("report", ".json"); a name without a dot past its first
// character has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // A dot at the start or end gives no extension, so ".bashrc" and "file." keep the whole name
    // as their stem.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Fits stem + middle + extension into one file name, shortening the stem first.
std::string fit(const std::string& stem, const std::string& middle, std::string extension) {
    // An extension over 127 bytes is cut to 127, so the stem keeps room of at least 255 - 127 -
    // middle bytes.
    if (extension.size() > kMaxName / 2) extension = cut_utf8(extension, kMaxName / 2);
    const std::size_t room = kMaxName - extension.size() - middle.size();
    std::string out = cut_utf8(stem, room);
    if (out.empty()) out = "download";
    return out + middle + extension;
}

}  // namespace

std::string sanitise_download_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    // Each byte is checked alone and bytes from 0x80 up pass, so UTF-8 names stay intact.
    for (unsigned char c : suggested) name.push_back(c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    const auto start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = "download";
    auto [stem, extension] = split_extension(name);
    return fit(stem, "", extension);
}

std::optional<std::string> choose_download_name(std::string_view suggested,
                                                const std::function<bool(const std::string&)>& taken) {
    const std::string name = sanitise_download_name(suggested);
    if (!taken(name)) return name;
    auto [stem, extension] = split_extension(name);
    // Numbers run from 1 to 9999; e.g. with "a.txt" taken, "a (1).txt" is tried, then "a (2).txt"
    // and so on.
    for (int n = 1; n < kMaxAttempts; ++n) {
        std::string candidate = fit(stem, " (" + std::to_string(n) + ")", extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace shell::gtk
