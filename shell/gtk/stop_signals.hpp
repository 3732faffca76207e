#pragma once
// SIGINT and SIGTERM ask the program to stop the way the tray's "quit" does:
// the loop notices and ends with status 0. A program whose loop is stuck (a
// library call that never returns) must still end, so the signal's arrival is
// noted outside the loop: a watchdog thread ends the process once `grace` has
// passed since the first signal, and a second signal ends it at once. A forced
// end writes one line to standard error and exits with 128 + the signal's number.

#include <chrono>

#include "shell/result.hpp"

namespace shell::gtk::stop_signals {

constexpr std::chrono::milliseconds kGrace{5000};

// Installs the handlers and starts the watchdog; later calls do nothing.
// Works before any loop exists: a signal that comes early waits in notice_fd().
Result<void> install(std::chrono::milliseconds grace = kGrace);

// Readable once the first stop signal has arrived; the loop watches it.
int notice_fd();

// Whether a stop signal has arrived; safe on any thread at any time.
bool received();

}  // namespace shell::gtk::stop_signals
