/*
 * Signals travel from the handler to Qt through one process-wide pipe. onSignal writes the number
 * as a single byte, and readPipe, woken by the socket notifier, turns each byte back into
 * received() if the bridge's mask has its bit. The pipe, the earlier handlers and the quit mask
 * are globals because a signal handler can reach nothing else.
 */
#include "common/UnixSignalBridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace dixo {

namespace {

int g_pipe[2] = {-1, -1};
std::array<struct sigaction, 32> g_previous{};
unsigned g_quitMask = 0;

// Only write() is used here, because a handler may interrupt code that holds a lock or is inside
// the allocator.
void onSignal(int number)
{
    // write() may change errno under the code that was interrupted.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool openPipe()
{
    // Non-blocking on both ends: a full pipe cannot stall the handler, and an empty one ends the
    // loop in readPipe.
    return g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

unsigned install(std::initializer_list<int> numbers)
{
    unsigned mask = 0;
    if (!openPipe())
        return 0;
    for (int number : numbers) {
        // The mask has one bit per signal, so SIGTERM (15) becomes 0x8000 and 31 is the highest
        // number accepted.
        if (number <= 0 || number >= int(g_previous.size()))
            continue;
        struct sigaction action{};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, &g_previous[size_t(number)]) == 0)
            mask |= 1u << number;
    }
    return mask;
}

void quitOnSignals()
{
    // Parented to the application, it lives as long as the event loop that reads it.
    auto *bridge = new UnixSignalBridge({}, QCoreApplication::instance());
    QObject::connect(bridge, &UnixSignalBridge::received, QCoreApplication::instance(),
                     [](int) { QCoreApplication::quit(); });
}

} // namespace

UnixSignalBridge::UnixSignalBridge(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent), m_mask(install(signalNumbers) | g_quitMask)
{
    if (g_pipe[0] < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UnixSignalBridge::readPipe);
    // Signals that came before the bridge existed are waiting in the pipe.
    QMetaObject::invokeMethod(this, &UnixSignalBridge::readPipe, Qt::QueuedConnection);
}

UnixSignalBridge::~UnixSignalBridge()
{
    // Signals given to quitApplicationOn keep their handler after the bridge is gone.
    const unsigned own = m_mask & ~g_quitMask;
    for (size_t number = 1; number < g_previous.size(); ++number) {
        if (own & (1u << number))
            ::sigaction(int(number), &g_previous[number], nullptr);
    }
}

void UnixSignalBridge::quitApplicationOn(std::initializer_list<int> signalNumbers)
{
    g_quitMask |= install(signalNumbers);
    qAddPreRoutine(&quitOnSignals);
}

void UnixSignalBridge::readPipe()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (byte < 32 && (m_mask & (1u << byte)))
            Q_EMIT received(int(byte));
    }
}

} // namespace dixo
