#pragma once
// "app": what the application is, from its context, and app-level listeners.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "../services.hpp"

namespace services::builtin {

// The version of this shell layer itself, as `shell_version` reports it.
inline constexpr const char* kShellVersion = "1.0.0";

class AppService : public TableService {
public:
    AppService();

private:
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::string> listeners_;  // id -> event name
};

}  // namespace services::builtin
