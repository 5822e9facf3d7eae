#include "service/NetworkThread.h"

#include <QObject>
#include <QThread>

namespace dixo::NetworkThread {

namespace {

struct Holder
{
    QThread thread;
    QObject *context = new QObject;

    Holder()
    {
        thread.setObjectName(QStringLiteral("dixo-network"));
        context->moveToThread(&thread);
        // Exchanges still running at exit go with the context, on their own thread.
        QObject::connect(&thread, &QThread::finished, &thread, [object = context] { delete object; },
                         Qt::DirectConnection);
        thread.start();
    }

    ~Holder()
    {
        thread.quit();
        thread.wait();
    }
};

} // namespace

QObject *context()
{
    static Holder holder;
    return holder.context;
}

} // namespace dixo::NetworkThread
