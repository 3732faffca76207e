#pragma once
// The process service "shell": of its commands only `open`, which hands a web,
// mail or telephone address to the desktop's default program.

#include <functional>
#include <string>

#include "services.hpp"

namespace services {

// The address that `open` ({ path }) may hand on (its scheme in lower case), or
// the refusal text. Only http, https, mailto and tel addresses pass.
shell::Result<std::string> checked_open_address(const shell::Json& args);

class ShellService : public TableService {
public:
    // Hands a checked address on and answers the call once it is done.
    using Opener = std::function<void(shell::AppHandle& app, const std::string& address, const shell::Reply& reply)>;

    // Opens with the desktop's default handler for the scheme (GIO, which
    // reads the XDG mimeapps.list defaults).
    ShellService();
    explicit ShellService(Opener opener);

    static void open_with_desktop(shell::AppHandle& app, const std::string& address, const shell::Reply& reply);

private:
    Opener opener_;
};

}  // namespace services
