// A stop signal to a program whose loop runs ends it quietly through the loop;
// to one whose loop is stuck, after the grace or at a second signal. Each case
// runs in a child process of its own (gtest's death tests), as the handlers
// and the watchdog are the whole process's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "../../shell/gtk/stop_signals.hpp"

namespace {

namespace stops = shell::gtk::stop_signals;
using namespace std::chrono_literals;
using testing::ExitedWithCode;

// The loop that never comes back: the program is stuck in a library call.
[[noreturn]] void stuck() {
    for (;;) pause();
}

void install_or_die(std::chrono::milliseconds grace) {
    if (auto done = stops::install(grace); !done) {
        fprintf(stderr, "install failed: %s\n", done.error().c_str());
        _exit(2);
    }
}

class StopSignals : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct Stuck {
    const char* name;
    int signal;
    std::string line;
};

TEST_F(StopSignals, AStuckProgramEndsOnceTheGraceHasPassed) {
    for (const auto& c : {Stuck{"SIGTERM", SIGTERM, "did not stop in time \\(0\\.2 s after SIGTERM\\); ending it now"},
                          Stuck{"SIGINT", SIGINT, "did not stop in time \\(0\\.2 s after SIGINT\\); ending it now"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                install_or_die(200ms);
                if (stops::received()) _exit(3);
                raise(c.signal);
                if (!stops::received()) _exit(4);
                stuck();
            },
            ExitedWithCode(128 + c.signal), "^KORVANE: the program " + c.line + "\n$");
    }
}

struct Twice {
    int first;
    int second;
    std::string line;
};

TEST_F(StopSignals, ASecondSignalEndsAStuckProgramAtOnce) {
    // A grace beyond the test's: only the second signal can end it in time.
    for (const auto& c : {Twice{SIGINT, SIGINT, "a second SIGINT ends it now"},
                          Twice{SIGTERM, SIGINT, "a second SIGINT ends it now"},
                          Twice{SIGINT, SIGTERM, "a second SIGTERM ends it now"}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EXIT(
            {
                install_or_die(30s);
                raise(c.first);
                raise(c.second);
                stuck();
            },
            ExitedWithCode(128 + c.second), "^KORVANE: the program did not stop in time; " + c.line + "\n$");
    }
}

// The loop's side: it watches the notice and leaves as the tray's "quit" does.
[[noreturn]] void run_loop_until_noticed() {
    g_unix_fd_add(stops::notice_fd(), G_IO_IN, +[](gint, GIOCondition, gpointer) -> gboolean { _exit(0); }, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    _exit(5);
}

TEST_F(StopSignals, ARunningLoopStopsQuietly) {
    // The signal comes while the loop runs, or before it has begun.
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "before the loop" : "while the loop runs");
        EXPECT_EXIT(
            {
                install_or_die(30s);
                if (early)
                    raise(SIGTERM);
                else
                    g_timeout_add(10, +[](gpointer) -> gboolean {
                        raise(SIGINT);
                        return G_SOURCE_REMOVE;
                    }, nullptr);
                run_loop_until_noticed();
            },
            ExitedWithCode(0), testing::IsEmpty());
    }
}

}  // namespace
