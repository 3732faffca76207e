#pragma once
// The autostart service "autostart": starting the program at login through an
// XDG autostart entry, <config>/autostart/<identifier>.desktop.

#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "services.hpp"

namespace services {

// One argument of a desktop entry's Exec line: quoted when it holds a
// reserved character, with "%" doubled.
std::string desktop_exec_argument(std::string_view argument);

// A value as a desktop entry's string type writes it (\\, \n, \t, \r, and a
// leading space as \s).
std::string desktop_entry_value(std::string_view value);

// enable writes the entry (the program's own file, then the launch arguments);
// disable removes it; is_enabled answers whether an entry is there that the
// session would start (not Hidden, not switched off).
class AutostartService : public TableService {
public:
    AutostartService(std::string config_dir, std::string identifier, std::string app_name,
                     std::vector<std::string> launch_args = {},
                     ProcessService::Executable executable = &own_executable);

    [[nodiscard]] std::string entry_path() const;
    // The whole entry as enable writes it for this program file.
    [[nodiscard]] std::string entry_text(const std::string& program) const;

private:
    std::string config_dir_;
    std::string identifier_;
    std::string app_name_;
    std::vector<std::string> launch_args_;
    ProcessService::Executable executable_;
};

}  // namespace services
