/*
 * Saves each named variable's value, or the fact that it was unset, at construction; the
 * destructor sets saved values back and unsets the rest, in the order the names were given.
 */
#pragma once
// Puts environment variables back as they were when the guard goes away.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_env {

class EnvGuard {
public:
    // Only the pointers are stored, so each name string must outlive the guard.
    explicit EnvGuard(std::vector<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace testing_env
