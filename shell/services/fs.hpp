#pragma once
// The scoped file-system service "fs". Every path is relative to the base
// directory that `options.baseDir` names and must lie in the permission set's
// "fs" scope; the disk work runs on a worker thread.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base_directories.hpp"
#include "services.hpp"

namespace services {

class FsService : public TableService {
public:
    // `home` is the folder that Home and $HOME name (production: g_get_home_dir()).
    explicit FsService(const std::string& home);
    // With the folders given outright (Home among them).
    explicit FsService(BaseDirectories directories);
    ~FsService() override;

    // Line readers left open at once; one more is refused until one ends.
    static constexpr std::size_t kMaxLineReaders = 32;
    // The largest file read_file and read_text_file answer. The whole file
    // travels to the page as base64 in one message, so a larger one is refused
    // before a byte is read rather than held in memory several times over.
    static constexpr std::size_t kMaxReadBytes = std::size_t{1} << 20;

private:
    struct LineReader;
    void register_commands();
    // Held while a file is written: writes to one file (an append reads it
    // first) happen one after another, writes to others side by side.
    std::shared_ptr<std::mutex> file_lock(const std::string& path);

    BaseDirectories directories_;
    std::mutex readers_mutex_;
    std::map<std::uint32_t, std::shared_ptr<LineReader>> readers_;
    std::uint32_t next_rid_ = 1;
    std::mutex file_locks_mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> file_locks_;
};

}  // namespace services
