#pragma once
// A throwaway home folder with a small .korvane tree, for the file-system tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs_testing {

namespace stdfs = std::filesystem;

class TempHome {
public:
    // home/
    //   .bashrc                       "export SECRET=1"
    //   secret                        "outside"
    //   outside/kept                  "kept"
    //   .korvane/daemon_port          "19741"
    //   .korvane/daemon_token         "tok"
    //   .korvane/inner    -> daemon_port          (stays inside)
    //   .korvane/escape   -> ../secret            (leaves the folder)
    //   .korvane/outdir   -> ../outside           (a folder outside)
    //   .korvane/abs      -> <home>/.bashrc        (absolute, outside)
    //   .korvane/dangling -> ../not-yet           (points outside at nothing)
    //   .korvane/loop     -> loop
    TempHome() {
        char pattern[] = "/tmp/korvane-fs-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        root_ = made;
        write(".bashrc", "export SECRET=1");
        write("secret", "outside");
        stdfs::create_directories(path("outside"));
        write("outside/kept", "kept");
        stdfs::create_directories(path(".korvane"));
        write(".korvane/daemon_port", "19741");
        write(".korvane/daemon_token", "tok");
        link("daemon_port", ".korvane/inner");
        link("../secret", ".korvane/escape");
        link("../outside", ".korvane/outdir");
        link(path(".bashrc"), ".korvane/abs");
        link("../not-yet", ".korvane/dangling");
        link("loop", ".korvane/loop");
    }
    ~TempHome() {
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    void write(const std::string& relative, const std::string& text) const {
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
        struct stat st {};
        return ::lstat(path(relative).c_str(), &st) == 0;
    }
    unsigned mode(const std::string& relative) const {
        struct stat st {};
        if (::lstat(path(relative).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    // Every entry below the home folder with what it holds, to show that a
    // refused call changed nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (auto it = stdfs::recursive_directory_iterator(root_); it != stdfs::recursive_directory_iterator(); ++it) {
            const auto& entry = *it;
            const std::string key = entry.path().string().substr(root_.size());
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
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

}  // namespace fs_testing
