#pragma once

namespace dixo {

// In builds with the address sanitizer only (a no-op otherwise): Qt's QML engine keeps its
// objects in a garbage-collected heap it maps itself, which the leak check at exit does not
// scan, so everything only that heap refers to would be reported as lost. Makes the check
// scan those mappings too, as they are at exit. Call once, early in main.
void scanScriptHeapsInLeakCheck();

} // namespace dixo
