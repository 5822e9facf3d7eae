#include "platform/SingleInstance.h"
#include "support/SwaySession.h"
#include "WaylandTestClient.h"

#include <QCoreApplication>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

SwaySession *session = nullptr;

} // namespace

// On wlroots desktops the hot key is a binding of the compositor that runs `dixo toggle`.
class TestSwayBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bindingReachesTheRunningDixo()
    {
        SingleInstance instance;
        QVERIFY(instance.claim());
        int toggles = 0;
        instance.onToggle = [&] { ++toggles; };
        // The binding as a user writes it in sway's configuration, given at run time: the
        // program it starts runs as the session's user.
        const QString dixo = session->shareProgram(QStringLiteral(DIXO_BINARY), {QStringLiteral(DIXO_MODULE)});
        QVERIFY(!dixo.isEmpty());
        QVERIFY(session->swaymsg({QStringLiteral("bindsym Ctrl+Mod1+space exec '%1' toggle").arg(dixo)}));

        // The keys come from a virtual keyboard, which the compositor's bindings see too.
        QProcess chord;
        chord.setProcessEnvironment(session->clientEnvironment());
        chord.start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"),
                                              QStringLiteral("alt"), QStringLiteral("-k"), QStringLiteral("space"),
                                              QStringLiteral("-m"), QStringLiteral("alt"), QStringLiteral("-m"),
                                              QStringLiteral("ctrl")});
        QVERIFY(runServing(chord));
        QTRY_COMPARE_WITH_TIMEOUT(toggles, 1, 15000);

        // Another key is no binding.
        chord.start(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("space")});
        QVERIFY(runServing(chord));
        QTest::qWait(300);   // nothing is to come: give a wrong toggle the time to show
        QCOMPARE(toggles, 1);
    }
};

DIXO_SWAY_TEST_MAIN(TestSwayBinding, QCoreApplication, session)

#include "SwayBindingTest.moc"
