#pragma once
// The process service "process": ending the program, and starting it afresh.

#include <functional>
#include <string>

#include "services.hpp"

namespace services {

// The running program's own file, resolved from /proc/self/exe.
shell::Result<std::string> own_executable();

// exit { code?: integer, 0 when absent } ends the event loop and the process
// with that code. restart starts the program's own file anew, without
// arguments, and then ends this process with 0; when the new process cannot
// be started the call fails and this one goes on.
class ProcessService : public TableService {
public:
    using Executable = std::function<shell::Result<std::string>()>;
    using Launcher = std::function<shell::Result<void>(const std::string& program)>;

    ProcessService();
    ProcessService(Executable executable, Launcher launcher);

    // Starts a program with no arguments, detached, in the current environment.
    static shell::Result<void> launch_detached(const std::string& program);

private:
    Executable executable_;
    Launcher launcher_;
};

}  // namespace services
