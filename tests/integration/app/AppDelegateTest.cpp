#include "ControllerHarness.h"
#include "app/AppDelegate.h"
#include "app/TrayIcon.h"
#include "common/DiagnosticLog.h"
#include "panel/TranscriptionViewModel.h"
#include "settings/SettingsWindowController.h"
#include "support/Json.h"
#include "support/LogFile.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using Kind = DictationState::Kind;

namespace {

// The menu as one line per item: title, [on|off], shortcut; "---" for a separator.
QStringList describe(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            lines << QStringLiteral("---");
            continue;
        }
        QString line = action->text() + (action->isEnabled() ? QStringLiteral(" [on]") : QStringLiteral(" [off]"));
        if (!action->shortcut().isEmpty())
            line += QStringLiteral(" ") + action->shortcut().toString();
        lines << line;
    }
    return lines;
}

QAction *find(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

const QString kVersion = QStringLiteral("v" DIXO_VERSION " (" DIXO_BUILD_NUMBER ")");

} // namespace

// The delegate with the real controller on fakes, the settings window and the local service.
class AppDelegateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<AppDelegate> delegate;
    QList<QUrl> opened;
    int terminations = 0;
    QList<QStringList> notified;

    void launch()
    {
        delegate = std::make_unique<AppDelegate>([this] { return h->make(); });
        delegate->openUrl = [this](const QUrl &url) { opened << url; };
        delegate->terminate = [this] { ++terminations; };
        delegate->notify = [this](const QString &title, const QString &text) { notified << QStringList{title, text}; };
        delegate->applicationDidFinishLaunching();
    }
    QMenu *menu() const { return delegate->menu(); }
    void choose(const QString &title)
    {
        QAction *action = find(menu(), title);
        QVERIFY2(action, qPrintable(title));
        action->trigger();
    }
    // A dictation from the menu, its text inserted from the panel, up to the delivery's log line.
    void dictate(const QString &text, const QString &logLine)
    {
        const qsizetype before = LogFile::lines().count(logLine);
        choose(QStringLiteral("Dictar"));
        choose(QStringLiteral("Detener dictado"));
        QTRY_VERIFY(delegate->manager()->panelController());
        delegate->manager()->panelController()->viewModel()->callInsertText(text);
        QTRY_COMPARE(LogFile::lines().count(logLine), before + 1);
    }

