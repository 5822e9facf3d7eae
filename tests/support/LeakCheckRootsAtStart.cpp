#include "common/LeakCheckRoots.h"

// Linked into every test program of a sanitizer build, before main runs.
[[gnu::constructor]] static void scanScriptHeapsOfThisTest()
{
    dixo::scanScriptHeapsInLeakCheck();
}

// Libraries stay mapped until exit, so that a leak report names the library an allocation
// came from: one unloaded before the check shows only as "<unknown module>".
extern "C" int dlclose(void *)
{
    return 0;
}
