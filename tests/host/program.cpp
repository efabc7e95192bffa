// Spawning a program with pipes on its standard streams, and reading its lines with a time limit.
#include "program.h"

#include "host/protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Throws with the failed step in its message, so a broken setup stops the test instead of leaving
// a half-made child.
void checked(bool ok, char const* what)
{
    if (!ok)
        throw std::runtime_error(std::string("Couldn't ") + what + " for the program under test.");
}

// Clamped at zero, so a passed deadline makes poll return at once rather than get a negative
// timeout, which it takes as waiting forever.
std::chrono::milliseconds until(Clock::time_point deadline)
{
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A field of the process's status, given in kB.
long statusKb(pid_t pid, std::string const& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Reads the file word by word; the word after the matching field name is its value, so
    // "VmRSS:" followed by "1234" gives 1234.
    for (std::string field; status >> field;)
        if (field == name && status >> field)
            return std::stol(field);
    return -1;
}

}  // namespace

Program::Program(std::vector<std::string> args, std::string const& executable)
{
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // don't carry the flag, so they survive the exec.
    int in[2], out[2], err[2];
    checked(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "make pipes");
    // A program that went away must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The executable becomes argv[0]. The char pointers point into args, which isn't changed again
    // before the exec.
    args.insert(args.begin(), executable);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid = fork();
    checked(pid >= 0, "fork");
    if (pid == 0) {
        // Ignoring it is the test's own affair: the program gets it as a shell would give it.
        std::signal(SIGPIPE, SIG_DFL);
        // If the streams can't be wired or the program can't be run, the child ends with 127, as a
        // shell reports a command it couldn't run.
        if (dup2(in[0], 0) >= 0 && dup2(out[1], 1) >= 0 && dup2(err[1], 2) >= 0)
            execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the child's ends; while it held the write end of the output pipe, a read
    // there would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input = in[1];
    output = out[0];
    errorOutput = err[0];
}

Program::~Program()
{
    closeInput();
    // A status below zero means exitCode never reaped the child, so it is killed and waited for
    // here.
    if (status < 0 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(output);
    close(errorOutput);
}

void Program::type(std::string const& bytes)
{
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted write is retried, and any other failure throws.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t const n = ::write(input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        checked(n > 0, "write to standard input");
        done += static_cast<std::size_t>(n);
    }
}

void Program::closeInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

std::string Program::line(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    std::size_t end;
    // Bytes after the newline stay in pending for the next call; one deadline covers all the
    // polls, and a timeout or end of file gives "(no line)".
    while ((end = pending.find('\n')) == std::string::npos) {
        pollfd ready{output, POLLIN, 0};
        char buffer[65536];
        ssize_t n = 0;
        if (poll(&ready, 1, static_cast<int>(until(deadline).count())) <= 0 ||
            (n = read(output, buffer, sizeof buffer)) <= 0)
            return "(no line)";
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::string const found = pending.substr(0, end);
    pending.erase(0, end + 1);
    return found;
}

std::string Program::ask(std::string const& command, std::chrono::milliseconds timeout)
{
    write(command);
    auto const deadline = Clock::now() + timeout;
    // If ask A gives up, unanswered becomes 1; in the next ask B, A's late reply comes first and
    // is skipped by counting down, then B's reply is returned.
    for (;;) {
        std::string next = line(until(deadline));
        if (next.starts_with(R"({"event":)")) {
            kept.push_back(next);
        } else if (next == "(no line)") {
            ++unanswered;
            return next;
        } else if (unanswered == 0) {
            return next;
        } else {
            --unanswered;
        }
    }
}

std::vector<std::string> Program::events(std::chrono::milliseconds period)
{
    auto const deadline = Clock::now() + period;
    std::vector<std::string> lines = std::exchange(kept, {});
    for (std::string next; (next = line(until(deadline))) != "(no line)";)
        lines.push_back(next);
    return lines;
}

int Program::exitCode(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    int raw = 0;
    // Checks without blocking every 5 ms; the code is cached, so later calls return at once. A
    // child killed by signal 9 gives 137.
    while (status < 0) {
        if (waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else if (Clock::now() >= deadline)
            return -1;
        else
            std::this_thread::sleep_for(5ms);
    }
    return status;
}

std::string Program::errors()
{
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes only once the child has closed its standard error.
    for (ssize_t n; (n = read(errorOutput, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

long Program::residentKb() const
{
    return statusKb(pid, "VmRSS:");
}

long Program::peakResidentKb() const
{
    return statusKb(pid, "VmHWM:");
}

std::string ok(std::string const& id)
{
    // ok("2") gives {"id":2,"ok":true,"result":null}.
    return R"({"id":)" + id + R"(,"ok":true,"result":null})";
}

bool isState(std::string const& reply, int id)
{
    return reply.starts_with(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":"UVJTQ)");
}

std::string descriptionOf(std::string const& module, std::string const& name)
{
    Program scan({"--scan", module});
    nlohmann::json const found = nlohmann::json::parse(scan.line());
    for (nlohmann::json const& plugin : found.at("plugins"))
        if (name.empty() || plugin.at("name") == name)
            return plugin.dump();
    return "{}";
}

std::string slotList(std::string const& description, std::string const& more)
{
    return R"([{"id":"a","plugin":)" + description + more + "}]";
}

std::string passThroughState(std::size_t length)
{
    // Base64 makes 4 characters of each 3 bytes. For a length of 16777216, the blob is 16777216 /
    // 4 * 3 = 12582912 bytes: 8 of tag and size, 12582900 of component, 4 more. That encodes to
    // exactly 16777216 characters.
    auto const component = static_cast<std::uint32_t>(length / 4 * 3 - 12);
    std::vector<unsigned char> blob = {'Q', 'R', 'S', 'B'};
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back(static_cast<unsigned char>(component >> shift));
    blob.insert(blob.end(), {'P', 'A', 'S', 'S'});
    // Zeros: the rest of the plug-in's tag, its parameter, what it ignores, and an empty controller state.
    blob.resize(8 + component + 4);
    return base64(blob);
}
