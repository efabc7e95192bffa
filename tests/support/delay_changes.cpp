// Finding each probe of the input in the output, bit for bit.
#include "tests/support/delay_changes.h"

#include <cstdlib>

namespace {

// Looks up short probes of the input channel in the output channel to measure the path's delay.
// delayChanges takes a probe every rate/100 frames, first retrying the last found delay and only
// on a miss scanning every lag through delayOf, where a result equal to longestDelay means no
// match.
constexpr std::size_t probeFrames = 32;

bool matchesAt(std::vector<float> const& frames, std::size_t at, std::size_t lag)
{
    for (std::size_t i = at; i < at + probeFrames; ++i) {
        // Compares input channel 0 with output channel 2, `lag` frames later, by exact float
        // equality.
        if (frames[i * recordedChannels] != frames[(i + lag) * recordedChannels + 2])
            return false;
    }
    return true;
}

std::size_t longestDelay(int rate)
{
    // Half a second of frames, e.g. 24000 at 48000 Hz.
    return static_cast<std::size_t>(rate / 2);
}

// The first delay at which the probe from `at` matches; `longestDelay` when none does.
std::size_t delayOf(std::vector<float> const& frames, std::size_t at, int rate)
{
    std::size_t lag = 0;
    while (lag < longestDelay(rate) && !matchesAt(frames, at, lag))
        ++lag;
    return lag;
}

}  // namespace

DelayChanges delayChanges(std::vector<float> const& frames, int rate)
{
    DelayChanges found;
    std::size_t const count = frames.size() / recordedChannels;
    std::size_t const spacing = static_cast<std::size_t>(rate / 100);
    std::size_t delay = longestDelay(rate);
    // This bound keeps every frame matchesAt reads inside the recording at any lag tried.
    for (std::size_t at = 0; at + longestDelay(rate) + probeFrames < count; at += spacing) {
        ++found.probes;
        if (delay < longestDelay(rate) && matchesAt(frames, at, delay))
            continue;
        std::size_t const lag = delayOf(frames, at, rate);
        if (lag == longestDelay(rate)) {
            ++found.unmatched;
            continue;
        }
        // The first found delay only sets the baseline; after that, a delay of 100 followed by a
        // lag of 148 adds 48 inserted frames.
        if (delay < longestDelay(rate)) {
            ++found.changes;
            (lag > delay ? found.inserted : found.dropped) += lag > delay ? lag - delay : delay - lag;
        }
        delay = lag;
    }
    return found;
}

bool reachesOutput(std::vector<float> const& frames, std::size_t at, int rate)
{
    return at + longestDelay(rate) + probeFrames < frames.size() / recordedChannels &&
           delayOf(frames, at, rate) < longestDelay(rate);
}
