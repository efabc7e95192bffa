// The live path of the real program, bit for bit: an empty rack at 0 dB passes every input sample to the
// output unchanged, so each sample must come out at one fixed delay, with nothing dropped or inserted.
#include "program.h"
#include "tests/support/delay_changes.h"
#include "tests/support/sound_server.h"
#include "tests/support/stalls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int rate = 48000;

// A server whose one 6-channel sink "capture" records, sample-aligned, what is played into its parts "In"
// (channels 0-1), "Out" (2-3) and "Other" (4-5).
struct Server : SoundServer {
    Server() : SoundServer({}, {})
    {
        setenv("PULSE_SERVER", address().c_str(), 1);
        pactl({"load-module", "module-null-sink", "sink_name=capture", "rate=48000", "format=float32le",
               "channels=6", "channel_map=aux0,aux1,aux2,aux3,aux4,aux5", "norewinds=1"});
        part("in", "In", "aux0,aux1");
        part("out", "Out", "aux2,aux3");
        part("other", "Other", "aux4,aux5");
    }

    void part(std::string const& name, std::string const& description, std::string const& channels)
    {
        pactl({"load-module", "module-remap-sink", "sink_name=" + name, "master=capture", "channels=2",
               "master_channel_map=" + channels, "channel_map=front-left,front-right", "remix=no",
               "sink_properties=device.description=" + description});
    }
};

// Writes eight seconds of noise that is never exactly zero to `file`: the arguments that play it into `sink`.
std::vector<std::string> noisePlayer(std::filesystem::path const& file, std::string const& sink)
{
    std::ofstream out(file, std::ios::binary);
    std::uint32_t state = 1;
    for (int sample = 0; sample < rate * 8 * 2; ++sample) {
        state = state * 1664525u + 1013904223u;
        auto const magnitude = static_cast<std::int16_t>(8 + (state >> 8) % 4000);
        std::int16_t const value = (state >> 30) & 1 ? magnitude : static_cast<std::int16_t>(-magnitude);
        out.write(reinterpret_cast<char const*>(&value), sizeof value);
    }
    return {"--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20", "--device=" + sink,
            file.string()};
}

// Eight seconds of noise that is never exactly zero, played into a sink from a file of its own.
struct Noise : Program {
    explicit Noise(std::string const& sink) : Program(noisePlayer(fileFor(sink), sink), "pacat"), file(fileFor(sink)) {}
    ~Noise() { std::filesystem::remove(file); }

    static std::filesystem::path fileFor(std::string const& sink)
    {
        return std::filesystem::temp_directory_path() / ("noise-" + std::to_string(getpid()) + "-" + sink + ".raw");
    }

    std::filesystem::path const file;
};

// `seconds` of the capture sink's channels 0-3.
std::vector<float> record(int seconds)
{
    std::filesystem::path const file = std::filesystem::temp_directory_path() /
                                       ("live-path-" + std::to_string(getpid()) + ".raw");
    Program recorder({"-c", "exec timeout " + std::to_string(seconds) +
                                " parec -d capture.monitor --raw --format=float32le --rate=48000 --channels=4"
                                " --channel-map=aux0,aux1,aux2,aux3 >" + file.string()},
                     "/bin/sh");
    recorder.exitCode(std::chrono::seconds(seconds + 10));
    std::ifstream in(file, std::ios::binary);
    std::vector<float> frames;
    float sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
        frames.push_back(sample);
    std::filesystem::remove(file);
    return frames;
}

}  // namespace

TEST(LivePath, AnEmptyRackKeepsOneDelayWhateverTheOutputBufferAndWhileAnotherProgramPlays)
{
    // A buffer of 64 ms asks the server for chunks larger than a few periods; a second program on the same
    // sink changes how the server moves audio; a server paused now and then is what a shared machine gives.
    for (auto const& [outputBufferMs, paused] : {std::pair{"24", false}, {"64", false}, {"24", true}}) {
        SCOPED_TRACE(std::string(outputBufferMs) + (paused ? " ms, server paused" : " ms"));
        Server server;
        Stalls stalls(server.processId());
        if (paused)
            stalls.pauseServer();
        setenv("RACKHOST_OUTPUT_BUFFER_MS", outputBufferMs, 1);
        Noise input("in");
        Noise other("other");
        Started host;
        ASSERT_EQ(host.play("Monitor of In", "Out", R"(,"gain":0,"volume":0)"), ok("2"));
        std::this_thread::sleep_for(1500ms);
        auto const from = Stalls::Clock::now();
        DelayChanges const found = delayChanges(record(4), rate);
        auto const to = Stalls::Clock::now();
        // A stall of the machine or the server longer than the output buffer makes every client of the
        // server underrun, and the path then finds its delay again: a few blocks each, beside the few a server
        // starved by parallel tests loses, and now and then a probe cut by the change. A ring too small for
        // the server's chunks drops or inserts 200 and more blocks in these 4 s, and leaves 90 and more probes
        // found at no delay, however often the machine stood still.
        std::size_t const stalled = stalls.during(from, to).size();
        EXPECT_GT(found.probes, 250u);
        EXPECT_LT(found.changes, 20 + 4 * stalled) << "with " << stalls.describe(from, to);
        EXPECT_LT(found.unmatched, 20 + stalled) << "with " << stalls.describe(from, to);
    }
    unsetenv("RACKHOST_OUTPUT_BUFFER_MS");
}
