#pragma once

class QObject;

namespace dixo::NetworkThread {

// A long-lived object on the one thread where every HTTP exchange runs, so uploads and
// answers move however busy the main thread is. Started on first use, ended at exit.
QObject *context();

} // namespace dixo::NetworkThread
