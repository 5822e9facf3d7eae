#pragma once

namespace dixo {

// On X11 the clipboard's content lives in the process that set it and is gone when that
// process exits, unless a clipboard manager takes it over first (Qt hands it over at exit).
bool clipboardManagerRunning();

} // namespace dixo
