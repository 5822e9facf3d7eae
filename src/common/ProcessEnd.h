#pragma once

namespace dixo {

// Ends the process at once with `status`, its output flushed, without destroying Qt's
// application object or any static object: for when the program's own work is done and
// Qt's own teardown is what would fail.
[[noreturn]] void endProcessNow(int status);

} // namespace dixo
