/*
 * Returns the saved RIP by reference, so assigning to it changes where the thread resumes.
 */
#include "fault_recovery.h"

namespace tovel::guard {

greg_t& program_counter(ucontext_t& context) noexcept
{
    return context.uc_mcontext.gregs[REG_RIP];
}

}  // namespace tovel::guard
