// The signal handler only unlinks a path prepared in advance and re-raises the signal: both are safe in
// a handler, and the default action that follows gives the exit status, and the core dump where one is
// due, that the signal gives a process nothing guards.
#include "host/unfinished_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>

namespace {

// The signals whose default action ends the process and that reach it from outside: a person (Ctrl-C,
// Ctrl-\), another process, a timer, a limit on processor time or file size, a closed pipe on standard
// error (where the render's messages and a plug-in's prints go while the file is unfinished).
// SIGKILL and SIGSTOP can't be caught. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) stay out: after one, memory, the guarded name included, can't be trusted to say what to remove,
// and the sanitizers, debuggers and crash reporters have their own use for them. A crash leaves its
// unfinished file as it leaves its core.
constexpr int ENDING[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                          SIGIO, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT};

// A real-time signal ends the process too when nothing handles it.
bool endsTheProcess(int signal)
{
    return std::ranges::find(ENDING, signal) != std::end(ENDING) || (signal >= SIGRTMIN && signal <= SIGRTMAX);
}

std::atomic<char const*> guarded{nullptr};
sigset_t changed;  // the signals guardFile() gave the handler
struct sigaction before[NSIG];

extern "C" void removeGuardedFile(int signal)
{
    if (char const* path = guarded.load())
        unlink(path);
    // The handler was reset on entry (SA_RESETHAND); the signal is held until the handler returns.
    raise(signal);
}

}  // namespace

void guardFile(char const* path)
{
    guarded.store(path);
    sigemptyset(&changed);
    struct sigaction action {};
    action.sa_handler = removeGuardedFile;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!endsTheProcess(signal) || sigaction(signal, nullptr, &before[signal]) != 0 ||
            before[signal].sa_handler != SIG_DFL)
            continue;
        sigaction(signal, &action, nullptr);
        sigaddset(&changed, signal);
    }
}

void unguardFile()
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&changed, signal) == 1)
            sigaction(signal, &before[signal], nullptr);
    sigemptyset(&changed);
    guarded.store(nullptr);
}
