/*
 * Turns the first SIGINT or SIGTERM into a byte on a pipe that the loop watches and a start signal
 * for a watchdog thread. The process ends on a second signal, or when the grace period runs out
 * after the first. install prepares the message lines, the pipe, the semaphore and the thread
 * before it installs the handlers, so the handler only touches data that is already in place.
 */
#include "stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace shell::gtk::stop_signals {
namespace {

// kNames follows kSignals index by index, and slot_of and the lines array rely on that order.
constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr const char* kNames[] = {"SIGINT", "SIGTERM"};

// Everything the handler and the watchdog touch is set up before the handlers
// are installed and not changed afterwards, but for the atomics.
std::atomic<bool> installed{false};
std::atomic<int> seen{0};
std::atomic<int> first{0};
int notice_read = -1;
int notice_write = -1;
sem_t armed;
std::chrono::milliseconds grace_period{kGrace};

// The forced end's lines, written before any signal can come: the handler may
// only write them out.
struct Lines {
    char late[160];
    char again[160];
};
Lines lines[std::size(kSignals)];

int slot_of(int signal) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal) return static_cast<int>(i);
    // Any other signal falls back to the first slot.
    return 0;
}

[[noreturn]] void force_end(const char* line, int signal) {
    // Async-signal-safe only: this runs in a handler, or beside a stuck loop.
    (void)!write(STDERR_FILENO, line, std::strlen(line));
    // _exit skips destructors and atexit handlers, which must not run from a handler: SIGINT (2)
    // exits with 130 and SIGTERM (15) with 143.
    _exit(128 + signal);
}

void on_stop_signal(int signal) {
    // write may change errno while the interrupted code still depends on it.
    const int saved_errno = errno;
    if (seen.fetch_add(1) == 0) {
        first.store(signal);
        const char byte = 1;
        (void)!write(notice_write, &byte, 1);
        // sem_post is async-signal-safe, which lets the handler wake the watchdog.
        sem_post(&armed);
    } else {
        force_end(lines[slot_of(signal)].again, signal);
    }
    errno = saved_errno;
}

void* watch(void*) {
    // The signals go to the other threads; this one only keeps time.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // The wait is retried whenever it returns early, such as on EINTR.
    while (sem_wait(&armed) != 0) {
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ms = grace_period.count();
    // 1500 ms adds 1 s and 500000000 ns; from a start of 700000000 ns this reaches 1200000000 ns,
    // which the carry below turns into one more second and 200000000 ns.
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so an interrupted sleep resumes toward the same instant instead of
    // starting over.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
    const int signal = first.load();
    force_end(lines[slot_of(signal)].late, signal);
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Result<void> install(std::chrono::milliseconds grace) {
    // exchange lets exactly one caller go on; every later call returns at once.
    if (installed.exchange(true)) return {};
    grace_period = grace;
    const double seconds = static_cast<double>(grace.count()) / 1000.0;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // snprintf may not be called from a handler, so every line is formatted here in advance;
        // %g prints a 5000 ms grace as 5.
        std::snprintf(lines[i].late, sizeof lines[i].late,
                      "KORVANE: the program did not stop in time (%g s after %s); ending it now\n", seconds, kNames[i]);
        std::snprintf(lines[i].again, sizeof lines[i].again,
                      "KORVANE: the program did not stop in time; a second %s ends it now\n", kNames[i]);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return make_error(system_error("cannot watch for stop signals"));
    notice_read = fds[0];
    notice_write = fds[1];
    if (sem_init(&armed, 0, 0) != 0) return make_error(system_error("cannot watch for stop signals"));

    pthread_t thread;
    if (const int failed = pthread_create(&thread, nullptr, watch, nullptr))
        return make_error(std::string("cannot start the stop watchdog: ") + std::strerror(failed));
    pthread_setname_np(thread, "stop-watchdog");
    pthread_detach(thread);

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // SA_RESTART resumes system calls that the handler interrupted, so the rest of the program
    // sees no EINTR from them.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while either handler runs, so a second signal waits until the first
    // one has been counted.
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kSignals)
        if (sigaction(signal, &action, nullptr) != 0) return make_error(system_error("cannot handle stop signals"));
    return {};
}

int notice_fd() { return notice_read; }

bool received() { return seen.load() > 0; }

}  // namespace shell::gtk::stop_signals
