/*
 * Answers the "os" service's queries from uname and from GLib's list of language names. Machine
 * names are mapped onto a smaller set of architecture names, and the first usable locale name is
 * turned into a BCP 47 style tag. Fixed answers describe Linux.
 */
#include "os.hpp"

#include <sys/utsname.h>

#include <cctype>

#include <glib.h>

namespace services {

namespace {

bool is_alpha(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalpha(c)) return false;
    return true;
}

bool is_alnum(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c)) return false;
    return true;
}

// When uname fails, machine and release are emptied, so arch and version answer "" instead of
// reading unset bytes.
struct utsname system_names() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        names.machine[0] = '\0';
        names.release[0] = '\0';
    }
    return names;
}

}  // namespace

// "pt_br.UTF-8@euro" first loses "@euro" and ".UTF-8", then gives "pt-BR". "en" gives "en", and
// "C" or "POSIX" give nothing. The language must be 2 to 8 letters. A region that is not 1 to 8
// letters or digits is left off, so "de_?" gives "de".
std::optional<std::string> bcp47_from_locale(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

    const auto bar = name.find('_');
    const std::string_view language = name.substr(0, bar);
    if (!is_alpha(language) || language.size() < 2 || language.size() > 8) return std::nullopt;
    std::string tag;
    for (unsigned char c : language) tag += static_cast<char>(std::tolower(c));
    if (bar == std::string_view::npos) return tag;

    const std::string_view region = name.substr(bar + 1);
    if (!is_alnum(region) || region.size() > 8) return tag;
    tag += '-';
    for (unsigned char c : region) tag += static_cast<char>(std::toupper(c));
    return tag;
}

// Names not listed pass through unchanged, and "armv7l" gives "arm". "armv8l" is tested before the
// "armv" prefix, so it maps to "aarch64".
std::string normalised_arch(std::string_view machine) {
    if (machine == "amd64") return "x86_64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
    if (machine == "arm64" || machine == "armv8l" || machine == "aarch64_be") return "aarch64";
    if (machine.starts_with("armv") || machine == "arm") return "arm";
    if (machine == "ppc64le" || machine == "ppc64") return "powerpc64";
    if (machine == "ppc") return "powerpc";
    if (machine == "mips64") return "mips64";
    return std::string(machine);
}

OsService::OsService() : TableService("os") {
    on("arch", [](shell::ServiceCall& call) { call.reply.resolve(normalised_arch(system_names().machine)); });
    on("exe_extension", [](shell::ServiceCall& call) { call.reply.resolve(""); });
    on("family", [](shell::ServiceCall& call) { call.reply.resolve("unix"); });
    on("os_type", [](shell::ServiceCall& call) { call.reply.resolve("linux"); });
    on("platform", [](shell::ServiceCall& call) { call.reply.resolve("linux"); });
    on("version", [](shell::ServiceCall& call) { call.reply.resolve(std::string(system_names().release)); });
    on("locale", [](shell::ServiceCall& call) {
        // The first name that converts wins. Names such as "C" convert to nothing and are passed
        // over, and null is answered when no name converts.
        for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
            if (auto tag = bcp47_from_locale(*name)) return call.reply.resolve(*tag);
        }
        call.reply.resolve(nullptr);
    });
}

}  // namespace services
