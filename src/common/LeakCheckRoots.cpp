#include "common/LeakCheckRoots.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace dixo {

#if defined(__SANITIZE_ADDRESS__)
namespace {

// The engine names its mappings ("memfd:JSGCHeap:QtQml", "memfd:JSVMStack:QtQml").
void registerScriptHeaps()
{
    std::FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        if (!std::strstr(line, "JSGCHeap") && !std::strstr(line, "JSVMStack"))
            continue;
        unsigned long begin = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, permissions) == 3 && permissions[0] == 'r')
            __lsan_register_root_region(reinterpret_cast<void *>(begin), end - begin);
    }
    std::fclose(maps);
}

} // namespace
#endif

void scanScriptHeapsInLeakCheck()
{
#if defined(__SANITIZE_ADDRESS__)
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Exit handlers run last-in first-out, and the leak check itself runs after all of them.
    std::atexit(registerScriptHeaps);
#endif
}

} // namespace dixo
