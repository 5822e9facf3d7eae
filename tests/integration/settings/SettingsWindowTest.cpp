/*
 * Opens the settings window with a scripted service behind it and checks that window, view and
 * account form stay in step. Tests act either on the view, with key presses and invoked signals,
 * or on the controller's view model, and read the result from QML items found by object name. Most
 * take their wiring from the fixture; the last one connects the window to a real controller.
 * Answers from the service arrive through the event loop, so whatever depends on them is awaited
 * with the QTRY macros, while plain property changes are compared at once.
 */
#include "../app/ControllerHarness.h"
#include "settings/SettingsViewModel.h"
#include "settings/SettingsWindowController.h"
#include "common/UserDefaults.h"
#include "support/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

// The two flags the permission rows show, changed at will.
class Permissions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool micPermissionGranted MEMBER mic NOTIFY permissionsChanged)
    Q_PROPERTY(bool accessibilityGranted MEMBER accessibility NOTIFY permissionsChanged)

public:
    // The values behind the two properties. Written directly they would change without a signal
    // and the rows would keep the old symbol, so tests go through set().
    bool mic = false;
    bool accessibility = false;
    // Both flags are assigned before the one signal, so a listener never sees a half-changed pair.
    void set(bool micGranted, bool accessibilityTrusted)
    {
        mic = micGranted;
        accessibility = accessibilityTrusted;
        emit permissionsChanged();
    }

Q_SIGNALS:
    // Shared by both properties, so one emission makes the bindings on either of them read again.
    void permissionsChanged();
};

// Null when no item has that name.
QObject *item(QQuickWindow *window, const char *name)
{
    return window->contentItem()->findChild<QObject *>(QString::fromLatin1(name));
}

// The keys go to the window and from there to the item with the active focus, so the caller must
// focus the field first. It sends one key press per byte, which suits ASCII text only.
void type(QQuickWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// The icon has the same name in both rows and is therefore searched for inside the given row. A
// missing row or icon gives an empty string, which shows up as a failed comparison and not as a
// crash.
QString rowSymbol(QQuickWindow *window, const char *row)
{
    QObject *permissionRow = item(window, row);
    QObject *icon = permissionRow ? permissionRow->findChild<QObject *>(QStringLiteral("permissionIcon")) : nullptr;
    return icon ? icon->property("symbol").toString() : QString();
}

} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // Not renewed by init(): the flags keep what the previous test set, so a test that depends on
    // them sets them first.
    Permissions permissions;

    // Reads the fixture's auth service at the moment of the call, so it must come after setUp().
    // Both callbacks are left empty, and the window has to work without them.
    SettingsWiring wiring() { return SettingsWiring{f.auth.get(), &permissions, {}, {}}; }

