// Noting stalls: oversleeps of a thread that sleeps 1 ms at a time, the stretches in which the server's
// process was stopped, and pauses made of that server.
#include "tests/support/stalls.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

namespace {

using namespace std::chrono_literals;

// Longer than any wake-up a busy but running machine gives, and shorter than a server's output buffer.
constexpr auto stallFrom = 5ms;
constexpr auto madePause = 40ms;

long long milliseconds(Stalls::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Whether process `pid` is stopped by a signal now.
bool stopped(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string const stat{std::istreambuf_iterator<char>(file), {}};
    // The state follows the command's name in parentheses.
    auto const name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'T';
}

}  // namespace

Stalls::Stalls(pid_t server) : server(server), watcher([this] { watch(); }) {}

Stalls::~Stalls()
{
    ending = true;
    watcher.join();
    if (pauser.joinable())
        pauser.join();
}

void Stalls::pauseServer()
{
    if (server > 0)
        pauser = std::thread([this] { pauseAtRandom(); });
}

void Stalls::watch()
{
    std::optional<Clock::time_point> stoppedSince;
    while (!ending) {
        auto const asleep = Clock::now();
        std::this_thread::sleep_for(1ms);
        auto const awake = Clock::now();
        if (awake - asleep > 1ms + stallFrom)
            note({asleep + 1ms, awake});
        bool const serverStopped = server > 0 && stopped(server);
        if (serverStopped && !stoppedSince)
            stoppedSince = asleep;
        if (!serverStopped && stoppedSince) {
            note({*stoppedSince, awake, true});
            stoppedSince.reset();
        }
    }
}

void Stalls::pauseAtRandom()
{
    std::mt19937 random(std::random_device{}());
    // Waits of 10 to 440 ms between pauses of 40: about four pauses a second.
    std::uniform_int_distribution<int> waitMs(10, 440);
    while (!ending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(random)));
        if (ending)
            break;
        kill(server, SIGSTOP);
        std::this_thread::sleep_for(madePause);
        kill(server, SIGCONT);
    }
}

void Stalls::note(Stall const& stall)
{
    std::lock_guard lock(mutex);
    noted.push_back(stall);
}

std::vector<Stalls::Stall> Stalls::during(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard lock(mutex);
    std::vector<Stall> found;
    std::copy_if(noted.begin(), noted.end(), std::back_inserter(found),
                 [&](Stall const& stall) { return stall.end >= from && stall.start <= to; });
    return found;
}

Stalls::Clock::duration Stalls::lostDuring(Clock::time_point from, Clock::time_point to) const
{
    Clock::duration lost{};
    for (Stall const& stall : during(from, to))
        lost += std::min(stall.end, to) - std::max(stall.start, from);
    return lost;
}

std::string Stalls::describe(Clock::time_point from, Clock::time_point to) const
{
    std::vector<Stall> const found = during(from, to);
    auto const ofServer = std::count_if(found.begin(), found.end(), [](Stall const& stall) { return stall.serverStopped; });
    Clock::duration longest{};
    for (Stall const& stall : found)
        longest = std::max(longest, stall.end - stall.start);
    return std::to_string(found.size()) + " stalls (" + std::to_string(ofServer) + " of the server), " +
           std::to_string(milliseconds(lostDuring(from, to))) + " ms in all, the longest " +
           std::to_string(milliseconds(longest)) + " ms";
}
