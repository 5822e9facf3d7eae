#pragma once

#include "platform/SingleInstance.h"

namespace dixo::cli {

// Asks the running tray application (`SingleInstance::requestToggle`, ...); says on standard
// error why it could not be asked. The command's exit code. Needs only Qt Core and D-Bus, so
// the program answers a desktop shortcut's `dixo toggle` without loading the rest of itself.
int askRunningInstance(SingleInstance::Reply (*request)());

} // namespace dixo::cli
