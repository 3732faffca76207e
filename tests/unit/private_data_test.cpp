/*
 * Tests two shell helpers. make_private_folder creates or narrows a folder to mode 0700, including
 * missing parents and folders reached through a link, and reports an error naming the path when a
 * file is in the way. CrashGuard allows a limited number of reloads within a time window and, once
 * that limit is exceeded, refuses every later reload. The folder tests run under a fixed umask so
 * their results do not depend on the test runner's own mask.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "../../shell/core/crash_guard.hpp"
#include "../../shell/core/private_folder.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Keeps the permission and special bits (07777) and drops the file-type bits, so the result
// compares directly with 0700.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The umask most desktops run with, for the length of a test.
class UsualUmask {
public:
    // umask returns the previous mask, which the destructor puts back when the test ends.
    UsualUmask() : saved_(::umask(022)) {}
    ~UsualUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(PrivateFolder, NewFoldersAndTheirMissingParentsAreTheUsersAlone) {
    UsualUmask umask;
    testing_files::TempDir dir;
    ASSERT_TRUE(shell::make_private_folder(dir.path("share/com.korvane.desktop")).ok());
    // The missing parent "share" is created with the same 0700 mode as the folder itself.
    EXPECT_EQ(mode_of(dir.path("share")), 0700u);
    EXPECT_EQ(mode_of(dir.path("share/com.korvane.desktop")), 0700u);
}

TEST(PrivateFolder, AnExistingFolderOthersCouldEnterIsNarrowed) {
    UsualUmask umask;
    testing_files::TempDir dir;
    // Each starting mode, including one that is already 0700, must end at 0700.
    for (mode_t before : {0755, 0750, 0711, 0777, 0700}) {
        const std::string path = dir.path("data-" + std::to_string(before));
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        ASSERT_TRUE(shell::make_private_folder(path).ok()) << before;
        EXPECT_EQ(mode_of(path), 0700u) << before;
    }
    // Through a link the folder it names is narrowed; the link stays.
    ASSERT_EQ(::mkdir(dir.path("real").c_str(), 0755), 0);
    // Narrowing through the link must change the folder it points to; the check below reads the
    // real folder.
    dir.link(dir.path("real"), "linked");
    ASSERT_TRUE(shell::make_private_folder(dir.path("linked")).ok());
    EXPECT_EQ(mode_of(dir.path("real")), 0700u);
}

TEST(PrivateFolder, AFileInThePlaceOfTheFolderIsAnError) {
    testing_files::TempDir dir;
    dir.write("cache", "not a folder");
    const auto made = shell::make_private_folder(dir.path("cache"));
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find(dir.path("cache")), std::string::npos) << made.error();
    // The file is left untouched, and the error text names its path.
    EXPECT_EQ(dir.read("cache"), "not a folder");
}

TEST(CrashGuard, ReloadsAFewTimesAMinuteThenGivesUpForGood) {
    // t0 is an arbitrary point 1000 s after the clock's epoch, so each step is an absolute time.
    const auto t0 = shell::CrashGuard::Clock::time_point{} + 1000s;
    struct Step {
        std::chrono::seconds at;
        bool allowed;
    };
    // Three in a minute; a fourth only once the first is a minute old.
    const Step spaced[] = {{0s, true}, {20s, true}, {40s, true}, {60s, true}, {80s, true}, {100s, true}};
    shell::CrashGuard calm(3, 60s);
    for (const auto& step : spaced) EXPECT_EQ(calm.allow_reload(t0 + step.at), step.allowed) << step.at.count();
    EXPECT_FALSE(calm.given_up());

    // A fourth crash within the minute: no reload then, nor any later.
    const Step looping[] = {{0s, true}, {1s, true}, {2s, true}, {3s, false}, {300s, false}};
    shell::CrashGuard loop(3, 60s);
    for (const auto& step : looping) EXPECT_EQ(loop.allow_reload(t0 + step.at), step.allowed) << step.at.count();
    EXPECT_TRUE(loop.given_up());
}

}  // namespace
