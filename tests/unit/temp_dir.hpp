/*
 * Creates a uniquely named folder under /tmp when constructed and removes it with all its contents
 * when destroyed. Every helper takes a path relative to that folder, and the readers use lstat and
 * a walk that does not follow links, so a symlink is reported as itself.
 */
#pragma once
// A throwaway folder under /tmp for tests that touch the disk.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace testing_files {

namespace stdfs = std::filesystem;

class TempDir {
public:
    explicit TempDir(const char* prefix = "korvane-test") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer; a
        // failure aborts the run instead of leaving root_ empty.
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        root_ = made;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    // Copying is deleted so two objects never remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    void write(const std::string& relative, const std::string& text) const {
        // Missing parent folders are made first, so a nested path such as a/b/c.txt can be written
        // in one call.
        stdfs::create_directories(stdfs::path(path(relative)).parent_path());
        std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void link(const std::string& target, const std::string& relative) const {
        if (::symlink(target.c_str(), path(relative).c_str()) != 0) std::abort();
    }
    bool exists(const std::string& relative) const {
        // lstat does not follow links, so a dangling symlink still counts as existing.
        struct stat st {};
        return ::lstat(path(relative).c_str(), &st) == 0;
    }
    unsigned mode(const std::string& relative) const {
        struct stat st {};
        // A missing entry reads as 0; the mask keeps only the permission, setuid, setgid and
        // sticky bits.
        if (::lstat(path(relative).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Every entry below the folder, relative to it.
    std::set<std::string> listing() const {
        std::set<std::string> out;
        // Cutting off the root and its slash turns root/a/b into a/b; the iterator lists a
        // symlinked folder but does not descend into it.
        for (const auto& entry : stdfs::recursive_directory_iterator(root_))
            out.insert(entry.path().string().substr(root_.size() + 1));
        return out;
    }
    // Every entry with what it holds, to show that a refused call changed nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (auto it = stdfs::recursive_directory_iterator(root_); it != stdfs::recursive_directory_iterator(); ++it) {
            const auto& entry = *it;
            const std::string key = entry.path().string().substr(root_.size());
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            // The inode number is part of the value, so a file replaced by one with identical
            // bytes still shows as a change.
            std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino) + ":";
            if (entry.is_symlink()) what += "->" + stdfs::read_symlink(entry.path()).string();
            else if (entry.is_regular_file()) what += read(key.substr(1));
            out[key] = what;
        }
        return out;
    }

private:
    std::string root_;
};

}  // namespace testing_files
