/*
 * Blocks or unblocks one common set of signals in the calling thread; threads started later
 * inherit that mask, so the blocking must come before any thread is started.
 */
#include "held_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace morvane {

sigset_t link_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, signal);
    return set;
}

void hold_back_signals()
{
    const sigset_t set = link_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void let_signals_through()
{
    const sigset_t set = link_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace morvane