private Q_SLOTS:
    void init()
    {
        qputenv("DIXO_WEBSITE_URL", "https://dixo.example.org/");
        h = std::make_unique<ControllerHarness>();
        h->f.service->setDefault(QStringLiteral("/api/words/stats"),
                                 ScriptedAnswer::json(200, J("{'total':1200,'week':85}")));
        opened.clear();
        terminations = 0;
        notified.clear();
    }
    void cleanup()
    {
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h.reset();
        qunsetenv("DIXO_WEBSITE_URL");
    }

    // The icon, the menu and the controller, all before the event loop runs.
    void launchSignedOut()
    {
        launch();
        QVERIFY(delegate->statusItem());
        QVERIFY(delegate->menu());
        QVERIFY(delegate->manager());
        QCOMPARE(delegate->statusItem()->contextMenu(), menu());
        QCOMPARE(delegate->statusItem()->toolTip(), QStringLiteral("Dixo"));
        QCOMPARE(delegate->iconSymbol(), QStringLiteral("mic"));
        QVERIFY(!delegate->statusItem()->icon().isNull());
        QCOMPARE(describe(menu()), (QStringList{QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar [off]"),
                                                QStringLiteral("---"), QStringLiteral("Dictar [on]"),
                                                QStringLiteral("---"), QStringLiteral("dixo.example.org [on]"),
                                                QStringLiteral("Ajustes… [on] Ctrl+,"), QStringLiteral("---"),
                                                QStringLiteral("Salir [on] Ctrl+Q"), QStringLiteral("---"),
                                                kVersion + QStringLiteral(" [off]")}));
        // Under a bare X server nobody hosts tray icons: said once, and the program goes on.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QVERIFY(LogFile::contents().contains(QStringLiteral("[AppDelegate] No system tray available")));
    }

    // Signed in: the statistics lines appear with the next announcement.
    void signedInWithStatistics()
    {
        h->f.signIn();
        launch();
        QTRY_VERIFY(menu());
        QTRY_COMPARE(delegate->manager()->wordStats(), (WordStats{1200, 85}));
        QTRY_VERIFY(describe(menu()).contains(QStringLiteral("Total: 1200 palabras [off]")));
        QCOMPARE(describe(menu()).mid(2, 6),
                 (QStringList{QStringLiteral("Dictar [on]"), QStringLiteral("---"),
                              QStringLiteral("Esta semana: 85 palabras [off]"),
                              QStringLiteral("Total: 1200 palabras [off]"), QStringLiteral("---"),
                              QStringLiteral("dixo.example.org [on]")}));
    }

    // The menu's toggle starts and stops; icon and menu follow each change.
    void recordingFromTheMenu()
    {
        h->f.signIn();
        launch();
        QTRY_VERIFY(menu());
        choose(QStringLiteral("Dictar"));
        QCOMPARE(delegate->manager()->state().kind, Kind::recording);
        QCOMPARE(delegate->iconSymbol(), QStringLiteral("mic.fill"));
        QCOMPARE(describe(menu()).first(), QStringLiteral("Grabando… Ctrl+Alt+Espacio para parar [off]"));
        QCOMPARE(describe(menu()).at(2), QStringLiteral("Detener dictado [on]"));

        choose(QStringLiteral("Detener dictado"));
        QCOMPARE(delegate->manager()->state().kind, Kind::ready);
        QCOMPARE(delegate->iconSymbol(), QStringLiteral("text.bubble"));
        QCOMPARE(describe(menu()).first(), QStringLiteral("Transcripción lista [off]"));
        QCOMPARE(describe(menu()).at(2), QStringLiteral("Dictar [on]"));
    }

    // Signed out and no Mistral key: no provider, so the start fails with a message.
    void errorStateAndTheToggleLogLine()
    {
        launch();
        QTRY_VERIFY(menu());
        QFile::remove(DiagnosticLog::path());

        choose(QStringLiteral("Dictar"));
        QCOMPARE(delegate->manager()->state(), DictationState::error(QStringLiteral("Inicia sesión para dictar.")));
        QCOMPARE(delegate->iconSymbol(), QStringLiteral("exclamationmark.triangle"));
        QCOMPARE(describe(menu()).first(), QStringLiteral("Inicia sesión para dictar. [off]"));
        // The file was absent: the delegate's line is not written, the controller's lines create it.
        QVERIFY(QFile::exists(DiagnosticLog::path()));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("[AppDelegate]")));
        QVERIFY(LogFile::contents().contains(QStringLiteral("[DictationManager]")));

        // The file exists now: the next toggle writes its line, and the menu retries from error.
        choose(QStringLiteral("Dictar"));
        QVERIFY(LogFile::lines().contains(
            QStringLiteral("[AppDelegate] toggleDictation called, state=error(\"Inicia sesión para dictar.\")")));
    }

    void websiteSettingsAndQuit()
    {
        launch();
        QTRY_VERIFY(menu());
        choose(QStringLiteral("dixo.example.org"));
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("https://dixo.example.org/"))}));

        choose(QStringLiteral("Ajustes…"));
        QQuickWindow *window = SettingsWindowController::shared().window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Dixo — Ajustes"));
        choose(QStringLiteral("Ajustes…"));
        QCOMPARE(SettingsWindowController::shared().window(), window);
        window->close();

        QCOMPARE(terminations, 0);
        choose(QStringLiteral("Salir"));
        QCOMPARE(terminations, 1);
    }

    // Each state's icon as a panel shows it, dark or light: clearly visible on both, no two
    // states alike (the theme's idle and recording symbols are one drawing), and the
    // recording one marked red.
    void trayIconPerStateOnAnyPanel_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::newRow("dark panel") << QColor(0x1e, 0x1e, 0x1e);
        QTest::newRow("black panel") << QColor(Qt::black);
        QTest::newRow("light panel") << QColor(0xf6, 0xf5, 0xf4);
        QTest::newRow("white panel") << QColor(Qt::white);
    }
    void trayIconPerStateOnAnyPanel()
    {
        QFETCH(QColor, panel);
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        const auto isRed = [](QColor c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
        const QStringList symbols{QStringLiteral("mic"), QStringLiteral("mic.fill"), QStringLiteral("text.bubble"),
                                  QStringLiteral("keyboard"), QStringLiteral("exclamationmark.triangle")};
        QHash<QString, QImage> shown;
        for (const QString &symbol : symbols) {
            const QIcon icon = trayIcon(symbol);
            QVERIFY2(!icon.isNull(), qPrintable(symbol));
            QImage image(22, 22, QImage::Format_RGB32);
            image.fill(panel);
            QPainter painter(&image);
            icon.paint(&painter, image.rect());
            painter.end();
            int standsOut = 0;
            int red = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    standsOut += distance(image.pixelColor(x, y), panel) > 90 ? 1 : 0;
                    red += isRed(image.pixelColor(x, y)) ? 1 : 0;
                }
            }
            QVERIFY2(standsOut > 22 * 22 / 2, qPrintable(QStringLiteral("%1: %2").arg(symbol).arg(standsOut)));
            if (symbol == u"mic.fill")
                QVERIFY2(red > 150, qPrintable(QString::number(red)));
            else
                QVERIFY2(red < 10, qPrintable(QStringLiteral("%1: %2").arg(symbol).arg(red)));
            shown.insert(symbol, image);
        }
        for (qsizetype i = 0; i < symbols.size(); ++i) {
            for (qsizetype j = i + 1; j < symbols.size(); ++j) {
                const QImage &a = shown[symbols[i]];
                const QImage &b = shown[symbols[j]];
                int differing = 0;
                for (int y = 0; y < a.height(); ++y) {
                    for (int x = 0; x < a.width(); ++x)
                        differing += distance(a.pixelColor(x, y), b.pixelColor(x, y)) > 90 ? 1 : 0;
                }
                QVERIFY2(differing > 30,
                         qPrintable(QStringLiteral("%1 / %2: %3").arg(symbols[i], symbols[j]).arg(differing)));
            }
        }
        QVERIFY(trayIcon(QStringLiteral("no.such.symbol")).isNull());
    }

    // One menu for the whole run, changed in place: the items that stay are the same
    // objects, which a tray host knows by their ids.
    void oneMenuUpdatedInPlace()
    {
        h->f.signIn();
        launch();
        QTRY_VERIFY(menu());
        QTRY_VERIFY(describe(menu()).contains(QStringLiteral("Total: 1200 palabras [off]")));
        QMenu *const first = menu();
        const QList<QAction *> before = menu()->actions();
        QAction *const website = find(menu(), QStringLiteral("dixo.example.org"));
        QVERIFY(website);

        choose(QStringLiteral("Dictar"));
        QCOMPARE(menu(), first);
        QCOMPARE(menu()->actions(), before);
        QCOMPARE(find(menu(), QStringLiteral("Detener dictado")), before.at(2));
        choose(QStringLiteral("Detener dictado"));
        QCOMPARE(menu()->actions(), before);

        // Signing out drops the statistics lines and their separator, nothing else.
        h->f.auth->logout();
        delegate->manager()->refreshWordStats();
        QTRY_COMPARE(menu()->actions().size(), before.size() - 3);
        QCOMPARE(find(menu(), QStringLiteral("dixo.example.org")), website);
        // Moved up, and still live.
        website->trigger();
        QCOMPARE(opened.size(), 1);
    }

    // The service refuses the session and the stored credentials: signed out, told once in
    // the status line, the e-mail kept; a new sign-in ends the notice.
    void refusedSessionSignsOutAndSaysSo()
    {
        h->f.signIn();
        h->f.service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(401, {}));
        h->f.service->setDefault(QStringLiteral("/api/auth/refresh"), ScriptedAnswer::json(401, {}));
        h->f.service->setDefault(QStringLiteral("/api/auth/login"), ScriptedAnswer::json(401, {}));
        launch();
        QTRY_VERIFY(menu());
        const QString notice = QStringLiteral("Sesión caducada: vuelve a iniciar sesión en Ajustes. [off]");
        QTRY_COMPARE(describe(menu()).value(0), notice);
        QVERIFY(!h->f.auth->accessToken());
        QVERIFY(h->f.store->values().isEmpty());
        QCOMPARE(h->f.auth->savedEmail(), QStringLiteral("ana@example.com"));
        QVERIFY(!describe(menu()).contains(QStringLiteral("Total: 1200 palabras [off]")));
        QVERIFY(!delegate->manager()->provider());
        QCOMPARE(LogFile::lines().count(QStringLiteral("[AppDelegate] The service ended the session; signed out")), 1);
        // Later statistics refreshes have nothing to renew and say nothing more.
        delegate->manager()->refreshWordStats();
        QTRY_COMPARE(delegate->manager()->wordStats(), WordStats{});
        QCOMPARE(describe(menu()).value(0), notice);
        QCOMPARE(LogFile::lines().count(QStringLiteral("[AppDelegate] The service ended the session; signed out")), 1);

        // Signed in again (here by another process): the notice goes, the statistics come.
        h->f.service->setDefault(QStringLiteral("/api/words/stats"),
                                 ScriptedAnswer::json(200, J("{'total':1200,'week':85}")));
        h->f.signIn();
        delegate->accountChanged();
        QVERIFY(delegate->manager()->provider());
        QTRY_VERIFY(describe(menu()).contains(QStringLiteral("Total: 1200 palabras [off]")));
        QCOMPARE(describe(menu()).value(0), QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar [off]"));
        QVERIFY(delegate->notice().isEmpty());
    }

    // A paste mechanism whose target did not read is only logged; without any mechanism the
    // tray says once per run that the text waits on the clipboard.
    void copyOnlyToldOncePerRun()
    {
        h->f.signIn();
        launch();
        QTRY_VERIFY(menu());
        const QString notPasted = QStringLiteral("[DictationManager] Text copied to clipboard (not pasted)");
        const QString noPaste = QStringLiteral("[DictationManager] Text copied to clipboard (no accessibility)");
        dictate(QStringLiteral("uno"), notPasted);
        QVERIFY(notified.isEmpty());

        h->trust.trusted = false;
        dictate(QStringLiteral("dos"), noPaste);
        QCOMPARE(notified,
                 (QList<QStringList>{{QStringLiteral("Dixo"),
                                      QStringLiteral("Este escritorio no deja pegar a Dixo: el texto está en el "
                                                     "portapapeles, pégalo con Ctrl+V.")}}));
        // From the history's "Insertar de nuevo" as well: said no more.
        delegate->manager()->insertAgain(QStringLiteral("tres"));
        QTRY_COMPARE(LogFile::lines().count(noPaste), 2);
        dictate(QStringLiteral("cuatro"), noPaste);
        QCOMPARE(notified.size(), 1);
    }

    // Without a controller nothing is toggled and the settings stay closed.
    void commandsWithoutAController()
    {
        AppDelegate bare;
        bare.toggleDictation();
        bare.openSettings();
        QVERIFY(!bare.menu());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
