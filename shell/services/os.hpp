#pragma once
// The OS information service "os": what the page may learn of the system it
// runs on.

#include <optional>
#include <string>
#include <string_view>

#include "services.hpp"

namespace services {

// A BCP-47 tag for a POSIX locale name ("en_US.UTF-8" gives "en-US",
// "sr_RS@latin" gives "sr-RS"); nothing for "C", "POSIX" and names that are
// not a language.
std::optional<std::string> bcp47_from_locale(std::string_view name);

// The machine name from uname in the usual architecture names ("i686" gives
// "x86", "arm64" gives "aarch64"); other names pass as they are.
std::string normalised_arch(std::string_view machine);

// arch, exe_extension, family, locale, os_type, platform, version (the kernel
// release). locale follows the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG) at the time of the call, or answers null.
class OsService : public TableService {
public:
    OsService();
};

}  // namespace services
