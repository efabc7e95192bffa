// Passes PulseAudio connections through one thread, reading the packets clients send so it can cut at any of
// them.
#include "tests/support/cutting_proxy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A packet of the native protocol: a descriptor of five big-endian words (the payload's length, the channel,
// two of offset, the flags), then the payload. A command is sent on the channel of all ones, its payload a
// tagged list that starts with the command's number ('L' and a big-endian word).
constexpr std::size_t descriptorBytes = 20;
constexpr std::uint32_t commandChannel = 0xFFFFFFFF;

std::uint32_t word(std::string const& bytes, std::size_t at)
{
    auto const byte = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[at + k])}; };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The command a whole packet carries, if it is one.
std::optional<std::uint32_t> commandOf(std::string const& packet)
{
    if (word(packet, 4) != commandChannel || packet.size() < descriptorBytes + 5 || packet[descriptorBytes] != 'L')
        return std::nullopt;
    return word(packet, descriptorBytes + 1);
}

sockaddr_un socketAddress(std::string const& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

bool sendAll(int fd, char const* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t const sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// One client's connection and the proxy's own to the server for it.
struct Link {
    int client = -1;
    int server = -1;
    std::string unsent;  // what the client sent of packets not yet whole
};

void closeLink(Link& link)
{
    close(link.client);
    if (link.server >= 0)
        close(link.server);
    link.client = link.server = -1;
}

// The next client, connected to the server; none while refusing, or when the server can't be reached.
std::optional<Link> accepted(int listening, std::string const& serverSocket, bool refusing)
{
    Link link{accept4(listening, nullptr, nullptr, SOCK_CLOEXEC), -1, {}};
    sockaddr_un const address = socketAddress(serverSocket);
    if (!refusing)
        link.server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link.server >= 0 && connect(link.server, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0)
        return link;
    closeLink(link);
    return std::nullopt;
}

// Passes what the client sent on as whole packets, unless `cuts` says to cut at one; false when the link
// ends here.
template <class Cuts>
bool passPackets(Link& link, Cuts const& cuts)
{
    std::string& bytes = link.unsent;
    while (bytes.size() >= descriptorBytes && bytes.size() >= descriptorBytes + word(bytes, 0)) {
        std::size_t const size = descriptorBytes + word(bytes, 0);
        if (cuts(commandOf(bytes)) || !sendAll(link.server, bytes.data(), size))
            return false;
        bytes.erase(0, size);
    }
    return true;
}

}  // namespace

CuttingProxy::CuttingProxy(std::string const& server, std::chrono::milliseconds refusal)
    : serverSocket(server.substr(server.find(':') + 1)), refusal(refusal)
{
    char pattern[] = "/tmp/rackhost-proxy-XXXXXX";
    if (!mkdtemp(pattern) || pipe(wake) != 0)
        throw std::runtime_error("Couldn't make the proxy's folder or pipe.");
    folder = pattern;
    proxyAddress = "unix:" + folder + "/native";
    clientConfigPath = folder + "/client.conf";
    std::ofstream(clientConfigPath) << "enable-shm = no\nenable-memfd = no\n";
    sockaddr_un const address = socketAddress(folder + "/native");
    listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listening, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || listen(listening, 16) != 0)
        throw std::runtime_error("The proxy couldn't listen on its socket.");
    worker = std::thread([this] { run(); });
}

CuttingProxy::~CuttingProxy()
{
    char const stop = 0;
    [[maybe_unused]] ssize_t const woken = ::write(wake[1], &stop, 1);
    worker.join();
    close(listening);
    close(wake[0]);
    close(wake[1]);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void CuttingProxy::cutAt(int count, std::optional<std::uint32_t> command)
{
    wantedCommand = command ? std::int64_t{*command} : -1;
    left = count;
}

void CuttingProxy::waitUntilPassing() const
{
    auto const until = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(refusingUntil.load()));
    std::this_thread::sleep_until(until);
}

void CuttingProxy::run()
{
    std::vector<Link> links;
    // Whether to cut at a packet, carrying `command` if it is one; cuts them all if so.
    auto const cuts = [&](std::optional<std::uint32_t> command) {
        bool const counted = wantedCommand < 0 || (command && *command == wantedCommand);
        if (!counted || left <= 0 || --left != 0)
            return false;
        // Refusing before the cut, so whoever sees a link end also sees the refusal.
        refusingUntil = (std::chrono::steady_clock::now() + refusal).time_since_epoch().count();
        for (Link& link : links)
            closeLink(link);
        return true;
    };
    for (;;) {
        std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {listening, POLLIN, 0}};
        for (Link const& link : links) {
            watched.push_back({link.client, POLLIN, 0});
            watched.push_back({link.server, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents)
            break;
        for (std::size_t k = 0; k < links.size(); ++k) {
            Link& link = links[k];
            char buffer[65536];
            if (link.client >= 0 && watched[2 + 2 * k].revents) {
                ssize_t const got = read(link.client, buffer, sizeof buffer);
                if (got > 0)
                    link.unsent.append(buffer, static_cast<std::size_t>(got));
                if ((got <= 0 || !passPackets(link, cuts)) && link.client >= 0)
                    closeLink(link);
            }
            if (link.client >= 0 && watched[3 + 2 * k].revents) {
                ssize_t const got = read(link.server, buffer, sizeof buffer);
                if (got <= 0 || !sendAll(link.client, buffer, static_cast<std::size_t>(got)))
                    closeLink(link);
            }
        }
        std::erase_if(links, [](Link const& link) { return link.client < 0; });
        bool const refusing = std::chrono::steady_clock::now().time_since_epoch().count() < refusingUntil;
        if (watched[1].revents)
            if (std::optional<Link> link = accepted(listening, serverSocket, refusing))
                links.push_back(std::move(*link));
    }
    for (Link& link : links)
        closeLink(link);
}
