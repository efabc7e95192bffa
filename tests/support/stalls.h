// The moments a live test's machine or sound server stood still, so that the test can tell a fault of the
// host from a pause it didn't cause: a thread that sleeps 1 ms at a time notes every oversleep (the machine
// paused or kept it off the processor) and every stretch in which the watched server was stopped (SIGSTOP,
// by the test itself or from outside).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class Stalls {
public:
    using Clock = std::chrono::steady_clock;

    struct Stall {
        Clock::time_point start;
        Clock::time_point end;
        bool serverStopped = false;
    };

    // Starts watching the machine and, where given, the sound server that runs as process `server`.
    explicit Stalls(pid_t server = 0);
    // Stops watching, and resumes the server if it pauses it.
    ~Stalls();
    Stalls(Stalls const&) = delete;
    Stalls& operator=(Stalls const&) = delete;

    // From now on stops the watched server for 40 ms at random moments, about 4 times a second, as the shared
    // machines CI runs on pause.
    void pauseServer();

    // The stalls that overlap the span from `from` to `to`.
    std::vector<Stall> during(Clock::time_point from, Clock::time_point to) const;
    // How long the machine or the server stood still within that span, in all.
    Clock::duration lostDuring(Clock::time_point from, Clock::time_point to) const;
    // "14 stalls (9 of the server), 620 ms in all, the longest 85 ms", for a test's message.
    std::string describe(Clock::time_point from, Clock::time_point to) const;

private:
    void watch();
    void pauseAtRandom();
    void note(Stall const& stall);

    pid_t const server;
    mutable std::mutex mutex;
    std::vector<Stall> noted;
    std::atomic<bool> ending{false};
    std::thread watcher;
    std::thread pauser;
};
