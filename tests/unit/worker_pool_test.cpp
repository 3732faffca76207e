#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "../../shell/gtk/gtk.app.hpp"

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

}  // namespace
