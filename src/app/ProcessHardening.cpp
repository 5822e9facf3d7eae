#include "app/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace dixo {

bool hardenProcess()
{
    const rlimit none{0, 0};
    const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
    // A core-dump pipe handler (systemd-coredump) ignores the limit; this one it does not.
    const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCore && notDumpable;
}

} // namespace dixo
