// A go-between for a PulseAudio server's socket that passes every connection through until told to cut them
// all at a chosen packet a client sends, as a dying server would, and then refuses clients for a while, as a
// restarting one does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

class CuttingProxy {
public:
    // Passes connections made to `address()` on to the server at `server` ("unix:<socket>").
    CuttingProxy(std::string const& server, std::chrono::milliseconds refusal);
    // Stops passing, closes every connection and removes its socket.
    ~CuttingProxy();
    CuttingProxy(CuttingProxy const&) = delete;
    CuttingProxy& operator=(CuttingProxy const&) = delete;

    // The value of PULSE_SERVER that reaches the server through the proxy.
    std::string const& address() const { return proxyAddress; }
    // The value of PULSE_CLIENTCONFIG its clients need: one that sends no shared memory, whose descriptors
    // it doesn't pass.
    std::string const& clientConfig() const { return clientConfigPath; }
    // From now on, cuts instead of passing the `count`-th packet that clients send (over all connections),
    // counting only the commands numbered `command` when given. 0 cuts nothing.
    void cutAt(int count, std::optional<std::uint32_t> command = std::nullopt);
    // Returns once clients are passed again after the last cut.
    void waitUntilPassing() const;

private:
    void run();

    std::string folder;
    std::string proxyAddress;
    std::string clientConfigPath;
    std::string serverSocket;
    std::chrono::milliseconds refusal;
    int listening = -1;
    int wake[2] = {-1, -1};
    std::atomic<int> left{0};
    std::atomic<std::int64_t> wantedCommand{-1};
    std::atomic<std::chrono::steady_clock::rep> refusingUntil{0};
    std::thread worker;
};
