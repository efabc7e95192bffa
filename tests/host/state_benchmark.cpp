// Not a test: round-trip time of "state" commands for a loaded slot through the real program, reported as
// median and 99th percentile; then how long lines of tens of megabytes take, and the memory they take.
#include "program.h"

#include <algorithm>
#include <cstdio>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends `line` and a "stop" right behind it to a fresh program, and prints when each was answered, counted
// from the first byte, and the program's memory before, at its peak and after. False on a wrong reply.
bool longLine(char const* what, std::string const& line, std::string const& expected)
{
    Program host;
    if (host.line() != READY || host.ask(R"({"cmd":"stop","id":0})") != ok("0"))
        return false;
    long const before = host.residentKb();
    auto const start = std::chrono::steady_clock::now();
    host.type(line + "\n" R"({"cmd":"stop","id":9})" "\n");
    if (host.line() != expected)
        return false;
    double const answered = secondsSince(start);
    if (host.line() != ok("9"))
        return false;
    std::printf("%s: answered after %.2f s, a \"stop\" behind it after %.2f s; memory %ld MB before, "
                "%ld MB at the peak, %ld MB after\n",
                what, answered, secondsSince(start), before >> 10, host.peakResidentKb() >> 10,
                host.residentKb() >> 10);
    return true;
}

}  // namespace

int main()
{
    Program host;
    if (host.line() != READY)
        return 1;
    std::string const plugin = descriptionOf(RACKHOST_TEST_MODULES "/passthrough.vst3");
    if (host.ask(R"({"cmd":"load","id":0,"slots":)" + slotList(plugin) + "}") != ok("0"))
        return 1;

    constexpr int warmUp = 50;
    constexpr int measured = 1000;
    std::vector<double> microseconds;
    for (int i = 0; i < warmUp + measured; ++i) {
        auto const start = std::chrono::steady_clock::now();
        std::string const reply = host.ask(R"({"cmd":"state","id":1,"slot":"a"})");
        auto const took = std::chrono::steady_clock::now() - start;
        if (!isState(reply, 1))
            return 1;
        if (i >= warmUp)
            microseconds.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    std::sort(microseconds.begin(), microseconds.end());
    std::printf("%d \"state\" round trips: median %.1f us, 99th percentile %.1f us, slowest %.1f us\n", measured,
                microseconds[measured / 2], microseconds[measured * 99 / 100], microseconds.back());

    for (int run = 0; run < 3; ++run) {
        for (std::size_t megabytes : {16, 64}) {
            std::string const state = R"(,"state":")" + passThroughState(megabytes << 20) + "\"";
            std::string const what = "\"load\" with a state of " + std::to_string(megabytes) + " MB";
            if (!longLine(what.c_str(), R"({"cmd":"load","id":1,"slots":)" + slotList(plugin, state) + "}", ok("1")))
                return 1;
        }
        if (!longLine("64 MB that aren't JSON", std::string(64 << 20, 'x'),
                      R"({"error":"Couldn't read that command.","ok":false})"))
            return 1;
    }
    return 0;
}
