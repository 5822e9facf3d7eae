#pragma once

#include <QObject>

#include <memory>

namespace dixo {

struct TrayStart;

// The rest of the tray application around its announced icon: the log, the renderer, the
// controller, the menu and the answers to other processes. Ended before the application.
std::unique_ptr<QObject> startDesktop(TrayStart &start);

} // namespace dixo
