#include "common/LeakCheckRoots.h"

// Linked into every test program of a sanitizer build, before main runs.
[[gnu::constructor]] static void scanScriptHeapsOfThisTest()
{
    dixo::scanScriptHeapsInLeakCheck();
}
