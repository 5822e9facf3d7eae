#pragma once

#include "platform/linux/LinuxPlatform.h"

namespace dixo {

// The mechanisms that need a protocol of the compositor (wlroots desktops, kwin): the
// virtual keyboard for the paste, data control for the clipboard, the foreign toplevels for
// the focused window. Each is usable only where
// the compositor announces its global.
void registerWlrMechanisms(LinuxPlatform::Registry &registry);

} // namespace dixo