private Q_SLOTS:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void oneWindowThatClosingOnlyHides()
    {
        SettingsWindowController controller;
        controller.show(wiring());
        QQuickWindow *window = controller.window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Dixo — Ajustes"));
        QCOMPARE(window->size(), QSize(SettingsWindowController::windowWidth, SettingsWindowController::windowHeight));
        // Equal minimum and maximum sizes keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->flags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window->flags() & Qt::WindowMaximizeButtonHint));
        // The root of the view, remembered so that its identity can be compared after the window
        // has been hidden and shown again.
        QObject *root = window->contentItem()->childItems().value(0);
        QVERIFY(root);

        // A second show while open keeps what was typed.
        controller.viewModel()->setEmail(QStringLiteral("typed@example.com"));
        // The window is still visible, so this call must not load the stored account over the
        // form.
        controller.show(wiring());
        QCOMPARE(controller.window(), window);
        QCOMPARE(controller.viewModel()->email(), QStringLiteral("typed@example.com"));

        window->close();
        QTRY_VERIFY(!window->isVisible());
        // Closing must not destroy the window: the controller still returns the same one.
        QCOMPARE(controller.window(), window);

        // Back on screen: the same window and view, the form reading the stored account.
        UserDefaults::setString(AuthService::emailKey, QStringLiteral("ana@example.com"));
        controller.show(wiring());
        QCOMPARE(controller.window(), window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->contentItem()->childItems().value(0), root);
        QCOMPARE(controller.viewModel()->email(), QStringLiteral("ana@example.com"));
    }

    void permissionRowsFollowTheFlagsLive()
    {
        SettingsWindowController controller;
        // Set before the window opens, which also covers the symbols the rows start with.
        permissions.set(false, false);
        controller.show(wiring());
        QQuickWindow *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(item(window, "micRow")->property("title").toString(), QStringLiteral("Micrófono"));
        QCOMPARE(item(window, "accessibilityRow")->property("title").toString(), QStringLiteral("Accesibilidad"));
        QCOMPARE(rowSymbol(window, "micRow"), QStringLiteral("xmark.circle"));
        QCOMPARE(rowSymbol(window, "accessibilityRow"), QStringLiteral("xmark.circle"));

        // One flag changes per step, so a row tied to the wrong flag would be noticed. The symbols
        // are compared without waiting, because the bindings run while the signal is being
        // emitted.
        permissions.set(true, false);
        QCOMPARE(rowSymbol(window, "micRow"), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(rowSymbol(window, "accessibilityRow"), QStringLiteral("xmark.circle"));
        permissions.set(true, true);
        QCOMPARE(rowSymbol(window, "accessibilityRow"), QStringLiteral("checkmark.circle.fill"));
        // A permission can also be withdrawn while the window is open, and the row must go back.
        permissions.set(false, true);
        QCOMPARE(rowSymbol(window, "micRow"), QStringLiteral("xmark.circle"));
    }

    // The view shows the form's state: texts, enablement, the status, the two layouts.
    void viewFollowsTheForm()
    {
        // The login is refused, so that pressing the button later leads to a message in the status
        // line.
        f.service->setDefault(QStringLiteral("/api/auth/login"), ScriptedAnswer::json(401, {}));
        SettingsWindowController controller;
        controller.show(wiring());
        QQuickWindow *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        SettingsViewModel *model = controller.viewModel();
        QObject *mainButton = item(window, "mainButton");
        QCOMPARE(mainButton->property("text").toString(), QStringLiteral("Iniciar sesión"));
        // Both fields are still empty.
        QCOMPARE(mainButton->property("enabled").toBool(), false);
        QCOMPARE(item(window, "shortcutText")->property("text").toString(),
                 QStringLiteral("Ctrl+Alt+Espacio  — Iniciar / detener dictado"));

        // Typing into the fields reaches the form.
        auto *emailField = qobject_cast<QQuickItem *>(item(window, "emailField"));
        // Without the focus the typed keys would not reach this field.
        emailField->forceActiveFocus();
        type(window, "ana@example.com");
        QCOMPARE(model->email(), QStringLiteral("ana@example.com"));
        // An address alone does not enable the button; one character in the password field then
        // does.
        QCOMPARE(mainButton->property("enabled").toBool(), false);
        qobject_cast<QQuickItem *>(item(window, "passwordField"))->forceActiveFocus();
        type(window, "x");
        QCOMPARE(model->password(), QStringLiteral("x"));
        QCOMPARE(mainButton->property("enabled").toBool(), true);

        QMetaObject::invokeMethod(mainButton, "clicked");
        QTRY_COMPARE(item(window, "statusText")->property("text").toString(),
                     QStringLiteral("Email o contraseña incorrectos"));
        QVERIFY(item(window, "statusText")->property("visible").toBool());

        // Switching to registration changes both button texts and also takes the refused login's
        // message off the screen.
        model->toggleMode();
        QCOMPARE(mainButton->property("text").toString(), QStringLiteral("Crear cuenta"));
        QCOMPARE(item(window, "linkButton")->property("text").toString(), QStringLiteral("Ya tengo cuenta"));
        QVERIFY(!item(window, "statusText")->property("visible").toBool());

        // Signed in: the address row instead of the form.
        f.signIn();
        // The session was made behind the window's back. Closing and showing it again makes the
        // form look at the account anew.
        window->close();
        controller.show(wiring());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(item(window, "signOutButton")->property("visible").toBool());
        QCOMPARE(item(window, "accountText")->property("text").toString(), QStringLiteral("ana@example.com"));
        QVERIFY(!item(window, "emailField")->property("visible").toBool());
        QVERIFY(item(window, "footerText")->property("visible").toBool());
    }

    // Text from outside (a service's message, an address as typed) is shown as written:
    // markup in it is neither rendered nor fetched.
    void outsideTextIsPlain()
    {
        // Nothing is scripted under this path, but a load would still be recorded as a request.
        const QString probe = f.service->url().toString() + QStringLiteral("/probe");
        const QString markup = QStringLiteral("<img src=%1/error.png><b>mal</b>").arg(probe);
        const QString address = QStringLiteral("<img src=%1/mail.png>@example.com").arg(probe);
        // The message is taken from the "error" member of the JSON body and shown after "Error del
        // servidor 400: ".
        f.service->setDefault(QStringLiteral("/api/auth/register"),
                              ScriptedAnswer::json(400, QJsonDocument(QJsonObject{{QStringLiteral("error"), markup}}).toJson()));
        // Registration fails and login succeeds, so one form can show outside text first in the
        // status line and then in the account row.
        f.service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'a','refreshToken':'r'}")));
        SettingsWindowController controller;
        controller.show(wiring());
        QQuickWindow *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        SettingsViewModel *model = controller.viewModel();
        model->setEmail(address);
        model->setPassword(QStringLiteral("x"));
        // To registration, so that submit() goes to the path that answers 400.
        model->toggleMode();
        model->submit();
        QObject *status = item(window, "statusText");
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("Error del servidor 400: ") + markup);
        QCOMPARE(status->property("textFormat").toInt(), int(Qt::PlainText));
        // Drawn as it is: the grab lays the text out, which would start any image load.
        QVERIFY(!window->grabWindow().isNull());

        // Back to login: the same address is submitted again, is accepted this time and appears as
        // the account.
        model->toggleMode();
        model->submit();
        QObject *account = item(window, "accountText");
        QTRY_VERIFY(account->property("visible").toBool());
        QCOMPARE(account->property("text").toString(), address);
        QCOMPARE(account->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!window->grabWindow().isNull());
        // Loads run on the event loop: give them the chance a rich text would have taken.
        QTest::qWait(500);
        // Counted only after the wait, since an earlier zero could just mean that a load had not
        // started yet.
        QCOMPARE(f.service->requests(QStringLiteral("/probe/error.png")).size(), 0);
        QCOMPARE(f.service->requests(QStringLiteral("/probe/mail.png")).size(), 0);
        window->close();
    }

    // The service ended the session: the form again, with the reason and the stored address.
    void sessionEndedShowsTheForm()
    {
        f.signIn();
        SettingsWindowController controller;
        controller.show(wiring());
        QQuickWindow *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(item(window, "signOutButton")->property("visible").toBool());
        // The session is dropped first, so the controller is handed an auth service that is
        // already signed out.
        f.auth->logout();
        controller.sessionEnded(*f.auth, QStringLiteral("Sesión caducada: vuelve a iniciar sesión en Ajustes."));
        QTRY_VERIFY(item(window, "emailField")->property("visible").toBool());
        // The reason given to sessionEnded() appears word for word.
        QCOMPARE(item(window, "statusText")->property("text").toString(),
                 QStringLiteral("Sesión caducada: vuelve a iniciar sesión en Ajustes."));
        // Signing out removes the session but not the stored address, so the user has only the
        // password left to type.
        QCOMPARE(controller.viewModel()->email(), QStringLiteral("ana@example.com"));
        window->close();
    }

    // Wired to the real controller: its flags in the rows, and a sign-in tells it to choose
    // its provider again and to fetch the statistics, in that order.
    void wiredToTheController()
    {
        ControllerHarness h;
        // Accessibility is refused while the microphone is granted, so the two rows must differ
        // and cannot both pass with the same symbol.
        h.trust.trusted = false;
        h.f.service->setDefault(QStringLiteral("/api/auth/login"),
                                ScriptedAnswer::json(200, J("{'accessToken':'a','refreshToken':'r'}")));
        h.f.service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':30,'week':20}")));
        // Made after the answers and the trust flag are in place, since it may use them from the
        // start.
        auto manager = h.make();

        SettingsWindowController controller;
        // This overload takes the controller itself in place of a hand-made wiring.
        controller.show(*manager);
        QQuickWindow *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(manager->micPermissionGranted());
        QCOMPARE(rowSymbol(window, "micRow"), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(rowSymbol(window, "accessibilityRow"), QStringLiteral("xmark.circle"));

        // Signed out, there is no provider; this is the state that the sign-in has to change.
        QVERIFY(!manager->provider());
        // Drops whatever was requested during start-up, so that the count below covers the sign-in
        // alone.
        h.f.service->clearRequests();
        SettingsViewModel *model = controller.viewModel();
        model->setEmail(QStringLiteral("ana@example.com"));
        model->setPassword(QStringLiteral("pw"));
        model->submit();
        QTRY_COMPARE(model->loginStatus(), SettingsViewModel::LoginStatus::success);
        // The provider is chosen again at once; the statistics request follows the sign-in.
        QVERIFY(manager->provider());
        // 30 in total and 20 in the week, as in the scripted answer. The outer parentheses keep
        // the macro from splitting its argument at the comma.
        QTRY_COMPARE(manager->wordStats(), (WordStats{30, 20}));
        const auto requests = h.f.service->requests();
        // Exactly two requests, which also rules out fetching the statistics twice.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, QStringLiteral("/api/auth/login"));
        QCOMPARE(requests[1].path, QStringLiteral("/api/words/stats"));

        model->signOut();
        // Signing out removes the provider at once, without waiting for an answer.
        QVERIFY(!manager->provider());
        // Released while the window and the harness still exist, so the window must get by without
        // the controller it was wired to.
        manager.reset();
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
