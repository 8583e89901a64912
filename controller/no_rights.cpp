#include "no_rights.h"

#include <sys/auxv.h>

namespace morvane {

bool started_with_rights()
{
    return getauxval(AT_SECURE) != 0;
}

}  // namespace morvane
