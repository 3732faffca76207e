#pragma once
// A throwaway home folder with a small .korvane tree, for the file-system tests.

#include "temp_dir.hpp"

namespace fs_testing {

namespace stdfs = std::filesystem;

class TempHome : public testing_files::TempDir {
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
    TempHome() : TempDir("korvane-fs-test") {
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
};

}  // namespace fs_testing
