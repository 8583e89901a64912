/*
 * Brackets guarded accesses: the constructor claims the handler before unblocking, since
 * unblocking delivers a pending fault signal at once, and the destructor restores the mask.
 */
#include <pthread.h>

#include "guarded_access.h"

namespace tovel::guard {
namespace {

sigset_t fault_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    sigaddset(&set, SIGBUS);
    return set;
}

}  // namespace

GuardedRegion::GuardedRegion() noexcept
{
    claim_fault_signals();
    const sigset_t faults = fault_signals();
    pthread_sigmask(SIG_UNBLOCK, &faults, &mask_before_);
    // False in a nested region, whose destructor then leaves the mask alone.
    unblocked_ = sigismember(&mask_before_, SIGSEGV) || sigismember(&mask_before_, SIGBUS);
}

GuardedRegion::~GuardedRegion()
{
    if (unblocked_)
        pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
}

}  // namespace tovel::guard
