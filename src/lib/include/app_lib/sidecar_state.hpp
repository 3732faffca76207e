/*
 * Keeps the Python path and the sidecar port, each behind its own mutex, so a reader of one field
 * never waits on a writer of the other; getters hand back copies taken under the lock.
 */
#pragma once
// The shell's own settings, kept in memory for the life of the process.

#include <cstdint>
#include <mutex>
#include <string>

namespace app_lib {

class SidecarState {
public:
    SidecarState(std::string python_path, std::uint16_t sidecar_port)
        : python_path_(std::move(python_path)), sidecar_port_(sidecar_port) {}
    // Mutexes cannot be copied, so the copy reads both values through the locking getters into an
    // object with fresh mutexes.
    SidecarState(const SidecarState& other) : SidecarState(other.python_path(), other.sidecar_port()) {}

    std::string python_path() const {
        std::lock_guard lock(path_lock_);
        return python_path_;
    }
    void set_python_path(std::string path) {
        std::lock_guard lock(path_lock_);
        python_path_ = std::move(path);
    }
    std::uint16_t sidecar_port() const {
        std::lock_guard lock(port_lock_);
        return sidecar_port_;
    }
    void set_sidecar_port(std::uint16_t port) {
        std::lock_guard lock(port_lock_);
        sidecar_port_ = port;
    }

private:
    mutable std::mutex path_lock_;
    std::string python_path_;
    mutable std::mutex port_lock_;
    std::uint16_t sidecar_port_;
};

}  // namespace app_lib
