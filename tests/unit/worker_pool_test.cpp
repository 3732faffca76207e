#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "../../shell/core/router.hpp"
#include "../../shell/gtk/gtk.app.hpp"
#include "fake_app.hpp"

namespace {

// The address space in use now, in bytes.
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// The stack a new thread gets when it asks for none.
rlim_t default_stack() {
    pthread_attr_t attr;
    std::size_t size = 0;
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// Leaves this process room for so many thread stacks beyond what it uses, and
// a little more: the system refuses the next thread.
class RoomForThreads {
public:
    explicit RoomForThreads(unsigned stacks) {
        ::getrlimit(RLIMIT_AS, &saved_);
        rlimit tight = saved_;
        tight.rlim_cur = address_space_in_use() + stacks * (default_stack() + 64 * 1024) + 2 * 1024 * 1024;
        ::setrlimit(RLIMIT_AS, &tight);
    }
    ~RoomForThreads() { ::setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

class WorkerPoolTest : public ::testing::TestWithParam<unsigned> {};

// With room for none of the threads, or for the first only (which must then be
// stopped again, not left running or aborting the process). A stack that
// glibc keeps from an ended thread needs no new room: the cases run in this
// order, before any other thread of the process has ended.
TEST_P(WorkerPoolTest, AThreadTheSystemWillNotMakeIsAnErrorNotAnAbort) {
    shell::Result<std::unique_ptr<shell::gtk::WorkerPool>> pool = shell::make_error("not started");
    {
        RoomForThreads limit(GetParam());
        pool = shell::gtk::WorkerPool::start(2);
    }
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error(), "cannot start the worker threads: Resource temporarily unavailable");
}

INSTANTIATE_TEST_SUITE_P(Room, WorkerPoolTest, ::testing::Values(0u, 1u));

// A service whose commands fail in each way a service can: by throwing on the
// worker (a plain exception, or out of memory as a huge file read does), by
// throwing before its work is handed on, or not at all. "kept" fails on the
// worker while the service still holds the call, as one that tracks its calls does.
class FailingService : public shell::Service {
public:
    std::string name() const override { return "disk"; }
    void call(shell::ServiceCall call) override {
        if (call.command == "at_once") throw std::runtime_error("no such disk");
        if (call.command == "kept") kept_.push_back(call.reply);
        call.app.spawn([call] {
            if (call.command == "plain" || call.command == "kept") throw std::runtime_error("the disk is on fire");
            if (call.command == "oom") throw std::bad_alloc();
            if (call.command == "odd") throw 42;
            call.reply.resolve("done");
        });
    }

private:
    std::vector<shell::Reply> kept_;
};

// Its blocking work on the real pool.
class PoolApp : public testing_app::FakeApp {
public:
    explicit PoolApp(shell::gtk::WorkerPool& pool) : pool_(pool) {}
    void spawn(std::function<void()> work) override { pool_.spawn(std::move(work)); }

private:
    shell::gtk::WorkerPool& pool_;
};

TEST(WorkerPoolCalls, AServiceThatThrowsAnswersWithAnErrorAndThePoolGoesOn) {
    auto pool = shell::gtk::WorkerPool::start(2);
    ASSERT_TRUE(pool.ok()) << pool.error();
    PoolApp app(*pool.value());
    shell::PermissionSet set;
    std::vector<std::unique_ptr<shell::Service>> services;
    services.push_back(std::make_unique<FailingService>());
    for (const char* key :
         {"plugin:disk|plain", "plugin:disk|oom", "plugin:disk|odd", "plugin:disk|at_once", "plugin:disk|kept", "plugin:disk|ok"}) {
        shell::CommandRule rule;
        rule.window_patterns.emplace_back("main");
        set.allowed_commands[key].push_back(std::move(rule));
    }
    shell::Router router(set, services, {});

    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::string> answers;  // by call, "ok: ..." or "error: ..."
    auto send = [&](int id, const std::string& command) {
        shell::CommandMessage message;
        message.name = "plugin:disk|" + command;
        message.window_label = message.webview_label = "main";
        message.origin.kind = shell::Origin::Kind::local;
        router.dispatch(app, message, shell::Reply([&, id](shell::Result<shell::Json> result) {
                            std::lock_guard lock(mutex);
                            answers[id] = result.ok() ? "ok: " + result.value().get<std::string>() : "error: " + result.error();
                            changed.notify_all();
                        }));
    };

    // More failures than threads, then plain calls: each gets its answer.
    const std::map<int, std::string> expected = {
        {0, "error: the command failed: the disk is on fire"},
        {1, "error: the command failed: out of memory"},
        {2, "error: the command failed"},
        {3, "error: the command failed: no such disk"},
        {4, "error: the command failed: the disk is on fire"},
        {5, "error: the command failed: out of memory"},
        {6, "error: the command failed: the disk is on fire"},
        {7, "ok: done"},
        {8, "ok: done"},
    };
    const char* commands[] = {"plain", "oom", "odd", "at_once", "plain", "oom", "kept", "ok", "ok"};
    for (int i = 0; i < 9; ++i) send(i, commands[i]);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == expected.size(); }))
        << answers.size() << " answers";
    EXPECT_EQ(answers, expected);
}

}  // namespace
