// Latency of a paste on a wlroots compositor: from sending the paste keys until the text is in
// another program's text field, and until that program has fetched the clipboard (the read that
// confirms a paste). Dixo's own virtual keyboard beside a wtype process started per paste, the
// way tools that shell out paste. Runs its own headless sway (see tests/support/SwaySession).
// Usage: bench_wlroots_paste [RUNS]

#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/WlrConnection.h"
#include "support/SwaySession.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace dixo;
using namespace dixo::test;

namespace {

struct Sample
{
    double readMs = 0;   // the field fetched the clipboard
    double textMs = 0;   // the field shows the text
};

QString summary(std::vector<double> values)
{
    if (values.empty())
        return QStringLiteral("none arrived");
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))]; };
    return QStringLiteral("median %1 ms, p95 %2 ms, max %3 ms")
        .arg(at(0.5), 0, 'f', 2)
        .arg(at(0.95), 0, 'f', 2)
        .arg(values.back(), 0, 'f', 2);
}

// Waits for the field's next "text" line while the event loop turns (it reads our clipboard).
bool waitForText(QProcess &field, const QByteArray &expected)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        while (field.canReadLine()) {
            if (field.readLine().trimmed() == "text " + expected.toHex())
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    static SwaySession sway;
    if (!sway.isRunning()) {
        QTextStream(stderr) << "no sway session: " << sway.failure() << "\n";
        return 1;
    }
    sway.makeCurrent();
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    auto clipboard = WaylandDataControlClipboard::create(WlrConnection::open(sway.socket()));
    auto keyboard = WaylandVirtualKeyboard::create(WlrConnection::open(sway.socket()));
    if (!clipboard || !keyboard) {
        QTextStream(stderr) << "the compositor offers no virtual keyboard or data control\n";
        return 1;
    }
    QProcess *field = sway.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!sway.waitForFocus(QStringLiteral("dixo-text-client"))) {
        QTextStream(stderr) << "the text field did not come up\n";
        return 1;
    }

    std::vector<Sample> ours, peer;
    for (int i = 0; i < runs; ++i) {
        for (const bool viaWtype : {false, true}) {
            // Each paste replaces the field's text: select all first, so the field shows only it.
            const QByteArray text = QStringLiteral("dictado %1 %2").arg(i).arg(viaWtype ? 1 : 0).toUtf8();
            QProcess selectAll;
            selectAll.setProcessEnvironment(sway.clientEnvironment());
            selectAll.start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("a"),
                                                      QStringLiteral("-m"), QStringLiteral("ctrl")});
            selectAll.waitForFinished(5000);
            clipboard->setText(QString::fromUtf8(text));

            QElapsedTimer timer;
            timer.start();
            Sample sample;
            QObject reader;
            QObject::connect(clipboard.get(), &WaylandDataControlClipboard::textRead, &reader, [&] {
                if (sample.readMs == 0)
                    sample.readMs = double(timer.nsecsElapsed()) / 1e6;
            });
            QProcess wtype;
            if (viaWtype) {
                wtype.setProcessEnvironment(sway.clientEnvironment());
                wtype.start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("v"),
                                                      QStringLiteral("-m"), QStringLiteral("ctrl")});
            } else {
                keyboard->postPaste(PasteChord::controlV);
            }
            if (!waitForText(*field, text)) {
                QTextStream(stderr) << "a paste did not arrive\n";
                return 1;
            }
            sample.textMs = double(timer.nsecsElapsed()) / 1e6;
            wtype.waitForFinished(5000);
            (viaWtype ? peer : ours).push_back(sample);
        }
    }

    auto column = [](const std::vector<Sample> &samples, double Sample::*member) {
        std::vector<double> values;
        for (const Sample &sample : samples)
            values.push_back(sample.*member);
        return values;
    };
    QTextStream out(stdout);
    out << "paste keys -> clipboard read by the field, " << runs << " runs each\n";
    out << "  Dixo virtual keyboard: " << summary(column(ours, &Sample::readMs)) << "\n";
    out << "  wtype process:         " << summary(column(peer, &Sample::readMs)) << "\n";
    out << "paste keys -> text in the field\n";
    out << "  Dixo virtual keyboard: " << summary(column(ours, &Sample::textMs)) << "\n";
    out << "  wtype process:         " << summary(column(peer, &Sample::textMs)) << "\n";
    field->kill();
    return 0;
}
