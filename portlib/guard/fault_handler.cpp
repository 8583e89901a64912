// The process's handler of SIGSEGV and SIGBUS for the guarded accesses.
//
// A processor fault of a guarded access resumes at its recovery point and
// nothing else sees it; a SIGBUS of a file mapping that lost its pages
// (lost_mapping.h) runs again on the memory put in their place. Every other fault, and a SIGSEGV or SIGBUS sent by
// kill or raise, goes on to the disposition that was in place below the
// handler, as the kernel would deliver it there: a host handler is called
// with its own mask, the default action kills the process.
//
// Hosts install handlers of their own at any time, before the library's
// first use or after it (Python's faulthandler.enable() is one), so every
// guarded call checks that the handler still comes first and otherwise
// installs it again, over the host's. Hosts keep the disposition they
// replaced, to chain to it or to put it back; a chain must never lead back
// up to the host that replaced it. So each installation over a different
// disposition uses a handler function of its own, a layer, that remembers
// the disposition below it: a host that restores or calls what it found gets
// the very layer that was below it, and every chain ends.
//
// The layers and their lock are the process's fault-handling set-up, like
// the installed handler itself; no result of a guarded call depends on an
// earlier one. Everything here that runs in the handler is async-signal-safe:
// a table look-up, sigaction, pthread_sigmask, raise and the host's handler.
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <utility>

#include "fault_recovery.h"
#include "guarded_access.h"
#include "lost_mapping.h"

namespace tovel::guard {
namespace {

constexpr std::array guarded_signals{SIGSEGV, SIGBUS};
constexpr int layer_count = 8;  // installations over different host handlers

struct Layer {
    std::atomic<bool> taken{false};
    struct sigaction below{};  // set once, before the layer is first installed
};

std::array<std::array<Layer, layer_count>, guarded_signals.size()> layers;
std::mutex installing;

std::size_t signal_index(int signal)
{
    return signal == SIGSEGV ? 0 : 1;
}

void set_default_action(int signal)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
}

// Delivers the signal to `below` as the kernel would have without us.
void pass_on(const struct sigaction& below, int signal, siginfo_t* info, void* context)
{
    const bool from_processor = info->si_code > 0;
    if (below.sa_handler == SIG_IGN && !from_processor)
        return;
    if (below.sa_handler == SIG_DFL || below.sa_handler == SIG_IGN) {
        // A processor fault cannot be ignored either: the default action.
        set_default_action(signal);
        if (!from_processor)
            raise(signal);
        return;  // the faulting instruction runs again and now kills
    }
    if (below.sa_flags & SA_RESETHAND)
        set_default_action(signal);
    sigset_t mask = below.sa_mask;
    if (!(below.sa_flags & SA_NODEFER))
        sigaddset(&mask, signal);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    if (below.sa_flags & SA_SIGINFO)
        below.sa_sigaction(signal, info, context);
    else
        below.sa_handler(signal);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void on_fault(std::size_t layer, int signal, siginfo_t* info, void* context)
{
    auto& interrupted = *static_cast<ucontext_t*>(context);
    if (info->si_code > 0) {
        greg_t& pc = program_counter(interrupted);
        if (const std::uintptr_t recovery = recovery_point(static_cast<std::uintptr_t>(pc))) {
            pc = static_cast<greg_t>(recovery);
            return;
        }
        if (recover_lost_mapping(*info))
            return;
    }
    const int saved_errno = errno;
    const Layer& own = layers[signal_index(signal)][layer];
    if (own.taken.load(std::memory_order_acquire))
        pass_on(own.below, signal, info, context);
    errno = saved_errno;
}

template <std::size_t Layer>
void on_fault_in_layer(int signal, siginfo_t* info, void* context)
{
    on_fault(Layer, signal, info, context);
}

using Handler = void (*)(int, siginfo_t*, void*);

template <std::size_t... Layer>
constexpr std::array<Handler, sizeof...(Layer)> make_handlers(std::index_sequence<Layer...>)
{
    return {&on_fault_in_layer<Layer>...};
}

constexpr auto handlers = make_handlers(std::make_index_sequence<layer_count>{});

struct sigaction current(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action;
}

bool is_ours(const struct sigaction& action)
{
    if (!(action.sa_flags & SA_SIGINFO))
        return false;
    for (Handler handler : handlers)
        if (action.sa_sigaction == handler)
            return true;
    return false;
}

// Compared signal by signal: a sigset_t has room beyond the kernel's
// signals, which a sigaction query need not fill in.
bool same(const struct sigaction& a, const struct sigaction& b)
{
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags)
        return false;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&a.sa_mask, signal) != sigismember(&b.sa_mask, signal))
            return false;
    return true;
}

// The layer that has `below` under it, taking a free one if none has yet;
// -1 when all are taken. Called with `installing` held.
int layer_over(int signal, const struct sigaction& below)
{
    auto& own = layers[signal_index(signal)];
    for (int i = 0; i < layer_count; ++i) {
        Layer& layer = own[i];
        if (!layer.taken.load(std::memory_order_relaxed)) {
            layer.below = below;
            layer.taken.store(true, std::memory_order_release);
            return i;
        }
        if (same(layer.below, below))
            return i;
    }
    return -1;
}

struct sigaction install(int signal, int layer)
{
    struct sigaction ours {};
    ours.sa_sigaction = handlers[layer];
    // On the thread's alternate stack if it has one. The signal stays blocked
    // while it runs; a guarded access in a host handler called from here
    // unblocks it for itself.
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    struct sigaction replaced {};
    sigaction(signal, &ours, &replaced);
    return replaced;
}

void claim(int signal)
{
    struct sigaction found = current(signal);
    while (!is_ours(found)) {
        const int layer = layer_over(signal, found);
        if (layer < 0)
            return;  // so many host handlers came and went: the host's stays
        const struct sigaction replaced = install(signal, layer);
        if (same(replaced, found))
            return;
        found = replaced;  // the host installed another meanwhile: put it below too
    }
}

// Called with `installing` held.
void claim_both()
{
    for (int signal : guarded_signals)
        claim(signal);
}

}  // namespace

void claim_fault_signals() noexcept
{
    // A host that installs a fault handler takes SIGSEGV; one query of it
    // tells whether anything has changed since the last call.
    if (is_ours(current(SIGSEGV)))
        return;
    const std::lock_guard lock(installing);
    claim_both();
}

void claim_fault_signals_unless_under_way() noexcept
{
    if (is_ours(current(SIGSEGV)) || !installing.try_lock())
        return;
    const std::lock_guard lock(installing, std::adopt_lock);
    claim_both();
}

}  // namespace tovel::guard
