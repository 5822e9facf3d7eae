#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace dixo {

// Turns Unix signals into a Qt signal on the thread that made the bridge: the handler only
// writes the signal's number into a pipe, and the event loop reads it there. One bridge at a
// time; its destruction gives the signals back their earlier handlers.
class UnixSignalBridge : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalBridge(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~UnixSignalBridge() override;

    // For main(): from the creation of the application object on, these signals end it through
    // its normal path (QCoreApplication::quit), so that everything it owns is closed properly.
    // A signal that comes earlier waits for it.
    static void quitApplicationOn(std::initializer_list<int> signalNumbers);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
    unsigned m_mask = 0;   // bit n: signal n is ours
};

} // namespace dixo
