#include "no_rights.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvane {

bool started_with_rights()
{
    if (getauxval(AT_SECURE) != 0)
        return true;
    if (getuid() == 0)
        return false;
    // Anyone else holds a capability after execve only through the ambient
    // set, which the loader's secure mode does not see; the ambient set is
    // part of the permitted one. A set that cannot be read counts as held.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0)
        return true;
    for (const __user_cap_data_struct& set : sets)
        if (set.permitted != 0 || set.effective != 0)
            return true;
    return false;
}

std::string rights_refusal(const char* program, const char* reason)
{
    return std::string(program) + ": refusing to run with rights (set-ID, file or ambient capabilities): " + reason +
           "; remove them (chmod u-s,g-s; setcap -r; no ambient capabilities) and reach the parallel port as a member "
           "of group lp\n";
}

}  // namespace morvane
